// The flash upgrade end to end: the real dialog upgrades simulated nodes that switch their
// running mode, restart, erase, take the lines, verify and finish as a node does; and every
// way an upgrade can end early.
#include "dialog_fixture.h"
#include "firmware.h"
#include "node_control.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QtEndian>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString Done = QStringLiteral("The flash upgrade has been done.");
const QString TimedOut = QStringLiteral("The flash upgrade process has failed as the node has timed out.");

// A node of hardware code 3001 (S-record images, application 0xFFF00000.., boot
// 0xFFFDC000..) with a boot program, running its application, restarting quickly.
QString Node(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.30 mac=02:00:00:00:00:30 mask=255.255.0.0 hc=3001 app1=OLDAPP app2=V1.00 "
                          "app3=old boot1=OLDBOOT boot2=V1.00 boot3=old mode-restart-ms=300 ") +
           extra;
}

class Upgrade : public DialogFixture {
protected:
    // Firmware directory in the settings; the dialog scans it when the first node answers.
    void Settings(const QString &extra = {})
    {
        config.WriteIni(QStringLiteral("[system]\nPath=%1\n%2").arg(files.path(), extra).toUtf8());
    }

    // Opens the dialog with discovery running, waits until the firmware files are examined
    // and chooses the node.
    void OpenAndChoose(int fileCount = 1, int listLines = 2)
    {
        OpenDialog(false);
        ASSERT_TRUE(WaitForListCount(listLines));
        ASSERT_TRUE(WaitUntil([&] {
            int examined = 0;
            for (const CatalogueEntry &e : dlg->upgrade.catalogue.entries)
                examined += !e.Free() && e.status != EntryNotExamined ? 1 : 0;
            return examined == fileCount;
        }, 10000));
        Choose(QStringLiteral("IP=010.000.000.030"));
        dlg->hooks.upgradeProgress = [this](const QString &text) {
            if (phases.isEmpty() || phases.last() != text)
                phases << text;
            const auto *bar = dlg->Ctl<QProgressBar>(Id::UpgradeProgress);
            const auto *stop = dlg->Ctl<QPushButton>(Id::UpgradeStop);
            // How each text was first shown.
            if (!displays.contains(text))
                displays[text] = {dlg->Ctl<QLabel>(Id::UpgradePhase)->text(), bar->maximum(), bar->value(),
                                  dlg->Ctl(Id::UpgradePhase)->isVisible() && bar->isVisible() &&
                                      stop->isVisible() && stop->isEnabled()};
        };
        // The node list as the message appears: identify replies may fill it again soon after.
        boxes.onShow = [this](const QString &) { listAtBox = List()->count(); };
    }

    // Chooses the upgrade file whose item contains `text` and presses "Upgrade".
    void StartUpgradeOf(const QString &text, bool boot = false)
    {
        if (boot)
            dlg->Ctl<QAbstractButton>(Id::UpgradeBoot)->click();
        auto *list = dlg->Ctl<QComboBox>(Id::UpgradeFiles);
        const int index = list->findText(text, Qt::MatchContains);
        ASSERT_GE(index, 0) << text.toStdString();
        list->setCurrentIndex(index);
        emit list->activated(index);
        auto *button = dlg->Ctl<QPushButton>(Id::Upgrade);
        ASSERT_TRUE(button->isEnabled());
        button->click();
    }

    bool WaitForBox(const QString &text, int timeoutMs = 20000)
    {
        return WaitUntil([&] { return boxes.texts.contains(text); }, timeoutMs);
    }

    // Waits for the success message and for the node's record of the finish request (from
    // line `from` of its output), which reaches its output a moment after the dialog has
    // shown the message: the commands read afterwards are then complete.
    bool WaitForDone(int from)
    {
        return WaitForBox(Done) && sim->WaitForLine(QStringLiteral(" proto=tcp cmd=12 "), 5000, from) >= 0;
    }

    // The commands of the node's TCP requests, in the order it received them.
    QList<int> Commands(int from = 0)
    {
        QList<int> commands;
        static const QRegularExpression rx(QStringLiteral("^rx \\S+ node=0 proto=tcp cmd=(\\d+) "));
        for (int i = from; i < sim->LineCount(); ++i) {
            const QRegularExpressionMatch m = rx.match(sim->lines()[i]);
            if (m.hasMatch())
                commands << m.captured(1).toInt();
        }
        return commands;
    }

