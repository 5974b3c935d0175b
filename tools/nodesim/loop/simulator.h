// The simulator's loop, shared by the files that serve each of its protocols: the identify
// datagrams (identify_udp.cpp), the node's requests on its TCP port (node_tcp.cpp), the
// production text frames on port 3001 (production_tcp.cpp) and the control channel on
// standard input (control.cpp); socket_loop.cpp holds the sockets' life, the timers and the
// loop itself.
#pragma once

#include "nodesim/loop/poller.h"
#include "nodesim/node_config.h"
#include "nodesim/node_production.h"
#include "nodesim/sim_node.h"
#include "nodesim/socket_loop.h"

#include <netinet/in.h>

#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnlink::nodesim::loop {

inline constexpr std::size_t ReceiveBufferLength = 2048; // a node reads at most this much as one request
inline constexpr std::size_t MaxConnections = 1024;
inline constexpr std::uint64_t BindRetryMs = 500;
inline constexpr std::uint64_t IdleConnectionMs = 60000;
inline constexpr std::uint64_t CloseGraceMs = 2000;
inline constexpr std::uint64_t BroadcastListRefreshMs = 5000;
inline constexpr int ListenBacklog = 16;
inline constexpr std::uint64_t Never = ~std::uint64_t{0};
// The shared identify socket answers for every node that has no address of its own, all in
// one burst: room for a few hundred replies.
inline constexpr int IdentifySendBuffer = 1024 * 1024;
// How often a reply that the system had no room for is tried again before it is given up.
inline constexpr int MaxSendAttempts = 1000;

// Set by SIGINT and SIGTERM; the loop ends at its next round.
extern volatile std::sig_atomic_t stopRequested;
void OnStopSignal(int);

std::uint64_t NowMs();
// A line of the simulator's report on standard output, flushed at once.
void Emit(const std::string &line);
void Warn(const std::string &line);
inline bool IsZero(const Ipv4Address &ip) { return ip == Ipv4Address{}; }
sockaddr_in SocketAddress(const Ipv4Address &ip, std::uint16_t port);
Ipv4Address AddressOf(const in_addr &in);
std::string Endpoint(const sockaddr_in &address);
std::string Hex(const std::vector<std::uint8_t> &bytes);
// The node's traffic key as long as its key-size code says, or "none".
std::string TrafficKeyText(const SimNode &node);
std::string Optional(const std::optional<std::uint32_t> &value);
// The simulator's local wall clock as seconds on the local calendar: what a node's clock
// shows before the program sets it.
std::int64_t LocalNowSeconds();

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

} // namespace tarnlink::nodesim::loop
