/*
 * Finds this computer's first IPv4 address through its host name and prints an address in dotted
 * form.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnlink {

std::optional<Ipv4> LookupOwnAddress(std::size_t bufferSize)
{
    std::vector<char> name(bufferSize + 1, '\0');
    if (gethostname(name.data(), bufferSize) != 0)
        return std::nullopt;
    // gethostname need not terminate a name it truncates; the extra byte makes sure one ends it.
    name[bufferSize] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *result = nullptr;
    if (getaddrinfo(name.data(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    Ipv4 address{};
    const auto *in = reinterpret_cast<const sockaddr_in *>(result->ai_addr);
    // s_addr is in network byte order, so the first byte copied is the first number of the dotted
    // text.
    std::memcpy(address.data(), &in->sin_addr.s_addr, 4);
    freeaddrinfo(result);
    return address;
}

std::string DottedAddress(const Ipv4 &a)
{
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

} // namespace tarnlink
