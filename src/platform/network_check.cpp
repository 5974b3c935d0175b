/*
 * Runs the network check. GatherNetworkFacts probes the machine into one NetworkFacts: interfaces,
 * the host name lookup, a test bind of the find port, the receive buffer a socket is granted, the
 * ARP helper's access, reverse-path filters, default routes, and the firewall ruleset from nft or
 * else iptables-save. InterpretNetworkFacts turns those facts into an ordered list of ok, note and
 * problem findings, which PrintFindings writes out. RunNetworkCheck chains the three steps and
 * adds findings the caller already holds. The two ruleset readers work on text alone.
 */
#include "platform/network_check.h"

#include "platform/external_tool.h"
#include "platform/async_socket.h"
#include "platform/neigh_entries.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {
namespace {

// FindPort is the UDP port the nodes' replies arrive on. ProductionPort is looked for only in
// firewall rules and is never matched in UDP rules.
constexpr unsigned FindPort = 49107;
constexpr unsigned ProductionPort = 3001;

std::string Dotted(const Ipv4 &a)
{
    return DottedAddress(a);
}

std::string ReadFirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The inodes of the UDP sockets bound to a local port, from the kernel's socket table.
std::set<std::string> UdpSocketInodes(unsigned port)
{
    // /proc/net/udp gives each local address as hex IP:hex port, so 49107 is looked for as the
    // five-character suffix ":BFD3". The inode is the tenth whitespace-separated field, and only
    // the IPv4 table is read.
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // heading
    // Eight bytes hold the colon, four hex digits and the terminator for any port up to 0xFFFF.
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            inodes.insert(inode);
    }
    return inodes;
}

// The processes that have one of the sockets open, as "name (process N)"; whether this
// process is among them is told apart.
void SocketHolders(const std::set<std::string> &inodes, bool &self, std::vector<std::string> &others)
{
    // Walks every numeric /proc entry and reads each of its fd links; a socket's link reads
    // "socket:[INODE]".
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return;
    const pid_t own = ::getpid();
    while (const dirent *e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // another user's process
        bool holds = false;
        while (const dirent *f = ::readdir(fds)) {
            char target[64] = {};
            const std::string link = fdDir + "/" + f->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string text(target, static_cast<std::size_t>(n));
            // substr(8, size - 9) strips the eight characters of "socket:[" and the closing
            // bracket, leaving the inode as /proc/net/udp writes it.
            if (text.rfind("socket:[", 0) == 0 && inodes.count(text.substr(8, text.size() - 9)))
                holds = true;
        }
        ::closedir(fds);
        if (!holds)
            continue;
        // self is only ever set here and never cleared, so the caller's value stands when this
        // process holds none of the sockets. Any other holder is named from the first line of
        // /proc/PID/comm.
        if (std::stoi(pid) == own)
            self = true;
        else
            others.push_back(ReadFirstLine("/proc/" + pid + "/comm") + " (process " + pid + ")");
    }
    ::closedir(proc);
}

// Returns -1 when the interface has no readable setting; otherwise, with all at 0 and the
// interface at 1, the result is 1.
int ReversePathFilter(const std::string &interfaceName)
{
    const std::string all = ReadFirstLine("/proc/sys/net/ipv4/conf/all/rp_filter");
    const std::string own = ReadFirstLine("/proc/sys/net/ipv4/conf/" + interfaceName + "/rp_filter");
    if (own.empty())
        return -1;
    // The kernel uses the higher of the two values.
    return std::max(std::atoi(all.c_str()), std::atoi(own.c_str()));
}

// Names that VPN clients give their interfaces.
bool LooksLikeVpn(const std::string &name, const std::vector<NetInterface> &interfaces)
{
    // A name starting with any of these prefixes counts at once. Otherwise a listed interface
    // counts when it is point-to-point or cannot broadcast, and an unknown name does not count.
    static const char *const prefixes[] = {"tun", "tap", "wg", "ppp", "vpn", "ipsec", "utun", "zt", "tailscale", "nordlynx"};
    for (const char *p : prefixes)
        if (name.rfind(p, 0) == 0)
            return true;
    for (const NetInterface &i : interfaces)
        if (i.name == name)
            return i.pointToPoint || !i.broadcasts;
    return false;
}

