// The identify protocol: broadcasts and directed requests on the shared identify socket and
// on each node's own UDP socket, and the replies, sent from each node's own address.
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
                // A forging node: a reply in another node's name, from its own address.
                if (node.forge) {
                    std::vector<std::uint8_t> forged = response.bytes;
                    std::copy(node.forge->first.begin(), node.forge->first.end(), forged.begin() + RecordMacOffset);
                    std::copy(node.forge->second.begin(), node.forge->second.end(), forged.begin() + RecordIpOffset);
                    SealMessage(forged.data(), forged.size());
                    SendDatagram(index, from, forged);
                }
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

} // namespace tarnlink::nodesim::loop
