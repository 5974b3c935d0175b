// The production layouts end to end: the production test layout polls a simulated node over
// port 3001, runs its test sets with instructions, questions, time-outs, retries and
// coloured verdicts, shows its reports and keeps a record of each run; the production
// configuration gives a node its MAC address.
#include "app/coloured_text.h"
#include "dialog_fixture.h"
#include "node_control.h"
#include "widgets/pic_edit.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Complete = QStringLiteral("Tests complete");
const QString Abandoned = QStringLiteral("Node has timed out , tests have been abandoned.");

// Hardware code 1001: test set 0. Distributor code 219.
QString Node(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.40 mac=02:00:00:00:00:40 mask=255.255.0.0 hc=1001 dist=219 ") + extra;
}

// The frames node `node` received on port 3001, as their command texts.
QStringList Frames(SimProcess &sim, int node = 0)
{
    QStringList frames;
    const QRegularExpression rx(QStringLiteral("^prodframe node=%1 cmd=\"([^\"]*)\"").arg(node));
    for (const QString &line : sim.Query(QStringLiteral("prodlog %1").arg(node))) {
        const QRegularExpressionMatch m = rx.match(line);
        if (m.hasMatch())
            frames << m.captured(1);
    }
    return frames;
}

// Every frame node `node` has received on port 3001 so far, from the simulator's output (its
// log keeps only the latest): the command texts, and how many did not balance with the
// node's distributor code.
struct ReceivedFrames {
    QStringList commands;
    int badChecksums = 0;
};
ReceivedFrames AllFrames(SimProcess &sim, int node)
{
    sim.Query(QStringLiteral("dump %1").arg(node)); // every line before it has been read
    ReceivedFrames frames;
    const QRegularExpression rx(QStringLiteral("^rx \\S+ node=%1 proto=prod cmd=\"([^\"]*)\"").arg(node));
    for (const QString &line : sim.lines()) {
        const QRegularExpressionMatch m = rx.match(line);
        if (!m.hasMatch())
            continue;
        frames.commands << m.captured(1);
        if (line.contains(QLatin1String("note=\"bad-checksum\"")))
            ++frames.badChecksums;
    }
    return frames;
}

class Production : public DialogFixture {
protected:
    // Ticks of `tickMs`: a test waits 1001 ticks for its reply, an idle poll 71.
    void Settings(const QString &extra = {}, int tickMs = 20)
    {
        config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=%1\nProductionRecordDirectory=%2\n%3")
                            .arg(QString::number(tickMs), records.path(), extra)
                            .toUtf8());
    }

    void OpenTestLayout(bool choose = true)
    {
        OpenDialog(false, DialogLayout::ProductionTest);
        if (!choose)
            return;
        ASSERT_TRUE(WaitForListCount(2));
        Choose(QStringLiteral("IP=010.000.000.040"));
    }

    QCheckBox *Box(int row) const { return dlg->Ctl<QCheckBox>(TestRows[static_cast<std::size_t>(row)].checkBox); }
    CColouredText *Result(int row) const
    {
        return dlg->Ctl<CColouredText>(TestRows[static_cast<std::size_t>(row)].resultLabel);
    }
    void Press(int id) { dlg->Ctl<QAbstractButton>(id)->click(); }
    bool WaitForBox(const QString &text, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return boxes.texts.contains(text); }, timeoutMs);
    }
    // Ticks exactly the rows given and starts the tests.
    void Run(std::initializer_list<int> rows)
    {
        for (int row = 0; row < static_cast<int>(TestRowCount); ++row)
            if (Box(row)->isEnabled())
                Box(row)->setChecked(std::find(rows.begin(), rows.end(), row) != rows.end());
        Press(Id::Action);
    }
    QStringList RecordLines() const
    {
        QFile file(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }

    QTemporaryDir records;
};

} // namespace

