// The flash upgrade: the node is switched into the running mode the upgrade needs, the range
// erased block by block, programmed line by line, verified and finished. Every accepted reply
// of the node sends the next request; timer 2 watches for silence.
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "fieldlog/session_events.h"
#include "control/wire/reply_codes.h"
#include "discovery/wire/node_details.h"
#include "platform/ip_address_ctrl.h"
#include "platform/message_box.h"
#include "platform/tick_counter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <set>

namespace tarnlink {

namespace {

constexpr int BootPresent = 2;
constexpr std::uint32_t ProgressIntervalMs = 100;

const QString StopQuestion =
    QStringLiteral("Stop the upgrade now? The node keeps what has been written so far and may not start "
                   "until it has been upgraded completely.");
const QString StoppedMessage =
    QStringLiteral("The upgrade has been stopped. Upgrade the node again before it is used.");
const QString ConnectionLostMessage =
    QStringLiteral("The node closed the connection during the flash upgrade. Upgrade the node again before it "
                   "is used.");

// The controls an upgrade leaves usable: Stop, the help and the network check, and "Update
// Nodes" (switching it off hands the upgrade over to the node's new program at once).
const std::set<int> &UsableDuringUpgrade()
{
    static const std::set<int> ids{Id::UpgradeStop, Id::Help, Id::NetworkCheck, Id::UpdateNodes};
    return ids;
}

} // namespace

void CTarnlinkDlg::LockForJob(bool on)
{
    if (on)
        jobLock.Lock(this, UsableDuringUpgrade());
    else
        jobLock.Unlock();
}

void CTarnlinkDlg::StartUpgrade()
{
    if (!UpdateData(true))
        return;
    StopUpgrade(false);

    auto *files = Ctl<QComboBox>(Id::UpgradeFiles);
    const int item = files ? files->currentIndex() : -1;
    if (item < 0)
        return;
    const int entry = files->itemData(item).toInt();
    if (entry < 0 || entry >= CatalogueSlots)
        return;
    upgrade.selectedFile = entry;
    const std::string &fileName = upgrade.catalogue.entries[static_cast<std::size_t>(entry)].fileName;
    // The upgrade gets an image of its own: nothing else reads or replaces it while it runs.
    auto image = std::make_shared<CTLNKHexImage>();
    if (!image->LoadImageFile(fileName, discovery.memoryMapClass)) {
        ShowMessage(this, QString::fromLatin1(ImageFaultText(*image).c_str()));
        return;
    }
    // What is sent must be what was examined and offered: a file changed since (replaced by
    // another build, still being copied) is examined again instead of sent.
    CatalogueEntry &examined = upgrade.catalogue.entries[static_cast<std::size_t>(entry)];
    if (examined.stamp && image->Stamp() && *examined.stamp != *image->Stamp()) {
        examined.status = EntryNotExamined;
        upgrade.catalogue.ExamineCursor = entry;
        upgrade.catalogue.ExamineNext(examineImage);
        FillUpgradeFileList();
        ShowMessage(this, QStringLiteral("%1 has changed since it was examined, so nothing was sent. It has been "
                                         "examined again: check what it holds now and choose it again.")
                              .arg(QString::fromLocal8Bit(fileName.c_str())));
        return;
    }
    const int target = UpgradeTarget;
    // A range that ends below its start, or whose lines lie outside the image, would send
    // bytes that are not in the file: such an image is refused before anything is sent.
    if (!RangeFitsImage(*image, RangeOfTarget(*image, target))) {
        ShowMessage(this, QString::fromLatin1(ImageFaultyDataText));
        return;
    }

    ChoiceProblem why = ChoiceProblem::None;
    NodeRecord *record = ChosenNode(&why) ? discovery.table.At(discovery.selectedIndex) : nullptr;
    if (why == ChoiceProblem::Gone || why == ChoiceProblem::Clash || why == ChoiceProblem::SharedAddressDeclined) {
        TellChoiceProblem(why);
        return;
    }
    const bool direct = !record;
    if (direct) {
        if (!DirectAddressing())
            return;
        // Direct addressing: the node is the one Get Status put into slot 0, at the address
        // typed now, and the image says which hardware it is for.
        discovery.CurrentHardwareCode = image->HardwareCode;
        discovery.selectedIndex = 0;
        Ipv4Address typed{};
        auto *current = Ctl<CIPAddressCtrl>(Id::CurrentIp);
        if (!current || current->GetAddress(typed) != 4) {
            ShowMessage(this, LoadString(Str::EnterNodeAddress));
            if (current)
                current->setFocus();
            return;
        }
        record = discovery.table.At(0);
        if (!record) {
            ShowMessage(this, LoadString(Str::UnableToPerform));
            return;
        }
        record->SetIp(typed);
    }
    targetAddress = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    if (targetAddress == QLatin1String("0.0.0.0")) {
        ShowMessage(this, LoadString(Str::NoIpAddress));
        return;
    }

    // Everything the upgrade uses is copied now; no control and no table slot is read
    // again while it runs. Every request carries the node's own hardware code (a node
    // refuses another), or in direct addressing the image's.
    UpgradeSnapshot snapshot;
    snapshot.mac = record->Mac();
    snapshot.address = record->Ip();
    snapshot.hardwareCode = direct ? image->HardwareCode : record->HardwareCode();
    snapshot.target = target;
    snapshot.nodeHasBoot = upgrade.NodeBootState == BootPresent;
    snapshot.runningModeWord = record->RunningModeWord();
    snapshot.directAddressing = DirectAddressing();
    snapshot.timeoutTicks = settings.MessageTimeoutCountsMAX;
    snapshot.image = std::move(image);

    for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
        if (QWidget *w = MainCtl(id))
            w->setEnabled(false);
    SetWaitCursorOn(1);
    LockForJob(true);
    upgrade.job = std::make_shared<UpgradeJob>(std::move(snapshot));
    upgrade.target = target;
    upgrade.EraseSequence = 0;
    upgrade.linesTotal = 0;
    upgrade.linesSent = 0;
    upgrade.lineShown = 0;
    upgrade.connectFailureNotified = false;
    upgrade.startedAt = GetTickCount();
    LogUpgradeStart(fileName, upgrade.job->Snapshot().mac, upgrade.job->Snapshot().address, target != 0);
    FeedUpgrade({UpgradeEvent::Kind::Start});
}

bool CTarnlinkDlg::FeedUpgrade(UpgradeEvent event)
{
    const std::shared_ptr<UpgradeJob> job = upgrade.job;
    if (!job)
        return false;
    event.now = GetTickCount();
    const UpgradeActions actions = job->Feed(event);
    RunUpgradeActions(job, actions);
    return actions.consumed;
}

void CTarnlinkDlg::RunUpgradeActions(const std::shared_ptr<UpgradeJob> &job, const UpgradeActions &actions)
{
    const std::uint32_t epoch = ++upgrade.epoch;
    upgrade.UpgradeInProgress = job->InProgress() ? 1 : 0;
    upgrade.EraseSequence = job->EraseSequence();
    upgrade.ReplyTimeoutCount = job->ReplyTimeoutCount();
    upgrade.RangeStart = job->RangeStart();
    upgrade.LastLineIndex = job->LastLineIndex();
    upgrade.LineIndex = job->LineIndex();
    for (const UpgradeAction &action : actions) {
        // An action may let other events run (a connection, a wait, a box); one of them
        // may have moved the job on or ended it, and what is left of this list is stale.
        if (upgrade.job != job || upgrade.epoch != epoch)
            return;
        switch (action.kind) {
        case UpgradeAction::Kind::Connect: {
            const int error =
                ConnectFlashSocket(QString::fromLatin1(DottedAddress(job->Snapshot().address).c_str()), false);
            if (upgrade.job != job)
                return; // stopped while the connection was being made
            UpgradeEvent outcome{error == 0 ? UpgradeEvent::Kind::Connected : UpgradeEvent::Kind::ConnectFailed};
            outcome.token = action.token;
            outcome.error = error;
            FeedUpgrade(outcome);
            return;
        }
        case UpgradeAction::Kind::Send:
            SendOnFlashSocket(action.bytes, static_cast<int>(action.count));
            break;
        case UpgradeAction::Kind::Close:
            if (m_FlashSocket)
                m_FlashSocket->Close();
            break;
        case UpgradeAction::Kind::Wait: {
            // The wait returns to the event loop rather than waiting inside this event: a
            // chain of waits (a node refusing connections while it restarts) must not hold
            // up the ticks that end it, which the timer does not deliver again while one of
            // them is still being handled.
            const std::weak_ptr<UpgradeJob> waiting = job;
            const std::uint32_t token = action.token;
            QTimer::singleShot(static_cast<int>(action.ticks * PumpTickMs), Qt::PreciseTimer, this,
                               [this, waiting, token] {
                                   if (waiting.expired() || upgrade.job != waiting.lock())
                                       return;
                                   UpgradeEvent waited{UpgradeEvent::Kind::Waited};
                                   waited.token = token;
                                   FeedUpgrade(waited);
                               });
            return;
        }
        case UpgradeAction::Kind::HoldDiscovery: discovery.holdOff = static_cast<int>(action.ticks); break;
        case UpgradeAction::Kind::ModeReached:
            if (hooks.nowInBootMode)
                hooks.nowInBootMode();
            break;
        case UpgradeAction::Kind::ReportConnectFailure: ReportFlashConnectFailure(action.error); break;
        case UpgradeAction::Kind::Show:
            upgrade.phase = action.progress.phase;
            upgrade.EraseSequence = action.progress.eraseSequence;
            upgrade.linesTotal = action.progress.linesTotal;
            upgrade.linesSent = action.progress.linesSent;
            upgrade.lineShown = action.progress.lineShown;
            ShowUpgradeProgress(action.progress.finalCount);
            break;
        case UpgradeAction::Kind::Finish: FinishUpgrade(*job); return;
        }
    }
}

// One line for the message history of how an upgrade ended, and how far it got.
static QString UpgradeSummary(const UpgradeJob &job, std::uint32_t elapsedMs)
{
    const UpgradeSnapshot &s = job.Snapshot();
    QString how;
    switch (job.Outcome()) {
    case UpgradeOutcome::NotStarted: how = QStringLiteral("not started, the node could not be reached"); break;
    case UpgradeOutcome::Done: how = QStringLiteral("done"); break;
    case UpgradeOutcome::Rejected: how = QStringLiteral("ended by a faulty reply"); break;
    case UpgradeOutcome::NodeRefused: how = QStringLiteral("ended by the node (reply code %1)").arg(job.Code()); break;
    case UpgradeOutcome::TimedOut: how = QStringLiteral("timed out"); break;
    case UpgradeOutcome::ConnectionLost: how = QStringLiteral("ended, the node closed the connection"); break;
    case UpgradeOutcome::Stopped: how = QStringLiteral("stopped"); break;
    case UpgradeOutcome::None: how = QStringLiteral("ended"); break;
    }
    QString progress;
    if (job.LinesSent() > 0 || job.Outcome() == UpgradeOutcome::Done)
        progress = QStringLiteral("%1 of %2 lines sent").arg(job.LinesSent()).arg(job.LinesTotal());
    else if (job.EraseSequence() > 0)
        progress = QStringLiteral("%1 erase requests sent, no line").arg(job.EraseSequence());
    else
        progress = QStringLiteral("nothing erased");
    if (job.Retries() > 0)
        progress += QStringLiteral(", connection tried %1 more times").arg(job.Retries());
    return QStringLiteral("Upgrade of the %1 of %2 at %3: %4; %5, %6 s.")
        .arg(s.target == 1 ? QStringLiteral("boot program") : QStringLiteral("application"),
             QString::fromLatin1(MacText(s.mac).c_str()), QString::fromLatin1(DottedAddress(s.address).c_str()), how,
             progress)
        .arg(elapsedMs / 1000.0, 0, 'f', 1);
}

void CTarnlinkDlg::FinishUpgrade(const UpgradeJob &job)
{
    const QString summary = UpgradeSummary(job, GetTickCount() - upgrade.startedAt);
    AppendMessageLog(summary);
    LogUpgradeEnd(job.Snapshot().mac, job.LinesSent(), job.Retries(), job.Outcome() == UpgradeOutcome::Done, summary);
    switch (job.Outcome()) {
    case UpgradeOutcome::NotStarted:
        // The first connection failed (and has been reported): no upgrade began.
        upgrade.job.reset();
        LockForJob(false);
        for (int id : {Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Upgrade})
            if (QWidget *w = MainCtl(id))
                w->setEnabled(true);
        SetWaitCursorOn(0);
        upgrade.phase = UpgradePhase::Idle;
        ShowUpgradeProgress();
        return;
    case UpgradeOutcome::Done:
        StopUpgrade(true);
        ShowMessage(this, LoadString(Str::FlashUpgradeDone));
        return;
    case UpgradeOutcome::Rejected:
        StopUpgrade(true);
        ShowMessage(this, LoadString(RejectionStringId(job.Verdict())));
        return;
    case UpgradeOutcome::NodeRefused: {
        const QString text = QString::fromLatin1(ReplyCodeText(job.Code()));
        StopUpgrade(true);
        ShowMessage(this, text);
        return;
    }
    case UpgradeOutcome::TimedOut:
        StopUpgrade(true);
        ShowMessage(this, LoadString(Str::FlashTimedOut));
        return;
    case UpgradeOutcome::ConnectionLost:
        StopUpgrade(true);
        ShowMessage(this, ConnectionLostMessage);
        return;
    case UpgradeOutcome::Stopped:
    case UpgradeOutcome::None:
        StopUpgrade(true);
        return;
    }
}

void CTarnlinkDlg::HandleFlashReply(const std::uint8_t *bytes, int count)
{
    UpgradeEvent reply{UpgradeEvent::Kind::Reply};
    reply.bytes = bytes;
    reply.count = count > 0 ? static_cast<std::size_t>(count) : 0;
    FeedUpgrade(reply);
}

void CTarnlinkDlg::OnFlashClosed(const CBaseAsyncSocket &socket, int error)
{
    if (&socket != m_FlashSocket.get())
        return;
    UpgradeEvent closed{UpgradeEvent::Kind::Closed};
    closed.error = error;
    FeedUpgrade(closed);
}

void CTarnlinkDlg::StopUpgrade(bool forgetNodes)
{
    if (forgetNodes)
        ClearNodeTable();
    upgrade.job.reset();
    ++upgrade.epoch;
    upgrade.LastLineIndex = 0;
    upgrade.EraseSequence = 0;
    upgrade.UpgradeInProgress = 0;
    discovery.holdOff = 0;
    SetWaitCursorOn(0);
    if (m_FlashSocket)
        m_FlashSocket->Close();
    LockForJob(false);
    if (QWidget *button = MainCtl(Id::Upgrade))
        button->setEnabled(true);
    upgrade.phase = UpgradePhase::Idle;
    ShowUpgradeProgress();
}

void CTarnlinkDlg::OnUpgradeStop()
{
    if (!upgrade.UpgradeInProgress)
        return;
    const MbResult answer = ShowMessage(this, StopQuestion, MbButtons::YesNo);
    // The upgrade went on while the question was open and may have ended by itself.
    if (answer != MbResult::Yes || !upgrade.UpgradeInProgress)
        return;
    FeedUpgrade({UpgradeEvent::Kind::Stop});
    ShowMessage(this, StoppedMessage);
}

bool CTarnlinkDlg::MayCloseDuringUpgrade()
{
    if (!upgrade.job)
        return true;
    const MbResult answer = ShowMessage(
        this,
        QStringLiteral("An upgrade is running. Stop it and close Tarnlink? The node keeps what has been written so "
                       "far and may not start until it has been upgraded completely."),
        MbButtons::YesNo);
    if (answer != MbResult::Yes)
        return !upgrade.job; // it may have ended while the question was open
    FeedUpgrade({UpgradeEvent::Kind::Stop});
    StopUpgrade(true);
    return true;
}

void CTarnlinkDlg::ShowUpgradeProgress(bool finalCount)
{
    const bool running = upgrade.UpgradeInProgress != 0 && upgrade.phase != UpgradePhase::Idle;
    if (running && upgrade.phase == UpgradePhase::Programming) {
        // Lines go out thousands a second; the display follows ten times a second. This test
        // comes first: it is all that a line costs here between two updates. The display
        // turns to counting lines before the first line (while the connection for the lines
        // is made), and shows the last line once it is answered, just before the
        // verification (then painted once the request has gone).
        const std::uint32_t now = GetTickCount();
        const bool first = upgrade.linesSent == 0;
        if (!first && !finalCount && now - upgrade.progressShownAt < ProgressIntervalMs)
            return;
        upgrade.progressShownAt = now;
    }
    auto *phase = Ctl<QLabel>(Id::UpgradePhase);
    auto *bar = Ctl<QProgressBar>(Id::UpgradeProgress);
    auto *stop = Ctl<QPushButton>(Id::UpgradeStop);
    if (!phase || !bar || !stop)
        return;
    phase->setVisible(running);
    bar->setVisible(running);
    stop->setVisible(running);
    stop->setEnabled(running);
    if (!running) {
        bar->setRange(0, 1);
        bar->setValue(0);
        phase->clear();
        return;
    }
    const bool boot = upgrade.target == 1;
    QString text;
    switch (upgrade.phase) {
    case UpgradePhase::SwitchingMode:
        text = boot ? QStringLiteral("Switching the node to its application...")
                    : QStringLiteral("Switching the node to its boot program...");
        break;
    case UpgradePhase::WaitingForRestart:
        text = QStringLiteral("Waiting for the node to restart...");
        break;
    case UpgradePhase::Erasing:
        text = upgrade.EraseSequence == 0 ? QStringLiteral("Connecting to the node to erase...")
                                          : QStringLiteral("Erasing block %1...").arg(upgrade.EraseSequence);
        break;
    case UpgradePhase::Programming:
        text = QStringLiteral("Programming line %1 of %2...").arg(upgrade.LineShown()).arg(upgrade.linesTotal);
        break;
    case UpgradePhase::Verifying:
        text = QStringLiteral("Verifying...");
        break;
    case UpgradePhase::Idle:
        break;
    }
    phase->setText(text);
    // The bar measures the lines; before them it stays empty and still. How long the node
    // takes to switch, restart and erase is not known, and an animated busy bar would keep
    // the dialog repainting many times a second throughout those waits; the phase text says
    // what is happening (and counts the erased blocks).
    const bool counting = upgrade.phase == UpgradePhase::Programming && upgrade.linesTotal > 0;
    bar->setTextVisible(counting || upgrade.phase == UpgradePhase::Verifying);
    if (counting) {
        bar->setRange(0, static_cast<int>(upgrade.linesTotal));
        bar->setValue(static_cast<int>(upgrade.linesSent));
    } else {
        bar->setRange(0, 1);
        bar->setValue(upgrade.phase == UpgradePhase::Verifying ? 1 : 0);
    }
    // Told once the whole display shows the phase.
    if (hooks.upgradeProgress)
        hooks.upgradeProgress(text);
}

} // namespace tarnlink