bool MentionsPort(const std::string &ports, unsigned port)
{
    // The port must not touch other digits: in "{ 3001, 49107 }" both ports match, while "30011"
    // does not match 3001.
    const std::regex word("(^|[^0-9])" + std::to_string(port) + "([^0-9]|$)");
    return std::regex_search(ports, word);
}

std::string Trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string InterfaceFact(const NetInterface &i)
{
    std::string fact = i.name + ": " + (i.up ? (i.running ? "up" : "up without a link") : "down");
    for (const NetInterface::Address &a : i.addresses) {
        fact += ", " + Dotted(a.address) + "/" + std::to_string(a.prefix);
        if (a.broadcast != Ipv4{})
            fact += " broadcast " + Dotted(a.broadcast);
    }
    if (i.addresses.empty())
        fact += ", no IPv4 address";
    return fact + ".";
}

} // namespace

// Reads the output of nft list ruleset line by line. inputHook holds from a "type filter hook
// input" line until the next "chain " line, so only rules inside that span can let the find port
// in. Drop or reject rules on either port are collected from every chain.
FirewallVerdict ReadNftRuleset(const std::string &text)
{
    FirewallVerdict verdict;
    const std::regex dport(R"((udp|tcp|th) dport (\{[^}]*\}|\S+))");
    std::istringstream lines(text);
    std::string line;
    bool inputHook = false;
    while (std::getline(lines, line)) {
        const std::string t = Trim(line);
        if (t.rfind("chain ", 0) == 0) {
            inputHook = false;
            continue;
        }
        if (t.find("type filter hook") != std::string::npos) {
            inputHook = t.find("hook input") != std::string::npos;
            if (inputHook && t.find("policy drop") != std::string::npos)
                verdict.inputPolicyDrop = true;
            continue;
        }
        std::smatch m;
        if (!std::regex_search(t, m, dport))
            continue;
        const std::string protocol = m[1];
        const std::string ports = m[2];
        const bool find = MentionsPort(ports, FindPort);
        // ProductionPort counts for tcp and th (transport header) matches; the find port counts
        // for every protocol.
        const bool production = protocol != "udp" && MentionsPort(ports, ProductionPort);
        if (!find && !production)
            continue;
        // A line with both a drop word and an accept word counts as blocking, because drops is
        // checked first. An accept counts only inside an input hook, for the find port, and in a
        // udp or th match.
        const bool drops = std::regex_search(t, std::regex(R"((^|\s)(drop|reject)(\s|;|$))"));
        const bool accepts = std::regex_search(t, std::regex(R"((^|\s)accept(\s|;|$))"));
        if (drops)
            verdict.blocking.push_back(t);
        else if (accepts && inputHook && find && protocol != "tcp")
            verdict.letsFindPortIn = true;
    }
    return verdict;
}

// Reads iptables-save output. A ":INPUT DROP" chain header sets the drop policy, and only "-A"
// rule lines with --dport or --dports are looked at, with the protocol taken from -p.
FirewallVerdict ReadIptablesSave(const std::string &text)
{
    FirewallVerdict verdict;
    std::istringstream lines(text);
    std::string line;
    const std::regex dport(R"(--dports? (\S+))");
    while (std::getline(lines, line)) {
        const std::string t = Trim(line);
        if (t.rfind(":INPUT DROP", 0) == 0)
            verdict.inputPolicyDrop = true;
        if (t.rfind("-A ", 0) != 0)
            continue;
        std::smatch m;
        if (!std::regex_search(t, m, dport))
            continue;
        const std::string ports = m[1];
        const bool udp = t.find("-p udp") != std::string::npos;
        const bool find = MentionsPort(ports, FindPort);
        const bool production = !udp && MentionsPort(ports, ProductionPort);
        if (!find && !production)
            continue;
        // As with nft, DROP or REJECT on either port is collected from any chain. ACCEPT counts
        // only in INPUT and only when the rule is not limited to TCP, so a rule without -p also
        // lets the find port in.
        if (std::regex_search(t, std::regex(R"(-j (DROP|REJECT))")))
            verdict.blocking.push_back(t);
        else if (t.find("-j ACCEPT") != std::string::npos && t.rfind("-A INPUT", 0) == 0 && find &&
                 t.find("-p tcp") == std::string::npos)
            verdict.letsFindPortIn = true;
    }
    return verdict;
}

