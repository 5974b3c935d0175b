// The network check's reading of the facts it gathers, and of firewall rule sets.
#include "platform/network_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>

using namespace tarnlink;

namespace {

using Level = NetworkFinding::Level;

NetInterface Interface(const std::string &name, Ipv4 address, bool up = true, bool running = true, bool broadcasts = true)
{
    NetInterface i;
    i.name = name;
    i.index = 2;
    i.up = up;
    i.running = running;
    i.broadcasts = broadcasts;
    i.pointToPoint = !broadcasts;
    if (address != Ipv4{})
        i.addresses.push_back({address, {address[0], address[1], address[2], 255}, 24});
    return i;
}

// A PC on one node network with nothing in the way.
NetworkFacts Healthy()
{
    // Every fact is set to the state that gives no problem, so each row of the obstacle test
    // changes just one thing.
    NetworkFacts f;
    f.interfaces = {Interface("eth0", {10, 0, 0, 1})};
    f.hostName = "pc";
    f.hostLookup = Ipv4{10, 0, 0, 1};
    f.findPortFree = true;
    // 2 × 1024 × 1024 is 2097152 bytes, the full 2048 KiB the buffer text says is asked for, so no
    // buffer note appears.
    f.findReceiveBuffer = 2 * 1024 * 1024;
    // 4194304 bytes is 4 MiB, above what is asked for, so the limit does not cut the request.
    f.receiveBufferLimit = 4194304;
    f.neighHelper = "/usr/libexec/tarnlink/tarnlink-neigh";
    f.neighHelperLookedIn = {"/usr/bin/tarnlink-neigh", "/usr/libexec/tarnlink/tarnlink-neigh"};
    f.mayRunNeighHelper = true;
    f.neighHelperGroup = "tarnlink";
    f.userName = "ann";
    f.neighHelperHasCapability = true;
    // Value 0 for eth0 is the healthy setting; the strict row sets 1.
    f.reversePathFilter = {{"eth0", 0}};
    f.defaultRouteInterfaces = {"eth0"};
    f.firewallRead = true;
    f.firewallSource = "nft";
    return f;
}

// The one finding whose fact contains `text`; fails the test when there is not exactly one.
NetworkFinding Finding(const std::vector<NetworkFinding> &findings, const std::string &text)
{
    // When the count is not 1, the EXPECT fails and a default-constructed finding is returned, so
    // the caller's later checks fail instead of reading past the end.
    NetworkFinding found;
    int count = 0;
    for (const NetworkFinding &f : findings)
        if (f.fact.find(text) != std::string::npos) {
            found = f;
            ++count;
        }
    EXPECT_EQ(count, 1) << text;
    return found;
}

// Counts only Level::Problem; Note and Ok findings do not count.
int Problems(const std::vector<NetworkFinding> &findings)
{
    int n = 0;
    for (const NetworkFinding &f : findings)
        n += f.level == Level::Problem ? 1 : 0;
    return n;
}

} // namespace

