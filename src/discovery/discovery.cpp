// The identify broadcast, the merge of identify replies into the node table, and the
// discovery tick that repeats the broadcast and ages the records.
#include "app/tarnlink_dlg.h"
#include "discovery/wire/identify.h"
#include "discovery/wire/node_details.h"
#include "discovery/wire/node_table.h"
#include "platform/async_socket.h"
#include "platform/net_interfaces.h"
#include "platform/network_check.h"
#include "platform/tick_counter.h"
#include "transport/node_sockets.h"
#include "transport/socket_errors.h"

#include <QCheckBox>
#include <QPushButton>

#include <cstdio>

namespace tarnlink {

namespace {

// Who sent a reply: the sender of the datagram, or the peer of the status connection.
std::optional<Ipv4Address> SenderOf(const CBaseAsyncSocket &from)
{
    if (from.IsDatagram())
        return from.LastPacketInfo().sourceKnown ? std::optional<Ipv4Address>(from.LastPacketInfo().sourceAddress)
                                                 : std::nullopt;
    return from.PeerAddress();
}

// Where a reply arrived: the find socket notes it for each datagram; a status reply came
// over a connection, whose own address tells the interface.
CTarnlinkDlg::ReplyArrival ArrivalOf(const CBaseAsyncSocket &from)
{
    CTarnlinkDlg::ReplyArrival arrival;
    if (from.IsDatagram()) {
        arrival.interfaceIndex = from.LastPacketInfo().interfaceIndex;
        arrival.localAddress = from.LastPacketInfo().localAddress;
    } else if (const auto local = from.LocalAddress()) {
        arrival.localAddress = *local;
        const std::vector<NetInterface> interfaces = ListInterfaces();
        if (const NetInterface *i = InterfaceWithAddress(interfaces, *local))
            arrival.interfaceIndex = i->index;
    }
    return arrival;
}

} // namespace

IdentifyRequest CTarnlinkDlg::MakeIdentifyRequest(std::uint32_t scope) const
{
    return BuildIdentifyRequest(scope, GetTickCount(), discovery.CurrentHardwareCode);
}

bool CTarnlinkDlg::PrepareFindSocket()
{
    if (!LANMyBro)
        return false;
    if (discovery.broadcastReady)
        return true;
    // A socket that could not be opened (another program holding the port, say) is tried
    // again on every tick, so that discovery starts by itself once the port is free; the
    // failure is shown once, not once a tick.
    if (!LANMyBro->IsOpen()) {
        if (!LANMyBro->Create(NodePort, SockDgram, NotifyRead | NotifyWrite)) {
            ReportRepeatable(SocketLabel::FindCreate, *LANMyBro, SocketLabel::FindCreate, CAsyncSocket::GetLastError());
            return false;
        }
        ReportWorked(SocketLabel::FindCreate);
        // Where each reply arrives (for the node details and the PC's address); without it
        // discovery works all the same.
        LANMyBro->EnablePacketInfo();
        // Room for the replies of a full table, which arrive within a millisecond of each
        // other. A smaller buffer still works for fewer nodes: it is said once, on standard
        // error, and the network check tells the rest.
        discovery.receiveBuffer = LANMyBro->SetReceiveBuffer(FindReceiveBufferRequest);
        if (discovery.receiveBuffer >= 0 && discovery.receiveBuffer < FindReceiveBufferNeeded &&
            !discovery.receiveBufferReported) {
            discovery.receiveBufferReported = true;
            const NetworkFinding finding = ReceiveBufferFinding(discovery.receiveBuffer, -1);
            std::fprintf(stderr, "tarnlink: %s %s\n", finding.fact.c_str(), finding.meaning.c_str());
        }
    }
    if (!LANMyBro->SetBroadcast(true)) {
        ReportRepeatable(SocketLabel::FindSetOpt, *LANMyBro, SocketLabel::FindSetOpt, CAsyncSocket::GetLastError());
        return false;
    }
    ReportWorked(SocketLabel::FindSetOpt);
    discovery.broadcastReady = true;
    return true;
}

void CTarnlinkDlg::BroadcastIdentify(const IdentifyRequest &request)
{
    const int length = static_cast<int>(request.size());
    const std::vector<std::string> allowed = ParseInterfaceList(settings.DiscoveryInterfaces);
    // Looked up on every broadcast: interfaces come and go while the program runs.
    const std::vector<NetInterface> interfaces = DiscoveryInterfacesOf(ListInterfaces(), allowed);
    if (interfaces.empty()) {
        // The setting names no interface that is there now: there is nowhere to send.
        if (!allowed.empty())
            return;
        // No interface to choose: leave the choice to the system, as a plain broadcast.
        const std::string site = SocketLabel::FindSendTo;
        if (LANMyBro->SendTo(request.data(), length, NodePort, BroadcastAddress) < 0)
            ReportRepeatable(site, *LANMyBro, SocketLabel::FindSendTo, CAsyncSocket::GetLastError());
        else
            ReportWorked(site);
        return;
    }
    // A broadcast to 255.255.255.255 leaves a Linux machine through one interface only
    // (and through none without a default route), so it goes out once on each interface.
    // Each interface is its own operation: one that keeps failing is reported once, and
    // does not hide or repeat the reports of another.
    for (const NetInterface &i : interfaces) {
        if (!LANMyBro)
            return;
        const std::string site = std::string(SocketLabel::FindSendTo) + i.name;
        if (LANMyBro->SendToInterface(request.data(), length, NodePort, BroadcastAddress, i.index,
                                      i.addresses.front().address) < 0) {
            ReportRepeatable(site, *LANMyBro, SocketLabel::FindSendTo, CAsyncSocket::GetLastError());
        } else {
            ReportWorked(site);
            // Discovery has worked: a later failure of the plain broadcast is news again.
            ReportWorked(SocketLabel::FindSendTo);
        }
    }
}

void CTarnlinkDlg::InitialBroadcast()
{
    if (!LANMyBro)
        return;
    const IdentifyRequest request = MakeIdentifyRequest(0);
    if (PrepareFindSocket()) {
        StartDiscoveryRound();
        BroadcastIdentify(request);
    }
}

void CTarnlinkDlg::DiscoveryTick()
{
    auto *update = Ctl<QPushButton>(Id::UpdateNodes);
    if (update && !update->isChecked()) {
        if (upgrade.UpgradeInProgress) {
            // Periodic discovery ends for good: no identify reply will tell the upgrade
            // that its node has restarted, so it goes on without one.
            StopTimer(DiscoveryTimerId);
            FeedUpgrade({UpgradeEvent::Kind::DiscoveryEnded});
        }
        return;
    }
    if (discovery.holdOff > 0) {
        --discovery.holdOff;
        return;
    }
    if (DirectAddressing())
        return;
    auto *allIdentify = Ctl<QCheckBox>(Id::AllIdentify);
    const IdentifyRequest request = MakeIdentifyRequest(allIdentify && allIdentify->isChecked() ? 1 : 0);
    if (PrepareFindSocket()) {
        StartDiscoveryRound();
        BroadcastIdentify(request);
    }
    if (upgrade.UpgradeInProgress)
        return;
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        NodeRecord *record = discovery.table.At(slot);
        if (!record)
            continue;
        const std::uint16_t age = record->Age();
        record->SetAge(age > 0 ? static_cast<std::uint16_t>(age - 1) : 0);
        if (record->Age() == 0) {
            discovery.table.Free(slot);
            RequestRebuild();
        }
    }
}

