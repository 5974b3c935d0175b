#include "nodesim/socket_loop.h"

#include "nodesim/node_config.h"
#include "nodesim/node_flash.h"
#include "nodesim/node_production.h"
#include "nodesim/node_protocol.h"
#include "transport/wire/message_header.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

namespace tarnlink::nodesim {

namespace {

constexpr std::size_t ReceiveBufferLength = 2048; // a node reads at most this much as one request
constexpr std::size_t MaxConnections = 1024;
constexpr std::uint64_t BindRetryMs = 500;
constexpr std::uint64_t IdleConnectionMs = 60000;
constexpr std::uint64_t CloseGraceMs = 2000;
constexpr std::uint64_t BroadcastListRefreshMs = 5000;
constexpr int ListenBacklog = 16;
constexpr std::uint64_t Never = ~std::uint64_t{0};
// The shared identify socket answers for every node that has no address of its own, all in
// one burst: room for a few hundred replies.
constexpr int IdentifySendBuffer = 1024 * 1024;
// How often a reply that the system had no room for is tried again before it is given up.
constexpr int MaxSendAttempts = 1000;

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int) { stopRequested = 1; }

std::uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Emit(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Warn(const std::string &line)
{
    std::fprintf(stderr, "tarnlink-nodesim: %s\n", line.c_str());
    std::fflush(stderr);
}

bool IsZero(const Ipv4Address &ip) { return ip == Ipv4Address{}; }

sockaddr_in SocketAddress(const Ipv4Address &ip, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, ip.data(), 4);
    return address;
}

Ipv4Address AddressOf(const in_addr &in)
{
    Ipv4Address ip{};
    std::memcpy(ip.data(), &in, 4);
    return ip;
}

std::string Endpoint(const sockaddr_in &address)
{
    return FormatIpv4(AddressOf(address.sin_addr)) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string Hex(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The node's traffic key as long as its key-size code says, or "none".
std::string TrafficKeyText(const SimNode &node)
{
    std::size_t length = 0;
    switch (node.record.KeySizeCode()) {
    case KeySizeCode128: length = 16; break;
    case KeySizeCode192: length = 24; break;
    case KeySizeCode256: length = 32; break;
    default: return "none";
    }
    return Hex({node.trafficKey.begin(), node.trafficKey.begin() + static_cast<std::ptrdiff_t>(length)});
}

std::string Optional(const std::optional<std::uint32_t> &value)
{
    return value ? std::to_string(*value) : "none";
}

// The simulator's local wall clock as seconds on the local calendar: what a node's clock
// shows before the program sets it.
std::int64_t LocalNowSeconds()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    NodeClockTime t;
    t.year = local.tm_year + 1900;
    t.month = static_cast<unsigned>(local.tm_mon + 1);
    t.day = static_cast<unsigned>(local.tm_mday);
    t.hour = static_cast<unsigned>(local.tm_hour);
    t.minute = static_cast<unsigned>(local.tm_min);
    t.second = static_cast<unsigned>(std::min(local.tm_sec, 59));
    return LocalCalendarSeconds(t);
}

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

struct NodeRuntime {
    int udpFd = -1;
    Ipv4Address udpAddress{};
    int listenFd = -1;
    Ipv4Address listenAddress{};
    std::uint64_t retryAtMs = 0;
    std::string udpBindError; // the last failure reported, so that each is reported once
    std::string tcpBindError;
    std::uint64_t silentUntilMs = 0;
    // The production listener on port 3001, and until when it stays closed after the
    // watchdog test (0: not restarting).
    int prodFd = -1;
    Ipv4Address prodAddress{};
    std::string prodBindError;
    std::uint64_t prodDownUntilMs = 0;
    // After a switch of program: identify requests still to answer in the old program (with
    // its running-mode word), and whether connections wait for the first identify reply in
    // the new one, and then until when.
    std::uint32_t staleLeft = 0;
    std::uint32_t staleModeWord = 0;
    bool tcpHeld = false;
    std::uint64_t tcpDownUntilMs = 0;
};

struct Connection {
    int fd = -1;
    std::size_t node = 0;
    std::string peer;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::uint64_t assemblyDeadline = Never;
    std::uint64_t lastActivityMs = 0;
    bool closeAfterFlush = false;  // shut down once the output is out
    bool peerClosed = false;       // the peer has shut down its side
    bool shutDown = false;         // our side is closed; waiting for the peer's
    std::uint64_t closeDeadline = Never;
    bool production = false;       // a connection to port 3001: text frames
};

// An identify reply that met a full send buffer, waiting for its socket to be writable.
struct BlockedDatagram {
    std::size_t node = 0;
    sockaddr_in destination{};
    std::vector<std::uint8_t> bytes;
    int attempts = 0;
};

struct PendingSend {
    std::uint64_t atMs = 0;
    bool tcp = false;
    std::uint64_t connection = 0;
    std::size_t node = 0;
    sockaddr_in destination{};
    std::vector<std::uint8_t> bytes;
    // What the node does once this reply is out (a restart, or the end of the connection).
    std::uint32_t restartSeconds = 0;
    std::uint32_t restartMs = 0;
    bool closeAfterReply = false;
};

class Simulator {
public:
    Simulator(std::vector<SimNode> nodes, const LoopOptions &options)
        : nodes_(std::move(nodes)), runtime_(nodes_.size()), options_(options)
    {
    }

    int Run();

private:
    bool OpenIdentifySocket();
    void Reconcile(std::size_t index, std::uint64_t now);
    int Bind(std::size_t index, int type, const Ipv4Address &ip, std::uint16_t port, std::string &lastError,
             std::uint64_t now);
    bool Silent(std::size_t index, std::uint64_t now) const;
    // Closes a descriptor the loop may be waiting on.
    void CloseFd(int fd)
    {
        poller_.Forget(fd);
        blocked_.erase(fd);
        close(fd);
    }
    std::string NodeIp(std::size_t index) const { return FormatIpv4(nodes_[index].record.Ip()); }

    void ReceiveIdentifySocket(std::uint64_t now);
    void ReceiveNodeUdp(std::size_t index, std::uint64_t now);
    void HandleDatagram(const std::vector<std::size_t> &targets, const std::uint8_t *bytes, std::size_t count,
                        const sockaddr_in &from, std::uint64_t now);
    void SendDatagram(std::size_t index, const sockaddr_in &to, const std::vector<std::uint8_t> &bytes);
    // Sends what waits for `fd` to be writable, in order, until the system has no room again.
    void SendBlocked(int fd);
    // POLLIN, and POLLOUT while replies wait for room on `fd`.
    short UdpEvents(int fd) const { return static_cast<short>(POLLIN | (blocked_.count(fd) != 0 ? POLLOUT : 0)); }
    bool IsBroadcast(const Ipv4Address &destination, std::uint64_t now);

    void Accept(std::size_t index, bool production, std::uint64_t now);
    void ReadConnection(std::uint64_t id, std::uint64_t now);
    void ReadProductionConnection(std::uint64_t id, std::uint64_t now);
    void HandleProductionItems(std::uint64_t id, std::vector<ProdFrameItem> items, std::uint64_t now);
    void RestartProduction(std::size_t index, std::uint64_t now);
    void WriteConnection(std::uint64_t id, std::uint64_t now);
    void ProcessRequest(std::uint64_t id, std::uint64_t now);
    void QueueOutput(std::uint64_t id, const std::vector<std::uint8_t> &bytes, std::uint64_t now);
    void CloseConnection(std::uint64_t id);
    bool HasPendingReply(std::uint64_t id) const;
    void Silence(std::size_t index, std::uint64_t durationMs, bool inMs, std::uint64_t keepConnection,
                 std::uint64_t now);
    void AfterReply(std::size_t index, std::uint64_t id, std::uint32_t restartSeconds, std::uint32_t restartMs,
                    bool closeAfterReply, std::uint64_t now);

    void EmitRx(std::size_t index, bool tcp, std::size_t length, const std::string &from);
    void RunTimers(std::uint64_t now);
    std::uint64_t NextDeadline() const;
    void ReadControl(std::uint64_t now);
    void HandleControl(const std::string &line, std::uint64_t now);

    std::vector<SimNode> nodes_;
    std::vector<NodeRuntime> runtime_;
    LoopOptions options_;
    int identifyFd_ = -1;
    std::map<std::uint64_t, Connection> connections_;
    std::uint64_t nextConnectionId_ = 1;
    std::vector<PendingSend> pending_;
    // Identify replies waiting for room in their socket's send buffer, by descriptor; never
    // an empty queue.
    std::unordered_map<int, std::deque<BlockedDatagram>> blocked_;
    std::string controlInput_;
    bool controlOpen_ = true;
    bool quit_ = false;
    std::vector<Ipv4Address> broadcastAddresses_;
    std::uint64_t broadcastListAtMs_ = 0;
    // Scratch storage that keeps its capacity from one round of the loop to the next.
    std::vector<std::uint8_t> request_;
    std::vector<std::uint64_t> timerIds_;
    Poller poller_;
};

bool Simulator::OpenIdentifySocket()
{
    identifyFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (identifyFd_ < 0) {
        Warn(std::string("cannot create the identify socket: ") + std::strerror(errno));
        return false;
    }
    const int on = 1;
    // Each node's own UDP socket shares the port; the more specific binding of a node gets
    // the unicasts to its address, this one the broadcasts.
    setsockopt(identifyFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(identifyFd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(identifyFd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const int sendBuffer = IdentifySendBuffer;
    if (setsockopt(identifyFd_, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0)
        setsockopt(identifyFd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const sockaddr_in any = SocketAddress({}, options_.port);
    if (bind(identifyFd_, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        Warn("cannot bind the identify socket to 0.0.0.0:" + std::to_string(options_.port) + ": " +
             std::strerror(errno));
        return false;
    }
    return true;
}

int Simulator::Bind(std::size_t index, int type, const Ipv4Address &ip, std::uint16_t port, std::string &lastError,
                    std::uint64_t now)
{
    const char *kind = type == SOCK_STREAM ? "TCP" : "UDP";
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Warn(std::string("cannot create a ") + kind + " socket: " + std::strerror(errno));
        runtime_[index].retryAtMs = now + BindRetryMs;
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = SocketAddress(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, ListenBacklog) != 0)) {
        const std::string error = "node " + std::to_string(index) + ": cannot bind " + kind + " " +
                                  Endpoint(address) + ": " + std::strerror(errno) + " (retrying)";
        if (error != lastError)
            Warn(error);
        lastError = error;
        runtime_[index].retryAtMs = now + BindRetryMs;
        close(fd);
        return -1;
    }
    if (!lastError.empty()) {
        Warn("node " + std::to_string(index) + ": bound " + kind + " " + Endpoint(address));
        lastError.clear();
    }
    return fd;
}

bool Simulator::Silent(std::size_t index, std::uint64_t now) const
{
    return runtime_[index].silentUntilMs > now;
}

// Brings a node's sockets in line with its state: its own UDP socket on its IP address, its
// TCP listener on its IP address (or its listen address while it has none) unless it
// refuses connections or is silent, and its production listener on port 3001 of its IP
// address unless that is switched off, the node is silent or it restarts after the
// watchdog test.
void Simulator::Reconcile(std::size_t index, std::uint64_t now)
{
    const SimNode &node = nodes_[index];
    NodeRuntime &rt = runtime_[index];
    const Ipv4Address ip = node.record.Ip();

    if (rt.udpFd >= 0 && rt.udpAddress != ip) {
        CloseFd(rt.udpFd);
        rt.udpFd = -1;
    }
    Ipv4Address listenAt = IsZero(ip) ? node.listenAddress : ip;
    if (node.refuse || Silent(index, now) || rt.tcpHeld || rt.tcpDownUntilMs > now)
        listenAt = {};
    if (rt.listenFd >= 0 && rt.listenAddress != listenAt) {
        CloseFd(rt.listenFd);
        rt.listenFd = -1;
    }
    Ipv4Address prodAt = ip;
    if (!node.production.listen || Silent(index, now) || rt.prodDownUntilMs > now)
        prodAt = {};
    if (rt.prodFd >= 0 && rt.prodAddress != prodAt) {
        CloseFd(rt.prodFd);
        rt.prodFd = -1;
    }
    if (now < rt.retryAtMs)
        return;
    if (rt.udpFd < 0 && !IsZero(ip)) {
        rt.udpFd = Bind(index, SOCK_DGRAM, ip, options_.port, rt.udpBindError, now);
        rt.udpAddress = ip;
    }
    if (rt.listenFd < 0 && !IsZero(listenAt)) {
        rt.listenFd = Bind(index, SOCK_STREAM, listenAt, options_.port, rt.tcpBindError, now);
        rt.listenAddress = listenAt;
    }
    if (rt.prodFd < 0 && !IsZero(prodAt)) {
        rt.prodFd = Bind(index, SOCK_STREAM, prodAt, NodeProductionPort, rt.prodBindError, now);
        rt.prodAddress = prodAt;
    }
}

bool Simulator::IsBroadcast(const Ipv4Address &destination, std::uint64_t now)
{
    if (destination == Ipv4Address{255, 255, 255, 255})
        return true;
    if (now >= broadcastListAtMs_) {
        broadcastListAtMs_ = now + BroadcastListRefreshMs;
        broadcastAddresses_.clear();
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
                if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_BROADCAST) ||
                    a->ifa_broadaddr == nullptr)
                    continue;
                broadcastAddresses_.push_back(
                    AddressOf(reinterpret_cast<const sockaddr_in *>(a->ifa_broadaddr)->sin_addr));
            }
            freeifaddrs(list);
        }
    }
    return std::find(broadcastAddresses_.begin(), broadcastAddresses_.end(), destination) !=
           broadcastAddresses_.end();
}

void Simulator::ReceiveIdentifySocket(std::uint64_t now)
{
    for (int i = 0; i < 64; ++i) {
        std::uint8_t buffer[ReceiveBufferLength];
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t count = recvmsg(identifyFd_, &message, 0);
        if (count < 0)
            return;
        Ipv4Address destination{255, 255, 255, 255};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = AddressOf(info.ipi_addr);
            }
        }
        // Every node hears a broadcast; a unicast that reached this socket (its node's own
        // socket is not bound) goes to the nodes of that address only.
        std::vector<std::size_t> targets;
        const bool broadcast = IsBroadcast(destination, now);
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            if (broadcast || nodes_[n].record.Ip() == destination)
                targets.push_back(n);
        }
        HandleDatagram(targets, buffer, static_cast<std::size_t>(count), from, now);
    }
}