NetworkFacts GatherNetworkFacts(const std::string &discoveryInterfacesSetting)
{
    NetworkFacts facts;
    facts.interfaces = ListInterfaces();
    facts.allowedInterfaces = ParseInterfaceList(discoveryInterfacesSetting);

    // gethostname gets one byte less than the buffer, so the zeroed last byte ends even a
    // truncated name.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0)
        facts.hostName = name;
    facts.hostLookup = LookupOwnAddress();

    // Binding is all: the socket sends nothing and is closed at once.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(FindPort);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0) {
        facts.findPortFree = true;
    } else {
        // When no socket could be made, the error is recorded as EMFILE whatever socket() set.
        // Holders are searched for only on an address-in-use failure.
        facts.findPortError = fd >= 0 ? errno : EMFILE;
        if (facts.findPortError == EADDRINUSE)
            SocketHolders(UdpSocketInodes(FindPort), facts.findPortHeldBySelf, facts.findPortHolders);
    }
    if (fd >= 0)
        ::close(fd);
    // What the dialog's find socket gets: the same request from the same process.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The probe socket is made only to read the size granted and is closed again.
    facts.findReceiveBuffer = SetSocketReceiveBuffer(probe, FindReceiveBufferRequest);
    if (probe >= 0)
        ::close(probe);
    // An unreadable rmem_max leaves receiveBufferLimit as it was.
    const std::string limit = ReadFirstLine("/proc/sys/net/core/rmem_max");
    if (!limit.empty())
        facts.receiveBufferLimit = std::atol(limit.c_str());

    const NeighHelperAccess helper = InspectNeighHelper();
    facts.neighHelper = helper.path;
    facts.neighHelperLookedIn = helper.lookedIn;
    facts.runsAsRoot = helper.runsAsRoot;
    facts.mayRunNeighHelper = helper.mayRun;
    facts.neighHelperGroup = helper.group;
    facts.userName = helper.user;
    facts.joinedHelperGroupSinceLogin = helper.joinedSinceLogin;
    facts.neighHelperHasCapability = helper.hasCapability;

    // Loopback interfaces are skipped; a value of -1 marks an interface without a readable
    // setting.
    for (const NetInterface &i : facts.interfaces)
        if (!i.loopback)
            facts.reversePathFilter.emplace_back(i.name, ReversePathFilter(i.name));
    facts.defaultRouteInterfaces = DefaultRouteInterfaces();

    std::string output;
    // nft is tried first; iptables-save is used only when nft is not on the path or does not exit
    // 0. firewallRead is set only after one of them is read.
    if (!FindOnPath("nft").empty() && RunToolOutput("nft", {"list", "ruleset"}, output).exitCode == 0) {
        const FirewallVerdict v = ReadNftRuleset(output);
        facts.firewallRead = true;
        facts.firewallSource = "nft";
        facts.firewallBlocking = v.blocking;
        facts.firewallInputPolicyDrop = v.inputPolicyDrop;
        facts.firewallLetsFindPortIn = v.letsFindPortIn;
    } else if (!FindOnPath("iptables-save").empty() && RunToolOutput("iptables-save", {}, output).exitCode == 0) {
        const FirewallVerdict v = ReadIptablesSave(output);
        facts.firewallRead = true;
        facts.firewallSource = "iptables-save";
        facts.firewallBlocking = v.blocking;
        facts.firewallInputPolicyDrop = v.inputPolicyDrop;
        facts.firewallLetsFindPortIn = v.letsFindPortIn;
    }
    return facts;
}

