// A socket to the kernel's routing netlink (NETLINK_ROUTE): one request at a time, its
// answer handed on message by message. The neighbour helper changes the neighbour table
// through it; the program reads the table through it (reading needs no privileges).
#pragma once

#include "platform/wire/neigh_netlink.h"

#include <functional>

namespace tarnlink {

class RouteSocket {
public:
    RouteSocket();
    ~RouteSocket();
    RouteSocket(const RouteSocket &) = delete;
    RouteSocket &operator=(const RouteSocket &) = delete;
    // False when the socket could not be made (errno tells why).
    bool ok() const { return fd_ >= 0; }

    // Sends a request and hands every message of the kernel's answer to `each` until the
    // answer ends (the end of a dump, or the error or acknowledgement of a request).
    // Returns 0, or the errno of the failure (the kernel's own for a refused request;
    // ETIMEDOUT when no answer came within a few seconds).
    int Ask(const NetlinkMessage &request, const std::function<void(const NetlinkPart &)> &each);

private:
    int fd_ = -1;
};

// The IPv4 neighbour table; nullopt (errno set) when it cannot be read.
std::optional<std::vector<NeighEntry>> ReadNeighbourTable();

} // namespace tarnlink