// The frames on the wire as the node reads them: the first command only opens the
// connection, then the poll sequence from "Vy", each frame with the checksum that balances
// the node's distributor code; a button pressed twice before a poll step sends only its
// second command; "Led ON" warns first.
TEST_F(Production, FramesAndTheCommandButtons)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
    OpenTestLayout();
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).size() >= 9; }, 10000));
    const QStringList frames = Frames(*sim);
    EXPECT_EQ(frames.mid(0, 9).join(QLatin1Char('|')).toStdString(),
              (QStringList{QStringLiteral("Vy"), QStringLiteral("Fb"),
                           QStringLiteral("Sl11444444444444444444444444444444444544444444444444"),
                           QStringLiteral("Dl11---------------------------------A--------------"),
                           QStringLiteral("El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA"),
                           QStringLiteral("Sn444444455444444444444444444444444444444"),
                           QStringLiteral("Dn-------AA------------------------------"),
                           QStringLiteral("EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), QStringLiteral("Qp")})
                  .join(QLatin1Char('|'))
                  .toStdString());
    // "Vy" with distributor code 219 ends in the checksum characters 1D.
    const QStringList log = sim->Query(QStringLiteral("prodlog 0"));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().endsWith(QLatin1String("hex=0230315a5a225679") + QByteArray("1D").toHex()))
        << log.first().toStdString();

    Press(1179); // Op 2 ON
    Press(1178); // Op 3 OFF: replaces it before the next poll step
    boxes.texts.clear();
    Press(Id::LedOn);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("This will put the tessarin into test mode. Ensure that you do the "
                                                      "corresponding OFF test to restore to normal operation.")});
    EXPECT_EQ(dlg->production.PendingCommand, "Ts017");
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).contains(QStringLiteral("Ts017")); }, 5000));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("On14")));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("Of17")));
    Press(1179);
    Press(1178);
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).contains(QStringLiteral("Of17")); }, 5000));
    EXPECT_FALSE(Frames(*sim).contains(QStringLiteral("On14")));
}

// Passing and failing tests in their colours, a question answered No, unticked rows, and the
// record of the run.
TEST_F(Production, VerdictsAndTheRecordOfACompleteRun)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts000=fail"))});
    OpenTestLayout();
    EXPECT_EQ(dlg->production.TestCount, 17);
    EXPECT_EQ(Box(3)->text(), QStringLiteral("Rom test"));
    EXPECT_EQ(Box(17)->text(), QString());
    EXPECT_FALSE(Box(17)->isEnabled());
    boxes.answer = MbResult::No;
    Run({1, 3, 16}); // Fast battery charge (question), Rom test, Ram test
    EXPECT_EQ(dlg->Ctl<QAbstractButton>(Id::Action)->text(), QStringLiteral("Stop Tests"));
    ASSERT_TRUE(WaitForBox(Complete)) << boxes.texts.join(QLatin1Char('|')).toStdString() << " phase "
                                      << dlg->production.TestPhase << " index " << dlg->production.TestIndex << " frames "
                                      << Frames(*sim).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("Is battery voltage between 1.7V and 1.9V?"), Complete}));
    EXPECT_EQ(Result(1)->StoredText(), QStringLiteral("UserFAIL"));
    EXPECT_EQ(Result(1)->TextColour(), Rgb(255, 51, 0));
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("PASS"));
    EXPECT_EQ(Result(3)->TextColour(), Rgb(94, 219, 94));
    EXPECT_EQ(Result(16)->StoredText(), QStringLiteral("FAIL"));
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("-"));
    EXPECT_EQ(dlg->Ctl<QAbstractButton>(Id::Action)->text(), QStringLiteral("Start Tests"));
    EXPECT_EQ(dlg->discovery.holdOff, 0);
    const QStringList frames = Frames(*sim);
    EXPECT_TRUE(frames.contains(QStringLiteral("Ts013")));
    EXPECT_TRUE(frames.contains(QStringLiteral("Ts001")));
    EXPECT_FALSE(frames.contains(QStringLiteral("Ts014"))) << "unticked rows are skipped";

    const QStringList lines = RecordLines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("record,run,time,mac,ip,hardware_code,distributor_code,part_number")));
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("test,")));
    EXPECT_TRUE(lines[1].contains(QLatin1String(",02-00-00-00-00-40,10.0.0.40,1001,219,,0,2,"
                                                "Fast battery charge (Voltage test),UserFAIL,")));
    EXPECT_TRUE(lines[2].contains(QLatin1String(",4,Rom test,PASS,")));
    EXPECT_TRUE(lines[3].contains(QLatin1String(",17,Ram test,FAIL,")));
    EXPECT_TRUE(lines[4].startsWith(QLatin1String("run,")));
    EXPECT_TRUE(lines[4].contains(QLatin1String(",,,complete,-,UserFAIL,-,PASS,-,")));
    EXPECT_EQ(lines.last(), QString()) << "every line ends with a line end";
}