void CTarnlinkDlg::OnIdentifyReply(const CBaseAsyncSocket &from, std::uint8_t *bytes, int count)
{
    if (discovery.holdOff > 0 || count <= 0)
        return;
    if (discovery.statusSource && &from != discovery.statusSource)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (!IdentifyReplyAcceptable(bytes, n))
        return;
    const NodeRecord record = RecordFromReply(bytes, n);

    // A node that answers a broadcast sends from its own address. A reply whose sender is
    // another address than the one it claims (a node without an address yet claims
    // 0.0.0.0) is not taken: one forged datagram must not point a known node's record at
    // another address.
    const std::optional<Ipv4Address> sender = SenderOf(from);
    if (sender && record.Ip() != Ipv4Address{} && record.Ip() != *sender) {
        ++discovery.misattributedReplies;
        discovery.lastMisattributed = DottedAddress(*sender) + " claiming " + DottedAddress(record.Ip());
        return;
    }

    if (hooks.identify)
        hooks.identify(record);

    // The running upgrade hears every reply of its node. The reply that says the node now
    // runs the program the upgrade needs hands control back to the upgrade, once, instead
    // of touching the table.
    if (const std::shared_ptr<UpgradeJob> job = upgrade.job;
        job && upgrade.UpgradeInProgress && record.Mac() == job->Snapshot().mac &&
        record.Ip() == job->Snapshot().address) {
        UpgradeEvent identify{UpgradeEvent::Kind::Identify};
        identify.runningModeWord = record.RunningModeWord();
        if (FeedUpgrade(identify))
            return;
    }

    // The addresses each MAC answers from in this round. Two of them at once are a cloned or
    // forged node: both are kept and marked, and commands to that MAC wait until only one
    // answers. A node that moves to a new address is heard from the new one only.
    bool changed = false;
    if (from.IsDatagram()) {
        std::set<Ipv4Address> &addresses = discovery.roundAddresses[record.Mac()];
        addresses.insert(record.Ip());
        if (addresses.size() > 1 && discovery.clashingMacs.insert(record.Mac()).second) {
            AppendMessageLog(QStringLiteral("The MAC address %1 answers from two addresses (%2 and %3); commands to it "
                                            "are refused until only one answers.")
                                 .arg(QString::fromLatin1(MacText(record.Mac()).c_str()),
                                      QString::fromLatin1(DottedAddress(*addresses.begin()).c_str()),
                                      QString::fromLatin1(DottedAddress(*std::next(addresses.begin())).c_str())));
            changed = true;
        }
    }

    const NodeTable::MergeResult merge =
        discovery.table.Merge(record, discovery.clashingMacs.count(record.Mac()) != 0);
    if (merge.slot >= 0)
        discovery.arrivals[static_cast<std::size_t>(merge.slot)] = ArrivalOf(from);
    if (changed || merge.outcome == NodeTable::Outcome::Added || merge.pruned > 0)
        RequestRebuild();
}

