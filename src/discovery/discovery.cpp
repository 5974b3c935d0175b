// Identify broadcast, node table and the located-nodes list.
#include "app/tarnlink_dlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace tarnlink {

void CTarnlinkDlg::ClearNodeTable()
{
    if (auto *list = Ctl<QComboBox>(Id::LocatedNodes))
        list->clear();
}

void CTarnlinkDlg::ResetNodeDetails()
{
}

void CTarnlinkDlg::EnableNodeCommands(bool on)
{
    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
        if (QWidget *w = Ctl(id))
            w->setEnabled(on);
}

void CTarnlinkDlg::InitialBroadcast()
{
}

void CTarnlinkDlg::DiscoveryTick()
{
}

} // namespace tarnlink
