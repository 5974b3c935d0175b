// The production test sequencer: the test rows of the node's test set, the production tick
// (timer 4) that runs them one by one over the production connection and keeps polling the
// node between them, the verdicts, and the production record of each run.
#include "app/coloured_text.h"
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "fieldlog/session_events.h"
#include "discovery/wire/node_details.h"
#include "platform/message_box.h"
#include "transport/wire/printable_text.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace tarnlink {

namespace {

constexpr int SequenceIdle = 0;
constexpr int NextTest = 1;
constexpr int WaitingForTestReply = 2;
constexpr int BetweenPolls = 3;
constexpr int InstructionShown = 4;
constexpr int WaitingForPollDuringTests = 5;
constexpr int WaitingForIdlePoll = 6;

constexpr int TestsHoldOff = 555;      // discovery ticks skipped while tests run
constexpr int TestReplyTickLimit = 1000;
constexpr int IdleReplyTickLimit = 70;
constexpr int WatchdogReplyTickLimit = 180;
constexpr const char *WatchdogTest = "Ts002";
// After the watchdog test the node restarts: each time-out opens the connection again, as
// often as this, while the node refuses it or drops it; then the test has timed out.
constexpr int WatchdogReconnectLimit = 5;
// Lines kept in each of the comms lists.
constexpr int CommsLogLines = 200;
constexpr std::size_t UnansweredFrameShown = 120;
constexpr const char *ScrollQueued = "tarnlinkScrollQueued";
constexpr int TestCommsList = 1104;
constexpr int StatusCommsList = 1105;

QString Text(int stringId)
{
    return stringId != 0 ? LoadString(stringId) : QString();
}

} // namespace

int CTarnlinkDlg::CurrentTestClass() const
{
    return production.TestsRunning ? production.unit.productClass : discovery.productClass;
}

QString CTarnlinkDlg::ProductionAddress() const
{
    return production.TestsRunning ? production.unit.address : targetAddress;
}

std::uint8_t CTarnlinkDlg::ProductionDistributorCode() const
{
    return static_cast<std::uint8_t>(production.TestsRunning ? production.unit.distributorCode
                                                             : discovery.distributorCode);
}

int CTarnlinkDlg::ProductionMemoryMapClass() const
{
    return production.TestsRunning ? production.unit.memoryMapClass : discovery.memoryMapClass;
}

void CTarnlinkDlg::LockRunControls(bool locked)
{
    if (layout_ != DialogLayout::ProductionTest)
        return;
    // The list chooses the node; the configuration group's buttons talk to the chosen node
    // over its other port (and restart it, readdress it, or clear the list); the part
    // number goes into the run's record; Selection rebuilds the rows the run walks through.
    // Stop Tests, Retry Test and the command buttons (which queue a command for the node
    // under test) stay.
    for (const int id : {Id::LocatedNodes, Id::SendConfigButton, Id::ProductionDhcp, Id::SwitchFlashBank,
                         Id::ResetIpAddr, Id::PartNumber, Id::Selection})
        if (QWidget *control = Ctl(id))
            control->setEnabled(!locked);
}

void CTarnlinkDlg::LogUnansweredFrame(const ReplyBuffer &frame)
{
    auto *list = Ctl<QListWidget>(production.TestsRunning ? TestCommsList : StatusCommsList);
    if (!list)
        return;
    QString text;
    // A frame of up to 2 KiB of noise shows its start; the line is a hint, not a dump.
    const std::size_t length = std::min(ReplyTextLength(frame), ReplyCodeTextOffset + UnansweredFrameShown);
    for (std::size_t i = ReplyCodeTextOffset; i < length; ++i) {
        const auto c = static_cast<unsigned char>(frame[i]);
        text += c >= 0x20 && c < 0x7F ? QChar(c) : QChar(u'.');
    }
    const AwaitedReply &awaited = production.awaited;
    const QString waiting = awaited.kind == AwaitedReply::Kind::Command
                                ? QStringLiteral("not a reply to %1").arg(QString::fromLatin1(awaited.command.c_str()))
                                : QStringLiteral("no reply awaited");
    list->addItem(QStringLiteral("Ignored, %1: %2").arg(waiting, text));
    while (list->count() > CommsLogLines)
        delete list->takeItem(0);
    // One read may hold hundreds of stray frames: scroll once, after the read, rather than
    // laying the list out again for each.
    if (!list->property(ScrollQueued).toBool()) {
        list->setProperty(ScrollQueued, true);
        QTimer::singleShot(0, list, [list] {
            list->setProperty(ScrollQueued, false);
            list->scrollToBottom();
        });
    }
}