void Simulator::ReceiveNodeUdp(std::size_t index, std::uint64_t now)
{
    for (int i = 0; i < 16; ++i) {
        std::uint8_t buffer[ReceiveBufferLength];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t count =
            recvfrom(runtime_[index].udpFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (count < 0)
            return;
        HandleDatagram({index}, buffer, static_cast<std::size_t>(count), from, now);
    }
}

void Simulator::HandleDatagram(const std::vector<std::size_t> &targets, const std::uint8_t *bytes,
                               std::size_t count, const sockaddr_in &from, std::uint64_t now)
{
    std::size_t answered = 0;
    for (const std::size_t index : targets) {
        NodeRuntime &rt = runtime_[index];
        // A node that has just been told to switch program may answer a little longer in
        // the old one, although it is about to restart.
        const bool stale = Silent(index, now) && rt.staleLeft > 0;
        if (Silent(index, now) && !stale)
            continue;
        SimNode &node = nodes_[index];
        const std::uint32_t mode = node.record.RunningModeWord();
        if (stale)
            node.record.SetRunningModeWord(rt.staleModeWord);
        const Response response = HandleIdentifyDatagram(node, bytes, count, NodeTick(node, now));
        node.record.SetRunningModeWord(mode);
        if (!response.bytes.empty()) {
            if (stale) {
                --rt.staleLeft;
            } else if (rt.tcpHeld) {
                // The first reply after the restart: connections are taken a while later.
                rt.tcpHeld = false;
                rt.tcpDownUntilMs = now + node.flash.restartTcpDelayMs;
            }
            const std::uint64_t spread =
                targets.size() > 1 ? options_.identifySpreadMs * answered / targets.size() : 0;
            ++answered;
            const std::uint64_t delay = stale ? 0 : response.delayMs + spread;
            if (delay == 0) {
                for (std::uint32_t i = 0; i < node.identifyRepeat; ++i)
                    SendDatagram(index, from, response.bytes);
                // A flapping node: the same reply again and again, each time with another port.
                for (std::uint32_t i = 1; i <= node.flap; ++i) {
                    std::vector<std::uint8_t> changed = response.bytes;
                    const std::uint32_t port = (node.record.PortWire() + i) & 0xFFFF;
                    changed[RecordPortOffset] = static_cast<std::uint8_t>(port >> 8);
                    changed[RecordPortOffset + 1] = static_cast<std::uint8_t>(port);
                    SealMessage(changed.data(), changed.size());
                    SendDatagram(index, from, changed);
                }
            } else {
                PendingSend send;
                send.atMs = now + delay;
                send.node = index;
                send.destination = from;
                send.bytes = response.bytes;
                pending_.push_back(std::move(send));
            }
        }
        if (!options_.quietUdp)
            EmitRx(index, false, count, Endpoint(from));
    }
}

void Simulator::SendDatagram(std::size_t index, const sockaddr_in &to, const std::vector<std::uint8_t> &bytes)
{
    // A node with an address answers from it; one without from the shared socket.
    const int fd = runtime_[index].udpFd >= 0 ? runtime_[index].udpFd : identifyFd_;
    // A reply the system has no room for waits until the socket is writable, behind any
    // that wait already: a node's reply is never lost in the simulator.
    auto &queue = blocked_[fd];
    queue.push_back(BlockedDatagram{index, to, bytes, 0});
    SendBlocked(fd);
}

void Simulator::SendBlocked(int fd)
{
    const auto it = blocked_.find(fd);
    if (it == blocked_.end())
        return;
    std::deque<BlockedDatagram> &queue = it->second;
    while (!queue.empty()) {
        BlockedDatagram &d = queue.front();
        if (sendto(fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&d.destination),
                   sizeof d.destination) >= 0) {
            queue.pop_front();
            continue;
        }
        const int error = errno;
        if ((error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR) &&
            ++d.attempts < MaxSendAttempts)
            return;
        Warn("node " + std::to_string(d.node) + ": identify reply to " + Endpoint(d.destination) + ": " +
             std::strerror(error));
        queue.pop_front();
    }
    blocked_.erase(it);
}

