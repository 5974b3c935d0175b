// The dialog's message map: which handler each control's command runs.
#include "app/tarnlink_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace tarnlink {

void CTarnlinkDlg::ConnectMainLayout()
{
    // A handler is connected only when the current layout has the control, so this one list serves
    // every layout and skips what is absent.
    auto click = [this](int id, void (CTarnlinkDlg::*handler)()) {
        if (auto *button = Ctl<QAbstractButton>(id))
            connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    // The calls from here to the encryption button are made in every layout, not only the main
    // one.
    click(Id::Help, &CTarnlinkDlg::OnHelp);
    click(Id::NetworkCheck, &CTarnlinkDlg::OnNetworkCheck);
    click(Id::Fleet, &CTarnlinkDlg::OnFleet);
    click(Id::PrimaryPc, &CTarnlinkDlg::OnPrimaryPc);
    click(Id::SecondaryPc, &CTarnlinkDlg::OnSecondaryPc);
    click(Id::DirectIp, &CTarnlinkDlg::OnDirectIp);
    click(Id::GetStatus, &CTarnlinkDlg::OnGetStatus);
    click(Id::Configure, &CTarnlinkDlg::OnConfigure);
    click(Id::Warmstart, &CTarnlinkDlg::OnWarmstart);
    click(Id::Coldstart, &CTarnlinkDlg::OnColdstart);
    click(Id::ResetIp, &CTarnlinkDlg::OnResetIp);
    click(Id::EncryptionSend, &CTarnlinkDlg::OnEncryptionSend);
    // activated fires only on a choice made by the user, not when code changes the index, so
    // filling the list shows no node.
    if (auto *nodes = Ctl<QComboBox>(Id::LocatedNodes))
        connect(nodes, &QComboBox::activated, this, [this] { ShowSelectedNode(); });
    if (auto *files = Ctl<QComboBox>(Id::UpgradeFiles))
        connect(files, &QComboBox::activated, this, [this] {
            // Picking an upgrade file enables Upgrade; when MainCtl finds no such button, nothing
            // happens.
            if (QWidget *upgradeButton = MainCtl(Id::Upgrade))
                upgradeButton->setEnabled(true);
        });
    if (layout_ == DialogLayout::Main) {
        click(Id::Browse, &CTarnlinkDlg::BrowseUpgradeDirectory);
        // Both upgrade-kind radio buttons run the same handler.
        click(Id::UpgradeApplication, &CTarnlinkDlg::OnUpgradeKind);
        click(Id::UpgradeBoot, &CTarnlinkDlg::OnUpgradeKind);
        click(Id::Upgrade, &CTarnlinkDlg::StartUpgrade);
        click(Id::UpgradeStop, &CTarnlinkDlg::OnUpgradeStop);
    }
    // The engineering and production layouts add their own connections on top of the shared ones
    // above.
    if (layout_ == DialogLayout::Engineering)
        ConnectEngineeringLayout();
    if (layout_ == DialogLayout::ProductionTest || layout_ == DialogLayout::ProductionConfig)
        ConnectProductionLayouts();
}

} // namespace tarnlink
