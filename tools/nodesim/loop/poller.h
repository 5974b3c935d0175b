// The descriptors the simulator's loop waits on, kept registered with epoll.
#pragma once

#include <sys/epoll.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tarnlink::nodesim::loop {

// What the loop waits on, kept registered with the kernel from one round to the next: each
// round names every descriptor it wants with its events, and only what changed since the
// last round costs a system call. Waiting then costs the same for a few descriptors as for
// the hundreds of a large site, where a poll() would hand the kernel the whole list every
// round. A descriptor the kernel cannot wait on (standard input from a file or /dev/null)
// is reported ready every round, as poll() would report it (and a closed one, which poll()
// would report as invalid).
class Poller {
public:
    enum class Kind { Control, Identify, NodeUdp, Listener, ProdListener, Connection };
    struct Ready {
        int fd;
        short revents; // POLLIN, POLLOUT, POLLERR, POLLHUP: epoll's bits have the same values
        Kind kind;
        std::uint64_t owner;
    };

    // Where a kind of descriptor comes in the order of handling.
    static int Group(Kind kind)
    {
        switch (kind) {
        case Kind::Control: return 0;
        case Kind::Identify: return 1;
        case Kind::NodeUdp: case Kind::Listener: case Kind::ProdListener: return 2;
        case Kind::Connection: return 3;
        }
        return 3;
    }

    Poller() : epollFd_(epoll_create1(EPOLL_CLOEXEC)) {}
    ~Poller()
    {
        if (epollFd_ >= 0)
            close(epollFd_);
    }
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    bool ok() const { return epollFd_ >= 0; }

    void Want(int fd, short events, Kind kind, std::uint64_t owner)
    {
        auto [it, added] = registered_.try_emplace(fd);
        Entry &e = it->second;
        if (added || e.kind != kind || e.owner != owner || e.events != events) {
            epoll_event ev{};
            ev.events = static_cast<std::uint32_t>(events);
            ev.data.fd = fd;
            if (added) {
                // One the kernel refuses (a file: EPERM; a descriptor that is not open: EBADF)
                // goes to its handler every round, whose read then tells what it is.
                e.alwaysReady = epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0;
            } else if (!e.alwaysReady) {
                epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
            }
            e.events = events;
            e.kind = kind;
            e.owner = owner;
        }
        e.round = round_;
    }

    // Before a descriptor is closed: its number may come back for another socket.
    void Forget(int fd)
    {
        const auto it = registered_.find(fd);
        if (it == registered_.end())
            return;
        if (!it->second.alwaysReady)
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        registered_.erase(it);
    }

    // Waits for the descriptors named since the last wait; -1 with errno on a failure.
    int Wait(int timeoutMs, std::vector<Ready> &ready)
    {
        ready.clear();
        for (auto it = registered_.begin(); it != registered_.end();) {
            if (it->second.round != round_) {
                if (!it->second.alwaysReady)
                    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
                it = registered_.erase(it);
                continue;
            }
            if (it->second.alwaysReady)
                ready.push_back({it->first, static_cast<short>(it->second.events & POLLIN), it->second.kind,
                                 it->second.owner});
            ++it;
        }
        ++round_;
        events_.resize(std::max<std::size_t>(registered_.size(), 1));
        const int count = epoll_wait(epollFd_, events_.data(), static_cast<int>(events_.size()),
                                     ready.empty() ? timeoutMs : 0);
        if (count < 0)
            return -1;
        for (int i = 0; i < count; ++i) {
            const auto it = registered_.find(events_[static_cast<std::size_t>(i)].data.fd);
            if (it != registered_.end())
                ready.push_back({it->first, static_cast<short>(events_[static_cast<std::size_t>(i)].events),
                                 it->second.kind, it->second.owner});
        }
        return static_cast<int>(ready.size());
    }

private:
    struct Entry {
        short events = 0;
        Kind kind = Kind::Control;
        std::uint64_t owner = 0;
        std::uint64_t round = 0;
        bool alwaysReady = false;
    };
    int epollFd_;
    std::unordered_map<int, Entry> registered_;
    std::uint64_t round_ = 0;
    std::vector<epoll_event> events_;
};

} // namespace tarnlink::nodesim::loop