void Simulator::Accept(std::size_t index, bool production, std::uint64_t now)
{
    const int listenFd = production ? runtime_[index].prodFd : runtime_[index].listenFd;
    for (int i = 0; i < 16; ++i) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (connections_.size() >= MaxConnections) {
            Warn("too many connections; closing one from " + Endpoint(peer));
            close(fd);
            continue;
        }
        Connection connection;
        connection.fd = fd;
        connection.node = index;
        connection.peer = Endpoint(peer);
        connection.lastActivityMs = now;
        connection.production = production;
        const std::uint64_t id = nextConnectionId_++;
        connections_.emplace(id, std::move(connection));
        if (!production)
            continue;
        // The program sends nothing on a new production connection until some frame has
        // come from the node, so the node speaks first.
        const std::vector<std::uint8_t> greeting = ProductionGreeting(nodes_[index]);
        Emit("prodconnect " + NodeIp(index) + " node=" + std::to_string(index) + " from=" + Endpoint(peer) +
             " greeting=" + (greeting.empty() ? std::string("none") : QuoteText(std::string(greeting.begin() + 6,
                                                                                             greeting.end() - 2))));
        if (!greeting.empty())
            QueueOutput(id, greeting, now);
    }
}

void Simulator::ReadConnection(std::uint64_t id, std::uint64_t now)
{
    Connection &c = connections_.at(id);
    if (c.production) {
        ReadProductionConnection(id, now);
        return;
    }
    if (!c.shutDown && c.input.size() >= ReceiveBufferLength) {
        ProcessRequest(id, now);
        return;
    }
    std::uint8_t buffer[ReceiveBufferLength];
    const std::size_t room = c.shutDown ? sizeof buffer : ReceiveBufferLength - c.input.size();
    const ssize_t count = recv(c.fd, buffer, room, 0);
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            CloseConnection(id);
        return;
    }
    if (count == 0) {
        // The peer has closed. What it sent before its close is still a request, and a reply
        // already on its way is still sent.
        c.peerClosed = true;
        if (!c.input.empty() && !c.shutDown && !c.closeAfterFlush)
            ProcessRequest(id, now);
        if (connections_.count(id) == 0)
            return;
        Connection &after = connections_.at(id);
        if (after.output.empty() && !HasPendingReply(id))
            CloseConnection(id);
        else
            after.closeAfterFlush = true;
        return;
    }
    c.lastActivityMs = now;
    if (c.shutDown || c.closeAfterFlush)
        return; // a closing connection's input is read and dropped
    c.input.insert(c.input.end(), buffer, buffer + count);

    // A request is taken as complete when its length field is covered, or when the buffer is
    // full; otherwise the node waits a moment for the rest (TCP may split a 1080-byte line).
    std::size_t expected = 0;
    if (c.input.size() >= LengthOffset + 4)
        expected = LoadBE32(c.input.data() + LengthOffset);
    const bool complete = c.input.size() >= ReceiveBufferLength ||
                          (c.input.size() >= HeaderLength &&
                           (expected <= c.input.size() || expected > ReceiveBufferLength));
    if (complete)
        ProcessRequest(id, now);
    else if (c.assemblyDeadline == Never)
        c.assemblyDeadline = now + options_.assemblyMs;
}

