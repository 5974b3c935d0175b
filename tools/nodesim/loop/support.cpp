// Small helpers of the simulator's loop: clocks, report lines, addresses and hex.
#include "nodesim/loop/simulator.h"

#include "nodesim/node_config.h"
#include "nodesim/node_flash.h"
#include "nodesim/node_production.h"
#include "nodesim/node_protocol.h"
#include "transport/wire/message_header.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>

namespace tarnlink::nodesim::loop {

// Written only by OnStopSignal; volatile std::sig_atomic_t is the type a signal handler may write
// with defined behaviour.
volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

std::uint64_t NowMs()
{
    using namespace std::chrono;
    // The steady clock never goes back when the wall clock is changed, but its epoch is arbitrary,
    // so only the difference between two NowMs values means anything.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Emit(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing after each line lets a reader on a pipe see it at once, since stdout to a pipe is
    // otherwise block-buffered.
    std::fflush(stdout);
}

void Warn(const std::string &line)
{
    std::fprintf(stderr, "tarnlink-nodesim: %s\n", line.c_str());
    std::fflush(stderr);
}


sockaddr_in SocketAddress(const Ipv4Address &ip, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is converted to network byte order, while the four address bytes are copied as they
    // stand, first octet first.
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ip.data(), 4);
    return address;
}

Ipv4Address AddressOf(const in_addr &in)
{
    Ipv4Address ip{};
    std::memcpy(ip.data(), &in, 4);
    return ip;
}

std::string Endpoint(const sockaddr_in &address)
{
    return FormatIpv4(AddressOf(address.sin_addr)) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Each byte becomes two lowercase digits, high nibble first: {0x0a, 0xff} gives "0aff", and an
    // empty vector gives "".
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The node's traffic key as long as its key-size code says, or "none".
std::string TrafficKeyText(const SimNode &node)
{
    std::size_t length = 0;
    switch (node.record.KeySizeCode()) {
    case KeySizeCode128: length = 16; break;
    case KeySizeCode192: length = 24; break;
    case KeySizeCode256: length = 32; break;
    default: return "none";
    }
    // Only the first 16, 24 or 32 bytes of trafficKey are shown, so a 128-bit key prints as 32 hex
    // digits.
    return Hex({node.trafficKey.begin(), node.trafficKey.begin() + static_cast<std::ptrdiff_t>(length)});
}

std::string Optional(const std::optional<std::uint32_t> &value)
{
    return value ? std::to_string(*value) : "none";
}

// The simulator's local wall clock as seconds on the local calendar: what a node's clock
// shows before the program sets it.
std::int64_t LocalNowSeconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm rather than a shared static one.
    localtime_r(&now, &local);
    NodeClockTime t;
    t.year = local.tm_year + 1900;
    t.month = static_cast<unsigned>(local.tm_mon + 1);
    t.day = static_cast<unsigned>(local.tm_mday);
    t.hour = static_cast<unsigned>(local.tm_hour);
    t.minute = static_cast<unsigned>(local.tm_min);
    // tm_sec can be 60 during a leap second; it is held at 59.
    t.second = static_cast<unsigned>(std::min(local.tm_sec, 59));
    return LocalCalendarSeconds(t);
}

} // namespace tarnlink::nodesim::loop
