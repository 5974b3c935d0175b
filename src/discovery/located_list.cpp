// The located-nodes list, the selected node and its details in the dialog's controls.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "discovery/wire/node_details.h"
#include "transport/wire/printable_text.h"
#include "platform/ip_address_ctrl.h"
#include "platform/net_interfaces.h"
#include "platform/tick_counter.h"
#include "platform/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <net/if.h>

namespace tarnlink {

namespace {

// The shortest time between two rebuilds of the list.
constexpr std::uint32_t RebuildIntervalMs = 300;

// The list keeps its lines sorted by text (without regard to case), as a sorted combo box
// does; the slot number travels as item data.
void AddSorted(QComboBox *list, const QString &text, int data)
{
    // Binary search for the first line whose text sorts after the new one. Equal texts, ignoring
    // case, go after those already in, so ties keep the order of insertion, which is slot order.
    // Example: lines "a" and "c", new "B": mid 1 "c" is greater, so hi becomes 1; mid 0 "a" is
    // not, so lo becomes 1; "B" goes in at 1.
    int lo = 0;
    int hi = list->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(list->itemText(mid), text, Qt::CaseInsensitive) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    list->insertItem(lo, text, data);
}

// Goes through c_str, so the text ends at the first NUL byte in the string.
QString Latin1(const std::string &s)
{
    return QString::fromLatin1(s.c_str());
}

} // namespace

QString SharedAddressRefusal()
{
    return QStringLiteral("Nothing was sent: the address is in use twice. Give one of the nodes another address, "
                          "or send again and answer Yes.");
}

bool CTarnlinkDlg::DirectAddressing() const
{
    auto *direct = Ctl<QCheckBox>(Id::DirectIp);
    return direct && direct->isChecked();
}

const NodeRecord *CTarnlinkDlg::SelectedRecord() const
{
    return discovery.table.At(discovery.selectedIndex);
}

// Returns the selected node only when it is still the node the user chose and a command to it
// cannot reach another node; otherwise returns null and, if why is given, the reason. The Gone
// case also forgets the choice.
const NodeRecord *CTarnlinkDlg::ChosenNode(ChoiceProblem *why)
{
    ChoiceProblem problem = ChoiceProblem::None;
    const NodeRecord *record = discovery.selectedIndex >= 0 ? SelectedRecord() : nullptr;
    // Nothing is chosen when no slot is selected, or when the slot is empty and no MAC was
    // remembered. A filled slot with no remembered MAC skips the aged-out check and goes on to the
    // clash check.
    if (discovery.selectedIndex < 0 || (!record && !discovery.chosenMac)) {
        problem = ChoiceProblem::NothingChosen;
        record = nullptr;
    } else if (discovery.chosenMac && (!record || record->Mac() != *discovery.chosenMac)) {
        // The node the user chose has aged out; its slot is empty or holds another node
        // now. A command must not go to whatever took the slot: the choice ends here.
        AppendMessageLog(QStringLiteral("The node chosen last (%1) no longer answers; nothing was sent to it. "
                                        "Choose a node in the list again.")
                             .arg(Latin1(MacText(*discovery.chosenMac))));
        ForgetChosenNode();
        problem = ChoiceProblem::Gone;
        record = nullptr;
    } else if (record && discovery.clashingMacs.count(record->Mac())) {
        // Two addresses answer with this MAC: a command to either could reach the other.
        problem = ChoiceProblem::Clash;
        record = nullptr;
    } else if (const auto shared = record ? discovery.sharedAddresses.find(record->Ip())
                                          : discovery.sharedAddresses.end();
               shared != discovery.sharedAddresses.end() &&
               discovery.sharedAddressAccepted != std::make_pair(record->Mac(), record->Ip())) {
        // Whoever answers first at the address gets the command. The user is asked once for
        // the node chosen; a yes holds until another node is chosen or the choice ends.
        const MacAddress mac = record->Mac();
        const Ipv4Address ip = record->Ip();
        const QString question =
            QStringLiteral("The address %1 is in use twice (%2), so this command would reach whichever answers "
                           "first. Send it anyway?")
                .arg(Latin1(DottedAddress(ip)), Latin1(shared->second));
        if (ShowMessage(this, question, MbButtons::YesNo) != MbResult::Yes) {
            problem = ChoiceProblem::SharedAddressDeclined;
            record = nullptr;
        } else {
            // The box let discovery run: the slot must still hold the node chosen.
            record = SelectedRecord();
            if (!record || record->Mac() != mac) {
                problem = ChoiceProblem::Gone;
                record = nullptr;
            } else {
                // Only reached when the slot still holds the same MAC after the box, so the yes is
                // tied to the node that is actually sent to.
                discovery.sharedAddressAccepted = std::make_pair(mac, ip);
            }
        }
    }
    // why may be null when the caller only needs the record.
    if (why)
        *why = problem;
    return record;
}

// Shows the user what ChosenNode reported; None shows nothing.
void CTarnlinkDlg::TellChoiceProblem(ChoiceProblem problem)
{
    switch (problem) {
    case ChoiceProblem::None: return;
    case ChoiceProblem::NothingChosen:
    // The aged-out case was already written to the message log in ChosenNode; here it gets the
    // same box as no choice at all.
    case ChoiceProblem::Gone: ShowMessage(this, LoadString(Str::UnableToPerform)); return;
    case ChoiceProblem::SharedAddressDeclined:
        ShowMessage(this, SharedAddressRefusal());
        return;
    case ChoiceProblem::Clash:
        ShowMessage(this, QStringLiteral("Two addresses answer with the MAC address %1, so a command could reach the "
                                         "wrong node. Nothing was sent. Find the node that copies this address, "
                                         "and try again when only one answers.")
                              .arg(discovery.chosenMac ? Latin1(MacText(*discovery.chosenMac)) : QString()));
        return;
    }
}

// Clears the choice and any yes to a shared address, falls back to the default hardware code, and
// disables the node and encryption controls. It does not refill the detail controls.
void CTarnlinkDlg::ForgetChosenNode()
{
    discovery.selectedIndex = -1;
    discovery.chosenMac.reset();
    discovery.sharedAddressAccepted.reset();
    discovery.CurrentHardwareCode = settings.DefaultHardwareCode;
    EnableNodeCommands(false);
    EnableEncryptionControls(false);
    // Puts the list back on its first line, which after a rebuild is the placeholder. Under direct
    // addressing the list is left where it is.
    if (auto *list = Ctl<QComboBox>(Id::LocatedNodes); list && list->count() > 0 && !DirectAddressing())
        list->setCurrentIndex(0);
}

void CTarnlinkDlg::ClearNodeTable()
{
    discovery.table.Clear();
    if (auto *list = Ctl<QComboBox>(Id::LocatedNodes))
        list->clear();
}

// With the list now empty its current index is -1, so ShowSelectedNode finds no node and clears
// the details. Under direct addressing it sees 0 lines and does the same.
void CTarnlinkDlg::ClearAndReselect()
{
    ClearNodeTable();
    ShowSelectedNode();
}

// Rebuilds at most once per RebuildIntervalMs. A request that comes too soon schedules one
// deferred rebuild, and further requests while that is pending are dropped. The unsigned
// subtraction still gives the elapsed time across a tick-counter wrap.
void CTarnlinkDlg::RequestRebuild()
{
    const std::uint32_t now = GetTickCount();
    const std::uint32_t since = now - discovery.lastRebuildAt;
    if (!discovery.rebuildPending && since >= RebuildIntervalMs) {
        RebuildLocatedList();
        return;
    }
    if (discovery.rebuildPending)
        return;
    discovery.rebuildPending = true;
    // Waits out the rest of the interval. Example: last rebuild at 1000, now 1100, so since is 100
    // and the timer fires after 200 ms.
    QTimer::singleShot(static_cast<int>(RebuildIntervalMs - std::min(since, RebuildIntervalMs)), this,
                       [this] { FlushRebuild(); });
}

// The pending flag is checked because a direct rebuild may already have run and cleared it before
// the timer fired.
void CTarnlinkDlg::FlushRebuild()
{
    if (discovery.rebuildPending)
        RebuildLocatedList();
}

void CTarnlinkDlg::RebuildLocatedList()
{
    // The flag and time are reset before the upgrade check, so a request made while an upgrade
    // runs is dropped, not kept for later.
    discovery.rebuildPending = false;
    discovery.lastRebuildAt = GetTickCount();
    if (upgrade.UpgradeInProgress)
        return;
    ++discovery.rebuilds;
    auto *list = Ctl<QComboBox>(Id::LocatedNodes);
    if (!list)
        return;
    if (auto *files = Ctl<QComboBox>(Id::UpgradeFiles))
        files->clear();
    if (QWidget *upgradeButton = MainCtl(Id::Upgrade))
        upgradeButton->setEnabled(false);
    // ResetNodeDetails clears the upgrade file list in the main layout; the two scans then refill
    // the file list afresh.
    ResetNodeDetails();
    ScanUpgradeDirectory("*.mot");
    ScanUpgradeDirectory("*.hex");
    // The list is filled from the table by slot, so every line's item data is its slot number.
    list->clear();
    discovery.locatedCount = 0;
    // Runs before the loop, which reads clashingMacs and sharedAddresses for the suffix on each
    // line.
    FindSharedAddresses();
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        if (const NodeRecord *record = discovery.table.At(slot)) {
            QString line = Latin1(LocatedListLine(*record));
            if (discovery.clashingMacs.count(record->Mac()))
                line += QStringLiteral("  (MAC answered from two addresses)");
            if (discovery.sharedAddresses.count(record->Ip()))
                line += QStringLiteral("  (address in use twice)");
            AddSorted(list, line, slot);
            ++discovery.locatedCount;
        }
    }
    if (auto *group = Ctl<QGroupBox>(Id::LocatedGroup))
        group->setTitle(FormatString(Str::LocatedNodes, static_cast<unsigned>(discovery.locatedCount)));
    if (discovery.locatedCount > 0) {
        // The placeholder goes in after sorting, at position 0 with data -1. Every node line
        // therefore sits at position 1 or later, which is why callers test for a position greater
        // than 0.
        list->insertItem(0, LoadString(Str::PleaseSelect), -1);
        list->setCurrentIndex(0);
        list->setFocus();
    }
}

