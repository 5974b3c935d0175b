// Warm start, cold start, reset of the IP configuration, the flash-bank switch and DHCP.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/control_requests.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

namespace tarnlink {

bool CTarnlinkDlg::ShowReplyOutcome(ReplySlot slot, int noReplyString)
{
    const QString reply = replyText[slot];
    if (reply.isEmpty())
        ShowMessage(this, LoadString(noReplyString));
    else if (reply != QLatin1String("Error"))
        ShowMessage(this, reply);
    return !reply.isEmpty() && reply != QLatin1String("Error");
}

const NodeRecord *CTarnlinkDlg::AddressSelectedNode()
{
    ChoiceProblem why = ChoiceProblem::None;
    const NodeRecord *record = ChosenNode(&why);
    if (!record) {
        TellChoiceProblem(why);
        return nullptr;
    }
    targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    discovery.holdOff = 1;
    return record;
}

void CTarnlinkDlg::SendRemoteCommand(std::uint32_t command)
{
    const NodeRecord *record = AddressSelectedNode();
    if (!record)
        return;
    // The request carries the hardware code of the node it goes to (a node refuses any
    // other): the node chosen last, also while the list shows its prompt line again.
    const RemoteRequest request = BuildRemoteRequest(command, GetTickCount(), record->HardwareCode());
    RequestExchange(request.data(), static_cast<int>(request.size()), CommandReply);
    ShowReplyOutcome(CommandReply, Str::NoCommandReply);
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
    const NodeRecord *record = AddressSelectedNode();
    if (!record)
        return;
    const RemoteRequest request = BuildRemoteRequest(CmdFlashBank, GetTickCount(), record->HardwareCode());
    // The record may be gone after the exchange: what the removal needs is taken now.
    const std::string mac = ColonMacText(record->Mac());
    const std::string interfaceName = NeighbourInterfaceFor(record->Ip());
    RequestExchange(request.data(), static_cast<int>(request.size()), CommandReply);
    RemoveResolutionEntry(targetAddress.toStdString(), mac, interfaceName, false);
    ShowReplyOutcome(CommandReply, Str::NoConfigurationReply);
    ClearAndReselect();
}

void CTarnlinkDlg::OnDhcp()
{
    // The node that last received a production configuration, with its own hardware code.
    const IpConfigRequest request =
        BuildIpConfigRequest(DhcpConfiguration(), GetTickCount(), production.lastConfiguredHardwareCode);
    // Until a production configuration has been sent there is no node to address.
    if (production.lastConfiguredAddress.isEmpty()) {
        ShowMessage(this, LoadString(Str::UnableToPerform));
        return;
    }
    targetAddress = production.lastConfiguredAddress;
    discovery.holdOff = 1;
    discovery.optionFlags = 1;
    RequestExchange(request.data(), static_cast<int>(request.size()), ConfigReply);
    ShowReplyOutcome(ConfigReply, Str::NoConfigurationReply);
    ClearAndReselect();
}

} // namespace tarnlink