void CTarnlinkDlg::ShowTestResult(int row, TestResult result)
{
    if (row < 0 || row >= static_cast<int>(TestRowCount))
        return;
    const ResultStyle style = TestResultStyle(result);
    const QString text = QString::fromLatin1(style.text);
    ShowColouredResult(colouredText, TestRows[static_cast<std::size_t>(row)].resultLabel,
                       Rgb(style.colour.red, style.colour.green, style.colour.blue), text);
}

void CTarnlinkDlg::OnSelection()
{
    const int testClass = CurrentTestClass();
    if (production.SelectionToggle == 0) {
        production.SelectionToggle = 1;
        for (std::size_t row = 0; row < TestRowCount; ++row) {
            const TestRecord *test = TestOfRow(testClass, static_cast<int>(row));
            if (test && test->HasTest())
                if (auto *box = Ctl<QCheckBox>(TestRows[row].checkBox))
                    box->setChecked(true);
        }
        if (auto *button = Ctl<QAbstractButton>(Id::Selection))
            button->setText(LoadString(ProdStr::ClearAllTests));
    } else {
        production.TestCount = 0;
        production.SelectionToggle = 0;
        for (std::size_t row = 0; row < TestRowCount; ++row) {
            const TestRecord *test = TestOfRow(testClass, static_cast<int>(row));
            auto *box = Ctl<QCheckBox>(TestRows[row].checkBox);
            QWidget *label = Ctl(TestRows[row].resultLabel);
            if (!box || !label)
                continue;
            box->setChecked(false);
            const bool hasTest = testClass >= 0 && test && test->HasTest();
            if (hasTest)
                ++production.TestCount;
            box->setText(hasTest ? LoadString(test->nameId) : QString());
            box->setEnabled(hasTest);
            ShowTestResult(static_cast<int>(row), hasTest ? TestResult::Untested : TestResult::NotSelected);
            label->setEnabled(hasTest);
        }
        if (auto *button = Ctl<QAbstractButton>(Id::Selection))
            button->setText(LoadString(ProdStr::SetAllTests));
    }
    UpdateData(true);
}

void CTarnlinkDlg::OnAction()
{
    if (production.TestsRunning == 1)
        StopTests();
    else
        StartTests();
}

void CTarnlinkDlg::StartTests()
{
    // The node under test, as chosen now. Nothing of the run reads the selection again:
    // the list is locked while it runs, and a selection changed all the same is put back.
    // The node chosen must still be the one in its slot (and the only one with its MAC):
    // a run must not test whatever took its place.
    ChoiceProblem why = ChoiceProblem::None;
    const NodeRecord *record = ChosenNode(&why);
    if (why == ChoiceProblem::Gone || why == ChoiceProblem::Clash || why == ChoiceProblem::SharedAddressDeclined) {
        TellChoiceProblem(why);
        return;
    }
    Production::Unit &unit = production.unit;
    unit = Production::Unit{};
    if (record) {
        unit.slot = discovery.selectedIndex;
        unit.mac = MacText(*record);
        unit.address = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
        unit.distributorCode = record->DistributorCode();
    } else {
        unit.address = targetAddress;
        unit.distributorCode = discovery.distributorCode;
    }
    unit.hardwareCode = discovery.CurrentHardwareCode;
    unit.productClass = discovery.productClass;
    unit.memoryMapClass = discovery.memoryMapClass;
    // A connection to another address than the unit's is not the run's.
    if (ProductionTestSock && production.connectionAddress != unit.address) {
        ProductionTestSock.reset();
        production.awaited = AwaitedReply::None();
    }

    production.TestsRunning = 1;
    LockRunControls(true);
    for (std::size_t row = 0; row < TestRowCount; ++row) {
        auto *box = Ctl<QCheckBox>(TestRows[row].checkBox);
        ShowTestResult(static_cast<int>(row), box && box->isChecked() ? TestResult::Untested : TestResult::NotSelected);
    }
    production.TestPhase = NextTest;
    if (auto *button = Ctl<QAbstractButton>(Id::Action))
        button->setText(LoadString(ProdStr::StopTests));
    production.HoldSequence = 0;
    production.ReconnectExpected = 0;
    production.ProductionPaused = 0;
    production.retryRow = -1;

    ProductionRun &run = production.run;
    if (run.active)
        RecordRunEnd("stopped"); // a run that was not ended (cannot happen through the buttons)
    run = ProductionRun{};
    run.active = true;
    run.started = RecordTime();
    run.startedUtc = DatabaseTime();
    run.databaseId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    run.ip = unit.address.toStdString();
    run.mac = unit.mac;
    run.hardwareCode = unit.hardwareCode;
    run.distributorCode = unit.distributorCode;
    if (auto *parts = Ctl<QComboBox>(Id::PartNumber); parts && parts->currentData().toInt() >= 0)
        run.partNumber = parts->currentText().toStdString();
    run.testSet = unit.productClass;
    for (std::size_t row = 0; row < TestRowCount; ++row) {
        auto *box = Ctl<QCheckBox>(TestRows[row].checkBox);
        run.results[row] = TestResultStyle(box && box->isChecked() ? TestResult::Untested : TestResult::NotSelected).text;
    }
}