// granted is in bytes, and at or above FindReceiveBufferNeeded the result is Ok. Below that, the
// note estimates how many simultaneous replies fit as granted divided by
// FindReceiveChargePerReply, and a negative limit leaves out the rmem_max part.
NetworkFinding ReceiveBufferFinding(int granted, long limit)
{
    NetworkFinding f;
    const std::string size = std::to_string(granted / 1024) + " KiB";
    if (granted >= FindReceiveBufferNeeded) {
        f.level = NetworkFinding::Level::Ok;
        f.fact = "The receive buffer of the discovery socket is " + size + ".";
        f.meaning = "It holds the replies of a full table of " + std::to_string(FindReceiveReplies) +
                    " nodes that answer a broadcast at the same moment.";
        return f;
    }
    f.level = NetworkFinding::Level::Note;
    f.fact = "The receive buffer of the discovery socket is " + size + " (Tarnlink asks for " +
             std::to_string(2 * FindReceiveBufferRequest / 1024) + " KiB" +
             (limit >= 0 ? "; net.core.rmem_max allows " + std::to_string(limit) + " bytes" : std::string()) + ").";
    f.meaning = "When more than about " + std::to_string(granted / FindReceiveChargePerReply) +
                " nodes answer a broadcast at the same moment, the system may drop the other replies and those nodes "
                "are listed only after a later broadcast; raise the limit (sysctl -w net.core.rmem_max=" +
                std::to_string(FindReceiveBufferRequest) + ") or run Tarnlink as root.";
    return f;
}

