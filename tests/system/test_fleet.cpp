// Fleet jobs end to end in the lab: `tarnlink fleet upgrade` over simulated nodes (a dry run,
// canary and parallel waves, a node that fails and --max-failures, a foreign hardware code
// left alone, a job killed in the middle and resumed, Ctrl-C once and twice), `tarnlink fleet
// configure` from a commissioning plan (also for a node without an address), and the Fleet
// window.
#include "cli_run.h"
#include "dialog_fixture.h"
#include "firmware.h"
#include "node_control.h"

#include "fleet/fleet_window.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QRegularExpression>

#include <csignal>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// A node of hardware code 3001 with a boot program, running its application.
QString Node(int last, const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.%1 mac=02:00:00:00:01:%1 mask=255.255.0.0 hc=3001 app1=OLDAPP app2=V1.00 "
                          "app3=old mode-restart-ms=200 ")
               .arg(last) +
           extra;
}

QString Mac(int last)
{
    return QStringLiteral("02:00:00:00:01:%1").arg(last);
}

class Fleet : public DialogFixture {
protected:
    void SetUp() override
    {
        // Journals of this test's own.
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        ASSERT_TRUE(MakeFirmware(files.path(), QStringLiteral("app.mot"),
                                 {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--lines"),
                                  QStringLiteral("8"), QStringLiteral("--texts"), QStringLiteral("NEWAPP V2.00 new")}));
    }
    QString File() const { return QDir(files.path()).filePath(QStringLiteral("app.mot")); }

    // The flash requests (mode switch, erase, lines, verify, finish) node `index` received.
    int FlashRequests(int index) const
    {
        static const QRegularExpression rx(QStringLiteral("node=(\\d+) proto=tcp cmd=(2|3|8|9|10|11|12|14) "));
        int n = 0;
        for (const QString &line : sim->lines()) {
            const QRegularExpressionMatch m = rx.match(line);
            n += m.hasMatch() && m.captured(1).toInt() == index ? 1 : 0;
        }
        return n;
    }
    // The result column of a node's row in the table at the end.
    static QString ResultOf(const CliResult &r, const QString &mac)
    {
        static const QStringList results{QStringLiteral("done"), QStringLiteral("failed"), QStringLiteral("skipped"),
                                         QStringLiteral("not-run")};
        for (const QString &line : r.OutLines())
            if (line.startsWith(mac))
                for (const QString &word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    if (results.contains(word))
                        return word;
        return {};
    }
    QJsonObject Json(const CliResult &r)
    {
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    QTemporaryDir state;
};

} // namespace

// A dry run plans and sends nothing but the identify broadcast; a foreign hardware code and a
// node that runs the file's version already are left alone with their reasons.
TEST_F(Fleet, DryRunPlansAndSendsNothing)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13")},
               {Node(11), Node(12, QStringLiteral("hc=1001")), Node(13, QStringLiteral("app1=NEWAPP app2=V2.00 app3=new"))});
    const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), File(),
                                QStringLiteral("--all"), QStringLiteral("--dry-run")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.OutLines();
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    EXPECT_TRUE(lines[1].startsWith(Mac(11)) && lines[1].contains(QLatin1String("upgrade to NEWAPP V2.00 - new")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QLatin1String("leave: the file is made for hardware code 3001, the node has 1001")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QLatin1String("leave: it runs this version already"))) << lines[3].toStdString();
    EXPECT_EQ(lines[4], QStringLiteral("1 of 3 nodes would be upgraded."));
    ASSERT_TRUE(CatchUp(*sim));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FlashRequests(i), 0) << i;
    EXPECT_TRUE(QDir(state.path() + QStringLiteral("/tarnlink/jobs")).isEmpty()) << "no journal for a dry run";
}

