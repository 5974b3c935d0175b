// Plain blocking POSIX sockets for the far end of socket tests: a test runs such a peer
// on a thread of its own while the program's sockets work on the UI thread.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnlink::test {

using Clock = std::chrono::steady_clock;

inline long long MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

inline sockaddr_in SocketAddress(const char *address, unsigned port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

inline unsigned LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// A listening TCP socket on address:port (0 = any port); -1 on failure. A receive
// buffer size other than 0 is set before listening, so accepted sockets inherit it.
inline int ListenOn(const char *address, unsigned port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in a = SocketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A port of the address on which nothing listens.
inline unsigned UnusedPort(const char *address)
{
    const int fd = ListenOn(address, 0);
    const unsigned port = LocalPort(fd);
    ::close(fd);
    return port;
}

inline bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

inline int AcceptWithin(int listener, int timeoutMs)
{
    return Readable(listener, timeoutMs) ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// Reads until `wanted` bytes have come, the peer closes, or nothing arrives for timeoutMs.
inline std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t wanted, int timeoutMs)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    while (bytes.size() < wanted && Readable(fd, timeoutMs)) {
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, wanted - bytes.size()), 0);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

inline void WriteAll(int fd, const std::vector<std::uint8_t> &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Closes with a reset instead of an orderly close.
inline void CloseWithReset(int fd)
{
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

} // namespace tarnlink::test