// A node of no class has no test set: its rebuild counts no test, and starting the tests
// ends at once.
TEST_F(Production, NodeWithoutTestSetCompletesAtOnce)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("hc=5000"))});
    OpenTestLayout();
    EXPECT_EQ(dlg->discovery.productClass, -1);
    EXPECT_EQ(dlg->production.TestCount, 0);
    EXPECT_FALSE(Box(0)->isEnabled());
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("-"));
    Press(Id::Selection); // ticks every test of no test set: none
    EXPECT_FALSE(Box(0)->isChecked());
    EXPECT_EQ(dlg->Ctl<QAbstractButton>(Id::Selection)->text(), QStringLiteral("Clear All Tests"));
    Press(Id::Action);
    ASSERT_TRUE(WaitForBox(Complete, 5000));
    EXPECT_EQ(boxes.texts, QStringList{Complete});
    EXPECT_EQ(dlg->production.TestsRunning, 0);
}

// A node that cannot set its clock fails the clock test, and the sequence goes on to the
// next test instead of sending the clock again and again.
TEST_F(Production, ClockTheNodeCannotSetFails)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Sc=fail"))});
    OpenTestLayout();
    Run({0, 3});
    ASSERT_TRUE(WaitForBox(Complete, 10000)) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("FAIL"));
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("PASS"));
    int clocks = 0;
    for (const QString &frame : Frames(*sim))
        clocks += frame.startsWith(QLatin1String("Sc")) ? 1 : 0;
    EXPECT_EQ(clocks, 1);
    EXPECT_TRUE(RecordLines().value(1).contains(QLatin1String(",1,Synchronise clock,FAIL,")));
}

// A failed test with retries allowed holds the sequence, polling, until Retry Test runs it
// again.
TEST_F(Production, RetryAfterAFail)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts001=fail"))});
    OpenTestLayout();
    dlg->Ctl<QCheckBox>(Id::AllowRetry)->setChecked(true);
    EXPECT_FALSE(dlg->Ctl(Id::RetryTest)->isEnabled());
    Run({3});
    ASSERT_TRUE(WaitUntil([&] { return Result(3)->StoredText() == QLatin1String("FAIL"); }, 10000));
    ASSERT_TRUE(dlg->Ctl(Id::RetryTest)->isEnabled());
    const int frames = Frames(*sim).size();
    // Held: the node keeps being polled, the sequence does not end.
    ASSERT_TRUE(WaitUntil([&] { return Frames(*sim).size() >= frames + 4; }, 5000));
    EXPECT_FALSE(boxes.texts.contains(Complete));
    EXPECT_EQ(dlg->production.TestsRunning, 1);
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-test Ts001=pass")));
    Press(Id::RetryTest);
    EXPECT_FALSE(dlg->Ctl(Id::RetryTest)->isEnabled());
    ASSERT_TRUE(WaitForBox(Complete, 10000));
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("PASS"));
    EXPECT_EQ(Frames(*sim).count(QStringLiteral("Ts001")), 2);
}

// The watchdog test: the node resets and drops the connection; the program waits longer,
// opens a new connection and takes the verdict the node reports on it.
TEST_F(Production, WatchdogTestReconnects)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")},
               {Node(QStringLiteral("hc=3001 prod-restart-ms=300")).replace(QStringLiteral("hc=1001 "), QString())});
    OpenTestLayout();
    ASSERT_EQ(dlg->discovery.productClass, 1);
    EXPECT_EQ(Box(15)->text(), QStringLiteral("Watchdog test"));
    Run({15});
    ASSERT_TRUE(WaitForBox(Complete, 20000));
    EXPECT_EQ(boxes.texts,
              (QStringList{QStringLiteral("Make sure the OK LED stops flashing during this test."), Complete}));
    EXPECT_EQ(Result(15)->StoredText(), QStringLiteral("PASS"));
    EXPECT_GE(sim->WaitForLine(QStringLiteral("prodrestart 10.0.0.40"), 1), 0);
}