// Four nodes, a canary and then two at a time; each is upgraded as the window does it, and the
// journal says so.
TEST_F(Fleet, CanaryThenParallelUpgradesEveryNode)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13"),
                QStringLiteral("10.0.0.14")},
               {Node(11), Node(12), Node(13), Node(14)});
    const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), File(),
                                QStringLiteral("--all"), QStringLiteral("--parallel"), QStringLiteral("2"),
                                QStringLiteral("--progress"), QStringLiteral("json"), QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject result = Json(r);
    const QJsonArray nodes = result.value(QStringLiteral("nodes")).toArray();
    ASSERT_EQ(nodes.size(), 4);
    for (const QJsonValue &v : nodes) {
        EXPECT_EQ(v[QStringLiteral("result")].toString(), QStringLiteral("done")) << v[QStringLiteral("mac")].toString().toStdString();
        EXPECT_EQ(v[QStringLiteral("before")].toString(), QStringLiteral("OLDAPP V1.00 - old"));
        EXPECT_EQ(v[QStringLiteral("after")].toString(), QStringLiteral("NEWAPP V2.00 - new"));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(DumpValue(*sim, i, QStringLiteral("app1")).contains(QLatin1String("NEWAPP"))) << i;

    // The canary ran alone: no other node was started before it was done. The progress
    // lines (one JSON object each) say when each node started and ended.
    QStringList order;
    for (const QString &line : r.ErrLines()) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.isEmpty())
            continue;
        const QString node = o.value(QStringLiteral("node")).toString();
        const QString phase = o.value(QStringLiteral("phase")).toString();
        if (phase == QLatin1String("switching-mode") || phase == QLatin1String("done"))
            order << phase.left(1) + node.right(2);
    }
    ASSERT_GE(order.size(), 8) << order.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(order[0], QStringLiteral("s11"));
    EXPECT_EQ(order[1], QStringLiteral("d11")) << order.join(QLatin1Char(' ')).toStdString();
    // Then at most two at once.
    int running = 0;
    int most = 0;
    for (const QString &step : order) {
        running += step.startsWith(QLatin1Char('s')) ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 2) << order.join(QLatin1Char(' ')).toStdString();

    // The journal: a header, then for each node planned, started, done.
    const QString journal = result.value(QStringLiteral("journal")).toString();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << journal.toStdString();
    const QList<QByteArray> lines = f.readAll().split('\n');
    int done = 0;
    for (const QByteArray &line : lines)
        done += line.contains("\"state\":\"done\"") ? 1 : 0;
    EXPECT_EQ(done, 4);
}

// A node that fails ends the job after --max-failures: the running ones finish, no further
// node starts, and the exit code says so.
TEST_F(Fleet, MaxFailuresStopsFurtherNodes)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13")},
               {Node(11, QStringLiteral("misbehave=\"9 code 30\"")), Node(12), Node(13)});
    const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), File(),
                                QStringLiteral("--all"), QStringLiteral("--max-failures"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(ResultOf(r, Mac(11)), QStringLiteral("failed")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("The line address is above the main application area."))) << r.out.toStdString();
    EXPECT_EQ(ResultOf(r, Mac(12)), QStringLiteral("not-run"));
    EXPECT_EQ(ResultOf(r, Mac(13)), QStringLiteral("not-run"));
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_EQ(FlashRequests(1), 0);
    EXPECT_EQ(FlashRequests(2), 0);
    EXPECT_TRUE(r.err.contains(QLatin1String("1 nodes failed; no further node was started"))) << r.err.toStdString();
}