    // `commands` with runs of the same command folded into one (lines, erase requests).
    static QList<int> Folded(const QList<int> &commands)
    {
        QList<int> folded;
        for (int c : commands)
            if (folded.isEmpty() || folded.last() != c)
                folded << c;
        return folded;
    }

    // Whether the upgrade left anything behind: a connection or a busy dialog.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(dlg->upgrade.UpgradeInProgress, 0);
        EXPECT_EQ(dlg->ExchangeBusy, 0);
        EXPECT_EQ(dlg->WaitCursorOn(), 0);
        EXPECT_TRUE(!dlg->m_FlashSocket || !dlg->m_FlashSocket->IsOpen());
        EXPECT_FALSE(dlg->Ctl(Id::UpgradeStop)->isVisible());
        EXPECT_FALSE(dlg->Ctl(Id::UpgradePhase)->isVisible());
        EXPECT_FALSE(dlg->Ctl(Id::UpgradeProgress)->isVisible());
        EXPECT_FALSE(Neighbour(QStringLiteral("10.0.0.30")).contains(QLatin1String("PERMANENT")));
        // Nor a connection to the node that the system still holds open: one that is up, or
        // one the node has closed and this side has not (a socket the dialog lost).
        const QString open = tarnlink::test::Run(QStringLiteral("ss"), {QStringLiteral("-tnH"), QStringLiteral("state"), QStringLiteral("established"),
                                                        QStringLiteral("state"), QStringLiteral("close-wait"), QStringLiteral("dst"),
                                                        QStringLiteral("10.0.0.30")});
        EXPECT_TRUE(open.isEmpty()) << open.toStdString();
    }

    QStringList phases;
    // What the progress display showed with each phase text: label, bar and Stop.
    struct Display {
        QString label;
        int maximum = -1;
        int value = -1;
        bool shown = false;
    };
    QMap<QString, Display> displays;
    int listAtBox = -1;
};

} // namespace

TEST_F(Upgrade, ApplicationOfANodeWithBootProgram)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("app"),
                              QStringLiteral("--texts"), QStringLiteral("NEWAPP V2.50 fresh"), QStringLiteral("--lines"),
                              QStringLiteral("12")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node()});
    OpenAndChoose();
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("OLDAPP V1.00 - old"));
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("fresh , V2.50 , NEWAPP , Hardware code = 3001 , app.mot"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(boxes.texts, QStringList{Done});

    // Mode switch, a restart (seen through identify replies), erase runs 0..13 (880 KiB in
    // blocks of 64 KiB), the 12 lines, verify, finish.
    const QList<int> commands = Commands(from);
    EXPECT_EQ(Folded(commands), (QList<int>{10, 8, 9, 14, 12}));
    EXPECT_EQ(commands.count(8), 14);
    EXPECT_EQ(commands.count(9), 12);
    QList<quint32> sequences;
    for (const QByteArray &erase : ReceivedRequests(*sim, 0, 8))
        sequences << qFromBigEndian<quint32>(erase.constData() + 32);
    EXPECT_EQ(sequences, (QList<quint32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_TRUE(sim->WaitForLine(QStringLiteral("silent 10.0.0.30"), 1, from) >= 0) << "the node restarted";

    // What the user saw while it ran, and the list empty at the end.
    ASSERT_GE(phases.size(), 6);
    EXPECT_EQ(phases[0], QStringLiteral("Switching the node to its boot program..."));
    EXPECT_EQ(phases[1], QStringLiteral("Waiting for the node to restart..."));
    EXPECT_TRUE(phases.contains(QStringLiteral("Erasing block 14...")));
    EXPECT_TRUE(phases.contains(QStringLiteral("Programming line 1 of 12...")));
    EXPECT_TRUE(phases.contains(QStringLiteral("Programming line 12 of 12...")));
    EXPECT_EQ(phases.last(), QStringLiteral("Verifying..."));
    // The label shows each phase with the bar and Stop beside it; the bar counts the lines
    // (from none, as the first goes out), is full while the node verifies, and is empty and
    // still while it waits (how long the node takes is not known; an animated bar would
    // repaint throughout).
    for (const QString &phase : phases) {
        EXPECT_EQ(displays[phase].label, phase);
        EXPECT_TRUE(displays[phase].shown) << phase.toStdString();
    }
    const struct {
        const char *phase;
        int maximum;
        int value;
    } bars[] = {{"Waiting for the node to restart...", 1, 0},
                {"Erasing block 14...", 1, 0},
                {"Programming line 1 of 12...", 12, 0},
                {"Programming line 12 of 12...", 12, 12},
                {"Verifying...", 1, 1}};
    for (const auto &b : bars) {
        const Display &d = displays[QLatin1String(b.phase)];
        EXPECT_EQ(d.maximum, b.maximum) << b.phase;
        EXPECT_EQ(d.value, b.value) << b.phase;
    }
    EXPECT_EQ(List()->count(), 0);
    ExpectNothingLeft();

    // The node comes back with the new program.
    ASSERT_TRUE(WaitForListCount(2, 10000));
    Choose(QStringLiteral("IP=010.000.000.030"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::AppVersion)->text(), QStringLiteral("NEWAPP V2.50 - fresh"));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("mode")), QStringLiteral("1"));
}

