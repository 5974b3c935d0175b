/*
 * A dialog for upgrading many located nodes at once. Its table lists the nodes the main window's
 * discovery holds, each with a tick box. Start loads and checks the firmware file, builds a plan
 * from the ticked MACs and every located node, writes the job's journal header, creates a
 * FleetRunner and routes discovery's identify replies to it. The runner's onChange and onOver
 * callbacks update the table through tableRowOfPlan_, which maps plan rows to table rows. While a
 * job runs, the window's controls and the main window's node commands are locked. The first Stop
 * only prevents further starts; a later one stops the running upgrades.
 */
#include "fleet/fleet_window.h"

#include "app/tarnlink_dlg.h"
#include "discovery/wire/node_details.h"
#include "platform/host_lookup.h"
#include "platform/message_box.h"
#include "transport/wire/printable_text.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fstream>
#include <set>

namespace tarnlink {

namespace {

QString Latin1(const std::string &s)
{
    // fromLatin1 of c_str stops at the first NUL byte of the string.
    return QString::fromLatin1(s.c_str());
}

std::string Colons(const MacAddress &mac)
{
    // Start matches plan rows to table rows by comparing this text, so table cells and plan rows
    // must both go through it.
    std::string text = MacText(mac);
    for (char &c : text)
        if (c == '-')
            c = ':';
    return text;
}

const char *PhaseText(UpgradePhase phase)
{
    switch (phase) {
    case UpgradePhase::SwitchingMode: return "switching program";
    case UpgradePhase::WaitingForRestart: return "waiting for the restart";
    case UpgradePhase::Erasing: return "erasing";
    case UpgradePhase::Programming: return "programming";
    case UpgradePhase::Verifying: return "verifying";
    case UpgradePhase::Idle: break;
    }
    // Idle and any unlisted phase leave the Phase cell blank.
    return "";
}

} // namespace

FleetWindow::FleetWindow(CTarnlinkDlg &dlg) : QDialog(&dlg), dlg_(dlg)
{
    setObjectName(QStringLiteral("fleetWindow"));
    setWindowTitle(QStringLiteral("Tarnlink fleet upgrade"));
    auto *root = new QVBoxLayout(this);

    // The header labels follow the column constants, and the first column holds only the tick box.
    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setHorizontalHeaderLabels({QString(), QStringLiteral("MAC"), QStringLiteral("Address"), QStringLiteral("HC"),
                                       QStringLiteral("Version"), QStringLiteral("Phase"), QStringLiteral("Progress"),
                                       QStringLiteral("Result")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setMinimumSize(860, 260);
    root->addWidget(table_);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Firmware file"), this));
    file_ = new QLineEdit(this);
    fileRow->addWidget(file_, 1);
    choose_ = new QPushButton(QStringLiteral("Choose..."), this);
    fileRow->addWidget(choose_);
    auto *application = new QRadioButton(QStringLiteral("Application"), this);
    application->setChecked(true);
    boot_ = new QRadioButton(QStringLiteral("Boot program"), this);
    fileRow->addWidget(application);
    fileRow->addWidget(boot_);
    root->addLayout(fileRow);

    auto *waves = new QHBoxLayout;
    // Each spin box gets its label, range and start value, and is added to the row of wave
    // controls.
    auto spin = [&](const QString &label, int low, int high, int value) {
        waves->addWidget(new QLabel(label, this));
        auto *box = new QSpinBox(this);
        box->setRange(low, high);
        box->setValue(value);
        waves->addWidget(box);
        return box;
    };
    // The start values match FleetOptions' defaults. Canary may be 0, while the other two are at
    // least 1.
    canary_ = spin(QStringLiteral("Canary nodes"), 0, 256, 1);
    parallel_ = spin(QStringLiteral("At once"), 1, 64, 4);
    maxFailures_ = spin(QStringLiteral("Stop after failures"), 1, 256, 1);
    waves->addStretch(1);
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    start_ = new QPushButton(QStringLiteral("Start"), this);
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    export_ = new QPushButton(QStringLiteral("Export CSV..."), this);
    for (QPushButton *b : {refresh_, start_, stop_, export_}) {
        // With autoDefault off, pressing Enter in the dialog does not click one of these buttons.
        b->setAutoDefault(false);
        waves->addWidget(b);
    }
    root->addLayout(waves);
    status_ = new QLabel(this);
    root->addWidget(status_);
    stop_->setEnabled(false);

    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(choose_, &QPushButton::clicked, this, [this] {
        // pickFile, when set, replaces the file dialog. A cancelled or empty choice leaves the
        // field as it was.
        const std::optional<std::string> chosen =
            pickFile ? pickFile()
                     : std::optional<std::string>(QFileDialog::getOpenFileName(this, QStringLiteral("Firmware file"),
                                                                               QString::fromLocal8Bit(dlg_.upgrade.directory.c_str()),
                                                                               QStringLiteral("Firmware (*.mot *.hex *.MOT *.HEX)"))
                                                      .toStdString());
        if (chosen && !chosen->empty())
            file_->setText(QString::fromLocal8Bit(chosen->c_str()));
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QStringLiteral("fleet.csv"),
                                                          QStringLiteral("CSV (*.csv)"));
        if (path.isEmpty())
            return;
        // The export writes the table as it stands, so it also works after a job has ended.
        if (const std::string problem = ExportCsv(path.toStdString()); !problem.empty())
            ShowMessage(this, QString::fromStdString(problem));
    });
    Refresh();
}

FleetWindow::~FleetWindow()
{
    // A window that has had a runner clears the main window's identify hook, so discovery no
    // longer calls into this deleted window. It also lifts the main window's lock.
    if (runner_) {
        dlg_.hooks.identify = nullptr;
        dlg_.LockForJob(false);
    }
}

void FleetWindow::Refresh()
{
    // Ticks are kept by the 6 MAC bytes stored under UserRole, so a node keeps its tick across the
    // rebuild even if it moved to another slot or address.
    std::set<MacAddress> checked;
    for (int row = 0; row < table_->rowCount(); ++row)
        if (table_->item(row, Choose)->checkState() == Qt::Checked)
            if (const auto mac = table_->item(row, Mac)->data(Qt::UserRole).toByteArray(); mac.size() == 6)
                checked.insert(MacAddress{static_cast<std::uint8_t>(mac[0]), static_cast<std::uint8_t>(mac[1]),
                                          static_cast<std::uint8_t>(mac[2]), static_cast<std::uint8_t>(mac[3]),
                                          static_cast<std::uint8_t>(mac[4]), static_cast<std::uint8_t>(mac[5])});
    table_->setRowCount(0);
    for (int slot = 0; slot < NodeTableSlots; ++slot) {
        const NodeRecord *r = dlg_.discovery.table.At(slot);
        if (!r)
            continue;
        const int row = table_->rowCount();
        table_->insertRow(row);
        auto *choose = new QTableWidgetItem;
        choose->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // A node that is new, or that was not ticked before, starts unticked.
        choose->setCheckState(checked.count(r->Mac()) ? Qt::Checked : Qt::Unchecked);
        table_->setItem(row, Choose, choose);
        auto *mac = new QTableWidgetItem(QString::fromStdString(Colons(r->Mac())));
        const MacAddress m = r->Mac();
        mac->setData(Qt::UserRole, QByteArray(reinterpret_cast<const char *>(m.data()), 6));
        table_->setItem(row, Mac, mac);
        table_->setItem(row, Address, new QTableWidgetItem(QString::fromStdString(DottedAddress(r->Ip()))));
        table_->setItem(row, HardwareCode, new QTableWidgetItem(QString::number(r->HardwareCode())));
        table_->setItem(row, Version, new QTableWidgetItem(Latin1(ApplicationVersionLine(*r, false))));
        table_->setItem(row, Phase, new QTableWidgetItem);
        auto *bar = new QProgressBar(table_);
        // A range of 0 to 1 at 0 shows an empty bar until progress is known.
        bar->setRange(0, 1);
        bar->setValue(0);
        table_->setCellWidget(row, Progress, bar);
        table_->setItem(row, Result, new QTableWidgetItem);
    }
    table_->sortItems(Address);
    status_->setText(QStringLiteral("%1 nodes located.").arg(table_->rowCount()));
}

void FleetWindow::Start()
{
    // A second job cannot start while one runs, nor while the main window has an upgrade of its
    // own.
    if (Running())
        return;
    if (dlg_.upgrade.job) {
        ShowMessage(this, QStringLiteral("An upgrade runs in the main window; start the fleet job when it has ended."));
        return;
    }
    const int target = boot_->isChecked() ? 1 : 0;
    const std::string path = file_->text().toLocal8Bit().toStdString();
    auto image = std::make_shared<CTLNKHexImage>();
    int productClass = -1;
    int layout = 0;
    // The first load, with any layout, reads the hardware code. ClassifyHardwareCode may then pick
    // a layout for a second load, which falls back to any layout if that one fails.
    bool loaded = image->LoadImageFile(path, AnyImageLayout);
    if (loaded) {
        layout = image->Layout();
        ClassifyHardwareCode(image->HardwareCode, productClass, layout);
        loaded = image->LoadImageFile(path, layout) || image->LoadImageFile(path, AnyImageLayout);
    }
    if (!loaded) {
        ShowMessage(this, QString::fromLatin1(ImageFaultText(*image).c_str()));
        return;
    }
    // The target's range (application for 0, boot for 1) must lie within the image's data.
    if (!RangeFitsImage(*image, RangeOfTarget(*image, target))) {
        ShowMessage(this, QString::fromLatin1(ImageFaultyDataText));
        return;
    }

    // The nodes ticked, as discovery knows them now.
    FleetSelection selection;
    std::vector<FleetNode> found;
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (table_->item(row, Choose)->checkState() != Qt::Checked)
            continue;
        const QByteArray mac = table_->item(row, Mac)->data(Qt::UserRole).toByteArray();
        MacAddress m{};
        // A MAC whose stored bytes are not 6 long is skipped.
        if (mac.size() != static_cast<qsizetype>(m.size()))
            continue;
        std::copy(mac.begin(), mac.end(), m.begin());
        selection.macs.push_back(m);
    }
    if (selection.macs.empty()) {
        ShowMessage(this, QStringLiteral("Tick the nodes to upgrade."));
        return;
    }
    for (int slot = 0; slot < NodeTableSlots; ++slot)
        if (const NodeRecord *r = dlg_.discovery.table.At(slot))
            found.push_back(FleetNodeOf(*r, target, dlg_.discovery.clashingMacs.count(r->Mac()) != 0));
    const IdentityView &view = target == 1 ? image->BootView : image->ApplicationView;
    const FleetImage facts{image->HardwareCode, target,
                           PrintableLatin1(view.TextA) + " " + PrintableLatin1(view.TextB) + " - " + PrintableLatin1(view.TextC)};
    const std::vector<FleetPlanRow> rows = MakeFleetPlan(found, facts, selection);

    FleetJobHeader header;
    header.job = NewFleetJobId();
    header.file = path;
    // With no stamp in the image, the header's sha256 is empty.
    header.sha256 = image->Stamp() ? Sha256Hex(image->Stamp()->sha256) : std::string();
    header.target = target;
    for (const MacAddress &mac : selection.macs)
        header.nodes.push_back(Colons(mac));
    header.canary = canary_->value();
    header.parallel = parallel_->value();
    header.maxFailures = maxFailures_->value();
    journal_ = std::make_unique<FleetJournal>();
    // The journal must exist before anything runs: if it cannot be created, no node is touched.
    if (const std::string problem = journal_->Create(FleetJournalDirectory(), header); !problem.empty()) {
        ShowMessage(this, QString::fromLocal8Bit(problem.c_str()));
        return;
    }

    // A plan row with no matching table row stays -1, and ShowRow then leaves it out. If two table
    // rows show the same MAC, the later one wins.
    tableRowOfPlan_.assign(rows.size(), -1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int row = 0; row < table_->rowCount(); ++row)
            if (table_->item(row, Mac)->text() == QString::fromStdString(Colons(rows[i].node.mac)))
                tableRowOfPlan_[i] = row;
    FleetOptions options;
    options.canary = header.canary;
    options.parallel = header.parallel;
    options.maxFailures = header.maxFailures;
    options.timeoutTicks = dlg_.settings.MessageTimeoutCountsMAX;
    runner_ = std::make_unique<FleetRunner>(rows, image, target, options, journal_.get());
    runner_->onChange = [this](int row) { ShowRow(row); };
    runner_->onOver = [this] { Finished(); };
    // The hook captures this window; the destructor and Finished clear it again.
    dlg_.hooks.identify = [this](const NodeRecord &record) {
        if (runner_)
            runner_->Identify(record);
    };
    stops_ = 0;
    Lock(true);
    status_->setText(QStringLiteral("Job %1 running; journal %2")
                         .arg(QString::fromStdString(header.job), QString::fromLocal8Bit(journal_->Path().c_str())));
    // After Start, every row is shown once, so skipped rows get their reason before any node
    // changes.
    runner_->Start();
    for (std::size_t i = 0; i < rows.size(); ++i)
        ShowRow(static_cast<int>(i));
}

void FleetWindow::ShowRow(int row)
{
    // at() throws for a plan row outside the map, so rows must come from this runner's plan.
    const int tableRow = tableRowOfPlan_.at(static_cast<std::size_t>(row));
    if (tableRow < 0 || !runner_)
        return;
    const FleetNodeState &state = runner_->States()[static_cast<std::size_t>(row)];
    const UpgradeProgress &p = state.progress;
    QString phase;
    switch (state.stage) {
    case FleetNodeState::Stage::Waiting: phase = QStringLiteral("waiting"); break;
    case FleetNodeState::Stage::Running: phase = QString::fromLatin1(PhaseText(p.phase)); break;
    case FleetNodeState::Stage::Done: phase = QStringLiteral("done"); break;
    case FleetNodeState::Stage::Failed: phase = QStringLiteral("failed"); break;
    case FleetNodeState::Stage::Skipped: phase = QStringLiteral("left alone"); break;
    case FleetNodeState::Stage::NotRun: phase = QStringLiteral("not started"); break;
    }
    table_->item(tableRow, Phase)->setText(phase);
    auto *bar = static_cast<QProgressBar *>(table_->cellWidget(tableRow, Progress));
    // The bar moves only once the job reports a line count, so a failed node keeps the last
    // progress it reached. A Done node always shows a full bar.
    if (state.stage == FleetNodeState::Stage::Done) {
        bar->setRange(0, 1);
        bar->setValue(1);
    } else if (p.linesTotal > 0) {
        bar->setRange(0, static_cast<int>(p.linesTotal));
        bar->setValue(static_cast<int>(p.linesSent));
    }
    QString result = QString::fromStdString(state.reason);
    if (state.stage == FleetNodeState::Stage::Done)
        result = QStringLiteral("upgraded in %1 s").arg(state.seconds, 0, 'f', 1);
    table_->item(tableRow, Result)->setText(result);
}

void FleetWindow::Finished()
{
    int done = 0;
    int failed = 0;
    int left = 0;
    for (const FleetNodeState &s : runner_->States()) {
        done += s.stage == FleetNodeState::Stage::Done ? 1 : 0;
        failed += s.stage == FleetNodeState::Stage::Failed ? 1 : 0;
        // Left alone counts both the skipped rows and those never started; rows still Waiting or
        // Running count nowhere.
        left += s.stage == FleetNodeState::Stage::Skipped || s.stage == FleetNodeState::Stage::NotRun ? 1 : 0;
    }
    for (std::size_t i = 0; i < runner_->States().size(); ++i)
        ShowRow(static_cast<int>(i));
    dlg_.hooks.identify = nullptr;
    status_->setText(QStringLiteral("%1 upgraded, %2 failed, %3 left alone.").arg(done).arg(failed).arg(left));
    // The summary also goes to the main window's message log, prefixed with the file field's text.
    dlg_.AppendMessageLog(QStringLiteral("Fleet upgrade of %1: %2").arg(file_->text(), status_->text()));
    Lock(false);
}

void FleetWindow::Stop()
{
    if (!Running())
        return;
    // stops_ is reset by each Start. The first press only prevents further starts, and every later
    // press stops the running jobs again.
    if (++stops_ == 1) {
        status_->setText(QStringLiteral("Stopping: no further node starts; Stop again stops the running ones."));
        runner_->StopStarting();
    } else {
        runner_->StopAll();
    }
}

void FleetWindow::Lock(bool running)
{
    // Nothing that would change the running job's nodes, file or waves can be touched.
    for (QWidget *w : std::initializer_list<QWidget *>{file_, choose_, boot_, canary_, parallel_, maxFailures_, start_,
                                                        refresh_})
        w->setEnabled(!running);
    // The table stays enabled; while a job runs, only the tick boxes lose their user-checkable
    // flag.
    table_->setEnabled(true);
    for (int row = 0; row < table_->rowCount(); ++row) {
        QTableWidgetItem *choose = table_->item(row, Choose);
        choose->setFlags(running ? Qt::ItemIsEnabled : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
    stop_->setEnabled(running);
    // The main window's node commands could reach the same nodes meanwhile.
    dlg_.LockForJob(running);
}

std::string FleetWindow::ExportCsv(const std::string &path) const
{
    std::ofstream out(path, std::ios::trunc);
    if (!out)
        return "cannot write " + path;
    out << "mac,address,hardware_code,version,phase,progress,result\n";
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto *bar = static_cast<const QProgressBar *>(table_->cellWidget(row, Progress));
        // The percent uses integer division of the bar's value by its maximum, so 37 of 120 lines
        // gives 30. An empty bar gives 0, and a Done bar gives 100.
        const int percent = bar && bar->maximum() > 0 ? 100 * bar->value() / bar->maximum() : 0;
        // Each cell's text goes out as UTF-8 through CsvCell, with the percent between Phase and
        // Result.
        for (int column : {Mac, Address, HardwareCode, Version, Phase})
            out << CsvCell(table_->item(row, column)->text().toStdString()) << ',';
        out << percent << ',' << CsvCell(table_->item(row, Result)->text().toStdString()) << '\n';
    }
    // The stream is checked again after writing, so a write that failed partway is reported.
    return out ? std::string() : "cannot write " + path;
}

void FleetWindow::closeEvent(QCloseEvent *event)
{
    // Closing is refused while a job runs; the user must stop it first.
    if (Running()) {
        ShowMessage(this, QStringLiteral("The fleet job is running: stop it before closing this window."));
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tarnlink

namespace tarnlink {

void CTarnlinkDlg::OnFleet()
{
    // One window is created on first use. Later opens refresh its table only when no job runs,
    // which keeps tableRowOfPlan_ pointing at the right rows.
    if (!fleetWindow)
        fleetWindow = new FleetWindow(*this);
    else if (!fleetWindow->Running())
        fleetWindow->Refresh();
    fleetWindow->show();
    fleetWindow->raise();
}

} // namespace tarnlink
