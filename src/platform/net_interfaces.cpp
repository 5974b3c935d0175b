/*
 * Reads the machine's interfaces and IPv4 addresses through getifaddrs and its default routes from
 * /proc/net/route, then makes the choices that rest on them. ListInterfaces builds the
 * NetInterface list that the other functions take as input. DiscoveryInterfacesOf filters that
 * list by the names ParseInterfaceList splits out of a setting, and ChoosePcAddress picks an
 * address from the filtered list. InterfaceForAddress matches a target address against the list by
 * longest prefix, falling back to the names DefaultRouteInterfaces returns.
 */
#include "platform/net_interfaces.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>

namespace tarnlink {
namespace {

Ipv4 BytesOf(const sockaddr *address)
{
    Ipv4 bytes{};
    if (address && address->sa_family == AF_INET)
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, 4);
    return bytes;
}

int PrefixOf(const Ipv4 &mask)
{
    int bits = 0;
    for (std::uint8_t b : mask)
        for (int i = 7; i >= 0 && (b >> i & 1); --i)
            ++bits;
    return bits;
}

std::string Trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::vector<NetInterface> ListInterfaces()
{
    std::vector<NetInterface> result;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    // getifaddrs returns one entry per address, so an interface can appear several times; entries
    // are merged by name and the flags come from the first entry seen.
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        auto it = std::find_if(result.begin(), result.end(), [&](const NetInterface &i) { return i.name == a->ifa_name; });
        if (it == result.end()) {
            NetInterface i;
            i.name = a->ifa_name;
            i.index = if_nametoindex(a->ifa_name);
            i.up = (a->ifa_flags & IFF_UP) != 0;
            i.running = (a->ifa_flags & IFF_RUNNING) != 0;
            i.broadcasts = (a->ifa_flags & IFF_BROADCAST) != 0;
            i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            i.pointToPoint = (a->ifa_flags & IFF_POINTOPOINT) != 0;
            result.push_back(std::move(i));
            it = result.end() - 1;
        }
        // Entries of other families, or with no address, only make sure the interface itself is
        // listed.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        NetInterface::Address address;
        address.address = BytesOf(a->ifa_addr);
        address.prefix = PrefixOf(BytesOf(a->ifa_netmask));
        // An address given without a broadcast address is listed with its own address in
        // that place.
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr && BytesOf(a->ifa_broadaddr) != address.address)
            address.broadcast = BytesOf(a->ifa_broadaddr);
        it->addresses.push_back(address);
    }
    freeifaddrs(list);
    return result;
}

std::vector<std::string> ParseInterfaceList(const std::string &setting)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    // Using <= lets a trailing empty piece be read: "eth0," yields "eth0" and then an empty name
    // that is dropped, while an empty setting gives an empty list.
    while (start <= setting.size()) {
        std::size_t comma = setting.find(',', start);
        if (comma == std::string::npos)
            comma = setting.size();
        const std::string name = Trim(setting.substr(start, comma - start));
        if (!name.empty())
            names.push_back(name);
        start = comma + 1;
    }
    return names;
}

std::vector<NetInterface> DiscoveryInterfacesOf(const std::vector<NetInterface> &all,
                                                const std::vector<std::string> &allowed)
{
    std::vector<NetInterface> chosen;
    for (const NetInterface &i : all) {
        if (!i.CarriesDiscovery())
            continue;
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), i.name) == allowed.end())
            continue;
        chosen.push_back(i);
    }
    return chosen;
}

bool IsLoopback(const Ipv4 &address)
{
    return address[0] == 127;
}

std::optional<Ipv4> ChoosePcAddress(const std::optional<Ipv4> &arrival, const std::vector<NetInterface> &discovery,
                                    const std::optional<Ipv4> &lookup)
{
    if (arrival && *arrival != Ipv4{} && !IsLoopback(*arrival))
        return arrival;
    for (const NetInterface &i : discovery)
        if (!i.addresses.empty())
            return i.addresses.front().address;
    if (lookup && !IsLoopback(*lookup))
        return lookup;
    return std::nullopt;
}

const NetInterface *InterfaceWithAddress(const std::vector<NetInterface> &all, const Ipv4 &address)
{
    for (const NetInterface &i : all)
        for (const NetInterface::Address &a : i.addresses)
            if (a.address == address)
                return &i;
    return nullptr;
}

std::vector<std::string> DefaultRouteInterfaces()
{
    std::vector<std::string> names;
    // Each data line holds hex fields (interface, destination, gateway, flags, refcount, use,
    // metric, mask) after one heading line; an unreadable file gives an empty list.
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
        // A destination and mask of all zeros is a default route; a name already taken is skipped,
        // so names keep the order of their first appearance.
        if (destination == "00000000" && mask == "00000000" &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::string InterfaceForAddress(const Ipv4 &ip, const std::vector<NetInterface> &all,
                                const std::vector<std::string> &defaultRoutes)
{
    auto word = [](const Ipv4 &a) {
        return static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
               static_cast<std::uint32_t>(a[2]) << 8 | a[3];
    };
    const NetInterface *best = nullptr;
    int bestPrefix = -1;
    for (const NetInterface &i : all) {
        if (i.loopback)
            continue;
        for (const NetInterface::Address &a : i.addresses) {
            // Only a strictly longer prefix replaces the best match, so among equal prefixes the
            // first interface listed keeps it.
            if (a.prefix <= bestPrefix || a.prefix > 32)
                continue;
            const std::uint32_t mask = a.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - a.prefix);
            if ((word(ip) & mask) == (word(a.address) & mask)) {
                best = &i;
                bestPrefix = a.prefix;
            }
        }
    }
    if (best)
        return best->name;
    // When no subnet matched, the first default-route name that is a listed non-loopback interface
    // is taken.
    for (const std::string &name : defaultRoutes)
        for (const NetInterface &i : all)
            if (i.name == name && !i.loopback)
                return name;
    return {};
}

} // namespace tarnlink