void CTarnlinkDlg::StopTests()
{
    ProductionTestSock.reset();
    production.awaited = AwaitedReply::None();
    production.TestsRunning = 0;
    production.TestPhase = SequenceIdle;
    if (auto *button = Ctl<QAbstractButton>(Id::Action))
        button->setText(LoadString(ProdStr::StartTests));
    discovery.holdOff = 0;
    production.ReplyTickLimit = IdleReplyTickLimit;
    // A watchdog test cut short must not make the idle time-outs reconnect silently.
    production.ReconnectExpected = 0;
    // A stopped run has no failed test left to run again.
    production.retryRow = -1;
    if (QWidget *retry = Ctl(Id::RetryTest))
        retry->setEnabled(false);
    if (production.run.active)
        RecordRunEnd("stopped");
    LockRunControls(false);
}

void CTarnlinkDlg::OnRetryTest()
{
    if (QWidget *retry = Ctl(Id::RetryTest))
        retry->setEnabled(false);
    // Runs again the failed test that holds the sequence, and nothing else: pressed with no
    // such test (before any test ran, after Stop Tests) it moves no row.
    const int row = production.retryRow;
    production.retryRow = -1;
    if (!production.TestsRunning || row < 0 || row >= production.TestCount)
        return;
    production.TestIndex = row;
    production.HoldSequence = 0;
}

void CTarnlinkDlg::ProductionTick()
{
    const QString address = ProductionAddress();
    if (address.isEmpty())
        return;
    if (address == QLatin1String("0.0.0.0")) {
        if (production.NoAddressWarned == 0) {
            production.NoAddressWarned = 1;
            ShowMessage(this, LoadString(ProdStr::NoIpAddress));
        }
        return;
    }
    production.NoAddressWarned = 0;
    if (production.ProductionPaused == 1)
        return;
    switch (production.TestPhase) {
    case NextTest: {
        production.ReconnectExpected = 0;
        production.watchdogReconnects = 0;
        production.TestIndex = std::max(production.TestIndex, 0);
        const bool ready = ProductionTestSock && production.awaited.kind == AwaitedReply::Kind::Nothing;
        if (production.TestIndex < production.TestCount && !ready) {
            // No connection (the tests were started before the first poll, or a time-out
            // closed it), one the node has not greeted on yet, or a poll of the idle sequence
            // still unanswered: the command that opens a connection is not sent, and a test
            // sent now would go out before the node is ready, or be answered by the poll's
            // reply (a queued "Led ON" is answered "Ts" too). Open the connection with a
            // poll step first, or wait for what is outstanding; the test follows then.
            production.TestPhase = WaitingForPollDuringTests;
            if (!ProductionTestSock)
                PollStep();
            break;
        }
        if (production.TestIndex < production.TestCount) {
            discovery.holdOff = TestsHoldOff;
            production.ReplyTickLimit = TestReplyTickLimit;
            const int row = production.TestIndex;
            auto *box = row < static_cast<int>(TestRowCount) ? Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox)
                                                             : nullptr;
            const TestRecord *test = TestOfRow(CurrentTestClass(), row);
            if (box && box->isChecked()) {
                if (test && test->instructionId != 0) {
                    production.TestPhase = InstructionShown;
                    production.HoldSequence = 1;
                    ShowMessage(this, LoadString(test->instructionId));
                    production.HoldSequence = 0;
                } else {
                    production.TestPhase = WaitingForTestReply;
                    production.HoldSequence = test ? test->questionId : 0;
                    StartTest(row);
                }
            } else {
                production.TestIndex += 1;
            }
        }
        if (production.TestPhase == NextTest && production.TestIndex >= production.TestCount) {
            production.TestPhase = SequenceIdle;
            if (production.run.active)
                RecordRunEnd("complete");
            StopTests();
            ShowMessage(this, LoadString(ProdStr::TestsComplete));
        }
        break;
    }
    case WaitingForTestReply:
        if (WaitForReply()) {
            production.TestPhase = WaitingForPollDuringTests;
            PollStep();
        }
        break;
    case BetweenPolls:
        if (production.HoldSequence != 0) {
            production.TestPhase = WaitingForPollDuringTests;
            PollStep();
        } else {
            production.TestPhase = NextTest;
        }
        break;
    case InstructionShown:
        if (production.HoldSequence == 0) {
            const TestRecord *test = TestOfRow(CurrentTestClass(), production.TestIndex);
            production.TestPhase = WaitingForTestReply;
            production.HoldSequence = test ? test->questionId : 0;
            StartTest(production.TestIndex);
        }
        break;
    case WaitingForPollDuringTests:
        if (WaitForReply())
            production.TestPhase = BetweenPolls;
        break;
    case WaitingForIdlePoll:
        if (WaitForReply())
            production.TestPhase = SequenceIdle;
        break;
    default:
        production.TestIndex = 0;
        production.HoldSequence = 0;
        production.TestPhase = WaitingForIdlePoll;
        PollStep();
        break;
    }
}