void Simulator::ProcessRequest(std::uint64_t id, std::uint64_t now)
{
    Connection &c = connections_.at(id);
    // The request is taken out into a buffer of the loop's own, and both keep their storage
    // for the next one.
    std::vector<std::uint8_t> &request = request_;
    request.assign(c.input.begin(), c.input.end());
    c.input.clear();
    c.assemblyDeadline = Never;
    const std::size_t index = c.node;
    SimNode &node = nodes_[index];

    if (Silent(index, now)) {
        RecordIgnoredRequest(node, true, request.data(), request.size(), "silent");
        EmitRx(index, true, request.size(), c.peer);
        return;
    }
    const std::string peer = c.peer;
    const std::uint32_t modeBefore = node.record.RunningModeWord();
    const Response response = HandleTcpRequest(node, request.data(), request.size(), NodeTick(node, now));
    if (response.restartMs != 0) {
        NodeRuntime &rt = runtime_[index];
        rt.staleLeft = node.flash.staleIdentifyReplies;
        rt.staleModeWord = modeBefore;
        rt.tcpHeld = node.flash.restartTcpDelayMs != 0;
    }
    // The rx line is written once the sockets reflect the request (new address bound, reply
    // sent or connection closed), so that a test that waits for it can go on at once.
    if (response.addressChanged)
        Reconcile(index, now);
    if (response.closeConnection) {
        CloseConnection(id);
        EmitRx(index, true, request.size(), peer);
        return;
    }
    if (response.delayMs != 0 && !response.bytes.empty()) {
        PendingSend send;
        send.atMs = now + response.delayMs;
        send.tcp = true;
        send.connection = id;
        send.node = index;
        send.bytes = response.bytes;
        send.restartSeconds = response.restartSeconds;
        send.restartMs = response.restartMs;
        send.closeAfterReply = response.closeAfterReply;
        pending_.push_back(std::move(send));
        EmitRx(index, true, request.size(), peer);
        return;
    }
    if (!response.bytes.empty())
        QueueOutput(id, response.bytes, now);
    EmitRx(index, true, request.size(), peer);
    AfterReply(index, id, response.restartSeconds, response.restartMs, response.closeAfterReply, now);
}