// A test that is never answered abandons the tests, and the record says so; a node that
// answers no poll is reported once, not on every round.
TEST_F(Production, SilentNodeAbandonsTheTestsAndIsReportedOnce)
{
    // Ticks of 2 ms: a test waits 2 s for its reply, a poll 0.14 s.
    Settings({}, 2);
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts001=none"))});
    OpenTestLayout();
    Run({3});
    ASSERT_TRUE(WaitForBox(Abandoned, 20000));
    EXPECT_EQ(dlg->production.TestsRunning, 0);
    EXPECT_EQ(dlg->discovery.holdOff, 0);
    const QStringList lines = RecordLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("run,")) && lines[1].contains(QLatin1String(",abandoned,")))
        << lines[1].toStdString();

    boxes.texts.clear();
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer none")));
    const QString statusTimeout = QStringLiteral(
        "Node has timed out status messages. It may have an incorrect distributor code OR an existing password OR is "
        "encrypted.");
    ASSERT_TRUE(WaitForBox(statusTimeout, 10000));
    // Several more rounds of polling time out; the report stays single until the node answers.
    const int before = sim->LineCount();
    ASSERT_TRUE(WaitUntil([&] { return sim->LineCount() >= before + 12; }, 10000));
    EXPECT_EQ(boxes.texts.count(statusTimeout), 1);
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer normal")));
    ASSERT_TRUE(WaitUntil([&] { return !dlg->production.statusTimeoutShown; }, 10000));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer none")));
    ASSERT_TRUE(WaitUntil([&] { return boxes.texts.count(statusTimeout) == 2; }, 10000));
}

// A node that falls silent between tests (here while a failed test waits for Retry, the
// sequence polling it) abandons the tests with the same report as a silent test, instead of
// dropping back to idle polling with the tests still shown as running.
TEST_F(Production, NodeSilentBetweenTestsAbandonsTheTests)
{
    // Ticks of 2 ms: a poll during the tests waits 2 s.
    Settings({}, 2);
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts001=fail"))});
    OpenTestLayout();
    dlg->Ctl<QCheckBox>(Id::AllowRetry)->setChecked(true);
    Run({3, 4});
    ASSERT_TRUE(WaitUntil([&] { return dlg->Ctl(Id::RetryTest)->isEnabled(); }, 10000));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer none")));
    ASSERT_TRUE(WaitForBox(Abandoned, 20000));
    EXPECT_EQ(dlg->production.TestsRunning, 0);
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("FAIL"));
    EXPECT_EQ(Result(4)->StoredText(), QStringLiteral("?"));
    const QStringList lines = RecordLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.last().isEmpty() && lines[lines.size() - 2].startsWith(QLatin1String("run,")) &&
                lines[lines.size() - 2].contains(QLatin1String(",abandoned,")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

// A node without an address is said to have none, once.
TEST_F(Production, NodeWithoutAddressIsReportedOnce)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.41")},
               {QStringLiteral("ip=0.0.0.0 listen=10.0.0.41 mac=02:00:00:00:00:41 hc=1001")});
    OpenTestLayout(false);
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("MAC=02-00-00-00-00-41"));
    EXPECT_EQ(dlg->targetAddress, QStringLiteral("0.0.0.0"));
    ASSERT_TRUE(WaitForBox(QStringLiteral("The tessarin has no IP address."), 5000));
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The tessarin has no IP address.")});
}

// What the node reports shows in the status labels; "mt" pauses the tick until the tests
// are started again.
TEST_F(Production, ReportsAndPause)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-cards=12 prod-transactions=345"))});
    OpenTestLayout();
    ASSERT_TRUE(sim->Command(QStringLiteral("event 0 Df 2")));
    ASSERT_TRUE(sim->Command(QStringLiteral("event 0 Ns")));
    auto label = [&](int id) { return dlg->Ctl<QLabel>(id)->text(); };
    ASSERT_TRUE(WaitUntil([&] { return label(1163) == QLatin1String("Door Monitor 2 OPEN"); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return label(1085) == QLatin1String("Tamper OPEN"); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return label(1098) == QLatin1String("Cards = 12"); }, 10000));
    EXPECT_EQ(label(1100), QStringLiteral("Transactions = 345"));
    ASSERT_TRUE(WaitUntil([&] { return label(1082).endsWith(QLatin1String("  (Node time)")); }, 10000));
    EXPECT_TRUE(label(1083).endsWith(QLatin1String("  (PC Time)")));

    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer mt")));
    const QString password =
        QStringLiteral("The node may have a password , try coldstarting it and press the Start Tests button.");
    ASSERT_TRUE(WaitForBox(password, 10000));
    ASSERT_EQ(dlg->production.ProductionPaused, 1);
    const int frames = sim->Query(QStringLiteral("prodlog 0")).size();
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(sim->Query(QStringLiteral("prodlog 0")).size(), frames) << "paused: nothing more is sent";
    EXPECT_EQ(boxes.texts.count(password), 1);
}