// Sets selectedIndex from the list and returns the list position, where a value above 0 means a
// node. It also unchecks AllIdentify as a side effect.
int CTarnlinkDlg::LookUpSelection()
{
    auto *list = Ctl<QComboBox>(Id::LocatedNodes);
    const int position = list ? list->currentIndex() : -1;
    if (auto *all = Ctl<QCheckBox>(Id::AllIdentify))
        all->setChecked(false);
    // Under direct addressing slot 0 is used, and the return is 1 when the list has any line, so
    // callers treat it as chosen.
    if (DirectAddressing()) {
        discovery.selectedIndex = 0;
        return list && list->count() > 0 ? 1 : 0;
    }
    // A position of 0 or more implies the list exists; the placeholder's data gives -1.
    discovery.selectedIndex = position >= 0 ? list->itemData(position).toInt() : -1;
    return position;
}

void CTarnlinkDlg::ShowSelectedNode()
{
    const int chosen = LookUpSelection();
    // Positions 0 (the placeholder) and -1 (nothing) both give no record.
    const NodeRecord *record = chosen > 0 ? SelectedRecord() : nullptr;
    if (auto *codeLine = Ctl<QLabel>(Id::HardwareCodeLine)) {
        if (record) {
            codeLine->setText(FormatString(Str::HardwareDistributor, static_cast<unsigned long>(record->HardwareCode()),
                                           static_cast<unsigned long>(record->DistributorCode())));
            codeLine->setEnabled(true);
        } else {
            codeLine->clear();
            codeLine->setEnabled(false);
        }
    }
    if (record) {
        discovery.distributorCode = record->DistributorCode();
        discovery.CurrentHardwareCode = record->HardwareCode();
        // A yes to sending to a shared address holds for the node it was given for.
        if (discovery.chosenMac != record->Mac())
            discovery.sharedAddressAccepted.reset();
        discovery.chosenMac = record->Mac();
    } else {
        discovery.chosenMac.reset();
        discovery.sharedAddressAccepted.reset();
    }
    // Runs before the no-record branch resets the code, so with no node it classifies whatever
    // code was current before.
    ClassifyHardwareCode(discovery.CurrentHardwareCode, discovery.productClass, discovery.memoryMapClass);
    // The node details are controls of the main layout; the other layouts show the list,
    // the hardware code line and their own controls.
    const bool main = layout_ == DialogLayout::Main;
    if (main)
        Ctl<CIPAddressCtrl>(Id::NewIp)->ClearAddress();

    const bool productionLayout = layout_ == DialogLayout::ProductionTest || layout_ == DialogLayout::ProductionConfig;
    if (!record) {
        ResetNodeDetails();
        EnableNodeCommands(false);
        discovery.CurrentHardwareCode = settings.DefaultHardwareCode;
        EnableEncryptionControls(false);
        if (productionLayout)
            ProductionNodeSelected(nullptr);
        UpdateData(false);
        return;
    }

    discovery.CurrentHardwareCode = record->HardwareCode();
    // Filled for the current UpgradeTarget; the check below may switch the target and fill it
    // again.
    FillUpgradeFileList();
    discovery.macText = MacText(*record);
    const BootVersion boot = BootVersionLine(*record);
    upgrade.NodeBootState = boot.nodeBootState;
    if (boot.resetTargetToApplication && UpgradeTarget != 0) {
        // The list was just filled for the boot choice, which this node does not take.
        // Offered as it stands, a boot image would be sent as the application (the radio
        // group says application when the upgrade starts): show the choice and fill the
        // list for it again.
        UpgradeTarget = 0;
        if (auto *application = MainCtl<QRadioButton>(Id::UpgradeApplication))
            application->setChecked(true);
        FillUpgradeFileList();
    }
    if (main) {
        Ctl<QLineEdit>(Id::MacAddress)->setText(Latin1(MacDisplayText(*record)));
        // selectedIndex is a valid slot here, since SelectedRecord returned a record for it.
        Ctl<QLabel>(Id::ArrivalInterface)
            ->setText(ArrivalText(discovery.arrivals[static_cast<std::size_t>(discovery.selectedIndex)]));
        ShowPrimaryHost(record);
        ShowSecondaryHost(record);
        Ctl<CIPAddressCtrl>(Id::CurrentIp)->SetAddress(record->Ip());
        Ctl<CIPAddressCtrl>(Id::Gateway)->SetAddress(record->Gateway());
        Ctl<CIPAddressCtrl>(Id::SubnetMask)->SetAddress(record->Mask());
        Ctl<QLineEdit>(Id::NetworkName)->setText(Latin1(PrintableLatin1(record->NetworkName())));

        PortNumber = record->Port();
        // Records without these optional values show 0.
        RemConnValue = record->RemoteConnectionValue().value_or(0);
        discovery.optionFlags = record->OptionFlags().value_or(0);
        Ctl<QCheckBox>(Id::Dhcp)->setChecked((discovery.optionFlags & OptionFlagDhcp) != 0);

        Ctl<QLineEdit>(Id::BootVersion)->setText(Latin1(boot.line));
        Ctl(Id::UpgradeBoot)->setEnabled(boot.bootUpgradeAllowed);
        Ctl<QLineEdit>(Id::AppVersion)->setText(
            Latin1(ApplicationVersionLine(*record, settings.ShowAppVersionAnyways != 0)));

        for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp})
            Ctl(id)->setEnabled(true);
    }
    if (productionLayout)
        ProductionNodeSelected(record);
    EnableEncryptionControls(true);
    if (auto *sizes = Ctl<QComboBox>(Id::KeySize)) {
        sizes->setCurrentIndex(0);
        // The index passes through 0 first, so moving to a nonzero entry is a change of index even
        // when that entry was already current.
        sizes->setCurrentIndex(KeySizeListIndex(record->KeySizeCode()));
    }
    UpdateData(false);
}

