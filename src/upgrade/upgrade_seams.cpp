// The parts of the firmware upgrade that the rest of the dialog calls. The upgrade
// dialogue itself is not built yet: an upgrade never starts, so these only keep the
// state consistent and let tests watch the calls.
#include "app/tarnlink_dlg.h"

namespace tarnlink {

void CTarnlinkDlg::NowInBootMode()
{
    if (hooks.nowInBootMode)
        hooks.nowInBootMode();
}

void CTarnlinkDlg::StopUpgrade(bool forgetNodes)
{
    upgrade.UpgradeInProgress = 0;
    upgrade.EraseSequence = 0;
    if (forgetNodes)
        ClearNodeTable();
}

void CTarnlinkDlg::ClearUpgradeCatalogue()
{
    upgrade.examineCursor = 0;
    upgrade.selectedFile = -1;
}

void CTarnlinkDlg::ExamineNextEntry()
{
}

void CTarnlinkDlg::ScanUpgradeDirectory(const char *)
{
}

void CTarnlinkDlg::FillUpgradeFileList()
{
}

} // namespace tarnlink

namespace tarnlink {

// The flash reply handling of the upgrade dialogue; replies are dropped until it exists.
void CTarnlinkDlg::OnFlashReply(std::uint8_t *, int)
{
}

} // namespace tarnlink