// Stopping the tests is recorded; so is a run that the program never finished because it
// was killed: the lines written so far are whole.
TEST_F(Production, RecordOfAStoppedAndOfAKilledRun)
{
    if (qEnvironmentVariableIsSet("TARNLINK_PRODUCTION_CHILD")) {
        // The child: runs the tests slowly until it is killed, recording where the parent
        // looks.
        config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=50\nProductionRecordDirectory=%1\n")
                            .arg(qEnvironmentVariable("TARNLINK_PRODUCTION_CHILD"))
                            .toUtf8());
        StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
        OpenTestLayout();
        Run({3, 5, 7, 9, 11, 12, 13, 14, 15, 16});
        WaitUntil([] { return false; }, 60000);
        return;
    }
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Ts001=none"))});
    OpenTestLayout();
    Run({3});
    ASSERT_TRUE(WaitUntil([&] { return dlg->production.TestPhase == 2; }, 5000));
    Press(Id::Action);
    EXPECT_EQ(dlg->production.TestsRunning, 0);
    QStringList lines = RecordLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("run,")) && lines[1].contains(QLatin1String(",stopped,-,-,-,?,-,")))
        << lines[1].toStdString();
    dlg.reset();
    sim.reset();
    host.reset();
    QFile::remove(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNLINK_PRODUCTION_CHILD"), records.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=Production.RecordOfAStoppedAndOfAKilledRun")});
    ASSERT_TRUE(child.waitForStarted());
    // Killed once a few verdicts are in.
    ASSERT_TRUE(WaitUntil([&] { return RecordLines().size() >= 5; }, 60000));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    lines = RecordLines();
    EXPECT_EQ(lines.last(), QString()) << "the file ends with a whole line";
    lines.removeLast();
    EXPECT_EQ(lines.first(), QString::fromStdString(ProductionRecordHeader()));
    for (int i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QLatin1String("test,"))) << lines[i].toStdString();
        EXPECT_EQ(lines[i].count(QLatin1Char(',')), lines[0].count(QLatin1Char(','))) << lines[i].toStdString();
    }
}

// The production configuration gives the chosen node the last three bytes of its MAC
// address; five digits send nothing; the node is then the one DHCP addresses.
TEST_F(Production, Configuration)
{
    Settings(QStringLiteral("MacPrefix=02-54-4C\n"));
    StartNodes({QStringLiteral("10.0.0.40")}, {Node()});
    OpenDialog(false, DialogLayout::ProductionConfig);
    ASSERT_TRUE(WaitForListCount(2));
    Choose(QStringLiteral("IP=010.000.000.040"));
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::MacPrefix)->text(), QStringLiteral("02-54-4C -"));
    auto *entry = dlg->Ctl<CPicEdit>(Id::MacAddress);
    entry->setFocus();
    QTest::keyClicks(entry, QStringLiteral("0A1B2"));
    dlg->Ctl(Id::SendConfigButton)->setFocus();
    Press(Id::SendConfigButton);
    EXPECT_TRUE(HasFocus(dlg.get(), entry));
    EXPECT_EQ(dlg->discovery.holdOff, 1);
    EXPECT_TRUE(ReceivedRequests(*sim, 0, 6).isEmpty());
    entry->clear();
    QTest::keyClicks(entry, QStringLiteral("0A1B2c"));
    ASSERT_EQ(entry->FilledCount(), 6) << entry->text().toStdString();
    Press(Id::SendConfigButton);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Production Configuration Accepted.")});
    const QList<QByteArray> sent = ReceivedRequests(*sim, 0, 6);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().mid(32, 6).toHex(), QByteArray("02544c0a1b2c"));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("mac")), QStringLiteral("02:54:4c:0a:1b:2c"));
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(dlg->production.lastConfiguredAddress, QStringLiteral("10.0.0.40"));
}

