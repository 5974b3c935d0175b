// The node's TCP port: connections, requests assembled from the stream, replies, and what
// a node does after a reply (a restart, a silence, the end of the connection).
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

namespace tarnlink::nodesim::loop {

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

} // namespace tarnlink::nodesim::loop