// Findings come in a fixed order: each non-loopback interface, unknown DiscoveryInterfaces names,
// a missing usable interface, the host name, the find port, the receive buffer, the ARP helper,
// reverse-path filters, default routes, then the firewall.
std::vector<NetworkFinding> InterpretNetworkFacts(const NetworkFacts &facts)
{
    using Level = NetworkFinding::Level;
    std::vector<NetworkFinding> findings;
    auto add = [&](Level level, std::string fact, std::string meaning) {
        findings.push_back({level, std::move(fact), std::move(meaning)});
    };

    // Interfaces.
    const std::vector<NetInterface> used = DiscoveryInterfacesOf(facts.interfaces, facts.allowedInterfaces);
    for (const NetInterface &i : facts.interfaces) {
        if (i.loopback)
            continue;
        const bool named = facts.allowedInterfaces.empty() ||
                           std::find(facts.allowedInterfaces.begin(), facts.allowedInterfaces.end(), i.name) !=
                               facts.allowedInterfaces.end();
        // An interface that carries discovery is Ok or is left out by the setting. Otherwise the
        // first condition it fails, checked as down, no link, no broadcast, then no address,
        // chooses the note.
        if (i.CarriesDiscovery() && named)
            add(Level::Ok, InterfaceFact(i), "Tarnlink looks for nodes on this network.");
        else if (i.CarriesDiscovery())
            add(Level::Note, InterfaceFact(i), "Nodes on this network are not looked for: the setting DiscoveryInterfaces leaves it out.");
        else if (!i.up)
            add(Level::Note, InterfaceFact(i), "Nodes on its network cannot be found while it is down.");
        else if (!i.running)
            add(Level::Note, InterfaceFact(i), "Nodes on its network cannot be found until it has a link (cable or radio).");
        else if (!i.broadcasts)
            add(Level::Note, InterfaceFact(i),
                "It cannot broadcast, so nodes behind it are not found; Get Status with direct addressing can still reach one by its address.");
        else
            add(Level::Note, InterfaceFact(i), "Nodes on its network cannot be found until it has an IPv4 address.");
    }
    for (const std::string &name : facts.allowedInterfaces)
        if (std::none_of(facts.interfaces.begin(), facts.interfaces.end(), [&](const NetInterface &i) { return i.name == name; }))
            add(Level::Note, "DiscoveryInterfaces names " + name + ", which this PC does not have.",
                "That name is ignored; the identify broadcast goes out only on the interfaces named that exist.");
    // used is also empty when every interface that carries discovery is left out by the setting,
    // hence the added wording about DiscoveryInterfaces.
    if (used.empty())
        add(Level::Problem, "No interface is up with a link, an IPv4 address and broadcasting" +
                                std::string(facts.allowedInterfaces.empty() ? "" : " among those DiscoveryInterfaces names") + ".",
            "Tarnlink cannot find any node until one is.");

    // The PC's own address.
    const std::optional<Ipv4> pc = ChoosePcAddress(std::nullopt, used, facts.hostLookup);
    // No arrival address exists at check time, so pc is the first address of the first used
    // interface or else a non-loopback lookup; "at start" in the text marks this.
    const std::string pcText = pc ? Dotted(*pc) : std::string("none");
    if (!facts.hostLookup)
        add(Level::Note, "The host name " + facts.hostName + " does not resolve to an IPv4 address.",
            "Tarnlink offers nodes the address of the interface they answer on instead (" + pcText + " at start).");
    else if (IsLoopback(*facts.hostLookup))
        add(Level::Note, "The host name " + facts.hostName + " resolves to " + Dotted(*facts.hostLookup) + ", a loopback address.",
            "Tarnlink offers nodes the address of the interface they answer on instead (" + pcText + " at start).");
    else
        add(Level::Ok, "The host name " + facts.hostName + " resolves to " + Dotted(*facts.hostLookup) + ".",
            "Tarnlink still offers each node the address of the interface it answers on (" + pcText + " at start).");

    // The find port.
    if (facts.findPortFree)
        add(Level::Ok, "UDP port 49107 is free.", "Tarnlink can open it and receive the nodes' replies.");
    else if (facts.findPortHeldBySelf && facts.findPortHolders.empty())
        add(Level::Ok, "UDP port 49107 is open in this program.", "Its discovery socket receives the nodes' replies.");
    else if (facts.findPortError == EADDRINUSE) {
        // Reached when the port is in use and either another process holds it or no holder was
        // seen; an empty list means the holder's /proc entries could not be read.
        std::string holders;
        for (const std::string &h : facts.findPortHolders)
            holders += (holders.empty() ? "" : ", ") + h;
        add(Level::Problem,
            "UDP port 49107 is held by " + (holders.empty() ? std::string("another program (of another user, which cannot be looked at)") : holders) + ".",
            "Tarnlink receives no node's reply while that program holds the port; once it lets go, Tarnlink opens the port by itself.");
    } else
        add(Level::Problem, "UDP port 49107 cannot be opened: " + std::string(std::strerror(facts.findPortError)) + ".",
            "Tarnlink cannot look for nodes until it can open the port.");

    // A negative findReceiveBuffer leaves the buffer finding out.
    if (facts.findReceiveBuffer >= 0)
        findings.push_back(ReceiveBufferFinding(facts.findReceiveBuffer, facts.receiveBufferLimit));

    // The helper for the temporary ARP entries.
    const std::string noEntry = "A node that has no IP address yet cannot be configured";
    // Only the first failed check is reported, in this order: not installed, group joined since
    // login, not in the group, capability missing (not counted when running as root); otherwise
    // the result is Ok.
    if (facts.neighHelper.empty()) {
        std::string lookedIn;
        // Joins the searched places as "a, b and c"; a single place stands alone.
        for (std::size_t i = 0; i < facts.neighHelperLookedIn.size(); ++i)
            lookedIn += (i == 0 ? "" : i + 1 == facts.neighHelperLookedIn.size() ? " and " : ", ") + facts.neighHelperLookedIn[i];
        add(Level::Problem, "The helper tarnlink-neigh, which makes the temporary ARP entries, is not installed (looked for " + lookedIn + ").",
            noEntry + "; install the tarnlink package, which brings it.");
    } else if (!facts.mayRunNeighHelper && facts.joinedHelperGroupSinceLogin) {
        add(Level::Problem, facts.userName + " has joined the group " + facts.neighHelperGroup +
                                " since logging in, so this session may not run the helper " + facts.neighHelper + " yet.",
            noEntry + " until you log out and in again.");
    } else if (!facts.mayRunNeighHelper) {
        add(Level::Problem, "The helper " + facts.neighHelper + ", which makes the temporary ARP entries, may be run only by members of the group " +
                                facts.neighHelperGroup + ", and " + facts.userName + " is not one.",
            noEntry + "; join the group (sudo adduser " + facts.userName + " " + facts.neighHelperGroup + ") and log in again.");
    } else if (!facts.runsAsRoot && !facts.neighHelperHasCapability) {
        add(Level::Problem, "The helper " + facts.neighHelper + ", which makes the temporary ARP entries, lacks the capability cap_net_admin.",
            noEntry + "; reinstall the tarnlink package, or as root run setcap cap_net_admin+ep " + facts.neighHelper + ".");
    } else {
        add(Level::Ok, "The helper " + facts.neighHelper + " can make temporary ARP entries" +
                           (facts.runsAsRoot ? std::string(" (Tarnlink runs as root)") : std::string(" for ") + facts.userName) + ".",
            "A node that has no IP address yet can be configured.");
    }

    // Reverse-path filtering.
    for (const auto &[name, value] : facts.reversePathFilter) {
        // Only the value 1 on an interface that discovery uses is reported, so -1, 0 and 2 pass.
        // The name is copied into n because a lambda cannot capture a structured binding before
        // C++20.
        if (value != 1 || std::none_of(used.begin(), used.end(), [&, n = name](const NetInterface &i) { return i.name == n; }))
            continue;
        add(Level::Note, name + " uses strict reverse-path filtering.",
            "Replies from a node whose address is not on one of this PC's networks behind " + name +
                " (a node still on its factory address, say) are dropped before Tarnlink sees them.");
    }

    // The default route.
    if (facts.defaultRouteInterfaces.empty())
        add(Level::Ok, "There is no default route.",
            "That is fine on an isolated node network: Tarnlink broadcasts on every interface by itself.");
    // Each default-route interface is checked on its own, so two VPN-like routes give two notes.
    for (const std::string &name : facts.defaultRouteInterfaces)
        if (LooksLikeVpn(name, facts.interfaces))
            add(Level::Note, "The default route goes through " + name + ", which looks like a VPN.",
                "Connections to nodes outside this PC's own networks go into the VPN, and some VPN clients block the local network too; disconnect it if nodes are not found or cannot be reached.");

    // The firewall.
    if (!facts.firewallRead) {
        add(Level::Note, "The firewall rules could not be read (no nft or iptables-save, or not allowed to run them).",
            "If no node answers, make sure the firewall lets UDP port 49107 in and TCP ports 49107 and 3001 out.");
    } else {
        for (const std::string &rule : facts.firewallBlocking)
            add(Level::Problem, "The firewall rule \"" + rule + "\" drops node traffic.",
                "Nodes cannot be found or reached through that port while the rule stands.");
        // A drop policy is a problem only when no accept for the find port was seen. The Ok line
        // appears only when neither this case nor any blocking rule was found.
        if (facts.firewallInputPolicyDrop && !facts.firewallLetsFindPortIn)
            add(Level::Problem, "The firewall drops incoming traffic unless a rule lets it in, and no rule lets UDP port 49107 in.",
                "Node replies answer a broadcast, which connection tracking does not count as an established connection, so they are dropped: add a rule that accepts UDP port 49107.");
        if (facts.firewallBlocking.empty() && !(facts.firewallInputPolicyDrop && !facts.firewallLetsFindPortIn))
            add(Level::Ok, "The firewall rules (" + facts.firewallSource + ") let node traffic through.",
                "Nothing there stands in the way of finding and reaching nodes.");
    }
    return findings;
}