// In the production test layout's "Configuration" group the same configuration is sent,
// and DHCP then goes to the node just configured.
TEST_F(Production, ConfigurationThenDhcpInTheTestLayout)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("options=0"))});
    OpenTestLayout();
    EXPECT_EQ(dlg->Ctl<QLabel>(Id::MacPrefix)->text(), QStringLiteral("02-00-00 -")) << "the node's own prefix";
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::DistCode)->text(), QStringLiteral("219"));
    auto *entry = dlg->Ctl<CPicEdit>(Id::MacAddress);
    entry->setFocus();
    QTest::keyClicks(entry, QStringLiteral("ABCDEF"));
    Press(Id::SendConfigButton);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Production Configuration Accepted.")});
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("mac")), QStringLiteral("02:00:00:ab:cd:ef"));
    boxes.texts.clear();
    Press(Id::ProductionDhcp);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Configuration Accepted.")});
    EXPECT_EQ(ReceivedRequests(*sim, 0, 5).size(), 1);
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("options")), QStringLiteral("1"));
}

// A node that refuses the production connection: the tick reconnects after every time-out,
// and the refusal and the time-out are each reported once, not once a round.
TEST_F(Production, RefusedConnectionIsReportedOnce)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-listen=0"))});
    OpenTestLayout();
    const QString refused = QStringLiteral("The attempt to connect was forcefully rejected.\n");
    const QString statusTimeout = QStringLiteral(
        "Node has timed out status messages. It may have an incorrect distributor code OR an existing password OR is "
        "encrypted.");
    ASSERT_TRUE(WaitForBox(statusTimeout, 10000));
    // Three more rounds of connecting, refused, timing out.
    QElapsedTimer clock;
    clock.start();
    WaitUntil([] { return false; }, 4500);
    EXPECT_EQ(boxes.texts.count(refused), 1);
    EXPECT_EQ(boxes.texts.count(statusTimeout), 1);
    EXPECT_EQ(boxes.texts.size(), 2) << boxes.texts.join(QLatin1Char('|')).toStdString();
}

// A run keeps the unit it started with. While it runs the located-nodes list and the
// configuration buttons are locked; a node chosen all the same (here behind the lock, as a
// refilled list could reselect) changes nothing of the run: every test goes to the first
// node with its distributor code, the run ends with every verdict, and the list is put back
// to the node under test.
TEST_F(Production, RunKeepsItsUnitWhenAnotherNodeIsChosen)
{
    Settings();
    // The second node has another distributor code and another test set (hardware code 3001).
    StartNodes({QStringLiteral("10.0.0.40"), QStringLiteral("10.0.0.41")},
               {Node(), QStringLiteral("ip=10.0.0.41 mac=02:00:00:00:00:41 mask=255.255.0.0 hc=3001 dist=7")});
    OpenDialog(false, DialogLayout::ProductionTest);
    ASSERT_TRUE(WaitForListCount(3));
    Choose(QStringLiteral("IP=010.000.000.040"));
    bool chosen = false;
    dlg->hooks.productionVerdict = [&](int row, TestResult) {
        if (row != 1 || chosen)
            return;
        chosen = true;
        EXPECT_FALSE(List()->isEnabled());
        for (const int id : {Id::SendConfigButton, Id::ProductionDhcp, Id::SwitchFlashBank, Id::ResetIpAddr,
                             Id::PartNumber, Id::Selection})
            EXPECT_FALSE(dlg->Ctl(id)->isEnabled()) << id;
        EXPECT_TRUE(dlg->Ctl(Id::Action)->isEnabled());
        Choose(QStringLiteral("IP=010.000.000.041"));
    };
    Run({1, 2, 3, 16}); // the questions of rows 1 and 2 are answered Yes
    ASSERT_TRUE(WaitForBox(Complete, 30000)) << boxes.texts.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(chosen);
    for (const int row : {1, 2, 3, 16})
        EXPECT_EQ(Result(row)->StoredText().toStdString(), "PASS") << row;
    const ReceivedFrames first = AllFrames(*sim, 0);
    for (const QString &test : {QStringLiteral("Ts013"), QStringLiteral("Ts014"), QStringLiteral("Ts001"),
                                QStringLiteral("Ts000")})
        EXPECT_EQ(first.commands.count(test), 1) << test.toStdString();
    EXPECT_EQ(first.badChecksums, 0);
    EXPECT_TRUE(AllFrames(*sim, 1).commands.isEmpty()) << "the other node is never spoken to";
    // The record names the unit tested, not the node chosen.
    for (const QString &line : RecordLines()) {
        if (line.startsWith(QLatin1String("test,")) || line.startsWith(QLatin1String("run,"))) {
            EXPECT_TRUE(line.contains(QLatin1String(",02-00-00-00-00-40,10.0.0.40,1001,219,"))) << line.toStdString();
        }
    }

    // The run over, the list is free and still shows the node tested, which is polled as before.
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_TRUE(List()->currentText().contains(QLatin1String("IP=010.000.000.040"))) << List()->currentText().toStdString();
    EXPECT_EQ(dlg->targetAddress.toStdString(), "10.0.0.40");
    EXPECT_EQ(dlg->discovery.distributorCode, 219u);
    EXPECT_EQ(Box(15)->text().toStdString(), "Verify clock test") << "the rows are still those of the first node's test set";
    const int polled = static_cast<int>(first.commands.size());
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(AllFrames(*sim, 0).commands.size()) >= polled + 2; }, 10000));
    EXPECT_EQ(AllFrames(*sim, 0).badChecksums, 0);
    EXPECT_TRUE(AllFrames(*sim, 1).commands.isEmpty());
}