// A restart silences the node and ends its connections once the reply is out; a node that
// restarts at once (restart time 0) still ends the connection it answered on.
void Simulator::AfterReply(std::size_t index, std::uint64_t id, std::uint32_t restartSeconds,
                           std::uint32_t restartMs, bool closeAfterReply, std::uint64_t now)
{
    if (restartSeconds != 0)
        Silence(index, std::uint64_t{restartSeconds} * 1000, false, id, now);
    else if (restartMs != 0)
        Silence(index, restartMs, true, id, now);
    else if (closeAfterReply && connections_.count(id) != 0) {
        connections_.at(id).closeAfterFlush = true;
        WriteConnection(id, now);
    }
}

// A production connection carries a stream of text frames: each read takes out the frames
// that are whole and keeps a frame still arriving (at most one frame long).
void Simulator::ReadProductionConnection(std::uint64_t id, std::uint64_t now)
{
    Connection &c = connections_.at(id);
    std::uint8_t buffer[ReceiveBufferLength];
    const ssize_t count = recv(c.fd, buffer, sizeof buffer, 0);
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            CloseConnection(id);
        return;
    }
    if (count == 0) {
        c.peerClosed = true;
        std::vector<ProdFrameItem> items;
        if (auto cut = TakeCutFrame(c.input))
            items.push_back(std::move(*cut));
        HandleProductionItems(id, std::move(items), now);
        if (connections_.count(id) == 0)
            return;
        Connection &after = connections_.at(id);
        if (after.output.empty())
            CloseConnection(id);
        else
            after.closeAfterFlush = true;
        return;
    }
    c.lastActivityMs = now;
    if (c.shutDown || c.closeAfterFlush)
        return;
    c.input.insert(c.input.end(), buffer, buffer + count);
    HandleProductionItems(id, TakeProductionFrames(c.input), now);
}

void Simulator::HandleProductionItems(std::uint64_t id, std::vector<ProdFrameItem> items, std::uint64_t now)
{
    const std::size_t index = connections_.at(id).node;
    const std::string peer = connections_.at(id).peer;
    const std::int64_t localSeconds = LocalNowSeconds();
    for (const ProdFrameItem &item : items) {
        SimNode &node = nodes_[index];
        const ProductionResponse response = HandleProductionItem(node, item, localSeconds);
        const ProductionLogEntry &entry = node.production.log.back();
        std::string line = "rx " + NodeIp(index) + " node=" + std::to_string(index) +
                           " proto=prod cmd=" + QuoteText(entry.command) + " len=" + std::to_string(item.bytes.size()) +
                           " code=" + (entry.reply.empty() ? "none" : entry.reply) + " from=" + peer;
        if (!entry.note.empty())
            line += " note=" + QuoteText(entry.note);
        if (response.watchdogRestart) {
            // The node resets: what it was sent after this frame is lost with the connection.
            RestartProduction(index, now);
            Emit(line);
            return;
        }
        if (!response.bytes.empty() && connections_.count(id) != 0)
            QueueOutput(id, response.bytes, now);
        Emit(line);
    }
}

// The watchdog test resets the node's production side: every production connection drops
// without an answer, and port 3001 stays closed for the node's restart time.
void Simulator::RestartProduction(std::size_t index, std::uint64_t now)
{
    std::vector<std::uint64_t> ids;
    for (const auto &[id, c] : connections_) {
        if (c.node == index && c.production)
            ids.push_back(id);
    }
    for (const std::uint64_t id : ids)
        CloseConnection(id);
    const std::uint32_t ms = nodes_[index].production.restartMs;
    runtime_[index].prodDownUntilMs = now + std::max<std::uint64_t>(ms, 1);
    Reconcile(index, now);
    Emit("prodrestart " + NodeIp(index) + " node=" + std::to_string(index) + " ms=" + std::to_string(ms));
}