TEST_F(Upgrade, NodeWithoutBootProgramErasesFirstAndBlankLinesKeepTheirIndex)
{
    // Lines 1 and 3 blank: the lines sent are 0, 2, 4, 5 and say so in their index field.
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("6"),
                              QStringLiteral("--blank"), QStringLiteral("1,3")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-a=0x12345661 boot-check-b=0x55555555"))});
    OpenAndChoose();
    EXPECT_EQ(dlg->upgrade.NodeBootState, 1);
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{8, 9, 14, 12}));
    QList<quint32> indices;
    QList<quint32> addresses;
    for (const QByteArray &line : ReceivedRequests(*sim, 0, 9)) {
        indices << qFromLittleEndian<quint32>(line.constData() + 32);
        addresses << qFromBigEndian<quint32>(line.constData() + 36);
    }
    EXPECT_EQ(indices, (QList<quint32>{0, 2, 4, 5}));
    EXPECT_EQ(addresses, (QList<quint32>{0xFFF00000, 0xFFF00800, 0xFFF01000, 0xFFF01400}));
    EXPECT_TRUE(phases.contains(QStringLiteral("Programming line 4 of 4...")));
    ExpectNothingLeft();
}

TEST_F(Upgrade, BootProgram)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("boot.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("boot"),
                              QStringLiteral("--texts"), QStringLiteral("NEWBOOT V3.1 b"), QStringLiteral("--lines"),
                              QStringLiteral("3")}));
    Settings();
    // Running its boot program: a boot upgrade switches it to its application first.
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("mode=0"))});
    OpenAndChoose();
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("boot.mot"), true);
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{11, 2, 3, 14, 12}));
    EXPECT_EQ(phases.value(0), QStringLiteral("Switching the node to its application..."));
    ASSERT_TRUE(WaitForListCount(2, 10000));
    Choose(QStringLiteral("IP=010.000.000.030"));
    EXPECT_EQ(dlg->Ctl<QLineEdit>(Id::BootVersion)->text(), QStringLiteral("NEWBOOT V3.1 - b"));
}

TEST_F(Upgrade, AllBlankRangeIsVerifiedRightAfterTheErase)
{
    // A class 0 image whose application range leaves out the header: every line blank.
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("empty.hex"),
                             {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--app-range"),
                              QStringLiteral("20000-2FFFF"), QStringLiteral("--blank-all")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("hc=1001 boot-check-b=0x55555555"))});
    OpenAndChoose();
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("empty.hex"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{8, 14, 12}));
}

TEST_F(Upgrade, LineRefusedThreeTimesGoesOutFourTimes)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("2")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")},
               {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"9 code 45 times 3\""))});
    OpenAndChoose();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForBox(Done));
    QList<quint32> indices;
    for (const QByteArray &line : ReceivedRequests(*sim, 0, 9))
        indices << qFromLittleEndian<quint32>(line.constData() + 32);
    EXPECT_EQ(indices, (QList<quint32>{0, 0, 0, 0, 1}));
}