// Puts the main layout's detail controls back to their defaults; the other layouts are left alone.
void CTarnlinkDlg::ResetNodeDetails()
{
    if (layout_ != DialogLayout::Main)
        return;
    Ctl<QLineEdit>(Id::NetworkName)->setText(QStringLiteral("OrvNetTessarin"));
    Ctl<CIPAddressCtrl>(Id::SubnetMask)->SetAddress(255, 0, 0, 0);
    auto *codeLine = Ctl<QLabel>(Id::HardwareCodeLine);
    codeLine->setEnabled(false);
    codeLine->clear();
    discovery.CurrentHardwareCode = settings.DefaultHardwareCode;
    auto *mac = Ctl<QLineEdit>(Id::MacAddress);
    mac->clear();
    mac->setEnabled(false);
    Ctl<QLabel>(Id::ArrivalInterface)->clear();
    auto *current = Ctl<CIPAddressCtrl>(Id::CurrentIp);
    current->ClearAddress();
    // The current-IP control stays enabled under direct addressing.
    if (!DirectAddressing())
        current->setEnabled(false);
    Ctl<CIPAddressCtrl>(Id::Gateway)->ClearAddress();
    Ctl<QCheckBox>(Id::Dhcp)->setChecked(true);
    PortNumber = 3001;
    RemConnValue = 0;
    Ctl<QComboBox>(Id::UpgradeFiles)->clear();
    Ctl(Id::Upgrade)->setEnabled(false);
    Ctl<QLineEdit>(Id::BootVersion)->clear();
    Ctl<QLineEdit>(Id::AppVersion)->clear();
    UpdateData(false);
}

