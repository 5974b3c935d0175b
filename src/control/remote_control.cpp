// Warm start, cold start, reset of the IP configuration, the flash-bank switch and DHCP.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/control_requests.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

namespace tarnlink {

namespace {

QString AddressText(const Ipv4Address &a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

} // namespace

void CTarnlinkDlg::SendRemoteCommand(std::uint32_t command)
{
    const RemoteRequest request = BuildRemoteRequest(command, GetTickCount(), discovery.CurrentHardwareCode);
    const NodeRecord *record = discovery.selectedIndex >= 0 ? SelectedRecord() : nullptr;
    if (!record) {
        ShowMessage(this, LoadString(Str::UnableToPerform));
        return;
    }
    targetAddress = AddressText(record->Ip());
    discovery.holdOff = 1;
    RequestExchange(request.data(), static_cast<int>(request.size()), CommandReply);
    const QString reply = replyText[CommandReply];
    if (reply.isEmpty())
        ShowMessage(this, LoadString(Str::NoCommandReply));
    else if (reply != QLatin1String("Error"))
        ShowMessage(this, reply);
}

void CTarnlinkDlg::RunMainRemoteCommand(std::uint32_t command)
{
    EnableNodeCommands(false);
    Ctl(Id::LocatedNodes)->setEnabled(false);
    SendRemoteCommand(command);
    ClearNodeTable();
    Ctl(Id::LocatedNodes)->setEnabled(true);
}

void CTarnlinkDlg::OnWarmstart()
{
    RunMainRemoteCommand(CmdWarmstart);
}

void CTarnlinkDlg::OnColdstart()
{
    RunMainRemoteCommand(CmdColdstart);
}

void CTarnlinkDlg::OnResetIp()
{
    RunMainRemoteCommand(CmdResetIp);
}

void CTarnlinkDlg::OnResetIpAddr()
{
    SendRemoteCommand(CmdResetIp);
}

void CTarnlinkDlg::OnSwitchFlashBank()
{
    const RemoteRequest request = BuildRemoteRequest(CmdFlashBank, GetTickCount(), discovery.CurrentHardwareCode);
    const NodeRecord *record = discovery.selectedIndex >= 0 ? SelectedRecord() : nullptr;
    if (!record) {
        ShowMessage(this, LoadString(Str::UnableToPerform));
        return;
    }
    targetAddress = AddressText(record->Ip());
    discovery.holdOff = 1;
    RequestExchange(request.data(), static_cast<int>(request.size()), CommandReply);
    RemoveResolutionEntry(targetAddress.toStdString(), false);
    const QString reply = replyText[CommandReply];
    if (reply.isEmpty())
        ShowMessage(this, LoadString(Str::NoConfigurationReply));
    else if (reply != QLatin1String("Error"))
        ShowMessage(this, reply);
    ClearAndReselect();
}

void CTarnlinkDlg::OnDhcp()
{
    const IpConfigRequest request = BuildIpConfigRequest(DhcpConfiguration(), GetTickCount(), discovery.CurrentHardwareCode);
    // Until a production configuration has been sent there is no node to address.
    if (production.lastConfiguredAddress.isEmpty()) {
        ShowMessage(this, LoadString(Str::UnableToPerform));
        return;
    }
    targetAddress = production.lastConfiguredAddress;
    discovery.holdOff = 1;
    discovery.optionFlags = 1;
    RequestExchange(request.data(), static_cast<int>(request.size()), ConfigReply);
    const QString reply = replyText[ConfigReply];
    if (reply.isEmpty())
        ShowMessage(this, LoadString(Str::NoConfigurationReply));
    else if (reply != QLatin1String("Error"))
        ShowMessage(this, reply);
    ClearAndReselect();
}

} // namespace tarnlink