// A reply the dialog cannot accept, or one that names a failure, ends the upgrade with its
// message; the node's list is forgotten and nothing stays open.
TEST_F(Upgrade, EndsOnRejectedRepliesAndErrorCodes)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-b=0x55555555"))});
    HelperLog arp;
    const struct {
        const char *fault;
        const char *message;
    } cases[] = {
        {"9 lengthfield 60 times 1",
         "A network message with an incorrect number of bytes has been returned by the node during the flash upgrade "
         "process"},
        {"9 double times 1",
         "A network message with an incorrect number of bytes has been returned by the node during the flash upgrade "
         "process"},
        {"8 marker times 1", "An incorrect start marker was received from the node during the flash upgrade process"},
        {"14 checksum times 1", "An incorrect checksum has been returned from the node during the flash upgrade process"},
        {"9 code 30 times 1", "The line address is above the main application area."},
        {"8 code 35 times 1", "Block NOT erased."},
    };
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 %1").arg(QLatin1String(c.fault))));
        boxes.texts.clear();
        if (first)
            OpenAndChoose();
        else {
            ASSERT_TRUE(WaitForListCount(2, 10000));
            Choose(QStringLiteral("IP=010.000.000.030"));
        }
        first = false;
        StartUpgradeOf(QStringLiteral("app.mot"));
        const QString message = QString::fromLatin1(c.message);
        ASSERT_TRUE(WaitForBox(message));
        EXPECT_EQ(boxes.texts, QStringList{message});
        EXPECT_EQ(List()->count(), 0);
        ExpectNothingLeft();
        EXPECT_TRUE(arp.Calls().isEmpty()) << arp.Calls().join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(Upgrade, SilenceEndsTheUpgradeAfterTheLimit)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    // 20 ticks of 50 ms: a silent node fails the upgrade after one second.
    Settings(QStringLiteral("MessageTimeoutCountsMAX=20\n"));
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"9 noreply\""))});
    OpenAndChoose();
    QElapsedTimer clock;
    StartUpgradeOf(QStringLiteral("app.mot"));
    clock.start();
    ASSERT_TRUE(WaitForBox(TimedOut, 10000));
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(boxes.texts, QStringList{TimedOut});
    EXPECT_EQ(listAtBox, 0) << "the time-out forgets the nodes";
    ExpectNothingLeft();
}

// A reply later than the limit ends the upgrade with the time-out and never reaches the
// dialog afterwards; replies that come late but within the limit keep the next upgrade
// going, since the limit counts from the last accepted reply.
TEST_F(Upgrade, LateRepliesBeyondAndWithinTheLimit)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    // A limit of 2 s; the first line is answered after 4 s.
    Settings(QStringLiteral("MessageTimeoutCountsMAX=40\n"));
    StartNodes({QStringLiteral("10.0.0.30")},
               {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"9 delay 4000 times 1\""))});
    OpenAndChoose();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForBox(TimedOut, 10000));
    EXPECT_EQ(boxes.texts, QStringList{TimedOut});
    ExpectNothingLeft();

    // Each line answered after 0.8 s: 2.4 s for the three lines. (The first line's wait also
    // holds the set-up of the programming connection, about 0.7 s.)
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 9 delay 800")));
    boxes.texts.clear();
    ASSERT_TRUE(WaitForListCount(2, 10000));
    Choose(QStringLiteral("IP=010.000.000.030"));
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(boxes.texts, QStringList{Done});
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{8, 9, 14, 12}));
    EXPECT_EQ(Commands(from).count(9), 3);
    ExpectNothingLeft();
}