void CTarnlinkDlg::StartTest(int row)
{
    const TestRecord *test = TestOfRow(CurrentTestClass(), row);
    const std::string command = test ? test->command : "";
    production.run.testCommand = command;
    production.run.testReply.clear();
    production.run.testSent = std::chrono::steady_clock::now();
    SendProductionCommand(command);
    if (command == WatchdogTest) {
        // The node resets: the reply comes on a new connection, after a longer wait.
        production.ReconnectExpected = 1;
        production.ReplyTickLimit = WatchdogReplyTickLimit;
    }
}

bool CTarnlinkDlg::WaitForReply()
{
    if (production.ReplyArrived == 1) {
        // A command of ours was answered (not just a new connection greeted): the idle
        // time-out may be reported again.
        if (production.commandSent)
            production.statusTimeoutShown = false;
        return true;
    }
    production.ReplyTickCount += 1;
    if (production.ReplyTickCount <= static_cast<std::uint32_t>(production.ReplyTickLimit))
        return false;
    production.ReplyTickCount = 0;
    if (!ProductionTestSock)
        return false;
    // A node that took the connection and has said nothing on it at all is not merely slow
    // with one reply: it does not speak the production protocol (or not yet), and waiting
    // on it, or opening the connection again, would wait for ever.
    const bool silentNode = ProductionTestSock->Connected == 1 && production.framesOnConnection == 0;
    ProductionTestSock.reset();
    if (production.ReconnectExpected == 1 && !silentNode && production.watchdogReconnects < WatchdogReconnectLimit) {
        // The node restarts after the watchdog test: its reply comes on a new connection,
        // still the reply awaited.
        ++production.watchdogReconnects;
        ConnectProductionSocket();
        return false;
    }
    production.awaited = AwaitedReply::None();
    // A test's reply or a poll between tests that never comes abandons the tests alike: a
    // silent poll must not drop the sequence back to idle polling while the tests are still
    // shown as running, with no word to the operator.
    if (production.TestPhase == WaitingForTestReply || production.TestPhase == WaitingForPollDuringTests) {
        if (production.run.active)
            RecordRunEnd("abandoned");
        ShowMessage(this, silentNode ? QString::fromLatin1(NoGreetingAbandonedText) : LoadString(ProdStr::TestsAbandoned));
        StopTests();
    } else if (production.TestPhase == WaitingForIdlePoll && !production.statusTimeoutShown) {
        // A node that stays silent times out again on every round of polling: it is said
        // once, and again only after the node has answered in between.
        production.statusTimeoutShown = true;
        ShowMessage(this, silentNode ? QString::fromLatin1(NoGreetingText) : LoadString(ProdStr::StatusTimedOut));
    }
    production.TestPhase = SequenceIdle;
    return false;
}

void CTarnlinkDlg::AfterFailedTest(int row)
{
    auto *allow = Ctl<QCheckBox>(Id::AllowRetry);
    if (allow && allow->isChecked()) {
        production.HoldSequence = 1;
        production.retryRow = row;
        if (QWidget *retry = Ctl(Id::RetryTest))
            retry->setEnabled(true);
    } else {
        production.HoldSequence = 0;
        production.retryRow = -1;
    }
}