TEST(NetworkCheck, AHealthyPcHasNoProblemAndEveryFindingSaysWhatItMeans)
{
    // Every finding needs both a fact and a meaning, and the meaning must end with a period.
    const std::vector<NetworkFinding> findings = InterpretNetworkFacts(Healthy());
    EXPECT_EQ(Problems(findings), 0);
    for (const NetworkFinding &f : findings) {
        EXPECT_FALSE(f.fact.empty());
        EXPECT_FALSE(f.meaning.empty()) << f.fact;
        EXPECT_EQ(f.meaning.back(), '.') << f.meaning;
    }
    EXPECT_EQ(Finding(findings, "eth0: up, 10.0.0.1/24 broadcast 10.0.0.255.").meaning,
              "Tarnlink looks for nodes on this network.");
    std::ostringstream out;
    PrintFindings(out, findings);
    // The printed level tag is padded so that facts line up, and "No problems found." appears on
    // its own line when the count is zero.
    EXPECT_NE(out.str().find("[ok]      eth0: up"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\nNo problems found.\n"), std::string::npos) << out.str();
}

// One change to the healthy PC per row, and the finding it must give.
TEST(NetworkCheck, EachObstacleIsNamedWithItsMeaning)
{
    // Each change lambda works on a fresh copy of Healthy, so no row's change carries into the
    // next.
    const struct {
        const char *what;
        std::function<void(NetworkFacts &)> change;
        Level level;
        std::string fact;
        std::string meaning; // a part of the meaning
    } rows[] = {
        {"port held", [](NetworkFacts &f) {
             f.findPortFree = false;
             f.findPortError = EADDRINUSE;
             f.findPortHolders = {"othertool (process 4242)"};
         },
         Level::Problem, "UDP port 49107 is held by othertool (process 4242).", "receives no node's reply"},
        {"port held by an unknown program", [](NetworkFacts &f) {
             f.findPortFree = false;
             f.findPortError = EADDRINUSE;
         },
         Level::Problem, "UDP port 49107 is held by another program", "receives no node's reply"},
        {"port held by the dialog itself", [](NetworkFacts &f) {
             f.findPortFree = false;
             f.findPortError = EADDRINUSE;
             // The dialog itself holds the port, so EADDRINUSE here gives Ok rather than a
             // problem.
             f.findPortHeldBySelf = true;
         },
         Level::Ok, "UDP port 49107 is open in this program.", "receives the nodes' replies"},
        // What an ordinary program gets from a stock kernel (net.core.rmem_max 212992, booked
        // twice): room for the replies of about a hundred nodes at once.
        {"small receive buffer", [](NetworkFacts &f) {
             // 212992 booked twice is 425984 bytes, or 416 KiB. The 1024 KiB row holds 256 nodes,
             // which is 4096 bytes each, and 425984 / 4096 = 104 nodes, as the meaning says.
             f.findReceiveBuffer = 425984;
             f.receiveBufferLimit = 212992;
         },
         Level::Note,
         "The receive buffer of the discovery socket is 416 KiB (Tarnlink asks for 2048 KiB; net.core.rmem_max allows "
         "212992 bytes).",
         "When more than about 104 nodes answer a broadcast at the same moment"},
        {"receive buffer that holds a full table", [](NetworkFacts &f) { f.findReceiveBuffer = 1024 * 1024; }, Level::Ok,
         "The receive buffer of the discovery socket is 1024 KiB.", "a full table of 256 nodes"},
        {"no ARP entry helper", [](NetworkFacts &f) { f.neighHelper.clear(); }, Level::Problem,
         "The helper tarnlink-neigh, which makes the temporary ARP entries, is not installed (looked for "
         "/usr/bin/tarnlink-neigh and /usr/libexec/tarnlink/tarnlink-neigh).",
         "cannot be configured; install the tarnlink package, which brings it."},
        {"not in the helper's group", [](NetworkFacts &f) { f.mayRunNeighHelper = false; }, Level::Problem,
         "The helper /usr/libexec/tarnlink/tarnlink-neigh, which makes the temporary ARP entries, may be run only by "
         "members of the group tarnlink, and ann is not one.",
         "join the group (sudo adduser ann tarnlink) and log in again."},
        {"joined the group after logging in", [](NetworkFacts &f) {
             // Joining since login gives its own text, not the not-a-member one, and tells the
             // user to log in again.
             f.mayRunNeighHelper = false;
             f.joinedHelperGroupSinceLogin = true;
         },
         Level::Problem,
         "ann has joined the group tarnlink since logging in, so this session may not run the helper "
         "/usr/libexec/tarnlink/tarnlink-neigh yet.",
         "until you log out and in again."},
        {"helper without its capability", [](NetworkFacts &f) { f.neighHelperHasCapability = false; }, Level::Problem,
         "The helper /usr/libexec/tarnlink/tarnlink-neigh, which makes the temporary ARP entries, lacks the capability "
         "cap_net_admin.",
         "setcap cap_net_admin+ep /usr/libexec/tarnlink/tarnlink-neigh."},
        // Root runs the helper with every right whatever the file carries.
        {"root without the capability", [](NetworkFacts &f) {
             // Running as root turns the missing capability into Ok.
             f.neighHelperHasCapability = false;
             f.runsAsRoot = true;
         },
         Level::Ok, "The helper /usr/libexec/tarnlink/tarnlink-neigh can make temporary ARP entries (Tarnlink runs as root).",
         "can be configured."},
        {"loopback host name", [](NetworkFacts &f) { f.hostLookup = Ipv4{127, 0, 1, 1}; }, Level::Note,
         "resolves to 127.0.1.1, a loopback address", "(10.0.0.1 at start)"},
        {"strict reverse-path filter", [](NetworkFacts &f) { f.reversePathFilter = {{"eth0", 1}}; }, Level::Note,
         "eth0 uses strict reverse-path filtering.", "factory address"},
        {"VPN default route", [](NetworkFacts &f) {
             // tun0 cannot broadcast, so the helper marks it point-to-point, and the default route
             // through it gives the VPN note.
             f.interfaces.push_back(Interface("tun0", {10, 8, 0, 2}, true, true, false));
             f.defaultRouteInterfaces = {"tun0"};
         },
         Level::Note, "The default route goes through tun0, which looks like a VPN.", "disconnect it"},
        {"no default route", [](NetworkFacts &f) { f.defaultRouteInterfaces.clear(); }, Level::Ok,
         "There is no default route.", "broadcasts on every interface by itself"},
        {"interface down", [](NetworkFacts &f) { f.interfaces.push_back(Interface("eth1", {10, 1, 0, 1}, false)); },
         Level::Note, "eth1: down", "while it is down"},
        {"no link", [](NetworkFacts &f) { f.interfaces.push_back(Interface("eth1", {10, 1, 0, 1}, true, false)); },
         Level::Note, "eth1: up without a link", "until it has a link"},
        {"left out by the setting", [](NetworkFacts &f) {
             // eth1 is healthy but absent from the allowed list, so it gets a note rather than
             // being used.
             f.interfaces.push_back(Interface("eth1", {10, 1, 0, 1}));
             f.allowedInterfaces = {"eth0"};
         },
         Level::Note, "eth1: up, 10.1.0.1/24", "DiscoveryInterfaces leaves it out"},
        {"setting names a missing interface", [](NetworkFacts &f) { f.allowedInterfaces = {"eth0", "wlan9"}; },
         Level::Note, "DiscoveryInterfaces names wlan9, which this PC does not have.", "ignored"},
        {"nothing to broadcast on", [](NetworkFacts &f) { f.interfaces = {Interface("eth0", {10, 0, 0, 1}, false)}; },
         Level::Problem, "No interface is up with a link", "cannot find any node"},
        {"firewall unreadable", [](NetworkFacts &f) { f.firewallRead = false; }, Level::Note,
         "The firewall rules could not be read", "lets UDP port 49107 in"},
        {"firewall rule", [](NetworkFacts &f) { f.firewallBlocking = {"udp dport 49107 drop"}; }, Level::Problem,
         "The firewall rule \"udp dport 49107 drop\" drops node traffic.", "cannot be found or reached"},
        {"firewall policy", [](NetworkFacts &f) { f.firewallInputPolicyDrop = true; }, Level::Problem,
         "no rule lets UDP port 49107 in", "connection tracking does not count"},
    };
    for (const auto &row : rows) {
        NetworkFacts facts = Healthy();
        row.change(facts);
        const std::vector<NetworkFinding> findings = InterpretNetworkFacts(facts);
        // Finding also requires that exactly one finding contains the fact.
        const NetworkFinding f = Finding(findings, row.fact);
        EXPECT_EQ(f.level, row.level) << row.what;
        EXPECT_NE(f.meaning.find(row.meaning), std::string::npos) << row.what << ": " << f.meaning;
        // Problem rows must give exactly one problem, and the others none, so each change triggers
        // no further problem.
        EXPECT_EQ(Problems(findings), row.level == Level::Problem ? 1 : 0) << row.what;
    }
}

TEST(NetworkCheck, FirewallRuleSets)
{
    // The rule set mixes input and output chains. The drop of the port set in input and the TCP
    // 3001 reject are expected as blocking, while the TCP 30010 drop is not, so a rule counts only
    // for certain ports. Policy drop with no accept for the port leaves letsFindPortIn false.
    const std::string nftBlocking = R"(table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
		ct state established,related accept
		iif "lo" accept
		udp dport { 5353, 49107 } drop
	}
	chain output {
		type filter hook output priority filter; policy accept;
		tcp dport 3001 reject with tcp reset
		tcp dport 30010 drop
	}
}
)";
    FirewallVerdict v = ReadNftRuleset(nftBlocking);
    EXPECT_EQ(v.blocking, (std::vector<std::string>{"udp dport { 5353, 49107 } drop", "tcp dport 3001 reject with tcp reset"}));
    EXPECT_TRUE(v.inputPolicyDrop);
    EXPECT_FALSE(v.letsFindPortIn);

    // An input accept for the port lets it in even under policy drop, and an accept is not listed
    // as blocking.
    v = ReadNftRuleset("table inet filter {\n chain input {\n  type filter hook input priority 0; policy drop;\n"
                       "  udp dport 49107 accept\n }\n}\n");
    EXPECT_TRUE(v.blocking.empty());
    EXPECT_TRUE(v.inputPolicyDrop);
    EXPECT_TRUE(v.letsFindPortIn);
    // An accept in another hook lets nothing in.
    v = ReadNftRuleset("table inet filter {\n chain input {\n  type filter hook input priority 0; policy drop;\n }\n"
                       " chain forward {\n  type filter hook forward priority 0; policy accept;\n  udp dport 49107 accept\n }\n}\n");
    // The forward chain's accept does not count, because only the input hook decides what comes
    // in.
    EXPECT_FALSE(v.letsFindPortIn);

    // In iptables-save form, the :INPUT DROP line sets the policy and the input ACCEPT rule for
    // the port lets it in. The multiport REJECT including 3001 is blocking; the 13001 DROP is not.
    const std::string iptables = R"(*filter
:INPUT DROP [0:0]
:FORWARD ACCEPT [0:0]
:OUTPUT ACCEPT [0:0]
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p udp -m udp --dport 49107 -j ACCEPT
-A OUTPUT -p tcp -m multiport --dports 22,3001 -j REJECT --reject-with icmp-port-unreachable
-A OUTPUT -p tcp -m tcp --dport 13001 -j DROP
COMMIT
)";
    v = ReadIptablesSave(iptables);
    EXPECT_EQ(v.blocking, (std::vector<std::string>{
                              "-A OUTPUT -p tcp -m multiport --dports 22,3001 -j REJECT --reject-with icmp-port-unreachable"}));
    EXPECT_TRUE(v.inputPolicyDrop);
    EXPECT_TRUE(v.letsFindPortIn);
    // An ACCEPT input policy with no rules gives no policy drop and nothing blocking.
    v = ReadIptablesSave("*filter\n:INPUT ACCEPT [0:0]\nCOMMIT\n");
    EXPECT_TRUE(v.blocking.empty());
    EXPECT_FALSE(v.inputPolicyDrop);
}