void PrintFindings(std::ostream &out, const std::vector<NetworkFinding> &findings)
{
    int problems = 0;
    for (const NetworkFinding &f : findings) {
        // Tags are padded to ten characters so that the meaning, indented ten spaces on the next
        // line, lines up under the fact.
        const char *tag = f.level == NetworkFinding::Level::Ok ? "[ok]      " : f.level == NetworkFinding::Level::Note ? "[note]    " : "[problem] ";
        problems += f.level == NetworkFinding::Level::Problem ? 1 : 0;
        out << tag << f.fact << "\n          " << f.meaning << "\n";
    }
    if (problems == 0)
        out << "No problems found.\n";
    else
        out << problems << (problems == 1 ? " problem" : " problems") << " found.\n";
}

int RunNetworkCheck(std::ostream &out, const std::string &discoveryInterfacesSetting,
                    const std::vector<NetworkFinding> &seen)
{
    // Findings passed in as seen are printed after the gathered ones and are counted too: the
    // return value is the number of Problem findings over both lists.
    std::vector<NetworkFinding> findings = InterpretNetworkFacts(GatherNetworkFacts(discoveryInterfacesSetting));
    findings.insert(findings.end(), seen.begin(), seen.end());
    out << "Tarnlink network check\n\n";
    PrintFindings(out, findings);
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const NetworkFinding &f) { return f.level == NetworkFinding::Level::Problem; }));
}

} // namespace tarnlink
