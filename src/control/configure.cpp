// "Configure": the node's complete network configuration in one request.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/control_requests.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

namespace tarnlink {

// The checks run in a fixed order and stop at the first failure. After them, a node without an
// address gets a temporary ARP entry, the request is exchanged, the entry is removed, and the
// reply is shown.
void CTarnlinkDlg::OnConfigure()
{
    // A rejected port or remote connection entry has shown its message; sending the node a
    // configuration the user has just been told is wrong would help nobody, so stop here.
    if (!UpdateData(true))
        return;
    // The details shown are those of the node chosen last; when it has gone from the list
    // they describe nobody that will receive the configuration.
    if (!DirectAddressing() && discovery.chosenMac) {
        ChoiceProblem why = ChoiceProblem::None;
        if (!ChosenNode(&why)) {
            TellChoiceProblem(why);
            return;
        }
    }

    // stop returns nothing, so each `return stop(...)` shows the message, focuses the offending
    // control and ends OnConfigure.
    auto stop = [this](int stringId, int focusId) {
        ShowMessage(this, LoadString(stringId));
        if (QWidget *w = Ctl(focusId))
            w->setFocus();
    };
    auto *newIpCtl = Ctl<CIPAddressCtrl>(Id::NewIp);
    auto *currentCtl = Ctl<CIPAddressCtrl>(Id::CurrentIp);
    Ipv4Bytes newIp{};
    Ipv4Bytes current{};
    // GetAddress gives the count of filled fields, 0 to 4, and only 4 is a complete address.
    const int newFilled = newIpCtl->GetAddress(newIp);
    const int currentFilled = currentCtl->GetAddress(current);

    IpConfiguration config;
    config.nodeIp = current;
    // At least one address is needed, and a partly filled one is rejected, for example 10.0.0 with
    // three fields.
    if (newFilled == 0 && currentFilled == 0)
        return stop(Str::EnterNodeAddress, Id::NewIp);
    if (currentFilled > 0 && currentFilled < 4)
        return stop(Str::EnterNodeAddress, Id::CurrentIp);
    if (newFilled > 0 && newFilled < 4)
        return stop(Str::EnterNodeAddress, Id::NewIp);
    if (Ctl<CIPAddressCtrl>(Id::PrimaryHost)->GetAddress(config.primaryHost) != 4)
        return stop(Str::IncorrectHost, Id::PrimaryHost);
    // Zero turns the remote connection off; any other value must lie from 120 to 65535, so 60 is
    // refused.
    if (RemConnValue != 0 && (RemConnValue < 120 || RemConnValue > 65535))
        return stop(Str::RemoteConnectionRange, Id::RemConn);
    if (Ctl<CIPAddressCtrl>(Id::SecondaryHost)->GetAddress(config.secondaryHost) != 4)
        return stop(Str::IncorrectSecondaryHost, Id::SecondaryHost);

    targetAddress = QString::fromLatin1(DottedAddress(current).c_str());
    const bool nodeHasNoAddress = targetAddress == QLatin1String("0.0.0.0");
    if (newFilled == 4)
        config.nodeIp = newIp;

    // The entry added for the address, to remove afterwards: address, MAC and interface.
    std::string arpEntry, arpMac, arpInterface;
    // A node without an address is reached at its new address through an ARP entry that maps it to
    // the node's MAC. For example, 02-00-00-00-02-50 becomes 02:00:00:00:02:50.
    if (nodeHasNoAddress) {
        if (newFilled != 4)
            return stop(Str::EnterNodeAddress, Id::NewIp);
        targetAddress = QString::fromLatin1(DottedAddress(newIp).c_str());
        arpEntry = targetAddress.toStdString();
        arpMac = discovery.macText;
        std::replace(arpMac.begin(), arpMac.end(), '-', ':');
        arpInterface = NeighbourInterfaceFor(newIp);
        AddResolutionEntry(arpEntry, arpMac, arpInterface);
    }
    // Once the entry may exist, every later stop must remove it first, which is why the remaining
    // checks use this lambda.
    auto stopAfterEntry = [&](int stringId, int focusId) {
        if (!arpEntry.empty())
            RemoveResolutionEntry(arpEntry, arpMac, arpInterface, true);
        stop(stringId, focusId);
    };

    const int gatewayFilled = Ctl<CIPAddressCtrl>(Id::Gateway)->GetAddress(config.gateway);
    // The gateway may be left empty, with 0 fields, but not partly filled.
    if (gatewayFilled > 0 && gatewayFilled < 4)
        return stopAfterEntry(Str::IncorrectGateway, Id::Gateway);
    if (Ctl<CIPAddressCtrl>(Id::SubnetMask)->GetAddress(config.mask) != 4)
        return stopAfterEntry(Str::IncorrectMask, Id::SubnetMask);
    const QByteArray name = Ctl<QLineEdit>(Id::NetworkName)->text().toLatin1();
    if (static_cast<std::size_t>(name.size()) > NetworkNameMaxLength)
        return stopAfterEntry(Str::NameTooLong, Id::NetworkName);

    discovery.holdOff = 1;
    config.name = name.toStdString();
    config.port = static_cast<std::uint16_t>(PortNumber);
    config.remoteConnection = static_cast<std::uint16_t>(RemConnValue);
    // The DHCP box is kept in discovery.optionFlags and sent as config.optionFlags, as 1 or 0.
    discovery.optionFlags = Ctl<QCheckBox>(Id::Dhcp)->isChecked() ? 1 : 0;
    config.optionFlags = static_cast<std::uint16_t>(discovery.optionFlags);
    const IpConfigRequest request = BuildIpConfigRequest(config, GetTickCount(), discovery.CurrentHardwareCode);

    EnableNodeCommands(false);
    Ctl(Id::LocatedNodes)->setEnabled(false);
    RequestExchange(request.data(), static_cast<int>(request.size()), ConfigReply);
    // The entry is removed whatever the exchange brought back.
    if (!arpEntry.empty())
        RemoveResolutionEntry(arpEntry, arpMac, arpInterface, true);

    const QString reply = replyText[ConfigReply];
    // An empty reply means none arrived. "Error" shows no message here. Any other reply counts as
    // success and moves a complete new address into the current field.
    if (reply.isEmpty()) {
        ShowMessage(this, LoadString(Str::NoConfigurationReply));
    } else if (reply != QLatin1String("Error")) {
        if (newFilled == 4) {
            currentCtl->SetAddress(newIp);
            newIpCtl->ClearAddress();
        }
        ShowMessage(this, reply);
    }
    // Every attempt that got as far as sending clears the node table and gives the list back.
    ClearNodeTable();
    Ctl(Id::LocatedNodes)->setEnabled(true);
}

} // namespace tarnlink