void Simulator::QueueOutput(std::uint64_t id, const std::vector<std::uint8_t> &bytes, std::uint64_t now)
{
    Connection &c = connections_.at(id);
    c.output.insert(c.output.end(), bytes.begin(), bytes.end());
    WriteConnection(id, now);
}

void Simulator::WriteConnection(std::uint64_t id, std::uint64_t now)
{
    Connection &c = connections_.at(id);
    while (!c.output.empty()) {
        const ssize_t sent = send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            CloseConnection(id);
            return;
        }
        c.output.erase(c.output.begin(), c.output.begin() + sent);
    }
    if (c.closeAfterFlush && c.peerClosed && !HasPendingReply(id)) {
        CloseConnection(id);
        return;
    }
    if (c.closeAfterFlush && !c.shutDown) {
        shutdown(c.fd, SHUT_WR);
        c.shutDown = true;
        c.closeDeadline = now + CloseGraceMs;
    }
}

bool Simulator::HasPendingReply(std::uint64_t id) const
{
    return std::any_of(pending_.begin(), pending_.end(),
                       [id](const PendingSend &send) { return send.tcp && send.connection == id; });
}

void Simulator::CloseConnection(std::uint64_t id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    CloseFd(it->second.fd);
    connections_.erase(it);
}

// The node stops answering for `durationMs`: its listener closes (connections are refused), its
// connections end (the one given finishes sending its reply first), and it ignores identify
// requests. 0 ends a silence at once. The silent line gives the time in seconds, or in
// milliseconds (`inMs`) for the restarts that are timed so.
void Simulator::Silence(std::size_t index, std::uint64_t durationMs, bool inMs, std::uint64_t keepConnection,
                        std::uint64_t now)
{
    // The line is written after the sockets have changed, so that a test may act on it at once.
    runtime_[index].silentUntilMs = durationMs == 0 ? 0 : now + durationMs;
    if (durationMs == 0) {
        runtime_[index].retryAtMs = 0;
        Reconcile(index, now);
        Emit("awake " + NodeIp(index) + " node=" + std::to_string(index));
        return;
    }
    std::vector<std::uint64_t> ids;
    for (auto &[id, c] : connections_) {
        if (c.node == index)
            ids.push_back(id);
    }
    for (const std::uint64_t id : ids) {
        Connection &c = connections_.at(id);
        if (id == keepConnection && !c.output.empty())
            c.closeAfterFlush = true;
        else if (id == keepConnection) {
            c.closeAfterFlush = true;
            WriteConnection(id, now);
        } else
            CloseConnection(id);
    }
    Reconcile(index, now);
    Emit("silent " + NodeIp(index) + " node=" + std::to_string(index) +
         (inMs ? " ms=" + std::to_string(durationMs) : " seconds=" + std::to_string(durationMs / 1000)));
}

void Simulator::EmitRx(std::size_t index, bool tcp, std::size_t length, const std::string &from)
{
    const SimNode &node = nodes_[index];
    if (node.requests.empty() || (tcp && options_.quietTcp))
        return;
    const RequestLogEntry &entry = node.requests.back();
    std::string line = "rx " + NodeIp(index) + " node=" + std::to_string(index) + " proto=" + (tcp ? "tcp" : "udp") +
                       " cmd=" + Optional(entry.command) + " len=" + std::to_string(length) +
                       " code=" + Optional(entry.replyCode) + " from=" + from;
    if (!entry.note.empty())
        line += " note=" + QuoteText(entry.note);
    Emit(line);
}

void Simulator::RunTimers(std::uint64_t now)
{
    // Delayed replies whose time has come, in the order they were made.
    std::vector<PendingSend> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->atMs <= now) {
            due.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (const PendingSend &send : due) {
        if (!send.tcp) {
            if (!Silent(send.node, now))
                for (std::uint32_t i = 0; i < nodes_[send.node].identifyRepeat; ++i)
                    SendDatagram(send.node, send.destination, send.bytes);
            continue;
        }
        if (connections_.count(send.connection) != 0)
            QueueOutput(send.connection, send.bytes, now);
        AfterReply(send.node, send.connection, send.restartSeconds, send.restartMs, send.closeAfterReply, now);
    }

    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (runtime_[i].silentUntilMs != 0 && runtime_[i].silentUntilMs <= now)
            Silence(i, 0, false, 0, now);
        if (runtime_[i].tcpDownUntilMs != 0 && runtime_[i].tcpDownUntilMs <= now)
            runtime_[i].tcpDownUntilMs = 0;
        const bool restarted = runtime_[i].prodDownUntilMs != 0 && runtime_[i].prodDownUntilMs <= now;
        if (restarted)
            runtime_[i].prodDownUntilMs = 0;
        Reconcile(i, now);
        if (restarted)
            Emit("produp " + NodeIp(i) + " node=" + std::to_string(i) +
                 " tcp=" + (runtime_[i].prodFd >= 0 ? "listening" : "closed"));
    }

    std::vector<std::uint64_t> &ids = timerIds_;
    ids.clear();
    for (const auto &[id, c] : connections_)
        ids.push_back(id);
    for (const std::uint64_t id : ids) {
        if (connections_.count(id) == 0)
            continue;
        Connection &c = connections_.at(id);
        // The program keeps its production connection open while it polls, and also while it
        // waits with the tests paused; only a closing one is ended here.
        if (c.assemblyDeadline <= now)
            ProcessRequest(id, now);
        else if (c.closeDeadline <= now || (!c.production && c.lastActivityMs + IdleConnectionMs <= now))
            CloseConnection(id);
    }
}