// Killed with SIGKILL in the middle: --resume leaves the nodes done alone, starts the node
// that was in the middle of its upgrade again, and finishes the rest.
TEST_F(Fleet, AKilledJobIsResumed)
{
    // Slow lines: the job is in the middle of the second node when it is killed.
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13")},
               {Node(11), Node(12, QStringLiteral("misbehave=\"9 delay 300\"")), Node(13)});
    CliProcess first;
    first.Start({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), File(),
                 QStringLiteral("--all"), QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--canary"),
                 QStringLiteral("0")});
    ASSERT_TRUE(WaitUntil([&] { return first.ErrSoFar().contains(Mac(12) + QStringLiteral(" 10.0.0.12: programming")); },
                          60000))
        << first.ErrSoFar().toStdString();
    ::kill(static_cast<pid_t>(first.Pid()), SIGKILL);
    const CliResult killed = first.Finish();
    static const QRegularExpression jobRx(QStringLiteral("job (\\S+), journal"));
    const QString job = jobRx.match(killed.err).captured(1);
    ASSERT_FALSE(job.isEmpty()) << killed.err.toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    const int firstNodeRequests = FlashRequests(0);

    // The node killed in the middle may still be restarting or in its boot program.
    ASSERT_TRUE(WaitUntil([&] { return DumpValue(*sim, 1, QStringLiteral("state")) == QLatin1String("up"); }, 10000));
    const CliResult resumed = RunCli({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--resume"), job});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString() << resumed.out.toStdString();
    EXPECT_EQ(ResultOf(resumed, Mac(11)), QStringLiteral("skipped")) << resumed.out.toStdString();
    EXPECT_TRUE(resumed.out.contains(QLatin1String("done in the run resumed")));
    EXPECT_EQ(ResultOf(resumed, Mac(12)), QStringLiteral("done"));
    EXPECT_EQ(ResultOf(resumed, Mac(13)), QStringLiteral("done"));
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_EQ(FlashRequests(0), firstNodeRequests) << "the node done was left alone";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DumpValue(*sim, i, QStringLiteral("app1")).contains(QLatin1String("NEWAPP"))) << i;

    // A journal that does not parse is said so, and left alone.
    const QString path = state.path() + QStringLiteral("/tarnlink/jobs/") + job + QStringLiteral(".jsonl");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("not json\n");
    f.close();
    const QByteArray before = [&] {
        QFile g(path);
        g.open(QIODevice::ReadOnly);
        return g.readAll();
    }();
    const CliResult broken = RunCli({QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--resume"), job});
    EXPECT_EQ(broken.exitCode, 4);
    EXPECT_TRUE(broken.err.contains(QRegularExpression(QStringLiteral("line \\d+: not a JSON object")))) << broken.err.toStdString();
    QFile g(path);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), before);
}

// Ctrl-C once: the node running finishes and no further node starts; twice: the running node
// is stopped as Stop does, with its warning.
TEST_F(Fleet, InterruptOnceFinishesTwiceStops)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13")},
               {Node(11, QStringLiteral("misbehave=\"9 delay 200\"")), Node(12),
                Node(13, QStringLiteral("misbehave=\"9 delay 200\""))});
    const auto start = [&](CliProcess &cli, const QStringList &nodes) {
        QStringList args{QStringLiteral("fleet"), QStringLiteral("upgrade"), QStringLiteral("--file"), File(),
                         QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--canary"), QStringLiteral("0")};
        for (const QString &n : nodes)
            args << QStringLiteral("--node") << n;
        cli.Start(args);
    };

    CliProcess once;
    start(once, {Mac(11), Mac(12)});
    ASSERT_TRUE(WaitUntil([&] { return once.ErrSoFar().contains(Mac(11) + QStringLiteral(" 10.0.0.11: programming")); },
                          60000))
        << once.ErrSoFar().toStdString();
    ::kill(static_cast<pid_t>(once.Pid()), SIGINT);
    const CliResult finished = once.Finish();
    EXPECT_EQ(finished.exitCode, 1) << finished.err.toStdString();
    EXPECT_TRUE(finished.err.contains(QLatin1String("no further node starts"))) << finished.err.toStdString();
    EXPECT_EQ(ResultOf(finished, Mac(11)), QStringLiteral("done")) << finished.out.toStdString();
    EXPECT_EQ(ResultOf(finished, Mac(12)), QStringLiteral("not-run")) << finished.out.toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_EQ(FlashRequests(1), 0);
    EXPECT_TRUE(DumpValue(*sim, 0, QStringLiteral("app1")).contains(QLatin1String("NEWAPP")));

    CliProcess twice;
    start(twice, {Mac(13)});
    ASSERT_TRUE(WaitUntil([&] { return twice.ErrSoFar().contains(Mac(13) + QStringLiteral(" 10.0.0.13: programming")); },
                          60000))
        << twice.ErrSoFar().toStdString();
    ::kill(static_cast<pid_t>(twice.Pid()), SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return twice.ErrSoFar().contains(QLatin1String("Ctrl-C again stops them")); }, 10000));
    ::kill(static_cast<pid_t>(twice.Pid()), SIGINT);
    const CliResult stopped = twice.Finish();
    EXPECT_EQ(stopped.exitCode, 1) << stopped.err.toStdString();
    EXPECT_TRUE(stopped.err.contains(QLatin1String("stopping the running upgrades"))) << stopped.err.toStdString();
    EXPECT_EQ(ResultOf(stopped, Mac(13)), QStringLiteral("failed")) << stopped.out.toStdString();
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_FALSE(DumpValue(*sim, 2, QStringLiteral("app1")).contains(QLatin1String("NEWAPP")));
}

