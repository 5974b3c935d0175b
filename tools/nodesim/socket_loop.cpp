// The simulator's sockets and its one loop: each node's sockets brought in line with its
// state, the timers, and the rounds of waiting and handling. The protocols it serves are in
// tools/nodesim/loop.
#include "nodesim/socket_loop.h"

#include "nodesim/loop/simulator.h"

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
#include <string>
#include <tuple>

namespace tarnlink::nodesim {

namespace loop {

// Opens the one UDP socket on the wildcard address that receives broadcast identify requests. It
// returns false, after a warning, if the socket cannot be created or bound, and Run then exits
// with status 1.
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
    // IP_PKTINFO makes each received datagram carry the address it was sent to, so a broadcast can
    // be told apart from a unicast.
    setsockopt(identifyFd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const int sendBuffer = IdentifySendBuffer;
    // SO_SNDBUFFORCE needs privilege to exceed the system maximum. Without it the plain SO_SNDBUF
    // request is used, which the kernel caps at that maximum.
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

// Returns the bound descriptor, or -1 after scheduling a retry in BindRetryMs. lastError is the
// caller's per-socket slot: a failure is warned only when its text differs from the last one, and
// the first success after a failure is announced once.
int Simulator::Bind(std::size_t index, int type, const Ipv4Address &ip, std::uint16_t port, std::string &lastError,
                    std::uint64_t now)
{
    const char *kind = type == SOCK_STREAM ? "TCP" : "UDP";
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Warn(std::string("cannot create a ") + kind + " socket: " + std::strerror(errno));
        // retryAtMs is shared by all of the node's sockets. Reconcile binds none of them before
        // that time, so one failure delays every bind for that node.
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

// A node is silent while silentUntilMs lies ahead. A value of 0 never does.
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

    // A socket bound to an address the node no longer has is closed here and rebound further down.
    if (rt.udpFd >= 0 && rt.udpAddress != ip) {
        CloseFd(rt.udpFd);
        rt.udpFd = -1;
    }
    // Without an IP address the listener goes to listenAddress. It can also go to the zero address
    // when listenAny is set, which the first condition admits.
    const Ipv4Address listenAt = IsZero(ip) ? node.listenAddress : ip;
    const bool listening = (!IsZero(listenAt) || (IsZero(ip) && node.listenAny)) && !node.refuse &&
                           !Silent(index, now) && !rt.tcpHeld && rt.tcpDownUntilMs <= now;
    if (rt.listenFd >= 0 && (!listening || rt.listenAddress != listenAt)) {
        CloseFd(rt.listenFd);
        rt.listenFd = -1;
    }
    Ipv4Address prodAt = ip;
    // A zero prodAt means "no production listener", which closes an existing one and prevents a
    // new bind.
    if (!node.production.listen || Silent(index, now) || rt.prodDownUntilMs > now)
        prodAt = {};
    if (rt.prodFd >= 0 && rt.prodAddress != prodAt) {
        CloseFd(rt.prodFd);
        rt.prodFd = -1;
    }
    // Closing happens even during a retry back-off, but new binds wait until retryAtMs.
    if (now < rt.retryAtMs)
        return;
    if (rt.udpFd < 0 && !IsZero(ip)) {
        rt.udpFd = Bind(index, SOCK_DGRAM, ip, options_.port, rt.udpBindError, now);
        // The address is recorded even if Bind failed. The next call sees udpFd < 0 and tries
        // again.
        rt.udpAddress = ip;
    }
    if (rt.listenFd < 0 && listening) {
        rt.listenFd = Bind(index, SOCK_STREAM, listenAt, options_.port, rt.tcpBindError, now);
        rt.listenAddress = listenAt;
    }
    if (rt.prodFd < 0 && !IsZero(prodAt)) {
        rt.prodFd = Bind(index, SOCK_STREAM, prodAt, NodeProductionPort, rt.prodBindError, now);
        rt.prodAddress = prodAt;
    }
}

// Runs everything that is due at `now`: delayed replies, node timers with socket reconciliation,
// and per-connection deadlines.
void Simulator::RunTimers(std::uint64_t now)
{
    // Delayed replies whose time has come, in the order they were made.
    std::vector<PendingSend> due;
    // Due entries are moved out before any is sent, so pending_ is not walked while the sends run.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->atMs <= now) {
            due.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (const PendingSend &send : due) {
        // A delayed UDP reply is dropped if its node has gone silent meanwhile. Otherwise it is
        // sent identifyRepeat times.
        if (!send.tcp) {
            if (!Silent(send.node, now))
                for (std::uint32_t i = 0; i < nodes_[send.node].identifyRepeat; ++i)
                    SendDatagram(send.node, send.destination, send.bytes);
            continue;
        }
        // The bytes are dropped if the connection has closed, but AfterReply still runs, so a
        // restart or close tied to the reply takes place anyway.
        if (connections_.count(send.connection) != 0)
            QueueOutput(send.connection, send.bytes, now);
        AfterReply(send.node, send.connection, send.restartSeconds, send.restartMs, send.closeAfterReply, now);
    }

    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        // A silence whose end has passed is ended through Silence, and the reset timers are
        // cleared before Reconcile so it can reopen the sockets.
        if (runtime_[i].silentUntilMs != 0 && runtime_[i].silentUntilMs <= now)
            Silence(i, 0, false, 0, now);
        if (runtime_[i].tcpDownUntilMs != 0 && runtime_[i].tcpDownUntilMs <= now)
            runtime_[i].tcpDownUntilMs = 0;
        const bool restarted = runtime_[i].prodDownUntilMs != 0 && runtime_[i].prodDownUntilMs <= now;
        if (restarted)
            runtime_[i].prodDownUntilMs = 0;
        Reconcile(i, now);
        // "produp" is emitted after Reconcile so that it reports whether the production listener
        // actually came back.
        if (restarted)
            Emit("produp " + NodeIp(i) + " node=" + std::to_string(i) +
                 " tcp=" + (runtime_[i].prodFd >= 0 ? "listening" : "closed"));
    }

    // Ids are copied first because ProcessRequest and CloseConnection can remove entries from
    // connections_. The count check skips any that are gone.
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

// Returns the earliest time RunTimers has work, or Never. Bind retries count only while a bind
// error is outstanding, and production connections have no idle deadline.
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

// Returns 1 if the identify socket or the poller fails, otherwise 0 once "quit", end of input or a
// stop signal ends the loop.
int Simulator::Run()
{
    if (!OpenIdentifySocket())
        return 1;
    const std::uint64_t start = NowMs();
    // All nodes are reconciled before "ready" is emitted, so their first binds have been tried by
    // the time a test starts.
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
        // Interest is declared again each round because sockets and connections open and close
        // between rounds.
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
            // POLLIN is dropped once the peer has closed, so a half-closed socket does not wake
            // the loop endlessly. POLLOUT is asked for only while output is queued.
            const short events = static_cast<short>((c.peerClosed ? 0 : POLLIN) | (c.output.empty() ? 0 : POLLOUT));
            poller_.Want(c.fd, events, Kind::Connection, id);
        }

        const std::uint64_t before = NowMs();
        const std::uint64_t deadline = NextDeadline();
        // The wait ends at the next deadline but never lasts more than a second. For example, a
        // deadline 250 ms away gives 250, one already passed gives 0, and Never gives 1000.
        const int timeout = deadline == Never ? 1000
                                              : static_cast<int>(std::min<std::uint64_t>(
                                                    deadline > before ? deadline - before : 0, 1000));
        const int count = poller_.Wait(timeout, ready);
        const std::uint64_t now = NowMs();
        // EINTR is expected when a stop signal arrives. The loop condition then sees
        // stopRequested.
        if (count < 0 && errno != EINTR) {
            Warn(std::string("epoll_wait: ") + std::strerror(errno));
            return 1;
        }
        // Handled in a fixed order, whatever order the kernel reports them in: the control
        // channel first (a fault set there applies to a request that came at the same time),
        // then the identify socket, the nodes' own sockets and the connections by age.
        std::sort(ready.begin(), ready.end(), [](const Poller::Ready &a, const Poller::Ready &b) {
            // Ready entries are ordered by group first, then by owner (node index, or connection
            // id in order of age), then by kind.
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
                // POLLOUT flushes datagrams that were held back, and any other event means there
                // is something to receive.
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
                // The descriptor is checked again because SendBlocked runs first.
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
                // The connection may have been closed by WriteConnection, so it is looked up again
                // before reading.
                if (connections_.count(owner) != 0 && (r.revents & (POLLIN | POLLHUP | POLLERR)))
                    ReadConnection(owner, now);
                break;
            }
            }
        }
        // Timers run with a fresh clock because handling the ready descriptors took time.
        RunTimers(NowMs());
    }

    // On exit every connection, every node socket and the identify socket are closed.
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

} // namespace loop

// Installs the stop handler for SIGINT and SIGTERM and ignores SIGPIPE, so writing to a closed
// connection returns an error instead of ending the process.
int RunSimulator(std::vector<SimNode> nodes, const LoopOptions &options)
{
    struct sigaction stop {};
    stop.sa_handler = loop::OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Two descriptors per node and the connections: make room beyond the usual 1024.
    rlimit limit{};
    // The soft descriptor limit is raised to the hard limit. If this fails, it is ignored and the
    // old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    loop::Simulator simulator(std::move(nodes), options);
    return simulator.Run();
}

} // namespace tarnlink::nodesim