std::uint64_t Simulator::NextDeadline() const
{
    std::uint64_t next = Never;
    for (const PendingSend &send : pending_)
        next = std::min(next, send.atMs);
    for (const NodeRuntime &rt : runtime_) {
        if (rt.silentUntilMs != 0)
            next = std::min(next, rt.silentUntilMs);
        if (rt.prodDownUntilMs != 0)
            next = std::min(next, rt.prodDownUntilMs);
        if (rt.tcpDownUntilMs != 0)
            next = std::min(next, rt.tcpDownUntilMs);
        if (!rt.udpBindError.empty() || !rt.tcpBindError.empty() || !rt.prodBindError.empty())
            next = std::min(next, rt.retryAtMs);
    }
    for (const auto &[id, c] : connections_) {
        next = std::min({next, c.assemblyDeadline, c.closeDeadline,
                         c.production ? Never : c.lastActivityMs + IdleConnectionMs});
    }
    return next;
}

void Simulator::ReadControl(std::uint64_t now)
{
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
    }
    if (count <= 0) {
        controlOpen_ = false;
        if (options_.quitOnEof)
            quit_ = true;
        return;
    }
    controlInput_.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = controlInput_.find('\n')) != std::string::npos) {
        std::string line = controlInput_.substr(0, end);
        controlInput_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        HandleControl(line, now);
    }
    if (controlInput_.size() > 65536) {
        controlInput_.clear();
        Emit("error control line too long");
    }
}

void Simulator::HandleControl(const std::string &line, std::uint64_t now)
{
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return;
    ControlLine command;
    if (std::string error = ParseControlLine(line, command); !error.empty()) {
        Emit("error " + error);
        return;
    }
    if (command.verb == "quit") {
        Emit("ok");
        quit_ = true;
        return;
    }
    std::vector<std::size_t> selected;
    if (command.verb == "dump" && command.selector.empty())
        command.selector = "all";
    if (std::string error = SelectNodes(nodes_, command.selector, selected); !error.empty()) {
        Emit("error " + error);
        return;
    }

    if (command.verb == "set" || command.verb == "misbehave") {
        // All selected nodes change, or none does.
        std::vector<SimNode> changed;
        for (const std::size_t index : selected) {
            SimNode node = nodes_[index];
            const std::string error = command.verb == "set" ? SetNodeKey(node, command.key, command.value)
                                                            : ApplyMisbehave(node, command.args);
            if (!error.empty()) {
                Emit("error " + error);
                return;
            }
            changed.push_back(std::move(node));
        }
        for (std::size_t i = 0; i < selected.size(); ++i) {
            nodes_[selected[i]] = std::move(changed[i]);
            runtime_[selected[i]].retryAtMs = 0;
            Reconcile(selected[i], now);
        }
    } else if (command.verb == "silent") {
        const auto seconds = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 86400));
        for (const std::size_t index : selected)
            Silence(index, std::uint64_t{seconds} * 1000, false, 0, now);
    } else if (command.verb == "event") {
        // All selected nodes get the event, or none does.
        std::vector<SimNode> changed;
        for (const std::size_t index : selected) {
            SimNode node = nodes_[index];
            const std::string error =
                QueueMonitorEvent(node, command.args[0], command.args.size() > 1 ? command.args[1] : "");
            if (!error.empty()) {
                Emit("error " + error);
                return;
            }
            changed.push_back(std::move(node));
        }
        for (std::size_t i = 0; i < selected.size(); ++i)
            nodes_[selected[i]] = std::move(changed[i]);
    } else if (command.verb == "prodlog") {
        for (const std::size_t index : selected) {
            for (const ProductionLogEntry &entry : nodes_[index].production.log)
                Emit(DescribeProductionLogEntry(index, entry));
        }
    } else if (command.verb == "dump") {
        for (const std::size_t index : selected) {
            const NodeRuntime &rt = runtime_[index];
            const char *state = Silent(index, now) ? "silent" : nodes_[index].refuse ? "refusing" : "up";
            Emit("node " + std::to_string(index) + " " + DescribeNode(nodes_[index]) + " state=" + state +
                 " udp=" + (rt.udpFd >= 0 ? "bound" : "unbound") + " tcp=" +
                 (rt.listenFd >= 0 ? "listening" : "closed") + " prod=" + (rt.prodFd >= 0 ? "listening" : "closed") +
                 " requests=" + std::to_string(nodes_[index].requestCount) +
                 " traffic-key=" + TrafficKeyText(nodes_[index]) +
                 " received-key=" + Hex({nodes_[index].receivedKey.begin(), nodes_[index].receivedKey.end()}) + " " +
                 DescribeFlashState(nodes_[index]) + " " +
                 DescribeProductionState(nodes_[index]));
        }
    } else if (command.verb == "flash") {
        const auto address = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 0xFFFFFFFF));
        const auto count = static_cast<std::size_t>(*ParseUnsigned(command.args[1], 65536));
        for (const std::size_t index : selected) {
            char at[16];
            std::snprintf(at, sizeof at, "0x%08X", address);
            Emit("flash node=" + std::to_string(index) + " address=" + at + " hex=" +
                 FlashHex(nodes_[index], address, count));
        }
    } else if (command.verb == "poke") {
        const auto address = static_cast<std::uint32_t>(*ParseUnsigned(command.args[0], 0xFFFFFFFF));
        // The bytes are tried on a scratch node first, so that all selected nodes change or none.
        SimNode scratch;
        if (std::string error = PokeFlash(scratch, address, command.args[1]); !error.empty()) {
            Emit("error " + error);
            return;
        }
        for (const std::size_t index : selected)
            PokeFlash(nodes_[index], address, command.args[1]);
    } else if (command.verb == "requests") {
        for (const std::size_t index : selected) {
            for (const RequestLogEntry &entry : nodes_[index].requests) {
                std::string text = "request node=" + std::to_string(index) + " proto=" + (entry.tcp ? "tcp" : "udp") +
                                   " cmd=" + Optional(entry.command) + " len=" + std::to_string(entry.length) +
                                   " code=" + Optional(entry.replyCode);
                if (!entry.note.empty())
                    text += " note=" + QuoteText(entry.note);
                Emit(text + " hex=" + Hex(entry.bytes));
            }
        }
    }
    Emit("ok");
}