// Direct addressing: no broadcasts tell when the node has restarted, so at the limit the
// upgrade simply tries the node in its new mode, and fails only at twice the limit.
TEST_F(Upgrade, DirectModeReachesTheRestartedNodeAtTheLimit)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    Settings(QStringLiteral("MessageTimeoutCountsMAX=20\n"));
    StartNodes({QStringLiteral("10.0.0.30")}, {Node()});
    OpenAndChoose();
    dlg->Ctl<QCheckBox>(Id::DirectIp)->click();
    EnterAddress(dlg->Ctl<CIPAddressCtrl>(Id::CurrentIp), QStringLiteral("10.0.0.30"));
    dlg->Ctl<QPushButton>(Id::GetStatus)->click();
    ASSERT_NE(dlg->discovery.table.At(0), nullptr);
    int bootModeCalls = 0;
    dlg->hooks.nowInBootMode = [&] { ++bootModeCalls; };
    const int from = sim->LineCount();
    QElapsedTimer clock;
    StartUpgradeOf(QStringLiteral("app.mot"));
    clock.start();
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(boxes.texts, QStringList{Done});
    EXPECT_EQ(bootModeCalls, 1);
    EXPECT_GE(clock.elapsed(), 900) << "the erase waited for the limit";
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{10, 8, 9, 14, 12}));
}

TEST_F(Upgrade, DirectModeFailsAtTwiceTheLimit)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    Settings(QStringLiteral("MessageTimeoutCountsMAX=20\n"));
    // The node stays away far longer than the upgrade waits.
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("mode-restart-ms=30000"))});
    OpenAndChoose();
    dlg->Ctl<QCheckBox>(Id::DirectIp)->click();
    EnterAddress(dlg->Ctl<CIPAddressCtrl>(Id::CurrentIp), QStringLiteral("10.0.0.30"));
    dlg->Ctl<QPushButton>(Id::GetStatus)->click();
    int bootModeCalls = 0;
    dlg->hooks.nowInBootMode = [&] { ++bootModeCalls; };
    QElapsedTimer clock;
    StartUpgradeOf(QStringLiteral("app.mot"));
    clock.start();
    ASSERT_TRUE(WaitForBox(TimedOut, 15000));
    EXPECT_EQ(bootModeCalls, 1);
    EXPECT_GE(clock.elapsed(), 1900);
    // The try at the limit found the node's port closed, which the connection reports.
    EXPECT_TRUE(boxes.texts.contains(QStringLiteral("The attempt to connect was forcefully rejected.\n")));
    EXPECT_EQ(boxes.texts.last(), TimedOut);
    EXPECT_EQ(boxes.texts.count(TimedOut), 1);
    EXPECT_EQ(listAtBox, 0) << "the time-out forgets the nodes";
    ExpectNothingLeft();
}

TEST_F(Upgrade, UpdateNodesOffHandsOverAtTheNextIdentifyTick)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("2")}));
    Settings();
    // The node switches at once, without going silent.
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("mode-restart-ms=0"))});
    OpenAndChoose();
    dlg->Ctl<QPushButton>(Id::UpdateNodes)->click();
    ASSERT_FALSE(dlg->Ctl<QPushButton>(Id::UpdateNodes)->isChecked());
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{10, 8, 9, 14, 12}));
    EXPECT_FALSE(dlg->TimerRunning(DiscoveryTimerId)) << "periodic discovery stays stopped";
}

TEST_F(Upgrade, StopDuringProgramming)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("40")}));
    Settings();
    // Stop as the programming display first shows, while the connection for the lines is
    // being made, and once lines are going out.
    const struct {
        const char *when;
        std::uint32_t afterLines;
    } cases[] = {{"while the connection for the lines is made", 0}, {"while lines go out", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.when);
        dlg.reset();
        sim.reset();
        host.reset();
        // Slow lines, so that the stop comes while lines are still going out.
        StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"9 delay 50\""))});
        OpenAndChoose();
        boxes.texts.clear();
        boxes.answer = MbResult::Yes;
        bool stopped = false;
        QElapsedTimer sinceStop;
        dlg->hooks.upgradeProgress = [&](const QString &text) {
            if (!stopped && text.startsWith(QLatin1String("Programming line")) &&
                dlg->upgrade.linesSent >= c.afterLines) {
                stopped = true;
                auto *stop = dlg->Ctl<QPushButton>(Id::UpgradeStop);
                EXPECT_TRUE(stop->isVisible());
                QTimer::singleShot(0, stop, [stop, &sinceStop] {
                    sinceStop.start();
                    stop->click();
                });
            }
        };
        StartUpgradeOf(QStringLiteral("app.mot"));
        ASSERT_TRUE(WaitUntil([&] { return dlg->upgrade.UpgradeInProgress == 0; }, 20000));
        // Nothing goes on waiting for the connection that the stop closed (it was waited
        // out for minutes).
        EXPECT_LT(sinceStop.elapsed(), 10000);
        EXPECT_EQ(dlg->ExchangeBusy, 0);
        ASSERT_EQ(boxes.texts.size(), 2);
        EXPECT_TRUE(boxes.texts[0].startsWith(QLatin1String("Stop the upgrade now?")));
        EXPECT_EQ(boxes.texts[1], QStringLiteral("The upgrade has been stopped. Upgrade the node again before it is used."));
        const auto lines = ReceivedRequests(*sim, 0, 9).size();
        EXPECT_LT(lines, 40);
        if (c.afterLines == 0) {
            EXPECT_EQ(lines, 0);
        }
        EXPECT_EQ(listAtBox, 0) << "the stop forgets the nodes";
        ExpectNothingLeft();
        dlg->hooks.upgradeProgress = nullptr;
    }
}