void CTarnlinkDlg::EnableNodeCommands(bool on)
{
    // MainCtl may give null, and a command missing from the layout is skipped.
    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
        if (QWidget *w = MainCtl(id))
            w->setEnabled(on);
}

// ---- host addresses

Ipv4 CTarnlinkDlg::PcAddressForSelected() const
{
    // The address on which the selected node's reply arrived is the one that node can
    // reach; the PC may have others on networks that node knows nothing of.
    if (SelectedRecord()) {
        // selectedIndex indexes arrivals the same way it indexes the table, and it is valid
        // because a record was found.
        const ReplyArrival &arrival = discovery.arrivals[static_cast<std::size_t>(discovery.selectedIndex)];
        // A zero or loopback arrival address falls back to the general PC address.
        if (arrival.localAddress != Ipv4{} && !IsLoopback(arrival.localAddress))
            return arrival.localAddress;
    }
    return discovery.pcAddress;
}

QString CTarnlinkDlg::ArrivalText(const ReplyArrival &arrival) const
{
    // Nothing is known of the arrival, so no text is shown.
    if (arrival.interfaceIndex == 0 && arrival.localAddress == Ipv4{})
        return {};
    const QString address = QString::fromLatin1(DottedAddress(arrival.localAddress).c_str());
    char name[IF_NAMESIZE] = {};
    // A nonzero index whose name can no longer be found, or a zero index with an address, is shown
    // as a gone interface.
    if (arrival.interfaceIndex != 0 && if_indextoname(arrival.interfaceIndex, name))
        return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(name), address);
    return QStringLiteral("an interface that is gone (%1)").arg(address);
}

