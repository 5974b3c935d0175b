// The upgrade file catalogue in the dialog: scanning the upgrade directory, examining one
// file per tick, the upgrade file list that fits the selected node, and "Browse".
#include "app/settings.h"
#include "app/tarnlink_dlg.h"
#include "platform/file_search.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace tarnlink {

namespace {

constexpr const char *BrowseTitle = "Select the Upgrade Files Directory ";

// The list keeps its items sorted by text, as a sorted combo box does; the catalogue index
// travels as item data and the examination's findings as the tooltip.
void AddSortedItem(QComboBox *list, const UpgradeListItem &item)
{
    const QString text = QString::fromLatin1(item.text.c_str());
    int lo = 0;
    int hi = list->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(list->itemText(mid), text, Qt::CaseInsensitive) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    list->insertItem(lo, text, item.entry);
    list->setItemData(lo, QString::fromLatin1(item.details.c_str()), Qt::ToolTipRole);
}

} // namespace

void CTarnlinkDlg::ClearUpgradeCatalogue()
{
    upgrade.catalogue.Clear();
    upgrade.selectedFile = -1;
    if (auto *files = Ctl<QComboBox>(Id::UpgradeFiles))
        files->clear();
}

void CTarnlinkDlg::ScanUpgradeDirectory(const char *pattern)
{
    // The scan leaves the upgrade directory as the current directory, so that the bare
    // names of the catalogue open from there, here and when an upgrade starts. When the
    // directory cannot be entered the scan reads whatever the current directory holds.
    SetCurrentDirectory(upgrade.directory);
    for (const std::string &name : MatchingFiles(pattern))
        upgrade.catalogue.Add(name);
}

void CTarnlinkDlg::ExamineNextEntry()
{
    upgrade.catalogue.ExamineNext(examineImage);
}

void CTarnlinkDlg::FillUpgradeFileList()
{
    auto *boot = MainCtl<QRadioButton>(Id::UpgradeBoot);
    UpgradeTarget = boot && boot->isChecked() ? 1 : 0;
    auto *files = Ctl<QComboBox>(Id::UpgradeFiles);
    if (!files)
        return;
    files->clear();
    for (const UpgradeListItem &item : UpgradeListItems(upgrade.catalogue, discovery.CurrentHardwareCode, UpgradeTarget,
                                                        settings.UseCompositeFiles != 0))
        AddSortedItem(files, item);
    files->setCurrentIndex(-1);
    if (QWidget *button = MainCtl(Id::Upgrade))
        button->setEnabled(false);
}

void CTarnlinkDlg::OnUpgradeKind()
{
    FillUpgradeFileList();
}

void CTarnlinkDlg::BrowseUpgradeDirectory()
{
    const std::optional<std::string> chosen =
        hooks.pickFolder ? hooks.pickFolder(upgrade.directory) : PickFolder(this, BrowseTitle, upgrade.directory);
    if (!chosen)
        return;
    upgrade.directory = *chosen;
    // A failed write of the settings file is not reported: the directory is used all the
    // same, only not remembered.
    WriteUpgradePath(upgrade.directory);
    if (auto *path = Ctl<QLabel>(Id::UpgradePath))
        path->setText(QString::fromLocal8Bit(upgrade.directory.c_str()));
    ClearUpgradeCatalogue();
    ScanUpgradeDirectory("*.mot");
    ScanUpgradeDirectory("*.hex");
    for (int i = 0; i < CatalogueSlots; ++i)
        ExamineNextEntry();
    FillUpgradeFileList();
}

} // namespace tarnlink