void CTarnlinkDlg::TestVerdict(const std::string &replyData)
{
    if (production.TestPhase != WaitingForTestReply)
        return;
    const int row = production.TestIndex;
    const TestRecord *test = TestOfRow(CurrentTestClass(), row);
    if (!test)
        return; // no test set: nothing to judge
    const std::string expected = Text(test->expectedId).toStdString();
    production.run.testReply = replyData;
    TestResult result = TestResult::Fail;
    if (replyData.find(expected) != std::string::npos) {
        if (test->questionId != 0) {
            if (ShowMessage(this, LoadString(test->questionId), MbButtons::YesNo) == MbResult::Yes) {
                result = TestResult::Pass;
                production.HoldSequence = 0;
            } else {
                result = TestResult::UserFail;
                AfterFailedTest(row);
            }
        } else {
            auto *box = row < static_cast<int>(TestRowCount) ? Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox)
                                                             : nullptr;
            result = box && box->isChecked() ? TestResult::Pass : TestResult::Bad;
        }
    } else {
        AfterFailedTest(row);
    }
    GiveVerdict(row, result);
    production.TestIndex += 1;
}

void CTarnlinkDlg::ClockSetVerdict(const std::string &replyData)
{
    const int row = production.TestIndex;
    const TestRecord *test = TestOfRow(CurrentTestClass(), row);
    if (!test || test->expectedId != 0 || production.TestPhase != WaitingForTestReply)
        return;
    production.run.testReply = replyData;
    // A clock the node could not set ("BAD", "FAIL") fails the test: a reply without a
    // verdict would leave the test where it is, and the sequence would send it for ever.
    if (!replyData.empty()) {
        AfterFailedTest(row);
        GiveVerdict(row, TestResult::Fail);
    } else {
        GiveVerdict(row, TestResult::Pass);
    }
    production.TestIndex += 1;
}

void CTarnlinkDlg::TestErrorVerdict()
{
    // Only the reply to the running test judges it: "ts" answering a test-mode command
    // that a button queued between tests concerns no row.
    const int row = production.TestIndex;
    if (CurrentTestClass() < 0 || production.TestPhase != WaitingForTestReply)
        return;
    GiveVerdict(row, TestResult::Error);
    production.TestIndex += 1;
    AfterFailedTest(row);
}

void CTarnlinkDlg::ProductionNodeSelected(const NodeRecord *record)
{
    ShowMacPrefix(record);
    if (production.TestsRunning) {
        // The list is locked while tests run; a selection that changes all the same (the list
        // refilled and another line chosen) is put back to the node under test, so that what
        // the layout shows, and what it polls once the run ends, stays that node.
        const Production::Unit &unit = production.unit;
        if (record && MacText(*record) == unit.mac &&
            QString::fromLatin1(DottedAddress(record->Ip()).c_str()) == unit.address)
            return;
        QTimer::singleShot(0, this, [this] {
            auto *list = Ctl<QComboBox>(Id::LocatedNodes);
            const NodeRecord *tested = discovery.table.At(production.unit.slot);
            const int line = list ? list->findData(production.unit.slot) : -1;
            if (!production.TestsRunning || !tested || MacText(*tested) != production.unit.mac || line < 0)
                return;
            list->setCurrentIndex(line);
            ShowSelectedNode();
        });
        return;
    }
    if (!record)
        return;
    if (auto *dist = Ctl<QLineEdit>(Id::DistCode))
        dist->setText(QString::number(record->DistributorCode()));
    if (layout_ == DialogLayout::ProductionConfig)
        OfferPoolMac(record);
    if (layout_ != DialogLayout::ProductionTest)
        return;
    // The node under test is the one chosen. A connection to another node ends, and the
    // poll sequence begins again with the new one.
    const QString address = QString::fromLatin1(DottedAddress(record->Ip()).c_str());
    if (address != targetAddress || (ProductionTestSock && production.connectionAddress != address)) {
        ProductionTestSock.reset();
        production.awaited = AwaitedReply::None();
        production.TestPhase = SequenceIdle;
        production.ReplyTickCount = 0;
        production.NoAddressWarned = 0;
        targetAddress = address;
    }
    ShowUnitHistory(CanonicalMac(MacText(*record)));
    // The test rows of the node's set, unticked.
    production.SelectionToggle = 1;
    OnSelection();
}

