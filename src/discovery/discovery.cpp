// The identify broadcast, the merge of identify replies into the node table, and the
// discovery tick that repeats the broadcast and ages the records.
#include "app/tarnlink_dlg.h"
#include "discovery/wire/identify.h"
#include "discovery/wire/node_table.h"
#include "platform/async_socket.h"
#include "platform/tick_counter.h"
#include "transport/node_sockets.h"
#include "transport/socket_errors.h"

#include <QCheckBox>
#include <QPushButton>

namespace tarnlink {

IdentifyRequest CTarnlinkDlg::MakeIdentifyRequest(std::uint32_t scope) const
{
    return BuildIdentifyRequest(scope, GetTickCount(), discovery.CurrentHardwareCode);
}

void CTarnlinkDlg::InitialBroadcast()
{
    if (!LANMyBro)
        return;
    const IdentifyRequest request = MakeIdentifyRequest(0);
    if (!LANMyBro->Create(NodePort, SockDgram, NotifyRead | NotifyWrite)) {
        ReportSocketError(*LANMyBro, "LANMyBro::Create,", CAsyncSocket::GetLastError());
        return;
    }
    if (!LANMyBro->SetBroadcast(true)) {
        ReportSocketError(*LANMyBro, "LANMyBro::SetOpt,", CAsyncSocket::GetLastError());
        return;
    }
    if (LANMyBro->SendTo(request.data(), static_cast<int>(request.size()), NodePort, BroadcastAddress) < 0)
        ReportSocketError(*LANMyBro, "LANMyBro::SendTo,", CAsyncSocket::GetLastError());
}

void CTarnlinkDlg::DiscoveryTick()
{
    auto *update = Ctl<QPushButton>(Id::UpdateNodes);
    if (update && !update->isChecked()) {
        if (upgrade.UpgradeInProgress) {
            // Periodic discovery ends for good: the upgrade now waits for its node alone.
            StopTimer(DiscoveryTimerId);
            NowInBootMode();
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
    if (LANMyBro &&
        LANMyBro->SendTo(request.data(), static_cast<int>(request.size()), NodePort, BroadcastAddress) < 0)
        ReportSocketError(*LANMyBro, "LANMyBro::SendTo,", CAsyncSocket::GetLastError());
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
            RebuildLocatedList();
        }
    }
}

void CTarnlinkDlg::OnIdentifyReply(std::uint8_t *bytes, int count)
{
    if (discovery.holdOff > 0 || count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (!IdentifyReplyAcceptable(bytes, n))
        return;
    const NodeRecord record = RecordFromReply(bytes, n);

    // While an upgrade waits for its node to restart, that node's reply in the mode the
    // upgrade needs hands control back to the upgrade instead of touching the table.
    if (upgrade.UpgradeInProgress && upgrade.EraseSequence == 0) {
        const NodeRecord *selected = discovery.table.At(discovery.selectedIndex);
        if (selected && selected->Ip() == record.Ip()) {
            const bool running = record.RunningModeWord() != 0;
            if ((UpgradeTarget == 1 && running) || (UpgradeTarget == 0 && !running)) {
                PumpWait(2);
                NowInBootMode();
                return;
            }
        }
    }

    const NodeTable::MergeResult merge = discovery.table.Merge(record);
    if (merge.outcome == NodeTable::Outcome::Added)
        RebuildLocatedList();
}

} // namespace tarnlink