// The verdict comes from the reply to the test's own request. A node that sends each
// answer twice, or a frame of its own before each (late) answer: the extra frames are
// logged in the comms list and change nothing, each test is sent once and judged by its own
// reply, and the rows not ticked stay untouched. A node that sends only frames of its own
// and never the test's reply abandons the tests after the time-out.
TEST_F(Production, OnlyTheReplyToItsRequestCounts)
{
    const struct {
        const char *what;
        const char *keys;
        int tickMs;
        std::vector<int> rows;
        QString ending;
        std::vector<std::pair<int, const char *>> results;
    } cases[] = {
        {"answers sent twice", "prod-repeat=1 prod-test=Ts000=fail", 20, {3, 16}, Complete,
         {{3, "PASS"}, {4, "-"}, {16, "FAIL"}, {17, "-"}}},
        {"a frame of its own before each late answer", "prod-stray=Mt01100:00Df prod-reply-ms=100 prod-test=Ts000=fail",
         20, {3, 16}, Complete, {{3, "PASS"}, {4, "-"}, {16, "FAIL"}, {17, "-"}}},
        // Ticks of 2 ms: the test waits 2 s.
        {"frames of its own and no answer", "prod-stray=Mt01100:00Df prod-test=Ts001=none", 2, {3}, Abandoned,
         {{3, "?"}, {4, "-"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Settings({}, c.tickMs);
        StartNodes({QStringLiteral("10.0.0.40")}, {Node(QString::fromLatin1(c.keys))});
        OpenTestLayout();
        boxes.texts.clear();
        for (int row = 0; row < static_cast<int>(TestRowCount); ++row)
            if (Box(row)->isEnabled())
                Box(row)->setChecked(std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end());
        Press(Id::Action);
        ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.isEmpty(); }, 30000))
            << "phase " << dlg->production.TestPhase << " index " << dlg->production.TestIndex << " frames "
            << Frames(*sim).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(boxes.texts.join(QLatin1Char('|')).toStdString(), c.ending.toStdString());
        for (const auto &[row, text] : c.results)
            EXPECT_EQ(Result(row)->StoredText().toStdString(), text) << row;
        const QStringList frames = AllFrames(*sim, 0).commands;
        for (const int row : c.rows)
            EXPECT_EQ(frames.count(QString::fromLatin1(TestOfRow(0, row)->command)), 1) << row;
        const QListWidget *ignored = dlg->Ctl<QListWidget>(1104);
        ASSERT_GT(ignored->count(), 0);
        EXPECT_TRUE(ignored->item(0)->text().startsWith(QLatin1String("Ignored, "))) << ignored->item(0)->text().toStdString();
        dlg.reset();
        sim.reset();
        host.reset();
    }
}