// A node without an address yet, in a commissioning plan: configured through a temporary
// neighbour entry, heard at its new address, and the entry is gone afterwards.
TEST_F(Fleet, APlanGivesANodeWithoutAnAddressItsAddress)
{
    const QString mac = QStringLiteral("02:00:00:00:02:50");
    // The node takes a connection to any address that reaches its MAC, as a node without an
    // address does; its namespace holds the address the plan gives it.
    StartBareNode(QStringLiteral("10.0.0.50"), mac,
                  QStringLiteral("ip=0.0.0.0 listen=any mac=%1 mask=255.255.255.0 host=10.0.0.1 host2=10.0.0.2 hc=1001")
                      .arg(mac),
                  {QStringLiteral("10.0.0.51/24")});
    const QString plan = QDir(files.path()).filePath(QStringLiteral("site.csv"));
    QFile p(plan);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("mac,ip,mask,name\n" + mac.toUtf8() + ",10.0.0.51,255.255.255.0,Door-51\n");
    p.close();

    const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("configure"), QStringLiteral("--plan"), plan});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(mac + QStringLiteral(" 0.0.0.0 -> 10.0.0.51: configured"))) << r.out.toStdString();
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("ip")), QStringLiteral("10.0.0.51"));
    EXPECT_FALSE(Neighbour(QStringLiteral("10.0.0.51")).contains(QLatin1String("PERMANENT")))
        << Neighbour(QStringLiteral("10.0.0.51")).toStdString();
}

// The commissioning plan: each node listed gets its configuration and is heard at its new
// address; a plan with a fault is refused before anything is sent.
TEST_F(Fleet, ConfigureFromAPlan)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.21"),
                QStringLiteral("10.0.0.22")},
               {Node(11), Node(12)});
    const QString plan = QDir(files.path()).filePath(QStringLiteral("site.csv"));
    auto write = [&](const QByteArray &text) {
        QFile f(plan);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    // Faults: a MAC not found, an address twice, an address another node answers on.
    const struct {
        QByteArray text;
        const char *message;
    } refused[] = {
        {"mac,ip\n02:00:00:00:01:99,10.0.0.31\n", "line 2: no node with the MAC address 02:00:00:00:01:99 answered"},
        {"mac,ip\n02:00:00:00:01:11,10.0.0.31\n02:00:00:00:01:12,10.0.0.31\n", "line 3: the address 10.0.0.31 is given to line 2 too"},
        {"mac,ip\n02:00:00:00:01:11,10.0.0.12\n", "line 2: the node 02:00:00:00:01:12 answers at 10.0.0.12 already"},
        {"mac,ip,colour\n", "line 1: 'colour' is not a column of a plan"},
    };
    for (const auto &c : refused) {
        write(c.text);
        const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("configure"), QStringLiteral("--plan"), plan});
        EXPECT_EQ(r.exitCode, 3) << c.message;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
    }
    ASSERT_TRUE(CatchUp(*sim));
    EXPECT_TRUE(ReceivedRequests(*sim, 0, 5).isEmpty());
    EXPECT_TRUE(ReceivedRequests(*sim, 1, 5).isEmpty());

    write("mac,ip,mask,gateway,host,secondary_host,name,dhcp\n"
          "02:00:00:00:01:11,10.0.0.21,,,,,Door-21,off\n"
          "02:00:00:00:01:12,10.0.0.22,,,,,,\n");
    const CliResult dry = RunCli({QStringLiteral("fleet"), QStringLiteral("configure"), QStringLiteral("--plan"), plan,
                                  QStringLiteral("--dry-run")});
    EXPECT_EQ(dry.exitCode, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.out.contains(QLatin1String("02:00:00:00:01:11: ip 10.0.0.11 -> 10.0.0.21"))) << dry.out.toStdString();
    EXPECT_TRUE(ReceivedRequests(*sim, 0, 5).isEmpty());

    const CliResult r = RunCli({QStringLiteral("fleet"), QStringLiteral("configure"), QStringLiteral("--plan"), plan});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(r.OutLines().filter(QStringLiteral(" -> ")),
              (QStringList{QStringLiteral("02:00:00:00:01:11 10.0.0.11 -> 10.0.0.21: configured"),
                           QStringLiteral("02:00:00:00:01:12 10.0.0.12 -> 10.0.0.22: configured")}));
    EXPECT_EQ(r.OutLines().count(QStringLiteral("Configuration Accepted.")), 2);
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("ip")), QStringLiteral("10.0.0.21"));
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("ip")), QStringLiteral("10.0.0.22"));
    EXPECT_TRUE(DumpValue(*sim, 0, QStringLiteral("name")).contains(QLatin1String("Door-21")))
        << DumpValue(*sim, 0, QStringLiteral("name")).toStdString();
}

