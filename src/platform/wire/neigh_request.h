// What the neighbour helper (tarnlink-neigh) is asked and how it decides: the two requests
// it takes ("add IP MAC IFNAME", "delete IP MAC IFNAME"), the addresses and MACs it refuses,
// the tag that marks its entries, the exit codes it ends with, and the verdicts on an entry
// the table already holds. Pure: words and values in, verdicts out. The helper, the program
// that runs it and the unit tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

using NeighIpv4 = std::array<std::uint8_t, 4>;
using MacBytes = std::array<std::uint8_t, 6>;

// The file name of the helper program.
constexpr const char *NeighHelperName = "tarnlink-neigh";

// The routing-protocol value the helper writes into the NDA_PROTOCOL attribute of every
// entry it adds, and asks for before it deletes one: an entry without it is not ours. 84
// ('T') is not among the values the kernel and iproute2 give a meaning.
constexpr std::uint8_t NeighProtocolTarnlink = 84;

// How the helper ends. The program tells the cases apart by these numbers.
enum class NeighExit : int {
    Done = 0,
    Usage = 2,         // not exactly "add|delete IP MAC IFNAME"
    BadAddress = 3,    // an address no neighbour entry of ours may be made for
    BadMac = 4,        // malformed, multicast or all-zero MAC
    BadInterface = 5,  // no such interface, or one without ARP (loopback, point-to-point)
    InTheWay = 6,      // add: another machine's or another program's entry holds the address;
                       // delete: the entry there is not the permanent one of ours with that MAC
    NoEntry = 7,       // delete: the table holds no entry for the address
    NotPermitted = 8,  // the system refused: the helper lacks cap_net_admin
    SystemError = 9,   // anything else the system answered
};

enum class NeighOp { Add, Delete };

struct NeighRequest {
    NeighOp op = NeighOp::Add;
    NeighIpv4 ip{};
    MacBytes mac{};
    std::string interfaceName;
};

struct NeighParse {
    std::optional<NeighRequest> request; // set when the words are a request the helper takes
    NeighExit exit = NeighExit::Done;    // else why not
    std::string reason;                  // one sentence for the log
};

// The words after the program name.
NeighParse ParseNeighRequest(const std::vector<std::string_view> &words);

// "a.b.c.d", each part a decimal number of 1 to 3 digits without a leading zero, at most 255.
std::optional<NeighIpv4> ParseDottedQuad(std::string_view text);
// "xx:xx:xx:xx:xx:xx", two hexadecimal digits (either case) per byte.
std::optional<MacBytes> ParseMacAddress(std::string_view text);
// An interface name as the kernel takes one: 1 to 15 bytes, printable, no blank and no '/'.
bool IsInterfaceName(std::string_view text);

// Why no neighbour entry may be made for the address, or nullptr when one may: the "this
// network" block 0/8, loopback 127/8, the reserved first and last /24 of link-local
// 169.254/16, multicast 224/4 and the reserved block 240/4 with the broadcast address.
const char *AddressRefusal(const NeighIpv4 &ip);
// Why not on an interface with these IPv4 addresses (address, prefix length): the
// interface's own address, and the network and broadcast addresses of its subnets (of
// prefix length 30 or shorter).
const char *AddressRefusalOnInterface(const NeighIpv4 &ip, const std::vector<std::pair<NeighIpv4, int>> &addresses);
// Why a MAC is refused (multicast, which includes broadcast, or all zero), or nullptr.
const char *MacRefusal(const MacBytes &mac);

std::string DottedText(const NeighIpv4 &ip);
std::string ColonMacText(const MacBytes &mac); // lower-case, with colons

// An entry of the neighbour table as the kernel reports it.
struct NeighEntry {
    int interfaceIndex = 0;
    NeighIpv4 ip{};
    std::optional<MacBytes> mac;       // none while unresolved (incomplete, failed)
    std::uint16_t state = 0;           // NUD_* bits
    std::optional<std::uint8_t> protocol; // NDA_PROTOCOL, when the entry carries one
};

// Whether the entry is a permanent one that the helper made for this MAC.
bool IsOurEntry(const NeighEntry &entry, const MacBytes &mac);

// Add: with no entry for the address, or one without a MAC (the system still looking the
// address up), or ours for the same MAC, or a learnt one for the same MAC, the entry may
// be made (InTheWay otherwise: a machine that answers at the address, or a static entry
// that is not ours, is never redirected or taken over).
NeighExit JudgeAdd(const std::optional<NeighEntry> &existing, const MacBytes &mac, std::string &reason);
// Delete: only the permanent entry of ours with this MAC (NoEntry or InTheWay otherwise).
NeighExit JudgeDelete(const std::optional<NeighEntry> &existing, const MacBytes &mac, std::string &reason);

} // namespace tarnlink
