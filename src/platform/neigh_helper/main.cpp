// tarnlink-neigh: adds or removes one permanent neighbour (ARP) entry on Tarnlink's behalf,
// so that the program itself never needs network-admin rights. The package installs it
// with the file capability cap_net_admin, runnable only by the group tarnlink; whoever
// runs it, it takes exactly "add IP MAC IFNAME" or "delete IP MAC IFNAME", talks to the
// kernel over rtnetlink (no other program, no shell), ignores its environment, touches only
// entries it made itself (tagged with NeighProtocolTarnlink) and logs what it did.
//
// It is built without sanitizers and with the C++ runtime linked in: the only library it
// loads is the C library, so nothing that an environment variable or a library path can
// steer runs with its capability.
#include "platform/route_socket.h"
#include "platform/wire/neigh_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_arp.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using namespace tarnlink;

// Whoever ran the helper, for the log.
unsigned Caller()
{
    return static_cast<unsigned>(::getuid());
}

int Finish(NeighExit exit)
{
    ::closelog();
    return static_cast<int>(exit);
}

// Standard input, output and error are open (on /dev/null when the caller closed them),
// so that the netlink socket never takes their place and a message meant for standard
// error never goes into it; every other descriptor the caller left open is closed.
void SettleDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    ::close_range(3, ~0U, 0);
}

int Refuse(NeighExit exit, const char *what, const std::string &reason)
{
    ::syslog(LOG_WARNING, "uid %u: refused %s: %s", Caller(), what, reason.c_str());
    return Finish(exit);
}

NeighExit ExitForSystemError(int error)
{
    return error == EPERM || error == EACCES ? NeighExit::NotPermitted : NeighExit::SystemError;
}

int Run(const NeighRequest &request)
{
    const std::string ipText = DottedText(request.ip);
    const std::string macText = ColonMacText(request.mac);
    const std::string what = std::string(request.op == NeighOp::Add ? "add " : "delete ") + ipText + " " + macText +
                             " " + request.interfaceName;
    RouteSocket route;
    if (!route.ok())
        return Refuse(NeighExit::SystemError, what.c_str(), std::string("no rtnetlink socket: ") + std::strerror(errno));
    std::uint32_t sequence = 1;

    // The interface: there, and one on which addresses are resolved through ARP.
    std::optional<LinkInfo> link;
    int error = route.Ask(BuildGetLinkRequest(sequence++, request.interfaceName), [&](const NetlinkPart &part) {
        if (!link)
            link = DecodeLink(part);
    });
    if (error == ENODEV || (error == 0 && !link))
        return Refuse(NeighExit::BadInterface, what.c_str(), "there is no interface " + request.interfaceName);
    if (error != 0)
        return Refuse(ExitForSystemError(error), what.c_str(), std::string("reading the interface: ") + std::strerror(error));
    if (link->type != ARPHRD_ETHER || (link->flags & (IFF_LOOPBACK | IFF_NOARP)) != 0)
        return Refuse(NeighExit::BadInterface, what.c_str(),
                      request.interfaceName + " is not an Ethernet interface that resolves addresses through ARP");

    // Not an address of the interface's own subnets' that no machine may answer for.
    std::vector<std::pair<NeighIpv4, int>> addresses;
    error = route.Ask(BuildGetAddressDump(sequence++), [&](const NetlinkPart &part) {
        if (const std::optional<AddressInfo> a = DecodeAddress(part); a && a->interfaceIndex == link->index)
            addresses.emplace_back(a->address, a->prefix);
    });
    if (error != 0)
        return Refuse(ExitForSystemError(error), what.c_str(), std::string("reading the addresses: ") + std::strerror(error));
    if (const char *why = AddressRefusalOnInterface(request.ip, addresses))
        return Refuse(NeighExit::BadAddress, what.c_str(), ipText + " is " + why);

    // The entry the table holds for the address on that interface, if any.
    std::optional<NeighEntry> existing;
    error = route.Ask(BuildGetNeighbourDump(sequence++), [&](const NetlinkPart &part) {
        if (const std::optional<NeighEntry> e = DecodeNeighbour(part);
            e && e->interfaceIndex == link->index && e->ip == request.ip)
            existing = e;
    });
    if (error != 0)
        return Refuse(ExitForSystemError(error), what.c_str(), std::string("reading the neighbour table: ") + std::strerror(error));

    std::string reason;
    const NeighExit verdict = request.op == NeighOp::Add ? JudgeAdd(existing, request.mac, reason)
                                                        : JudgeDelete(existing, request.mac, reason);
    if (verdict != NeighExit::Done)
        return Refuse(verdict, what.c_str(), reason);
    const NetlinkMessage change = request.op == NeighOp::Add
                                      ? BuildAddNeighbour(sequence++, link->index, request.ip, request.mac)
                                      : BuildDeleteNeighbour(sequence++, link->index, request.ip);
    error = route.Ask(change, [](const NetlinkPart &) {});
    if (error != 0)
        return Refuse(ExitForSystemError(error), what.c_str(), std::strerror(error));
    if (request.op == NeighOp::Add)
        ::syslog(LOG_NOTICE, "uid %u: added the permanent entry %s lladdr %s dev %s", Caller(), ipText.c_str(),
                 macText.c_str(), request.interfaceName.c_str());
    else
        ::syslog(LOG_NOTICE, "uid %u: deleted the permanent entry %s lladdr %s dev %s", Caller(), ipText.c_str(),
                 macText.c_str(), request.interfaceName.c_str());
    return Finish(NeighExit::Done);
}

} // namespace

int main(int argc, char **argv)
{
    SettleDescriptors();
    // Nothing of the caller's environment counts: no locale, no time zone, no path.
    ::clearenv();
    // The system log keeps the record (with the caller's user id); the same line goes to
    // standard error, where Tarnlink takes it to show why a request was refused.
    ::openlog(NeighHelperName, LOG_PID | LOG_PERROR, LOG_AUTHPRIV);

    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    const NeighParse parse = ParseNeighRequest(words);
    if (!parse.request)
        return Refuse(parse.exit, "a request", parse.reason);
    return Run(*parse.request);
}