void CTarnlinkDlg::GiveVerdict(int row, TestResult result)
{
    ShowTestResult(row, result);
    RecordTestResult(row, result);
    if (hooks.productionVerdict)
        hooks.productionVerdict(row, result);
}

void CTarnlinkDlg::RecordTestResult(int row, TestResult result)
{
    ProductionRun &run = production.run;
    if (!run.active || row < 0 || row >= ProductionRecordRows)
        return;
    const TestRecord *test = TestOfRow(run.testSet, row);
    run.results[static_cast<std::size_t>(row)] = TestResultStyle(result).text;
    const std::string time = RecordTime();
    const std::string name = test ? Text(test->nameId).toStdString() : "";
    LogProductionVerdict(run.mac, name, TestResultStyle(result).text);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.testSent);
    run.verdicts.push_back({row + 1, name, PrintableLatin1(run.testCommand), PrintableLatin1(run.testReply),
                            TestResultStyle(result).text, static_cast<std::int64_t>(took.count())});
    const std::string failure =
        AppendRunRecord(ProductionRecordDirectory(settings.ProductionRecordDirectory), run, [&](const ProductionRun &named) {
            return ProductionTestLine(named, time, row, name, TestResultStyle(result).text);
        });
    if (!failure.empty() && !run.failureReported) {
        run.failureReported = true;
        ShowMessage(this, QStringLiteral("The production record cannot be written: %1").arg(QString::fromStdString(failure)));
    }
}

void CTarnlinkDlg::RecordRunEnd(const char *ending)
{
    ProductionRun &run = production.run;
    if (!run.active)
        return;
    run.active = false;
    std::string verdicts;
    for (int row = 0; row < ProductionRecordRows; ++row)
        if (const std::string &result = run.results[static_cast<std::size_t>(row)]; !result.empty()) {
            const TestRecord *test = TestOfRow(run.testSet, row);
            verdicts += (verdicts.empty() ? "" : ", ") + (test ? Text(test->nameId).toStdString() : std::to_string(row + 1)) +
                        "=" + result;
        }
    LogProductionRun(run.mac, run.ip, run.hardwareCode, run.testSet, run.partNumber, ending ? ending : "", verdicts);
    const std::string time = RecordTime();
    const std::string failure =
        AppendRunRecord(ProductionRecordDirectory(settings.ProductionRecordDirectory), run,
                        [&](const ProductionRun &named) { return ProductionRunLine(named, time, ending); });
    if (!failure.empty() && !run.failureReported) {
        run.failureReported = true;
        ShowMessage(this, QStringLiteral("The production record cannot be written: %1").arg(QString::fromStdString(failure)));
    }
    RecordRunInDatabase(ending);
}

void CTarnlinkDlg::ConnectProductionLayouts()
{
    auto click = [this](int id, std::function<void()> handler) {
        if (auto *button = Ctl<QAbstractButton>(id))
            connect(button, &QAbstractButton::clicked, this, [handler] { handler(); });
    };
    click(Id::SendConfigButton, [this] { SendConfig(); });
    if (layout_ != DialogLayout::ProductionTest)
        return;
    click(Id::Selection, [this] { OnSelection(); });
    click(Id::Action, [this] { OnAction(); });
    click(Id::RetryTest, [this] { OnRetryTest(); });
    click(Id::ResetIpAddr, [this] { OnResetIpAddr(); });
    click(Id::SwitchFlashBank, [this] { OnSwitchFlashBank(); });
    click(Id::ProductionDhcp, [this] { OnDhcp(); });
    const std::pair<int, const char *> commands[] = {
        {Id::SendClock, ClockSettingCode}, {1088, "On12"}, {1089, "Of12"}, {1090, "On11"}, {1091, "Of11"},
        {1175, "On16"},                    {1176, "Of16"}, {1162, "On15"}, {1174, "Of15"}, {1179, "On14"},
        {1180, "Of14"},                    {1177, "On17"}, {1178, "Of17"}};
    for (const auto &[id, command] : commands)
        click(id, [this, text = std::string(command)] { QueueProductionCommand(text); });
    click(Id::LedOn, [this] {
        ShowMessage(this, LoadString(ProdStr::TestModeOn));
        QueueProductionCommand("Ts017");
    });
    click(Id::LedOff, [this] {
        ShowMessage(this, LoadString(ProdStr::TestModeOff));
        QueueProductionCommand("Ts018");
    });
}

} // namespace tarnlink
