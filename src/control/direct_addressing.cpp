// Direct IP addressing: talking to a typed address instead of the located list, and the
// temporary ARP entries through which a node without an address is reached.
#include "app/tarnlink_dlg.h"
#include "platform/arp_tool.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"

#include <QComboBox>

namespace tarnlink {

void CTarnlinkDlg::OnDirectIp()
{
    UpdateData(true);
    auto *list = Ctl<QComboBox>(Id::LocatedNodes);
    if (DirectAddressing()) {
        Ctl(Id::CurrentIp)->setEnabled(true);
        Ctl(Id::Configure)->setEnabled(true);
        list->setEnabled(false);
        list->setCurrentIndex(0);
        discovery.selectedIndex = -1;
        FillUpgradeFileList();
        Ctl(Id::GetStatus)->setVisible(true);
    } else {
        Ctl(Id::CurrentIp)->setEnabled(false);
        Ctl(Id::Configure)->setEnabled(false);
        list->setEnabled(true);
        Ctl(Id::GetStatus)->setVisible(false);
    }
}

void CTarnlinkDlg::AddResolutionEntry(const std::string &ipText, const std::string &macText)
{
    const ToolResult result = AddArpEntry(ipText, macText);
    if (result.exitCode == -1)
        ShowMessage(this, ToolStartFailureText(result.startError));
}

void CTarnlinkDlg::RemoveResolutionEntry(const std::string &ipText, bool report)
{
    const ToolResult result = RemoveArpEntry(ipText);
    if (report && result.exitCode == -1)
        ShowMessage(this, ToolStartFailureText(result.startError));
}

} // namespace tarnlink