// The image is refused before anything is sent when it cannot be loaded or its range does
// not fit it.
TEST_F(Upgrade, ImagesThatCannotBeSent)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("gone.hex"), {QStringLiteral("--hc"), QStringLiteral("1001")}));
    // A range that runs past the end of the 1 MiB image of its layout.
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("beyond.hex"),
                             {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--app-range"),
                              QStringLiteral("F0000-10FFFF"), QStringLiteral("--lines"), QStringLiteral("1")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("hc=1001"))});
    OpenAndChoose(2);
    EXPECT_TRUE(dlg->Ctl<QComboBox>(Id::UpgradeFiles)
                    ->itemData(dlg->Ctl<QComboBox>(Id::UpgradeFiles)->findText(QStringLiteral("beyond.hex"), Qt::MatchContains),
                               Qt::ToolTipRole)
                    .toString()
                    .contains(QLatin1String("does not fit")));
    const int from = sim->LineCount();
    QFile::remove(QDir(files.path()).filePath(QStringLiteral("gone.hex")));
    StartUpgradeOf(QStringLiteral("gone.hex"));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("File has not been found")});
    boxes.texts.clear();
    StartUpgradeOf(QStringLiteral("beyond.hex"));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The data in the file is faulty.")});
    EXPECT_TRUE(Commands(from).isEmpty());
    EXPECT_EQ(dlg->upgrade.UpgradeInProgress, 0);
}

// What is sent is what was examined: a file replaced after it was examined (another build,
// a copy still being written) is examined again and not sent.
TEST_F(Upgrade, AFileChangedSinceItWasExaminedIsNotSent)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3"),
                              QStringLiteral("--texts"), QStringLiteral("FIRST V1 a")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-b=0x55555555"))});
    OpenAndChoose();
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("4"),
                              QStringLiteral("--texts"), QStringLiteral("SECOND V2 b")}));
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("FIRST"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].endsWith(QLatin1String("app.mot has changed since it was examined, so nothing was sent. "
                                                      "It has been examined again: check what it holds now and choose it "
                                                      "again.")))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(Commands(from).isEmpty());
    EXPECT_EQ(dlg->upgrade.UpgradeInProgress, 0);
    // The list offers the file as it is now.
    auto *list = dlg->Ctl<QComboBox>(Id::UpgradeFiles);
    EXPECT_GE(list->findText(QStringLiteral("SECOND"), Qt::MatchContains), 0);
    EXPECT_LT(list->findText(QStringLiteral("FIRST"), Qt::MatchContains), 0);
}

