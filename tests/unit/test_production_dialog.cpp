// The production test layout without a network: what arrives on the production connection
// handed to the receive handler as a read delivers it (whole frames, several in one read,
// frames that answer nothing, cut, endless, or not frames at all), Retry Test and Stop
// Tests at the ends of the rows, and the node under test that a run keeps.
#include "app/coloured_text.h"
#include "app/tarnlink_dlg.h"
#include "message_recorder.h"
#include "temp_config.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace tarnlink;
using tarnlink::test::MessageRecorder;
using tarnlink::test::TempConfig;

namespace {

// A reply frame as a node sends it: 0x02, five characters, the code, the data, two
// checksum characters (which the program does not examine).
std::string Reply(const std::string &code, const std::string &data)
{
    return "\x02" "01ZZ" + std::string(1, static_cast<char>(32 + code.size() + data.size() + 2)) + code + data + "00";
}

void Receive(CTarnlinkDlg &dlg, std::string bytes)
{
    // The receive handler stores a zero after what it read.
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    buffer.push_back(0);
    dlg.OnProductionFrame(buffer.data(), static_cast<int>(bytes.size()));
}

} // namespace

QStringList Items(const QListWidget *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

TEST(ProductionDecoding, FramesOfOneReadAreEachDecodedOnTheirOwn)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest); // not shown: no socket is opened
    const QString doorBefore = dlg.Ctl<QLabel>(1163)->text();
    // A monitor event the node sent of its own accord and the counts asked for, in one read:
    // each frame is taken on its own, the counts are not lost in the event's data, and the
    // event, which answers nothing asked, is logged and changes nothing.
    dlg.production.awaited = AwaitedReply::ReplyTo("Vy");
    Receive(dlg, Reply("Mt", "01200:00Df") + Reply("Vy", "C00012,345,"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1098)->text(), QStringLiteral("Cards = 12"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1100)->text(), QStringLiteral("Transactions = 345"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1163)->text(), doorBefore);
    EXPECT_EQ(dlg.production.ReplyArrived, 1);
    EXPECT_EQ(Items(dlg.Ctl<QListWidget>(1105)), QStringList{QStringLiteral("Ignored, not a reply to Vy: Mt01200:00Df00")});
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST(ProductionDecoding, TestReplyLongerThanTheBufferReachesTheVerdictCut)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.discovery.productClass = 0;
    dlg.production.TestPhase = 2;
    dlg.production.TestIndex = 3; // "Rom test": expects "OK", no question
    dlg.Ctl<QCheckBox>(TestRows[3].checkBox)->setChecked(true);
    // "OK" only beyond the 167 characters kept: the verdict does not see it.
    dlg.production.awaited = AwaitedReply::ReplyTo("Ts001");
    Receive(dlg, Reply("Ts", std::string(200, '-') + "OK"));
    EXPECT_EQ(dlg.colouredText[3]->StoredText(), QStringLiteral("FAIL"));
    dlg.production.TestPhase = 2;
    dlg.production.awaited = AwaitedReply::ReplyTo("Ts104");
    Receive(dlg, Reply("Ts", std::string(100, '-') + "OK"));
    EXPECT_EQ(dlg.colouredText[4]->StoredText(), QStringLiteral("BAD ???")) << "row 4 is not ticked";
}

TEST(ProductionDecoding, AnyBytesAreSafe)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.discovery.productClass = 1;
    std::mt19937 random(7);
    const AwaitedReply awaited[] = {AwaitedReply::None(), AwaitedReply::FirstFrame(), AwaitedReply::ReplyTo("Ts001"),
                                    AwaitedReply::ReplyTo("Mt"), AwaitedReply::ReplyTo("Sc2103093140507")};
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<std::size_t>(random() % 2100), '\0');
        for (char &c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? 2 : random() % 256);
        dlg.production.TestPhase = static_cast<int>(random() % 7);
        dlg.production.TestIndex = static_cast<int>(random() % 25);
        dlg.production.awaited = awaited[random() % std::size(awaited)];
        Receive(dlg, bytes);
    }
    // A frame of nothing but its start byte, one without it, and an endless one.
    Receive(dlg, "\x02");
    Receive(dlg, "01ZZ\"Mt00");
    Receive(dlg, "\x02" + std::string(2047, 'T'));
    // Whatever came before, the next good frame is read right (the sanitizer build checks
    // that nothing was read or written outside the buffers on the way).
    dlg.production.awaited = AwaitedReply::ReplyTo("Mt");
    Receive(dlg, Reply("Mt", "01100:00Dc"));
    EXPECT_EQ(dlg.Ctl<QLabel>(1086)->text(), QStringLiteral("Door Monitor 1 CLOSED"));
    for (const QString &text : boxes.texts)
        EXPECT_EQ(text, QStringLiteral("The node may have a password , try coldstarting it and press the Start Tests button."))
            << "random bytes can only be taken for a node's \"mt\" or \"vk\"";
}

