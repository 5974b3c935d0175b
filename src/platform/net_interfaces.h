// This computer's network interfaces and their IPv4 addresses, and the choices made from
// them: which interfaces discovery broadcasts on, and which address is "the PC" to a node.
#pragma once

#include "platform/host_lookup.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnlink {

struct NetInterface {
    struct Address {
        Ipv4 address{};
        Ipv4 broadcast{}; // all zero when the address has no broadcast address
        int prefix = 0;
    };
    std::string name;
    unsigned index = 0;
    bool up = false;         // administratively up
    bool running = false;    // has a link (carrier)
    bool broadcasts = false; // can send broadcasts
    bool loopback = false;
    bool pointToPoint = false;
    std::vector<Address> addresses; // IPv4 only, in the order the system lists them

    // An interface on which nodes can be found: up with a link, able to broadcast, not the
    // loopback, and with an IPv4 address.
    bool CarriesDiscovery() const { return up && running && broadcasts && !loopback && !addresses.empty(); }
};

// Every interface with its IPv4 addresses (interfaces without one are listed too).
std::vector<NetInterface> ListInterfaces();

// The interface names of the DiscoveryInterfaces setting: comma-separated, blanks around a
// name ignored, empty names dropped. An empty list means every interface.
std::vector<std::string> ParseInterfaceList(const std::string &setting);

// The interfaces the identify broadcast goes out on: those that carry discovery and, when
// `allowed` is not empty, are named in it (names that no interface has are ignored).
std::vector<NetInterface> DiscoveryInterfacesOf(const std::vector<NetInterface> &all,
                                                const std::vector<std::string> &allowed);

// Whether an address is in 127.0.0.0/8.
bool IsLoopback(const Ipv4 &address);

// The PC's own address as a node should be given it: the local address on which that
// node's reply arrived when known; else the first address of the first interface that
// discovery uses; else the host name's lookup, unless that is a loopback address (a stock
// Debian machine resolves its own name to 127.0.1.1, which no node can reach); else none.
std::optional<Ipv4> ChoosePcAddress(const std::optional<Ipv4> &arrival, const std::vector<NetInterface> &discovery,
                                    const std::optional<Ipv4> &lookup);

// The interface that holds a local address, if any.
const NetInterface *InterfaceWithAddress(const std::vector<NetInterface> &all, const Ipv4 &address);

// The interfaces that default routes go through (the system's IPv4 routing table), each
// once, in the table's order.
std::vector<std::string> DefaultRouteInterfaces();

// The interface that leads to `ip`, for a temporary neighbour entry when no reply of the
// node has said where it is: the interface with a subnet that holds the address (the
// longest prefix wins), else the first one a default route goes through; never the
// loopback; empty when there is none.
std::string InterfaceForAddress(const Ipv4 &ip, const std::vector<NetInterface> &all,
                                const std::vector<std::string> &defaultRoutes);

} // namespace tarnlink