void CTarnlinkDlg::StartDiscoveryRound()
{
    bool over = false;
    for (auto it = discovery.clashingMacs.begin(); it != discovery.clashingMacs.end();) {
        const auto heard = discovery.roundAddresses.find(*it);
        if (heard == discovery.roundAddresses.end() || heard->second.size() <= 1) {
            it = discovery.clashingMacs.erase(it);
            over = true;
        } else {
            ++it;
        }
    }
    discovery.roundAddresses.clear();
    if (over)
        RequestRebuild();
}

void CTarnlinkDlg::FindSharedAddresses()
{
    // A node without an address yet claims 0.0.0.0; many of those share nothing.
    std::map<Ipv4Address, std::vector<MacAddress>> answering;
    for (int slot = 0; slot < NodeTableSlots; ++slot)
        if (const NodeRecord *record = discovery.table.At(slot); record && record->Ip() != Ipv4Address{})
            answering[record->Ip()].push_back(record->Mac());
    std::set<Ipv4Address> own;
    for (const NetInterface &nic : ListInterfaces())
        for (const NetInterface::Address &a : nic.addresses)
            own.insert(a.address);
    discovery.sharedAddresses.clear();
    for (const auto &[ip, macs] : answering) {
        std::set<MacAddress> distinct(macs.begin(), macs.end());
        const bool pcToo = own.count(ip) != 0;
        if (distinct.size() < 2 && !pcToo)
            continue;
        std::string who;
        for (const MacAddress &mac : distinct)
            who += (who.empty() ? "" : " and ") + MacText(mac);
        if (pcToo)
            who += " and this PC";
        discovery.sharedAddresses[ip] = who;
        if (discovery.sharedAddressesTold.insert(ip).second)
            AppendMessageLog(QStringLiteral("The address %1 is in use twice (%2); a command to it would reach "
                                            "whichever answers first. Give one of them another address.")
                                 .arg(QString::fromLatin1(DottedAddress(ip).c_str()),
                                      QString::fromLatin1(who.c_str())));
    }
    // An address shared no longer is told again when it is shared anew.
    for (auto it = discovery.sharedAddressesTold.begin(); it != discovery.sharedAddressesTold.end();)
        it = discovery.sharedAddresses.count(*it) ? std::next(it) : discovery.sharedAddressesTold.erase(it);
}

std::vector<NetworkFinding> CTarnlinkDlg::DiscoveryFindings() const
{
    std::vector<NetworkFinding> findings;
    if (discovery.misattributedReplies > 0)
        findings.push_back({NetworkFinding::Level::Note,
                            std::to_string(discovery.misattributedReplies) +
                                " identify replies were ignored because they came from another address than the one "
                                "they claim (the latest from " + discovery.lastMisattributed + ").",
                            "A host on this network answers for a node it is not, or a node's address is being "
                            "changed by something between it and this PC; such replies never change the list."});
    for (const MacAddress &mac : discovery.clashingMacs)
        findings.push_back({NetworkFinding::Level::Problem,
                            "The MAC address " + MacText(mac) + " answers from more than one address.",
                            "Two nodes share it (a cloned or forged node): commands to it are refused until only one "
                            "answers."});
    for (const auto &[ip, who] : discovery.sharedAddresses)
        findings.push_back({NetworkFinding::Level::Problem,
                            "The address " + DottedAddress(ip) + " is in use twice (" + who + ").",
                            "A command to it would reach whichever answers first: give one of them another "
                            "address."});
    return findings;
}

} // namespace tarnlink
