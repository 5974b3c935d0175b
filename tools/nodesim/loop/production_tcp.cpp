// The production port 3001: a stream of text frames, answered frame by frame, and the
// watchdog test's restart of the node's production side.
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
        if (!response.stray.empty() && connections_.count(id) != 0)
            QueueOutput(id, response.stray, now);
        if (!response.bytes.empty() && response.delayMs != 0) {
            PendingSend send;
            send.atMs = now + response.delayMs;
            send.tcp = true;
            send.connection = id;
            send.node = index;
            send.bytes = response.bytes;
            pending_.push_back(std::move(send));
        } else if (!response.bytes.empty() && connections_.count(id) != 0) {
            QueueOutput(id, response.bytes, now);
        }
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

} // namespace tarnlink::nodesim::loop