int Simulator::Run()
{
    if (!OpenIdentifySocket())
        return 1;
    const std::uint64_t start = NowMs();
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        Reconcile(i, start);
    Emit("ready");

    if (!poller_.ok()) {
        Warn(std::string("epoll: ") + std::strerror(errno));
        return 1;
    }
    using Kind = Poller::Kind;
    std::vector<Poller::Ready> ready;
    while (!quit_ && stopRequested == 0) {
        if (controlOpen_)
            poller_.Want(STDIN_FILENO, POLLIN, Kind::Control, 0);
        poller_.Want(identifyFd_, UdpEvents(identifyFd_), Kind::Identify, 0);
        for (std::size_t i = 0; i < runtime_.size(); ++i) {
            if (runtime_[i].udpFd >= 0)
                poller_.Want(runtime_[i].udpFd, UdpEvents(runtime_[i].udpFd), Kind::NodeUdp, i);
            if (runtime_[i].listenFd >= 0)
                poller_.Want(runtime_[i].listenFd, POLLIN, Kind::Listener, i);
            if (runtime_[i].prodFd >= 0)
                poller_.Want(runtime_[i].prodFd, POLLIN, Kind::ProdListener, i);
        }
        for (const auto &[id, c] : connections_) {
            const short events = static_cast<short>((c.peerClosed ? 0 : POLLIN) | (c.output.empty() ? 0 : POLLOUT));
            poller_.Want(c.fd, events, Kind::Connection, id);
        }

        const std::uint64_t before = NowMs();
        const std::uint64_t deadline = NextDeadline();
        const int timeout = deadline == Never ? 1000
                                              : static_cast<int>(std::min<std::uint64_t>(
                                                    deadline > before ? deadline - before : 0, 1000));
        const int count = poller_.Wait(timeout, ready);
        const std::uint64_t now = NowMs();
        if (count < 0 && errno != EINTR) {
            Warn(std::string("epoll_wait: ") + std::strerror(errno));
            return 1;
        }
        // Handled in a fixed order, whatever order the kernel reports them in: the control
        // channel first (a fault set there applies to a request that came at the same time),
        // then the identify socket, the nodes' own sockets and the connections by age.
        std::sort(ready.begin(), ready.end(), [](const Poller::Ready &a, const Poller::Ready &b) {
            return std::tuple(Poller::Group(a.kind), a.owner, a.kind) < std::tuple(Poller::Group(b.kind), b.owner, b.kind);
        });
        for (const Poller::Ready &r : ready) {
            if (quit_)
                break;
            const std::uint64_t owner = r.owner;
            switch (r.kind) {
            case Kind::Control:
                if (controlOpen_)
                    ReadControl(now);
                break;
            case Kind::Identify:
                if (r.revents & POLLOUT)
                    SendBlocked(r.fd);
                if (r.revents & ~POLLOUT)
                    ReceiveIdentifySocket(now);
                break;
            // A descriptor may have been closed, or its number taken by another socket, by a
            // change made earlier in this round.
            case Kind::NodeUdp:
                if (runtime_[owner].udpFd != r.fd)
                    break;
                if (r.revents & POLLOUT)
                    SendBlocked(r.fd);
                if (runtime_[owner].udpFd == r.fd && (r.revents & ~POLLOUT))
                    ReceiveNodeUdp(owner, now);
                break;
            case Kind::Listener:
                if (runtime_[owner].listenFd == r.fd)
                    Accept(owner, false, now);
                break;
            case Kind::ProdListener:
                if (runtime_[owner].prodFd == r.fd)
                    Accept(owner, true, now);
                break;
            case Kind::Connection: {
                const auto it = connections_.find(owner);
                if (it == connections_.end() || it->second.fd != r.fd)
                    break;
                if (r.revents & POLLOUT)
                    WriteConnection(owner, now);
                if (connections_.count(owner) != 0 && (r.revents & (POLLIN | POLLHUP | POLLERR)))
                    ReadConnection(owner, now);
                break;
            }
            }
        }
        RunTimers(NowMs());
    }

    for (auto &[id, c] : connections_)
        CloseFd(c.fd);
    for (NodeRuntime &rt : runtime_) {
        if (rt.udpFd >= 0)
            CloseFd(rt.udpFd);
        if (rt.listenFd >= 0)
            CloseFd(rt.listenFd);
        if (rt.prodFd >= 0)
            CloseFd(rt.prodFd);
    }
    CloseFd(identifyFd_);
    return 0;
}

} // namespace

int RunSimulator(std::vector<SimNode> nodes, const LoopOptions &options)
{
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Two descriptors per node and the connections: make room beyond the usual 1024.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    Simulator simulator(std::move(nodes), options);
    return simulator.Run();
}

} // namespace tarnlink::nodesim