namespace {

// The dialog waiting for the reply to the Rom test (row 3 of test set 0, expects "OK", no
// question), or for a poll between tests.
struct WaitingDialog {
    WaitingDialog(int phase, const std::string &command)
    {
        dlg.discovery.productClass = 0;
        dlg.production.TestsRunning = 1;
        dlg.production.unit.productClass = 0;
        dlg.production.TestCount = 17;
        dlg.production.TestPhase = phase;
        dlg.production.TestIndex = 3;
        for (int row : {3, 4}) {
            dlg.Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox)->setChecked(true);
            dlg.ShowTestResult(row, TestResult::Untested);
        }
        dlg.production.awaited = AwaitedReply::ReplyTo(command);
    }
    QString Result(int row) const { return dlg.colouredText[static_cast<std::size_t>(row)]->StoredText(); }

    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg{DialogLayout::ProductionTest};
};

} // namespace

// Only the reply to the request outstanding counts, once: a frame of another code, a second
// copy of the reply, or a reply while nothing is awaited is logged and changes nothing; the
// test's own reply, error reply or a refusal is taken.
TEST(ProductionDecoding, OnlyTheReplyToTheRequestCounts)
{
    const QString password =
        QStringLiteral("The node may have a password , try coldstarting it and press the Start Tests button.");
    const struct {
        const char *what;
        int phase;
        std::string command; // the request outstanding
        std::string read;    // the frames of one read
        int replyArrived;
        const char *row3;
        const char *row4;
        int ignored; // lines in the comms list
        QStringList boxes;
    } cases[] = {
        {"the test's reply", 2, "Ts001", Reply("Ts", "001 OK"), 1, "PASS", "?", 0, {}},
        {"a monitor event of the node's own", 2, "Ts001", Reply("Mt", "01200:00Df"), 0, "?", "?", 1, {}},
        {"a greeting out of turn", 2, "Ts001", Reply("Rd", "READY"), 0, "?", "?", 1, {}},
        {"a stray frame, then the reply", 2, "Ts001", Reply("Vy", "C00012,345,") + Reply("Ts", "001 FAIL"), 1, "FAIL", "?",
         1, {}},
        // Taken twice, the second copy would judge the next test without sending it.
        {"the reply twice", 2, "Ts001", Reply("Ts", "001 OK") + Reply("Ts", "001 OK"), 1, "PASS", "?", 1, {}},
        {"the test's error reply", 2, "Ts001", Reply("ts", "001"), 1, "*** Error ***", "?", 0, {}},
        {"a refusal of a node with a password", 2, "Ts001", Reply("mt", ""), 1, "?", "?", 0, {password}},
        {"the clock's reply to a test", 2, "Ts001", Reply("Sc", ""), 0, "?", "?", 1, {}},
        // A test-mode command a button queued, answered between tests, judges no row.
        {"an error reply to a queued command", 5, "Ts017", Reply("ts", "017"), 1, "?", "?", 0, {}},
        {"a test reply to a queued command", 5, "Ts017", Reply("Ts", "017 OK"), 1, "?", "?", 0, {}},
        {"a test reply while a poll waits", 5, "Mt", Reply("Ts", "001 OK"), 0, "?", "?", 1, {}},
        {"anything while nothing is awaited", 2, "", Reply("Ts", "001 OK"), 0, "?", "?", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WaitingDialog waiting(c.phase, c.command);
        if (c.command.empty())
            waiting.dlg.production.awaited = AwaitedReply::None();
        Receive(waiting.dlg, c.read);
        EXPECT_EQ(waiting.dlg.production.ReplyArrived, c.replyArrived);
        EXPECT_EQ(waiting.Result(3), QString::fromLatin1(c.row3));
        EXPECT_EQ(waiting.Result(4), QString::fromLatin1(c.row4));
        EXPECT_EQ(waiting.dlg.Ctl<QListWidget>(1104)->count(), c.ignored);
        EXPECT_EQ(waiting.boxes.texts, c.boxes);
    }
}

// Retry Test runs again the failed test that holds the sequence, and never moves the row
// before the first or past the last: not before any test ran, not at the first row, not
// once the tests have stopped.
TEST(ProductionSequence, RetryAndStopStayInTheRows)
{
    using Step = std::function<void(CTarnlinkDlg &)>;
    const Step start = [](CTarnlinkDlg &dlg) { dlg.StartTests(); };
    const Step stop = [](CTarnlinkDlg &dlg) { dlg.StopTests(); };
    const Step retry = [](CTarnlinkDlg &dlg) { dlg.OnRetryTest(); };
    // The test of the current row fails (its reply comes without the expected text).
    const Step fail = [](CTarnlinkDlg &dlg) {
        dlg.production.TestPhase = 2;
        dlg.production.awaited = AwaitedReply::ReplyTo(TestOfRow(0, dlg.production.TestIndex)->command);
        Receive(dlg, dlg.production.TestIndex == 0 ? Reply("Sc", "FAIL") : Reply("Ts", "FAIL"));
    };
    const Step atLastRow = [](CTarnlinkDlg &dlg) { dlg.production.TestIndex = 16; };
    const struct {
        const char *what;
        std::vector<Step> steps;
        int index;       // TestIndex after the steps
        bool retryShown; // Retry Test enabled
        int hold;        // HoldSequence
    } cases[] = {
        {"before any run", {retry}, 0, false, 0},
        {"at the first row before any test", {start, retry}, 0, false, 0},
        {"stopped before any test ran", {start, stop, retry}, 0, false, 0},
        {"after the first test failed", {start, fail, retry}, 0, false, 0},
        {"after the first test failed, pressed twice", {start, fail, retry, retry}, 0, false, 0},
        {"after the first test failed and the tests were stopped", {start, fail, stop, retry}, 1, false, 1},
        {"after the last test failed", {start, atLastRow, fail, retry}, 16, false, 0},
        {"the failed test held, not yet retried", {start, atLastRow, fail}, 17, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempConfig config;
        MessageRecorder boxes;
        CTarnlinkDlg dlg(DialogLayout::ProductionTest);
        dlg.discovery.productClass = 0;
        dlg.production.SelectionToggle = 1;
        dlg.OnSelection(); // the rows of test set 0
        dlg.Ctl<QCheckBox>(Id::AllowRetry)->setChecked(true);
        for (std::size_t row = 0; row < 17; ++row)
            dlg.Ctl<QCheckBox>(TestRows[row].checkBox)->setChecked(true);
        for (const Step &step : c.steps)
            step(dlg);
        EXPECT_EQ(dlg.production.TestIndex, c.index);
        EXPECT_EQ(dlg.Ctl(Id::RetryTest)->isEnabled(), c.retryShown);
        EXPECT_EQ(dlg.production.HoldSequence, c.hold);
    }
}

// A run keeps the node under test it started with: address, distributor code and test set
// stay the run's whatever is chosen meanwhile, and the controls that would change the node
// are locked until the run ends.
TEST(ProductionSequence, RunKeepsItsUnit)
{
    TempConfig config;
    MessageRecorder boxes;
    CTarnlinkDlg dlg(DialogLayout::ProductionTest);
    dlg.targetAddress = QStringLiteral("10.0.0.40");
    dlg.discovery.distributorCode = 219;
    dlg.discovery.productClass = 0;
    dlg.discovery.memoryMapClass = 0;
    const int locked[] = {Id::LocatedNodes, Id::SendConfigButton, Id::ProductionDhcp, Id::SwitchFlashBank,
                          Id::ResetIpAddr, Id::PartNumber, Id::Selection};
    const int free[] = {Id::Action, Id::AllowRetry, Id::SendClock, Id::LedOn, 1088};
    dlg.StartTests();
    // Another node chosen: the live selection changes, the run's unit does not.
    dlg.targetAddress = QStringLiteral("10.0.0.41");
    dlg.discovery.distributorCode = 7;
    dlg.discovery.productClass = 1;
    dlg.discovery.memoryMapClass = 4;
    EXPECT_EQ(dlg.ProductionAddress(), QStringLiteral("10.0.0.40"));
    EXPECT_EQ(dlg.ProductionDistributorCode(), 219);
    EXPECT_EQ(dlg.CurrentTestClass(), 0);
    EXPECT_EQ(dlg.ProductionMemoryMapClass(), 0);
    EXPECT_EQ(dlg.production.run.ip, "10.0.0.40");
    EXPECT_EQ(dlg.production.run.distributorCode, 219u);
    for (const int id : locked)
        EXPECT_FALSE(dlg.Ctl(id)->isEnabled()) << id;
    for (const int id : free)
        EXPECT_TRUE(dlg.Ctl(id)->isEnabled()) << id;

    dlg.StopTests();
    for (const int id : locked)
        EXPECT_TRUE(dlg.Ctl(id)->isEnabled()) << id;
    // Idle again: the chosen node is the one polled.
    EXPECT_EQ(dlg.ProductionAddress(), QStringLiteral("10.0.0.41"));
    EXPECT_EQ(dlg.ProductionDistributorCode(), 7);
    EXPECT_EQ(dlg.CurrentTestClass(), 1);
}
