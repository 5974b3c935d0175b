// The network check: what on this PC stands in the way of finding and reaching nodes. It
// gathers facts (interfaces, the find port, the ARP entry helper, reverse-path filtering, the
// default route, firewall rules) and turns each into a finding that says in one sentence
// what it means for the user. The dialog shows it in a window; `tarnlink --check` prints it.
#pragma once

#include "platform/net_interfaces.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnlink {

// The find socket's receive buffer. Nodes answer a broadcast within about a millisecond of
// each other, so the replies of a whole table arrive at once and wait in the system's
// buffer until the program reads them; what does not fit is dropped. Linux charges each
// datagram its data and its bookkeeping: 1280 bytes for a 416-byte reply and 2304 for a
// 672-byte one on a virtual Ethernet link, up to about 4 KiB behind a driver that gives
// every frame a page of its own.
constexpr int FindReceiveBufferRequest = 1024 * 1024; // asked for; the system books twice this
constexpr int FindReceiveChargePerReply = 4096;       // the most the system charges one reply
constexpr int FindReceiveReplies = 256;                // a full node table
// What the system must grant (as it counts) for the replies of a full table.
constexpr int FindReceiveBufferNeeded = FindReceiveReplies * FindReceiveChargePerReply;

struct NetworkFacts {
    std::vector<NetInterface> interfaces;
    std::vector<std::string> allowedInterfaces; // the DiscoveryInterfaces setting, parsed

    std::string hostName;
    std::optional<Ipv4> hostLookup;

    // UDP port 49107.
    bool findPortFree = false;
    int findPortError = 0;           // errno of the failed bind
    bool findPortHeldBySelf = false; // this program holds it (the dialog's find socket)
    std::vector<std::string> findPortHolders; // "name (process N)" of other holders found
    // The receive buffer a socket of this process is granted when it asks for
    // FindReceiveBufferRequest (as the system counts it; -1 unknown), and the system's
    // limit for ordinary programs (net.core.rmem_max; -1 unknown).
    int findReceiveBuffer = -1;
    long receiveBufferLimit = -1;

    // The helper that makes the temporary ARP entries, and whether this user can use it.
    std::string neighHelper;                    // its file, empty when not found
    std::vector<std::string> neighHelperLookedIn;
    bool runsAsRoot = false;
    bool mayRunNeighHelper = false;             // this process may execute it
    std::string neighHelperGroup;               // the group that may run it
    std::string userName;
    bool joinedHelperGroupSinceLogin = false;   // listed in the group, but not in this session
    bool neighHelperHasCapability = false;      // cap_net_admin, effective

    // Reverse-path filtering per interface (the stricter of "all" and the interface's own):
    // 0 off, 1 strict, 2 loose; -1 unknown.
    std::vector<std::pair<std::string, int>> reversePathFilter;

    // Interfaces that default routes go through.
    std::vector<std::string> defaultRouteInterfaces;

    // Firewall.
    bool firewallRead = false;
    std::string firewallSource;                // "nft" or "iptables-save"
    std::vector<std::string> firewallBlocking; // rules that drop or reject the node ports
    bool firewallInputPolicyDrop = false;      // incoming traffic dropped unless let in
    bool firewallLetsFindPortIn = false;       // a rule accepts UDP 49107 in
};

struct NetworkFinding {
    enum class Level { Ok, Note, Problem };
    Level level = Level::Ok;
    std::string fact;    // what was found
    std::string meaning; // what it means for the user, one sentence
};

// Looks at this machine (and the network namespace the program runs in).
NetworkFacts GatherNetworkFacts(const std::string &discoveryInterfacesSetting);

// The findings, in the order they are printed. Pure: facts in, findings out.
std::vector<NetworkFinding> InterpretNetworkFacts(const NetworkFacts &facts);

// Firewall rules as `nft list ruleset` and `iptables-save` print them: the rules that drop
// or reject UDP 49107 (coming in) or TCP 49107 and 3001 (going out to nodes), whether the
// input hook drops by default, and whether a rule lets UDP 49107 in.
struct FirewallVerdict {
    std::vector<std::string> blocking;
    bool inputPolicyDrop = false;
    bool letsFindPortIn = false;
};
FirewallVerdict ReadNftRuleset(const std::string &text);
FirewallVerdict ReadIptablesSave(const std::string &text);

// The finding on the find socket's receive buffer of `granted` bytes (as the system counts
// them), with the system's limit for ordinary programs (-1 unknown): a note when the
// replies of a full table may not fit, else ok.
NetworkFinding ReceiveBufferFinding(int granted, long limit);

// Gathers, interprets and prints, with what the running program has seen of the nodes
// after the machine's own findings; returns the number of problems found.
int RunNetworkCheck(std::ostream &out, const std::string &discoveryInterfacesSetting = {},
                    const std::vector<NetworkFinding> &seen = {});
void PrintFindings(std::ostream &out, const std::vector<NetworkFinding> &findings);

} // namespace tarnlink
