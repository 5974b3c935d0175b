// The rtnetlink messages through which the neighbour table is read and changed: requests
// built byte by byte (a netlink header, the family's fixed header, attributes), and the
// kernel's answers taken apart. Netlink is host byte order throughout. Pure: no sockets.
#pragma once

#include "platform/wire/neigh_request.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnlink {

using NetlinkMessage = std::vector<std::uint8_t>;

// The interface called `name` (RTM_GETLINK with IFLA_IFNAME, acknowledged: the kernel
// answers with one RTM_NEWLINK and the acknowledgement, or with an error).
NetlinkMessage BuildGetLinkRequest(std::uint32_t sequence, const std::string &name);
// Every IPv4 address (an RTM_GETADDR dump).
NetlinkMessage BuildGetAddressDump(std::uint32_t sequence);
// Every IPv4 neighbour entry (an RTM_GETNEIGH dump).
NetlinkMessage BuildGetNeighbourDump(std::uint32_t sequence);
// A permanent entry from `ip` to `mac` on the interface, tagged with NeighProtocolTarnlink,
// replacing one that is there (RTM_NEWNEIGH, create and replace, acknowledged).
NetlinkMessage BuildAddNeighbour(std::uint32_t sequence, int interfaceIndex, const NeighIpv4 &ip, const MacBytes &mac);
// Removes the entry for `ip` on the interface (RTM_DELNEIGH, acknowledged).
NetlinkMessage BuildDeleteNeighbour(std::uint32_t sequence, int interfaceIndex, const NeighIpv4 &ip);

struct LinkInfo {
    int index = 0;
    unsigned short type = 0; // ARPHRD_*
    unsigned flags = 0;      // IFF_*
    std::string name;
};

struct AddressInfo {
    int interfaceIndex = 0;
    NeighIpv4 address{};
    int prefix = 0;
};

// One message out of a buffer that the kernel sent.
struct NetlinkPart {
    std::uint16_t type = 0; // NLMSG_DONE, NLMSG_ERROR, RTM_NEWLINK, ...
    std::uint32_t sequence = 0;
    const std::uint8_t *payload = nullptr; // after the netlink header
    std::size_t payloadLength = 0;
};

// Splits a buffer into its messages; false when a length field leads outside the buffer
// (the messages before it have been handed on).
bool SplitNetlink(const std::uint8_t *bytes, std::size_t count, const std::function<void(const NetlinkPart &)> &each);

// The error number of an NLMSG_ERROR payload (0 for an acknowledgement), as a positive
// errno; nullopt when the payload is too short.
std::optional<int> NetlinkErrorOf(const NetlinkPart &part);
// The interface of an RTM_NEWLINK payload.
std::optional<LinkInfo> DecodeLink(const NetlinkPart &part);
// The IPv4 address of an RTM_NEWADDR payload (IFA_LOCAL, else IFA_ADDRESS).
std::optional<AddressInfo> DecodeAddress(const NetlinkPart &part);
// The IPv4 entry of an RTM_NEWNEIGH payload.
std::optional<NeighEntry> DecodeNeighbour(const NetlinkPart &part);

} // namespace tarnlink