// Nothing the user can reach redirects a running upgrade: every control that could change
// its node, file, target or layout is disabled (and stays so, whatever else enables it)
// until it ends, and the node ends with the image the upgrade started with.
TEST_F(Upgrade, NothingRedirectsARunningUpgrade)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("30"),
                              QStringLiteral("--texts"), QStringLiteral("NEWAPP V2.50 fresh")}));
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("boot.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("boot")}));
    Settings();
    StartNodes({QStringLiteral("10.0.0.30"), QStringLiteral("10.0.0.31")},
               {Node(QStringLiteral("misbehave=\"9 delay 40\"")),
                QStringLiteral("ip=10.0.0.31 mac=02:00:00:00:00:31 mask=255.255.0.0 hc=3001")});
    OpenAndChoose(2, 3);
    const int ids[] = {Id::UpgradeApplication, Id::UpgradeBoot, Id::UpgradeFiles, Id::Upgrade, Id::LocatedNodes,
                       Id::GetStatus, Id::Configure, Id::Warmstart, Id::Coldstart, Id::ResetIp, Id::Browse,
                       Id::DirectIp, Id::EncryptionSend, Id::KeySize, Id::NewIp, Id::CurrentIp};
    QStringList enabledMidway;
    bool tried = false;
    // Were Browse to react, it would offer no folder rather than open a picker.
    dlg->hooks.pickFolder = [](const std::string &) { return std::optional<std::string>(); };
    dlg->hooks.upgradeProgress = [&](const QString &text) {
        if (tried || !text.startsWith(QLatin1String("Programming line")) || dlg->upgrade.linesSent < 3)
            return;
        tried = true;
        QTimer::singleShot(0, dlg.get(), [&] {
            // What enabled "Upgrade" mid-run before: refilling the file list for the other target.
            dlg->FillUpgradeFileList();
            if (auto *upgrade = dlg->Ctl<QPushButton>(Id::Upgrade))
                upgrade->setEnabled(true);
            for (int id : ids) {
                QWidget *w = dlg->Ctl(id);
                if (w->isEnabled())
                    enabledMidway << QString::number(id);
                QTest::mouseClick(w, Qt::LeftButton);
                if (auto *button = qobject_cast<QAbstractButton *>(w))
                    button->click();
            }
            // The other node chosen with the keyboard, as a user could.
            QTest::keyClick(List(), Qt::Key_Down);
            EXPECT_TRUE(dlg->Ctl(Id::UpgradeStop)->isEnabled());
        });
    };
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitForDone(from));
    EXPECT_TRUE(tried);
    EXPECT_TRUE(enabledMidway.isEmpty()) << enabledMidway.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(boxes.texts, QStringList{Done});
    EXPECT_EQ(Folded(Commands(from)), (QList<int>{10, 8, 9, 14, 12}));
    EXPECT_EQ(Commands(from).count(9), 30);
    // The other node heard nothing but identify requests.
    for (int i = from; i < sim->LineCount(); ++i)
        EXPECT_FALSE(sim->lines()[i].contains(QLatin1String("node=1 proto=tcp"))) << sim->lines()[i].toStdString();
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("verified")), QStringLiteral("none")) << "finished and restarted";
    ASSERT_TRUE(WaitUntil([&] { return DumpValue(*sim, 0, QStringLiteral("app1")).contains(QLatin1String("NEWAPP")); }, 5000))
        << DumpValue(*sim, 0, QStringLiteral("app1")).toStdString();
    // Afterwards the controls are as an ended upgrade leaves them.
    EXPECT_TRUE(dlg->Ctl(Id::Upgrade)->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_FALSE(dlg->Ctl(Id::Warmstart)->isEnabled()) << "until a node is chosen again";
}