// A node that takes the production connection and never sends a frame is not waited for
// for ever: idle, it is reported once; a run ends after the time-out with a message that
// says so; so does a run whose watchdog test restarted the node into that state (the
// connection made again after the restart is taken, and nothing comes on it).
TEST_F(Production, NodeThatNeverSpeaksEndsTheRun)
{
    const QString idle = QString::fromLatin1(NoGreetingText);
    const QString abandoned = QString::fromLatin1(NoGreetingAbandonedText);
    const struct {
        const char *what;
        QString node;
        int tickMs;
        int row;
        QString before;      // a message shown before the tests are started
        QString afterLine;   // once the node prints this line, it falls mute
        QStringList boxes;   // every message, in order
        const char *ending;  // of the run line in the record
    } cases[] = {
        {"mute from the start", Node(QStringLiteral("prod-answer=mute")), 2, 3, idle, {}, {idle, abandoned}, ",abandoned,"},
        // Ticks of 5 ms: each wait for the watchdog's report lasts 0.9 s; the node stays down
        // for 3 s, so that the test has time to make it mute.
        {"mute after the watchdog restart",
         Node(QStringLiteral("hc=3001 prod-restart-ms=3000")).replace(QStringLiteral("hc=1001 "), QString()), 5, 15, {},
         QStringLiteral("prodrestart 10.0.0.40"),
         {QStringLiteral("Make sure the OK LED stops flashing during this test."),
          QStringLiteral("The attempt to connect was forcefully rejected.\n"), abandoned},
         ",abandoned,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Settings({}, c.tickMs);
        StartNodes({QStringLiteral("10.0.0.40")}, {c.node});
        OpenTestLayout();
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(WaitForBox(c.before, 10000));
        }
        Run({c.row});
        if (!c.afterLine.isEmpty()) {
            ASSERT_GE(sim->WaitForLine(c.afterLine, 20000), 0);
            ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-answer mute")));
        }
        ASSERT_TRUE(WaitForBox(abandoned, 30000)) << boxes.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(boxes.texts.join(QLatin1Char('|')).toStdString(), c.boxes.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(dlg->production.TestsRunning, 0);
        EXPECT_EQ(Result(c.row)->StoredText().toStdString(), "?");
        const QStringList lines = RecordLines();
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[lines.size() - 2].startsWith(QLatin1String("run,")) &&
                    lines[lines.size() - 2].contains(QLatin1String(c.ending)))
            << lines.join(QLatin1Char('\n')).toStdString();
        dlg.reset();
        sim.reset();
        host.reset();
        boxes.texts.clear();
        QFile::remove(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
    }
}

// Retry Test after the tests were stopped on their first row, with its test failed: the
// button is off and moves no row; the next run starts at the first row again and runs
// through.
TEST_F(Production, RetryAfterStopOnTheFirstRowMovesNoRow)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {Node(QStringLiteral("prod-test=Sc=fail"))});
    OpenTestLayout();
    dlg->Ctl<QCheckBox>(Id::AllowRetry)->setChecked(true);
    Run({0, 3});
    ASSERT_TRUE(WaitUntil([&] { return dlg->Ctl(Id::RetryTest)->isEnabled(); }, 10000));
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("FAIL"));
    Press(Id::Action); // Stop Tests while the failed first test holds the sequence
    EXPECT_FALSE(dlg->Ctl(Id::RetryTest)->isEnabled());
    Press(Id::RetryTest);
    dlg->OnRetryTest(); // as a click that reached it all the same
    EXPECT_GE(dlg->production.TestIndex, 0);
    // Once an idle round has passed, the next run starts at the first row.
    const int before = static_cast<int>(AllFrames(*sim, 0).commands.size());
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(AllFrames(*sim, 0).commands.size()) >= before + 2; }, 10000));
    EXPECT_EQ(dlg->production.TestIndex, 0);
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-test Sc=pass")));
    boxes.texts.clear();
    Press(Id::Action);
    ASSERT_TRUE(WaitForBox(Complete, 20000)) << boxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Result(0)->StoredText(), QStringLiteral("PASS"));
    EXPECT_EQ(Result(3)->StoredText(), QStringLiteral("PASS"));
    const QStringList frames = AllFrames(*sim, 0).commands;
    const QStringList tests = frames.filter(QRegularExpression(QStringLiteral("^(Ts|Sc)")));
    ASSERT_EQ(tests.size(), 3) << frames.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(tests[1].startsWith(QLatin1String("Sc"))) << "the second run began with the first row";
    EXPECT_EQ(tests[2], QStringLiteral("Ts001"));
}
