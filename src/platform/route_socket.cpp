/*
 * Sends one routing-netlink request and collects the kernel's answer: `Ask` remembers the
 * request's sequence number, then reads datagrams from the kernel, handing each matching message
 * to the caller until a done or error message ends the answer. A receive timeout set at
 * construction bounds every wait. `ReadNeighbourTable` uses this for a neighbour dump and decodes
 * each message into an entry.
 */
#include "platform/route_socket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnlink {

namespace {

// The kernel answers at once; one that has not answered after this never will.
constexpr int AnswerWaitSeconds = 5;
// Dumps come in messages of up to a few pages each.
constexpr std::size_t ReceiveBufferBytes = 64 * 1024;

} // namespace

RouteSocket::RouteSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
{
    if (fd_ < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    timeval wait{};
    wait.tv_sec = AnswerWaitSeconds;
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        // Saved because close may change errno, so the caller of ok() still sees why bind or
        // setsockopt failed.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        errno = error;
    }
}

RouteSocket::~RouteSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int RouteSocket::Ask(const NetlinkMessage &request, const std::function<void(const NetlinkPart &)> &each)
{
    if (fd_ < 0 || request.size() < sizeof(nlmsghdr))
        return EBADF;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::uint32_t sequence = 0;
    // Read from the request's own header so that only messages answering this request are counted.
    std::memcpy(&sequence, request.data() + offsetof(nlmsghdr, nlmsg_seq), sizeof sequence);
    if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return errno;
    std::vector<std::uint8_t> buffer(ReceiveBufferBytes);
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN ? ETIMEDOUT : errno;
        if (from.nl_pid != 0)
            continue; // only the kernel answers
        bool ended = false;
        int error = 0;
        const bool whole = SplitNetlink(buffer.data(), static_cast<std::size_t>(n), [&](const NetlinkPart &part) {
            // One datagram may hold several messages; those after the end, or of another sequence,
            // are skipped.
            if (ended || part.sequence != sequence)
                return;
            if (part.type == NLMSG_DONE) {
                ended = true;
            } else if (part.type == NLMSG_ERROR) {
                ended = true;
                // An error message whose code cannot be read counts as EPROTO.
                error = NetlinkErrorOf(part).value_or(EPROTO);
            } else {
                each(part);
            }
        });
        // A datagram that does not split into whole messages ends the request.
        if (!whole)
            return EPROTO;
        if (ended)
            return error;
    }
}

std::optional<std::vector<NeighEntry>> ReadNeighbourTable()
{
    RouteSocket route;
    if (!route.ok())
        return std::nullopt;
    std::vector<NeighEntry> table;
    const int error = route.Ask(BuildGetNeighbourDump(1), [&](const NetlinkPart &part) {
        if (const std::optional<NeighEntry> e = DecodeNeighbour(part))
            table.push_back(*e);
    });
    if (error != 0) {
        // Set so that a nullopt result carries its reason, as the header promises.
        errno = error;
        return std::nullopt;
    }
    return table;
}

} // namespace tarnlink