// The node's hand-over to its new program: once, whatever repeats the reply; and not before
// the node really runs it, nor lost when it takes connections only a moment after it
// answers again.
TEST_F(Upgrade, HandOverOnceAndAfterTheRestart)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    Settings();
    const struct {
        const char *what;
        const char *node;
    } cases[] = {
        {"every identify reply arrives twice", "identify-repeat=2 mode-restart-ms=300"},
        {"one more reply in the old program, connections refused for a second after the restart",
         "restart-stale-replies=1 mode-restart-ms=2500 restart-tcp-delay-ms=1000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dlg.reset();
        sim.reset();
        host.reset();
        boxes.texts.clear();
        StartNodes({QStringLiteral("10.0.0.30")}, {Node(QString::fromLatin1(c.node))});
        OpenAndChoose();
        int handOvers = 0;
        dlg->hooks.nowInBootMode = [&] { ++handOvers; };
        const int from = sim->LineCount();
        StartUpgradeOf(QStringLiteral("app.mot"));
        ASSERT_TRUE(WaitForDone(from));
        EXPECT_EQ(boxes.texts, QStringList{Done});
        EXPECT_EQ(handOvers, 1);
        QList<quint32> sequences;
        for (const QByteArray &erase : ReceivedRequests(*sim, 0, 8))
            sequences << qFromBigEndian<quint32>(erase.constData() + 32);
        EXPECT_EQ(sequences, (QList<quint32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
        EXPECT_EQ(Folded(Commands(from)), (QList<int>{10, 8, 9, 14, 12}));
        ExpectNothingLeft();
    }
}

// A node that runs the program needed already is erased at once: one whose application is
// damaged starts its boot program, and a boot upgrade needs the application that a node
// runs normally. Such a node refuses a switch to the program it runs.
TEST_F(Upgrade, NodeRunningTheProgramNeededIsUpgradedWithoutASwitch)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("boot.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("boot"),
                              QStringLiteral("--lines"), QStringLiteral("2")}));
    Settings();
    const struct {
        const char *what;
        const char *node;
        const char *file;
        bool boot;
        QList<int> commands;
    } cases[] = {
        {"application of a node in its boot program", "mode=0 app-check-a=0x1", "app.mot", false, {8, 9, 14, 12}},
        {"boot program of a node in its application", "mode=1", "boot.mot", true, {2, 3, 14, 12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dlg.reset();
        sim.reset();
        host.reset();
        boxes.texts.clear();
        StartNodes({QStringLiteral("10.0.0.30")}, {Node(QString::fromLatin1(c.node))});
        OpenAndChoose(2);
        const int from = sim->LineCount();
        StartUpgradeOf(QString::fromLatin1(c.file), c.boot);
        ASSERT_TRUE(WaitForDone(from));
        EXPECT_EQ(boxes.texts, QStringList{Done});
        EXPECT_EQ(Folded(Commands(from)), c.commands);
    }
}

// Every time-out is told, also with a limit of one tick or none, upgrade after upgrade; a
// connection the node drops ends the upgrade at once, and no erase goes out after it.
TEST_F(Upgrade, EveryTimeOutIsToldAndADroppedConnectionEndsAtOnce)
{
    ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                             {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"), QStringLiteral("3")}));
    for (const char *limit : {"0", "1"}) {
        SCOPED_TRACE(limit);
        Settings(QStringLiteral("MessageTimeoutCountsMAX=%1\n").arg(QLatin1String(limit)));
        dlg.reset();
        sim.reset();
        host.reset();
        boxes.texts.clear();
        StartNodes({QStringLiteral("10.0.0.30")},
                   {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"8 noreply\""))});
        OpenAndChoose();
        for (int round = 1; round <= 2; ++round) {
            if (round == 2) {
                ASSERT_TRUE(WaitForListCount(2, 10000));
                Choose(QStringLiteral("IP=010.000.000.030"));
            }
            StartUpgradeOf(QStringLiteral("app.mot"));
            ASSERT_TRUE(WaitUntil([&] { return boxes.texts.size() == round; }, 10000));
            EXPECT_EQ(boxes.texts.last(), TimedOut);
            ExpectNothingLeft();
        }
        // The message history keeps both, each after a line that says how far it got: with
        // so short a limit, not past the connection for the erase.
        const QStringList history =
            dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText().split(QLatin1Char('\n'));
        ASSERT_EQ(history.size(), 4) << history.join(QLatin1Char('|')).toStdString();
        for (int i : {0, 2}) {
            EXPECT_TRUE(history[i].contains(QLatin1String(
                "Upgrade of the application of 02-00-00-00-00-30 at 10.0.0.30: timed out; nothing erased")))
                << history[i].toStdString();
            EXPECT_TRUE(history[i + 1].endsWith(TimedOut)) << history[i + 1].toStdString();
        }
    }

    Settings();
    dlg.reset();
    sim.reset();
    host.reset();
    boxes.texts.clear();
    StartNodes({QStringLiteral("10.0.0.30")}, {Node(QStringLiteral("boot-check-b=0x55555555 misbehave=\"8 close times 2\""))});
    OpenAndChoose();
    const int from = sim->LineCount();
    StartUpgradeOf(QStringLiteral("app.mot"));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.texts.isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("The node closed the connection during the flash upgrade. Upgrade "
                                                      "the node again before it is used.")});
    EXPECT_EQ(Commands(from), QList<int>{8});
    ExpectNothingLeft();
}