// The Fleet window runs the same job beside the main window: the nodes ticked are upgraded,
// a foreign one is left alone, one not ticked is not touched; nothing of the job can be
// changed while it runs; the table exports as CSV.
TEST_F(Fleet, TheFleetWindowUpgradesTheNodesTicked)
{
    StartNodes({QStringLiteral("10.0.0.11"), QStringLiteral("10.0.0.12"), QStringLiteral("10.0.0.13"),
                QStringLiteral("10.0.0.14")},
               {Node(11), Node(12), Node(13, QStringLiteral("hc=1001")), Node(14)});
    OpenDialog(false);
    ASSERT_TRUE(WaitForListCount(5));
    QTest::mouseClick(dlg->Ctl(Id::Fleet), Qt::LeftButton);
    FleetWindow *window = dlg->fleetWindow;
    ASSERT_NE(window, nullptr);
    QTableWidget *table = window->Table();
    ASSERT_EQ(table->rowCount(), 4);
    for (int row = 0; row < 3; ++row) // .11, .12 and the foreign .13; .14 stays unticked
        table->item(row, FleetWindow::Choose)->setCheckState(Qt::Checked);
    window->pickFile = [&] { return std::optional<std::string>(File().toStdString()); };
    window->FileEdit()->setText(File());
    window->ParallelBox()->setValue(2);
    QTest::mouseClick(window->StartButton(), Qt::LeftButton);
    ASSERT_TRUE(window->Running());
    // Locked while it runs: the job's file, waves and nodes, and the main window's commands.
    EXPECT_FALSE(window->FileEdit()->isEnabled());
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_FALSE(window->ParallelBox()->isEnabled());
    EXPECT_FALSE(table->item(3, FleetWindow::Choose)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(window->StopButton()->isEnabled());
    EXPECT_FALSE(dlg->Ctl(Id::LocatedNodes)->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !window->Running(); }, 120000));

    auto text = [&](int row, int column) { return table->item(row, column)->text(); };
    EXPECT_EQ(text(0, FleetWindow::Phase), QStringLiteral("done"));
    EXPECT_EQ(text(1, FleetWindow::Phase), QStringLiteral("done"));
    EXPECT_EQ(text(2, FleetWindow::Phase), QStringLiteral("left alone"));
    EXPECT_EQ(text(2, FleetWindow::Result), QStringLiteral("the file is made for hardware code 3001, the node has 1001"));
    EXPECT_EQ(text(3, FleetWindow::Phase), QString());
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("2 upgraded, 0 failed, 1 left alone."));
    EXPECT_TRUE(DumpValue(*sim, 0, QStringLiteral("app1")).contains(QLatin1String("NEWAPP")));
    EXPECT_TRUE(DumpValue(*sim, 1, QStringLiteral("app1")).contains(QLatin1String("NEWAPP")));
    EXPECT_TRUE(DumpValue(*sim, 3, QStringLiteral("app1")).contains(QLatin1String("OLDAPP")));
    EXPECT_TRUE(window->StartButton()->isEnabled());
    EXPECT_TRUE(dlg->Ctl(Id::LocatedNodes)->isEnabled());

    const QString csv = QDir(files.path()).filePath(QStringLiteral("fleet.csv"));
    ASSERT_EQ(window->ExportCsv(csv.toStdString()), "");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QByteArray("mac,address,hardware_code,version,phase,progress,result"));
    EXPECT_TRUE(lines[1].startsWith("02:00:00:00:01:11,10.0.0.11,3001,OLDAPP V1.00 - old,done,100,upgraded in "))
        << lines[1].toStdString();
}