// The record whose host addresses are shown: the one given, or else the selected node's
// (looked up afresh), or none.
const NodeRecord *CTarnlinkDlg::HostRecord(const NodeRecord *given)
{
    if (given)
        return given;
    // Looking up afresh also updates selectedIndex and unchecks AllIdentify.
    return LookUpSelection() > 0 ? SelectedRecord() : nullptr;
}

void CTarnlinkDlg::ShowPrimaryHost(const NodeRecord *given)
{
    const NodeRecord *record = HostRecord(given);
    if (!record)
        return;
    auto *host = Ctl<CIPAddressCtrl>(Id::PrimaryHost);
    if (Ctl<QCheckBox>(Id::PrimaryPc)->isChecked())
        host->SetAddress(PcAddressForSelected());
    else
        host->SetAddress(record->PrimaryHost());
}

void CTarnlinkDlg::ShowSecondaryHost(const NodeRecord *given)
{
    const NodeRecord *record = HostRecord(given);
    if (!record)
        return;
    auto *host = Ctl<CIPAddressCtrl>(Id::SecondaryHost);
    if (Ctl<QCheckBox>(Id::SecondaryPc)->isChecked())
        host->SetAddress(PcAddressForSelected());
    else if (const auto secondary = record->SecondaryHost())
        host->SetAddress(*secondary);
}

void CTarnlinkDlg::OnPrimaryPc()
{
    const bool pc = Ctl<QCheckBox>(Id::PrimaryPc)->isChecked();
    Ctl<QLabel>(Id::PrimaryHostCaption)->setText(LoadString(pc ? Str::HostFromPc : Str::HostFromNode));
    // Passing null makes the host be looked up from the current selection.
    ShowPrimaryHost(nullptr);
}

void CTarnlinkDlg::OnSecondaryPc()
{
    const bool pc = Ctl<QCheckBox>(Id::SecondaryPc)->isChecked();
    Ctl<QLabel>(Id::SecondaryHostCaption)->setText(LoadString(pc ? Str::HostFromPc : Str::HostFromNode));
    ShowSecondaryHost(nullptr);
}

} // namespace tarnlink
