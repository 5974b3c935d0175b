// The command line end to end in the lab: the real `tarnlink` program, run as a script runs
// it, against the simulated node over real sockets. Each command's printed text, its JSON or
// CSV, and its exit code; nodes that refuse, fall silent or answer otherwise; bad input that
// must stop before anything reaches a node.
#include "cli_run.h"
#include "dialog_fixture.h"
#include "firmware.h"
#include "node_control.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// Runs the tarnlink program against simulated nodes and checks each command's standard output,
// standard error and exit code, and which requests reached a node. The Cli fixture starts the
// nodes; each test takes sim->LineCount() before a run and reads only later simulator lines
// through Received and TcpCommands. Exit codes seen here: 0 success, 1 a reply other than success,
// 2 no answer, 3 bad input or a declined prompt, 4 a local failure or an interrupt, 5 a failed
// production test. Done is the upgrade's one line of success on standard output.
const QString Done = QStringLiteral("The flash upgrade has been done.");

// The cells of a table line: text between runs of two or more blanks.
QStringList Cells(const QString &line)
{
    // Built once for all calls; a single blank stays inside a cell, so "Rom test  001 OK  PASS"
    // gives the three cells "Rom test", "001 OK" and "PASS".
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    // Empty parts are kept: a line that starts with blanks yields an empty first cell, which is
    // why the listing lines are trimmed before they are split.
    return line.split(gap);
}

// Two nodes: an application-and-boot node of hardware code 3001 (S-record images) and a
// plain node of hardware code 1001.
QString NodeA(const QString &extra = {})
{
    // Simulator settings as key=value words. In this node's reports keysize=4 appears as a key
    // size of 192 and options=1 as dhcp on, and the comma in the name makes the CSV quote it; the
    // trailing blank lets `extra` follow as further words, such as misbehave settings.
    return QStringLiteral("ip=10.0.0.30 mac=02:00:00:00:00:30 mask=255.255.0.0 gateway=10.0.0.254 host=10.0.0.9 "
                          "hc=3001 dist=3 name=\"Gate, north\" unit1=Front unit2=Door unit3=A port=3005 remconn=600 "
                          "options=1 host2=10.0.0.8 keysize=4 app1=OLDAPP app2=V1.00 app3=old boot1=OLDBOOT "
                          "boot2=V1.00 boot3=old mode-restart-ms=300 ") +
           extra;
}
QString NodeB(const QString &extra = {})
{
    return QStringLiteral("ip=10.0.0.31 mac=02:00:00:00:00:31 mask=255.255.255.0 hc=1001 unit1=Back host2=none ") +
           extra;
}

// Adds to DialogFixture the two standard nodes and helpers that read the simulator's log and build
// firmware files.
class Cli : public DialogFixture {
protected:
    void StartBoth(const QString &extraA = {}, const QString &extraB = {})
    {
        // The order of the lists makes NodeA node 0 and NodeB node 1, the indexes that sim
        // commands such as "set 1 unit1 Rear" and DumpValue use.
        StartNodes({QStringLiteral("10.0.0.30"), QStringLiteral("10.0.0.31")}, {NodeA(extraA), NodeB(extraB)});
    }
    // Lines the simulator printed about requests it received, from line `from` on.
    QStringList Received(int from, const QString &what = QStringLiteral("rx ")) const
    {
        // Collects from index `from` to the current end, so lines from earlier runs in the same
        // test are left out; the default prefix "rx " keeps the request lines and drops the
        // simulator's other output.
        QStringList lines;
        for (int i = from; i < sim->LineCount(); ++i)
            if (sim->lines()[i].startsWith(what))
                lines << sim->lines()[i];
        return lines;
    }
    QStringList TcpCommands(int from) const
    {
        QStringList commands;
        // Takes the number after cmd= in request lines marked proto=tcp; lines with any other
        // proto, such as the traffic locating sends, are left out. A status run by address yields
        // just {"4"}.
        static const QRegularExpression rx(QStringLiteral(" proto=tcp cmd=(\\d+) "));
        for (const QString &line : Received(from))
            if (const auto m = rx.match(line); m.hasMatch())
                commands << m.captured(1);
        return commands;
    }
    QString Firmware(const QString &name, const QStringList &options)
    {
        // EXPECT rather than ASSERT, so a failed build is recorded and the path is returned all
        // the same; the test then fails on the missing or wrong file.
        EXPECT_TRUE(MakeFirmware(files.path(), name, options));
        return files.filePath(name);
    }
};

// On a parse error the failure shows the whole text and an empty object comes back, so each later
// field check fails on its own instead of the test stopping.
QJsonObject ParseObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.object();
}

} // namespace

// ---- locate and status

TEST_F(Cli, LocateListsEveryNodeAsTextJsonAndCsv)
{
    StartBoth();
    // The table: a row per node, sorted by address, its columns aligned under the header.
    const CliResult table = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1.5")});
    ASSERT_EQ(table.exitCode, 0) << Describe(table);
    const QStringList rows = table.OutLines();
    // A title with the count, the header, and one row per node: four lines for two nodes.
    ASSERT_EQ(rows.size(), 4) << Describe(table);
    EXPECT_EQ(rows[0], QStringLiteral("Located Nodes (2)"));
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    EXPECT_EQ(rows[1].split(gap), (QStringList{QStringLiteral("ADDRESS"), QStringLiteral("MAC"), QStringLiteral("HC"),
                                               QStringLiteral("UNIT"), QStringLiteral("APPLICATION"),
                                               QStringLiteral("BOOT"), QStringLiteral("INTERFACE")}));
    // UNIT joins the three unit texts with single blanks, and APPLICATION and BOOT each read "name
    // version - text".
    EXPECT_EQ(rows[2].split(gap), (QStringList{QStringLiteral("10.0.0.30"), QStringLiteral("02:00:00:00:00:30"),
                                               QStringLiteral("3001"), QStringLiteral("Front Door A"),
                                               QStringLiteral("OLDAPP V1.00 - old"), QStringLiteral("OLDBOOT V1.00 - old"),
                                               QStringLiteral("eth0")}));
    // NodeB's row is checked only up to its unit text; its later cells are not pinned down.
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("10.0.0.31  02:00:00:00:00:31  1001  Back "))) << rows[3].toStdString();
    // For MAC, UNIT and BOOT the row's cell must begin where the header word begins: the column's
    // index in the header picks the row's cell, and that cell's offset in the row is compared with
    // the header word's offset.
    for (const QString &column : {QStringLiteral("MAC"), QStringLiteral("UNIT"), QStringLiteral("BOOT")})
        EXPECT_EQ(rows[2].indexOf(rows[2].split(gap)[rows[1].split(gap).indexOf(column)]), rows[1].indexOf(column))
            << column.toStdString();

    // Every detail under the window's list line of each node, in the window's order.
    const CliResult text = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1.5"),
                                   QStringLiteral("--details")});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    const QStringList lines = text.OutLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Located Nodes (2)"));
    // The list lines of the window, in its order, each followed by the node's details.
    const int a = lines.indexOf(QStringLiteral(
        "IP=010.000.000.030,  MAC=02-00-00-00-00-30,  HC=3001, Front Door, A,  HOST= 10.  0.  0.  9"));
    // The list line spells the address with three-digit octets and the MAC with dashes; NodeB's
    // line is matched by a pattern because only its start is fixed.
    const int b = lines.indexOf(QRegularExpression(QStringLiteral("IP=010\\.000\\.000\\.031,  MAC=02-00-00-00-00-31,.*")));
    ASSERT_GE(a, 0) << Describe(text);
    EXPECT_GT(b, a);
    // The details are indented and labelled with their values lined up at one column; the name
    // keeps its comma.
    EXPECT_TRUE(lines.contains(QStringLiteral("  network name:         Gate, north")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  boot version:         OLDBOOT V1.00 - old")));
    // keysize=4 in NodeA's settings is printed as 192.
    EXPECT_TRUE(lines.contains(QStringLiteral("  key size:             192")));

    const CliResult json = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1.5"),
                                   QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << Describe(json);
    // One JSON object whose nodes array follows the table's order, NodeA first.
    const QJsonArray nodes = ParseObject(json.out).value(QStringLiteral("nodes")).toArray();
    ASSERT_EQ(nodes.size(), 2);
    const QJsonObject n = nodes[0].toObject();
    EXPECT_EQ(n.value(QStringLiteral("ip")).toString(), QStringLiteral("10.0.0.30"));
    EXPECT_EQ(n.value(QStringLiteral("mac")).toString(), QStringLiteral("02:00:00:00:00:30"));
    EXPECT_EQ(n.value(QStringLiteral("interface")).toString(), QStringLiteral("eth0"));
    EXPECT_EQ(n.value(QStringLiteral("hardwareCode")).toInt(), 3001);
    EXPECT_EQ(n.value(QStringLiteral("distributorCode")).toInt(), 3);
    EXPECT_EQ(n.value(QStringLiteral("unitTexts")).toArray(),
              QJsonArray({QStringLiteral("Front"), QStringLiteral("Door"), QStringLiteral("A")}));
    EXPECT_EQ(n.value(QStringLiteral("networkName")).toString(), QStringLiteral("Gate, north"));
    EXPECT_EQ(n.value(QStringLiteral("subnetMask")).toString(), QStringLiteral("255.255.0.0"));
    EXPECT_EQ(n.value(QStringLiteral("gateway")).toString(), QStringLiteral("10.0.0.254"));
    EXPECT_EQ(n.value(QStringLiteral("primaryHost")).toString(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(n.value(QStringLiteral("secondaryHost")).toString(), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(n.value(QStringLiteral("port")).toInt(), 3005);
    // options=1 in NodeA's settings reads as dhcp true.
    EXPECT_EQ(n.value(QStringLiteral("dhcp")).toBool(), true);
    EXPECT_EQ(n.value(QStringLiteral("remoteConnection")).toInt(), 600);
    EXPECT_EQ(n.value(QStringLiteral("bootVersion")).toString(), QStringLiteral("OLDBOOT V1.00 - old"));
    EXPECT_EQ(n.value(QStringLiteral("applicationVersion")).toString(), QStringLiteral("OLDAPP V1.00 - old"));
    EXPECT_EQ(n.value(QStringLiteral("keySize")).toInt(), 192);
    // NodeA's settings give no mode, and the node reports its application as running.
    EXPECT_EQ(n.value(QStringLiteral("running")).toString(), QStringLiteral("application"));
    const QJsonObject m = nodes[1].toObject();
    // host2=none gives null rather than an empty string or 0.0.0.0.
    EXPECT_TRUE(m.value(QStringLiteral("secondaryHost")).isNull());
    EXPECT_EQ(m.value(QStringLiteral("keySize")).toInt(), 0);
    EXPECT_EQ(m.value(QStringLiteral("dhcp")).toBool(), false);

    const CliResult csv = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1.5"),
                                  QStringLiteral("--csv")});
    ASSERT_EQ(csv.exitCode, 0) << Describe(csv);
    const QStringList csvRows = csv.OutLines();
    // A header line and one line per node, with no title line.
    ASSERT_EQ(csvRows.size(), 3) << Describe(csv);
    EXPECT_TRUE(csvRows[0].startsWith(QStringLiteral("ip,mac,interface,hardware_code,distributor_code,")));
    // The name holds a comma: quoted, so that the row still has the header's column count.
    EXPECT_TRUE(csvRows[1].startsWith(QStringLiteral("10.0.0.30,02:00:00:00:00:30,eth0,3001,3,Front,Door,A,\"Gate, north\",")))
        << csvRows[1].toStdString();
    // Row 2 is NodeB, whose fields hold no comma, so its comma count must equal the header's;
    // NodeA's row has one more inside its quoted name.
    EXPECT_EQ(csvRows[2].count(QLatin1Char(',')), csvRows[0].count(QLatin1Char(',')));
}

TEST_F(Cli, LocateWithNoNodeListsNone)
{
    // identify noreply makes the node ignore locate's requests, so the scan finds nothing and
    // still succeeds.
    StartNodes({QStringLiteral("10.0.0.30")}, {NodeA(QStringLiteral("misbehave=\"identify noreply\""))});
    const CliResult r = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // Only the title with a count of 0: no header is printed for an empty table.
    EXPECT_EQ(r.OutLines(), QStringList{QStringLiteral("Located Nodes (0)")});
    const CliResult json = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1"),
                                   QStringLiteral("--json")});
    // The JSON form still has a nodes array, empty.
    EXPECT_EQ(ParseObject(json.out).value(QStringLiteral("nodes")).toArray().size(), 0);
}

// --watch shows the table again when it changes (one after another without a terminal) and
// ends on Ctrl-C with success.
TEST_F(Cli, LocateWatchShowsEachChangeUntilInterrupted)
{
    StartBoth();
    // CliProcess runs the program in the background so the test can read its output as it grows,
    // signal it, and then collect the result with Finish.
    CliProcess watch;
    watch.Start({QStringLiteral("locate"), QStringLiteral("--watch")});
    // Waits up to 30 s for the first full table before changing anything, so the change comes
    // after a table was printed.
    ASSERT_TRUE(WaitUntil([&] { return watch.OutSoFar().contains(QLatin1String("Located Nodes (2)")); }, 30000))
        << watch.OutSoFar().toStdString();
    // Changes node 1's first unit text; the next scan sees a different table and prints it again.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 1 unit1 Rear")));
    ASSERT_TRUE(WaitUntil([&] { return watch.OutSoFar().contains(QLatin1String("1001  Rear")); }, 30000))
        << watch.OutSoFar().toStdString();
    ::kill(static_cast<pid_t>(watch.Pid()), SIGINT);
    const CliResult r = watch.Finish();
    // SIGINT, as Ctrl-C sends it, ends the watch with exit code 0.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    // 0x1b is the escape character that starts terminal control sequences; with output going to a
    // pipe none may appear.
    EXPECT_FALSE(r.out.contains(QLatin1String("\x1b"))) << "no screen control without a terminal";
    // The table before the change comes first in the output and the changed one after it.
    EXPECT_TRUE(r.out.indexOf(QLatin1String("1001  Back")) < r.out.indexOf(QLatin1String("1001  Rear")));
}

TEST_F(Cli, StatusAsksOneNodeDirectly)
{
    // The node does not answer broadcasts: only the direct request finds it.
    StartBoth(QStringLiteral("misbehave=\"identify noreply\""));
    // Taken before the run, so only this command's requests count below.
    const int from = sim->LineCount();
    const CliResult r = RunCli({QStringLiteral("status"), QStringLiteral("10.0.0.30"), QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject n = ParseObject(r.out);
    EXPECT_EQ(n.value(QStringLiteral("ip")).toString(), QStringLiteral("10.0.0.30"));
    EXPECT_EQ(n.value(QStringLiteral("mac")).toString(), QStringLiteral("02:00:00:00:00:30"));
    EXPECT_EQ(n.value(QStringLiteral("networkName")).toString(), QStringLiteral("Gate, north"));
    // Exactly one TCP request, number 4, and no other.
    EXPECT_EQ(TcpCommands(from), QStringList{QStringLiteral("4")});

    const CliResult text = RunCli({QStringLiteral("status"), QStringLiteral("10.0.0.31")});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    // Without --json the status is the node's list line, as locate --details prints it.
    EXPECT_TRUE(text.out.startsWith(QStringLiteral("IP=010.000.000.031,  MAC=02-00-00-00-00-31,"))) << Describe(text);
}

// status names its node as every other command does: --node with an address, or with a MAC
// address in either spelling, which is located first for the address to ask.
TEST_F(Cli, StatusTakesTheNodeOption)
{
    StartBoth();
    // Each row gives the --node value and the address whose status must come back.
    const struct {
        const char *node;
        const char *ip;
    } rows[] = {{"02-00-00-00-00-31", "10.0.0.31"}, {"02:00:00:00:00:30", "10.0.0.30"}, {"10.0.0.31", "10.0.0.31"}};
    for (const auto &row : rows) {
        // Taken per row, so each run's requests are counted on their own; for a MAC the locating
        // that finds the address sends no TCP request, leaving only command 4.
        const int from = sim->LineCount();
        const CliResult r = RunCli({QStringLiteral("status"), QStringLiteral("--node"), QString::fromLatin1(row.node),
                                    QStringLiteral("--json")});
        ASSERT_EQ(r.exitCode, 0) << row.node << Describe(r);
        EXPECT_EQ(ParseObject(r.out).value(QStringLiteral("ip")).toString(), QString::fromLatin1(row.ip)) << row.node;
        EXPECT_EQ(TcpCommands(from), QStringList{QStringLiteral("4")}) << row.node;
    }
    // A MAC no node has: locating with --time 1 finds nothing, and the command exits 2 naming the
    // MAC.
    const CliResult missing = RunCli({QStringLiteral("status"), QStringLiteral("--node"),
                                      QStringLiteral("02:00:00:00:00:99"), QStringLiteral("--time"), QStringLiteral("1")});
    EXPECT_EQ(missing.exitCode, 2) << Describe(missing);
    EXPECT_TRUE(missing.ErrLines().contains(QStringLiteral("tarnlink: node 02:00:00:00:00:99 did not answer")))
        << Describe(missing);
}

// A node that refuses the connection, one that takes it and says nothing, and an address
// where nobody is: the node did not answer (2), with the dialog's own texts.
TEST_F(Cli, StatusOfANodeThatDoesNotAnswer)
{
    StartBoth(QStringLiteral("misbehave=\"status noreply\""), QStringLiteral("refuse=1"));
    const struct {
        const char *ip;
        const char *text;
    } rows[] = {
        {"10.0.0.30", "tarnlink: the node at 10.0.0.30 did not answer"},
        {"10.0.0.31", "The attempt to connect was forcefully rejected."},
        {"10.0.0.99", "There is no route to this host at this time."},
    };
    for (const auto &row : rows) {
        const CliResult r = RunCli({QStringLiteral("status"), QString::fromLatin1(row.ip), QStringLiteral("--json")});
        // Each case exits 2 with its message on standard error and prints nothing on standard
        // output, though JSON was asked for.
        EXPECT_EQ(r.exitCode, 2) << row.ip << Describe(r);
        EXPECT_TRUE(r.ErrLines().contains(QString::fromLatin1(row.text))) << row.ip << Describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << row.ip;
    }
}

// ---- remote commands

TEST_F(Cli, RemoteCommandsByMacAndByIp)
{
    StartBoth(QStringLiteral("restart-seconds=0"), QStringLiteral("restart-seconds=0"));
    const struct {
        const char *command;
        const char *node;
        const char *reply;
        const char *number;
    } rows[] = {
        {"warmstart", "02:00:00:00:00:30", "Warmstart has been scheduled", "16"},
        {"coldstart", "10.0.0.31", "The node has been scheduled to coldstart", "17"},
        {"reset-ip", "02-00-00-00-00-31", "The IP configuration has been scheduled to initialise", "18"},
    };
    // Each command prints the node's reply as one line, writes nothing to standard error and sends
    // one request: warmstart 16, coldstart 17, reset-ip 18.
    for (const auto &row : rows) {
        const int from = sim->LineCount();
        // --node takes a colon or dashed MAC, which is located first, or an address used directly.
        const CliResult r = RunCli({QString::fromLatin1(row.command), QStringLiteral("--node"), QString::fromLatin1(row.node)});
        EXPECT_EQ(r.exitCode, 0) << row.command << Describe(r);
        EXPECT_EQ(r.out, QString::fromLatin1(row.reply) + QLatin1Char('\n')) << row.command;
        EXPECT_TRUE(r.err.isEmpty()) << row.command << Describe(r);
        EXPECT_EQ(TcpCommands(from), QStringList{QString::fromLatin1(row.number)}) << row.command;
    }
    // reset-ip went to node 1 (02-00-00-00-00-31), whose address now reads 0.0.0.0.
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("ip")), QStringLiteral("0.0.0.0"));
}

// At a terminal a command that changes a node says what it will do and asks first: no sends
// nothing, yes goes ahead, and --yes does not ask. Without a terminal (every other test here)
// nothing asks.
TEST_F(Cli, ChangesAskFirstAtATerminal)
{
    StartBoth(QStringLiteral("restart-seconds=0"), QStringLiteral("restart-seconds=0"));
    // `script` gives the command a terminal and types the answer into it.
    const auto atTerminal = [](const QString &arguments, const QByteArray &typed) {
        QProcess p;
        // script -q -e -c runs the command under a pseudo terminal, passes on the command's exit
        // code and writes its typescript to /dev/null; its standard output is what the terminal
        // showed, echoed answer included.
        p.start(QStringLiteral("script"), {QStringLiteral("-qec"), QStringLiteral(TARNLINK_PROGRAM " ") + arguments,
                                           QStringLiteral("/dev/null")});
        p.waitForStarted(10000);
        // The answer is written and the input closed at once, so the prompt reads the typed line
        // and then meets the end of input.
        p.write(typed);
        p.closeWriteChannel();
        // Up to 60 s for the program to end before its exit code and output are read.
        WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
        return std::pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    // Each row: the arguments, what is typed, the expected exit code, the prompt to find and the
    // command number that must reach the node.
    const struct {
        const char *arguments;
        const char *typed;
        int exitCode;
        const char *shown;    // in what the terminal shows, or nothing
        const char *command;  // the request that reached the node, or none
    } rows[] = {
        {"warmstart --node 10.0.0.31", "n\n", 3, "Warm start node 02:00:00:00:00:31 at 10.0.0.31 (Node 2)? [y/N]", nullptr},
        {"warmstart --node 10.0.0.31", "y\n", 0, "Warm start node 02:00:00:00:00:31 at 10.0.0.31 (Node 2)? [y/N]", "16"},
        {"coldstart --node 10.0.0.31 --yes", "", 0, nullptr, "17"},
        {"configure --node 10.0.0.30 --ip 10.0.0.32 --name Gate", "\n", 3,
         "Configure node 02:00:00:00:00:30 at 10.0.0.30 (Gate, north): ip 10.0.0.30 -> 10.0.0.32, "
         "name 'Gate, north' -> 'Gate'? [y/N]",
         nullptr},
    };
    // n declines with exit 3 and nothing sent, y sends warmstart (16), --yes skips the prompt, and
    // an empty answer takes the default no of [y/N]; configure's prompt lists each change as old
    // -> new.
    for (const auto &row : rows) {
        const int from = sim->LineCount();
        const auto [code, shown] = atTerminal(QString::fromLatin1(row.arguments), row.typed);
        EXPECT_EQ(code, row.exitCode) << row.arguments << shown.toStdString();
        // With no prompt to find, no [y/N] may appear at all.
        if (row.shown)
            EXPECT_TRUE(shown.contains(QString::fromLatin1(row.shown))) << row.arguments << shown.toStdString();
        else
            EXPECT_FALSE(shown.contains(QLatin1String("[y/N]"))) << row.arguments << shown.toStdString();
        // Exactly the one expected command, or no request at all.
        EXPECT_EQ(TcpCommands(from), row.command ? QStringList{QString::fromLatin1(row.command)} : QStringList())
            << row.arguments;
    }
}

// Another reply (1), no reply, a refused connection and a node that is not there (2).
TEST_F(Cli, RemoteCommandFailures)
{
    // NodeA answers warmstart (16) with code 9 and ignores coldstart (17); NodeB refuses
    // connections.
    StartBoth(QStringLiteral("misbehave=\"16 code 9\" misbehave=\"17 noreply\""), QStringLiteral("refuse=1"));
    const struct {
        QStringList args;
        int exitCode;
        const char *text;
    } rows[] = {
        {{QStringLiteral("warmstart"), QStringLiteral("--node"), QStringLiteral("10.0.0.30")}, 1, "Wait"},
        {{QStringLiteral("coldstart"), QStringLiteral("--node"), QStringLiteral("10.0.0.30")}, 2,
         "The node has failed to respond to a command."},
        {{QStringLiteral("warmstart"), QStringLiteral("--node"), QStringLiteral("10.0.0.31")}, 2,
         "The attempt to connect was forcefully rejected."},
        {{QStringLiteral("reset-ip"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:00:99"), QStringLiteral("--time"),
          QStringLiteral("1")},
         2, "tarnlink: node 02:00:00:00:00:99 did not answer"},
    };
    // A reply other than success exits 1 with the program's text for it ("Wait" here); no answer,
    // a refused connection or a node not found exit 2. Standard output stays empty in every row.
    for (const auto &row : rows) {
        const CliResult r = RunCli(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.text << Describe(r);
        EXPECT_TRUE(r.ErrLines().contains(QString::fromLatin1(row.text))) << row.text << Describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << row.text << Describe(r);
    }
}

// ---- configure

TEST_F(Cli, ConfigureChangesWhatIsGivenAndKeepsTheRest)
{
    StartBoth();
    // Only this command's requests count, and they must be a single configure request, number 5.
    const int from = sim->LineCount();
    const CliResult r = RunCli({QStringLiteral("configure"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:00:30"),
                                QStringLiteral("--name"), QStringLiteral("Gate 4"), QStringLiteral("--port"),
                                QStringLiteral("4100"), QStringLiteral("--primary-pc"), QStringLiteral("--dhcp"),
                                QStringLiteral("off"), QStringLiteral("--remote-connection"), QStringLiteral("0")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, QStringLiteral("Configuration Accepted.\n"));
    EXPECT_EQ(TcpCommands(from), QStringList{QStringLiteral("5")});
    // dump 0 returns node 0's settings as key=value words on its first line.
    const QStringList changed = sim->Query(QStringLiteral("dump 0"));
    ASSERT_FALSE(changed.isEmpty());
    const QString dump = changed.first();
    // The given fields changed and the others kept what the node had.
    for (const char *word : {"name=\"Gate 4\"", "port=4100", "host=10.0.0.1", "options=0", "remconn=0",
                             // kept: address, mask, gateway and secondary host
                             "ip=10.0.0.30", "mask=255.255.0.0", "gateway=10.0.0.254", "host2=10.0.0.8"})
        EXPECT_TRUE(dump.contains(QString::fromLatin1(word))) << word << "\n" << dump.toStdString();

    // New addresses; a node that reports no secondary host is sent 0.0.0.0 (primary only).
    const CliResult moved = RunCli({QStringLiteral("configure"), QStringLiteral("--node"), QStringLiteral("10.0.0.31"),
                                    QStringLiteral("--ip"), QStringLiteral("10.0.0.32"), QStringLiteral("--mask"),
                                    QStringLiteral("255.255.0.0"), QStringLiteral("--gateway"), QStringLiteral("10.0.0.253"),
                                    QStringLiteral("--primary"), QStringLiteral("10.0.0.7")});
    ASSERT_EQ(moved.exitCode, 0) << Describe(moved);
    // value(0) gives an empty string if the query returns no line, so the checks below fail
    // instead of reading past the list.
    const QString dumpB = sim->Query(QStringLiteral("dump 1")).value(0);
    for (const char *word : {"ip=10.0.0.32", "mask=255.255.0.0", "gateway=10.0.0.253", "host=10.0.0.7", "host2=0.0.0.0"})
        EXPECT_TRUE(dumpB.contains(QString::fromLatin1(word))) << word << "\n" << dumpB.toStdString();
}

TEST_F(Cli, ConfigureFailures)
{
    StartNodes({QStringLiteral("10.0.0.30"), QStringLiteral("10.0.0.50")},
               {NodeA(QStringLiteral("misbehave=\"5 noreply\"")),
                QStringLiteral("ip=0.0.0.0 listen=10.0.0.50 mac=02:00:00:00:00:50 hc=1001")});
    // NodeA ignores configure requests (5): exit 2 with the dialog's message.
    const CliResult silent = RunCli({QStringLiteral("configure"), QStringLiteral("--node"), QStringLiteral("10.0.0.30"),
                                     QStringLiteral("--name"), QStringLiteral("X")});
    EXPECT_EQ(silent.exitCode, 2) << Describe(silent);
    EXPECT_TRUE(silent.ErrLines().contains(QStringLiteral("The node has failed to respond during configuration.")))
        << Describe(silent);
    // A node without an address needs one: the dialog refuses before sending (3).
    const int from = sim->LineCount();
    const CliResult noAddress = RunCli({QStringLiteral("configure"), QStringLiteral("--node"),
                                        QStringLiteral("02:00:00:00:00:50"), QStringLiteral("--name"), QStringLiteral("X")});
    EXPECT_EQ(noAddress.exitCode, 3) << Describe(noAddress);
    EXPECT_TRUE(noAddress.ErrLines().contains(QStringLiteral("Please enter a correct IP Address for the Node")))
        << Describe(noAddress);
    // Counted from after the silent run, so an empty list means the refused run sent nothing.
    EXPECT_TRUE(TcpCommands(from).isEmpty());
}

// ---- encrypt

TEST_F(Cli, EncryptSetsAndRemovesKeys)
{
    StartBoth();
    // 32 hex digits for 128 bits and 64 for 256, each mixing upper and lower case; the node's dump
    // shows them in lower case.
    const QString key128 = QStringLiteral("0123456789abcdefFEDCBA9876543210");
    const QString key256 = QStringLiteral("00112233445566778899aabbccddeeff0123456789ABCDEF0f1e2d3c4b5a6978");
    // From standard input, in the edit's dashed form with a line end.
    CliResult r = RunCli({QStringLiteral("encrypt"), QStringLiteral("--node"), QStringLiteral("10.0.0.31"),
                          QStringLiteral("--size"), QStringLiteral("128")},
                         "01234567-89abcdef-FEDCBA98-76543210\n");
    // The dashes are dropped: the node ends up with key128's digits.
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The key's check value (worked out with `openssl enc -aes-128-ecb -nopad` on a zero block).
    EXPECT_EQ(r.out, QStringLiteral("Encryption command effected.\nKey check value: D5C825 (AES-128)\n"));
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("traffic-key")), key128.toLower());
    // The node's keysize reads 2 after a 128-bit key and 8 after a 256-bit one.
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("keysize")), QStringLiteral("2"));
    // From a key file.
    QFile keyFile(files.filePath(QStringLiteral("site.key")));
    // The key file holds the bare digits with a line end.
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key256.toLatin1() + "\n");
    keyFile.close();
    r = RunCli({QStringLiteral("encrypt"), QStringLiteral("--node"), QStringLiteral("10.0.0.31"), QStringLiteral("--size"),
                QStringLiteral("256"), QStringLiteral("--key-file"), keyFile.fileName()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("traffic-key")), key256.toLower());
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("keysize")), QStringLiteral("8"));
    // Removed with the current key: the dialog's notice comes first.
    r = RunCli({QStringLiteral("encrypt"), QStringLiteral("--node"), QStringLiteral("10.0.0.31"), QStringLiteral("--size"),
                QStringLiteral("none"), QStringLiteral("--key-file"), keyFile.fileName()});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // --size none removes encryption, taking the current key from the key file; the notice keeps
    // the dialog's text as it stands.
    EXPECT_EQ(r.OutLines(), (QStringList{QStringLiteral("Encryption will be removed , ensure that the current encryption "
                                                        "key is entered below."),
                                         QStringLiteral("Encryption command effected.")}));
    // After removal the node's traffic key reads none.
    EXPECT_EQ(DumpValue(*sim, 1, QStringLiteral("traffic-key")), QStringLiteral("none"));
    // The key never appears in the output.
    EXPECT_FALSE(r.out.contains(QStringLiteral("0011223344"), Qt::CaseInsensitive));
}

// Without the cipher library beside it (or on the library path) the program cannot
// encipher the key: a local failure, and nothing is sent.
TEST_F(Cli, EncryptWithoutTheCipherLibrary)
{
    StartBoth();
    // A copy of the program in a directory of its own, with nothing beside it, so no library sits
    // next to the program.
    QTemporaryDir alone;
    const QString copy = alone.filePath(QStringLiteral("tarnlink"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNLINK_PROGRAM), copy));
    // Owner read and execute only, which is enough to run the copy.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner);
    const int from = sim->LineCount();
    QProcess p;
    p.start(copy, {QStringLiteral("encrypt"), QStringLiteral("--node"), QStringLiteral("10.0.0.31"), QStringLiteral("--size"),
                   QStringLiteral("128")});
    // The key comes on standard input, which is then closed.
    p.write("0123456789abcdef0123456789abcdef\n");
    p.closeWriteChannel();
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
    // Exit 4, exactly this message on standard error, and no TCP request: the failure comes before
    // anything reaches a node.
    EXPECT_EQ(p.exitCode(), 4);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()), QStringLiteral("OrvRijnDael.dll has not been loaded\n"));
    EXPECT_TRUE(TcpCommands(from).isEmpty());
}

// ---- upgrade

TEST_F(Cli, UpgradeApplicationWithPlainProgress)
{
    // Lines of 50 ms: the progress shows lines in between, with a guess of the time left.
    StartBoth(QStringLiteral("misbehave=\"9 delay 50\""));
    // Forty S-record lines for hardware code 3001 as an application image; at 50 ms a line the run
    // lasts long enough for the time-left guess to appear.
    const QString file = Firmware(QStringLiteral("app.mot"), {QStringLiteral("--hc"), QStringLiteral("3001"),
                                                              QStringLiteral("--kind"), QStringLiteral("app"),
                                                              QStringLiteral("--texts"), QStringLiteral("NEWAPP V2.50 fresh"),
                                                              QStringLiteral("--lines"), QStringLiteral("40")});
    // The operator's remembered upgrade directory stays as it was.
    const QByteArray ini = "[system]\r\nPath=/srv/firmware\r\n";
    // CRLF line ends and a Path value: the file is compared byte for byte after the run, so any
    // rewrite by the program would show.
    config.WriteIni(ini);
    const CliResult r = RunCli({QStringLiteral("upgrade"), QStringLiteral("--node"), QStringLiteral("10.0.0.30"),
                                QStringLiteral("--file"), file});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Standard output holds only Done; the progress goes to standard error.
    EXPECT_EQ(r.out, Done + QLatin1Char('\n'));
    const QStringList progress = r.ErrLines();
    // At least the switch, the wait, an erase, the first and last programming lines and the
    // verify.
    ASSERT_GE(progress.size(), 6) << Describe(r);
    EXPECT_EQ(progress.first(), QStringLiteral("Switching the node to its boot program..."));
    EXPECT_TRUE(progress.contains(QStringLiteral("Waiting for the node to restart...")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Erasing block 14...")));
    // Counts progress lines "Programming line <pattern> elapsed", with or without ", about m:ss
    // left" after it.
    const auto lineShown = [&](const QString &pattern) {
        return progress.filter(QRegularExpression(QStringLiteral("^Programming line ") + pattern +
                                                  QStringLiteral(" elapsed(, about \\d+:\\d\\d left)?$")))
            .size();
    };
    EXPECT_EQ(lineShown(QStringLiteral("1 of 40\\.\\.\\. 0 %, \\d+:\\d\\d")), 1) << Describe(r);
    EXPECT_EQ(lineShown(QStringLiteral("40 of 40\\.\\.\\. 100 %, \\d+:\\d\\d")), 1) << Describe(r);
    // At least one programming line carries a time-left guess.
    EXPECT_GE(progress.filter(QRegularExpression(QStringLiteral("^Programming line \\d+ of 40\\.\\.\\. \\d+ %, \\d+:\\d\\d "
                                                                "elapsed, about \\d+:\\d\\d left$")))
                  .size(),
              1)
        << Describe(r);
    // Verifying... is the last progress line.
    EXPECT_EQ(progress.last(), QStringLiteral("Verifying..."));
    EXPECT_EQ(config.ReadIni(), ini);
    // The node's app1 becomes "NEWAPP", quoted as the dump shows it, within 10 s; mode 1 means its
    // application runs again.
    ASSERT_TRUE(WaitUntil([&] { return DumpValue(*sim, 0, QStringLiteral("app1")) == QLatin1String("\"NEWAPP\""); }, 10000));
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("mode")), QStringLiteral("1"));
}

TEST_F(Cli, UpgradeBootWithJsonProgress)
{
    // A boot program is upgraded from the application: this node runs its boot program
    // and is switched over first.
    StartBoth(QStringLiteral("mode=0"));
    // An Intel HEX boot image; --boot is what lets upgrade take it, as the test of unfitting files
    // shows.
    const QString file = Firmware(QStringLiteral("boot.hex"), {QStringLiteral("--hc"), QStringLiteral("3001"),
                                                               QStringLiteral("--kind"), QStringLiteral("boot"),
                                                               QStringLiteral("--format"), QStringLiteral("hex"),
                                                               QStringLiteral("--texts"), QStringLiteral("NEWBOOT V3.00 b")});
    const CliResult r = RunCli({QStringLiteral("upgrade"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:00:30"),
                                QStringLiteral("--file"), file, QStringLiteral("--boot"), QStringLiteral("--progress"),
                                QStringLiteral("json")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, Done + QLatin1Char('\n'));
    // phases keeps each phase once per stretch of equal lines: "erasing" repeated over many lines
    // is stored once.
    QStringList phases;
    qint64 lastLine = 0;
    // Starts at -1 so that a run without any programming line fails the final lastLine == lines
    // check.
    qint64 lines = -1;
    for (const QString &line : r.ErrLines()) {
        // Each standard error line must be a JSON object with a phase and a text.
        const QJsonObject o = ParseObject(line);
        const QString phase = o.value(QStringLiteral("phase")).toString();
        ASSERT_FALSE(phase.isEmpty()) << line.toStdString();
        EXPECT_FALSE(o.value(QStringLiteral("text")).toString().isEmpty());
        if (phases.isEmpty() || phases.last() != phase)
            phases << phase;
        // Programming lines never go back, and the last one must equal the total in lines.
        if (phase == QLatin1String("programming")) {
            EXPECT_GE(o.value(QStringLiteral("line")).toInteger(), lastLine);
            lastLine = o.value(QStringLiteral("line")).toInteger();
            lines = o.value(QStringLiteral("lines")).toInteger();
        }
    }
    EXPECT_EQ(phases.first(), QStringLiteral("switching-mode"));
    EXPECT_EQ(phases.last(), QStringLiteral("verifying"));
    EXPECT_TRUE(phases.contains(QStringLiteral("erasing")));
    EXPECT_TRUE(phases.contains(QStringLiteral("programming")));
    EXPECT_EQ(lastLine, lines);
    // boot1 becomes "NEWBOOT" once the node has taken the image.
    ASSERT_TRUE(WaitUntil([&] { return DumpValue(*sim, 0, QStringLiteral("boot1")) == QLatin1String("\"NEWBOOT\""); }, 10000));
}

// A corrupt or unsuitable file stops the command; whatever can be known before locating
// stops it before anything is sent at all.
TEST_F(Cli, UpgradeRefusesFilesThatDoNotFit)
{
    StartBoth();
    // Application-image options for hardware code 3001, shared by several rows.
    const QStringList app3001{QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"), QStringLiteral("app")};
    // Each row: the file, extra arguments, the exit code, a text standard error must hold, and
    // whether locating may send anything.
    const struct {
        QString file;
        QStringList extra;
        int exitCode;
        QString text;
        bool broadcastAllowed; // only the hardware code needs the node to be found
    } rows[] = {
        {Firmware(QStringLiteral("badsum.mot"), app3001 + QStringList{QStringLiteral("--bad-header-checksum")}), {}, 4,
         QStringLiteral("File has a faulty checksum."), false},
        {Firmware(QStringLiteral("short.mot"), app3001 + QStringList{QStringLiteral("--truncate")}), {}, 4,
         QStringLiteral("The data in the file is faulty."), false},
        {Firmware(QStringLiteral("boot.mot"), {QStringLiteral("--hc"), QStringLiteral("3001"), QStringLiteral("--kind"),
                                               QStringLiteral("boot")}),
         {}, 3, QStringLiteral("holds a boot image: upgrade a boot program with --boot"), false},
        {Firmware(QStringLiteral("app.mot"), app3001), {QStringLiteral("--boot")}, 3,
         QStringLiteral("holds an application image, not a boot image"), false},
        {Firmware(QStringLiteral("other.hex"), {QStringLiteral("--hc"), QStringLiteral("1001"), QStringLiteral("--kind"),
                                                QStringLiteral("app"), QStringLiteral("--format"), QStringLiteral("hex")}),
         {}, 3, QStringLiteral("is made for hardware code 1001; the node has hardware code 3001"), true},
        {files.filePath(QStringLiteral("missing.mot")), {}, 4, QStringLiteral("No such file or directory"), false},
        {files.path(), {}, 4, QStringLiteral("not a regular file"), false},
    };
    // A bad checksum, a truncated file, a missing file or a directory exit 4; a boot image without
    // --boot, an application image with it, or another hardware code exit 3.
    for (const auto &row : rows) {
        // Taken inside the loop, after every row's firmware file was made.
        const int from = sim->LineCount();
        const CliResult r = RunCli(QStringList{QStringLiteral("upgrade"), QStringLiteral("--node"),
                                               QStringLiteral("10.0.0.30"), QStringLiteral("--file"), row.file} +
                                   row.extra);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.text.toStdString() << Describe(r);
        EXPECT_TRUE(r.err.contains(row.text)) << row.text.toStdString() << Describe(r);
        // No TCP request in any row; the hardware-code row may locate the node to learn its code,
        // the others may not send even that.
        EXPECT_TRUE(TcpCommands(from).isEmpty()) << row.text.toStdString();
        if (!row.broadcastAllowed) {
            // Received with its default prefix sees broadcasts as well, so these rows sent nothing
            // at all.
            EXPECT_TRUE(Received(from).isEmpty()) << row.text.toStdString();
        }
    }
}

// The node refuses a line (1); the node falls silent (2) and the dialog's watchdog ends the
// upgrade.
TEST_F(Cli, UpgradeEndedByTheNode)
{
    // NodeA answers each programming line (9) with code 10, so the first line is refused.
    StartBoth(QStringLiteral("misbehave=\"9 code 10\""));
    const QString file = Firmware(QStringLiteral("app.mot"), {QStringLiteral("--hc"), QStringLiteral("3001"),
                                                              QStringLiteral("--kind"), QStringLiteral("app"),
                                                              QStringLiteral("--lines"), QStringLiteral("4")});
    CliResult r = RunCli({QStringLiteral("upgrade"), QStringLiteral("--node"), QStringLiteral("10.0.0.30"),
                          QStringLiteral("--file"), file});
    // A refused line exits 1 with the dialog's text and no Done.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.ErrLines().contains(QStringLiteral("Line has not flashed correctly in upgrade process."))) << Describe(r);
    EXPECT_TRUE(r.out.isEmpty());

    // The refused line left the node in its boot program with its application erased;
    // back to a running application, so that the next upgrade starts as usual.
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 9 none")));
    // The node runs its application again, so the next upgrade starts by switching it as usual.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 mode 1")));
    // Now command 8 goes unanswered, so the second upgrade stalls until the watchdog ends it.
    ASSERT_TRUE(sim->Command(QStringLiteral("misbehave 0 8 noreply")));
    // WriteIni replaces the whole settings file for the second run.
    config.WriteIni("[system]\nMessageTimeoutCountsMAX=20\n");
    r = RunCli({QStringLiteral("upgrade"), QStringLiteral("--node"), QStringLiteral("10.0.0.30"), QStringLiteral("--file"),
                file});
    // A node that fell silent exits 2.
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(r.ErrLines().contains(QStringLiteral("The flash upgrade process has failed as the node has timed out.")))
        << Describe(r);
}

// An interrupt stops the upgrade as the Stop button does, and nothing more is sent.
TEST_F(Cli, InterruptStopsTheUpgrade)
{
    // With erase-ms=400 the upgrade is still erasing when it reaches block 2 and is interrupted
    // there.
    StartBoth(QStringLiteral("erase-ms=400"));
    const QString file = Firmware(QStringLiteral("app.mot"), {QStringLiteral("--hc"), QStringLiteral("3001"),
                                                              QStringLiteral("--kind"), QStringLiteral("app")});
    CliProcess p;
    p.Start({QStringLiteral("upgrade"), QStringLiteral("--node"), QStringLiteral("10.0.0.30"), QStringLiteral("--file"), file});
    // Waits for block 2 so the interrupt lands while erasing is under way.
    ASSERT_TRUE(WaitUntil([&] { return p.ErrSoFar().contains(QLatin1String("Erasing block 2...")); }, 30000));
    // kill returning 0 means the signal was delivered.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.Pid()), SIGINT), 0);
    const CliResult r = p.Finish();
    // An interrupted upgrade exits 4 with the dialog's warning that the node must be upgraded
    // again.
    EXPECT_EQ(r.exitCode, 4) << Describe(r);
    EXPECT_TRUE(r.ErrLines().contains(QStringLiteral("The upgrade has been stopped. Upgrade the node again before it is used.")))
        << Describe(r);
    // The erase in flight may still be answered; no line is ever sent.
    EXPECT_FALSE(TcpCommands(0).contains(QStringLiteral("9")));
}

// ---- production

namespace {

// Hardware code 1001: test set 0, seventeen tests. Distributor code 219.
QString ProductionNode(const QString &extra = {})
{
    // hc=1001 and dist=219 reappear in the production record; extra adds simulator words such as
    // prod-test settings.
    return QStringLiteral("ip=10.0.0.40 mac=02:00:00:00:00:40 mask=255.255.0.0 hc=1001 dist=219 ") + extra;
}

// Test set 0's names in row order, as the verdict lines print them.
const QStringList TestSet0 = {
    QStringLiteral("Synchronise clock"), QStringLiteral("Fast battery charge (Voltage test)"),
    QStringLiteral("Normal battery charge (Voltage test)"), QStringLiteral("Rom test"),
    QStringLiteral("Wiegand reader port 1 test"), QStringLiteral("Wiegand reader port 2 test"),
    QStringLiteral("Current Loop reader port 1 test"), QStringLiteral("Current Loop reader port 2 test"),
    QStringLiteral("Door 1 test"), QStringLiteral("Door 2 test"), QStringLiteral("A.C. Monitor test"),
    QStringLiteral("On board tamper test"), QStringLiteral("External tamper test"), QStringLiteral("Reader LED ON test"),
    QStringLiteral("Reader LED OFF test"), QStringLiteral("Verify clock test"), QStringLiteral("Ram test")};

// Adds production settings and a directory for the production record to Cli.
class CliProduction : public Cli {
protected:
    // Production ticks of `tickMs`, and the record where the test looks.
    void Settings(int tickMs = 5, const QString &extra = {})
    {
        // %1 takes the tick, then %2 the record directory and %3 the extra lines in one arg call;
        // Settings(2) writes "ProductionTickPeriod=2". WriteIni replaces any earlier settings
        // file.
        config.WriteIni(QStringLiteral("[system]\nProductionTickPeriod=%1\nProductionRecordDirectory=%2\n%3")
                            .arg(tickMs)
                            .arg(records.path(), extra)
                            .toUtf8());
    }
    QStringList RecordLines() const
    {
        QFile file(QDir(records.path()).filePath(QStringLiteral("production-records.csv")));
        // No record file yet gives an empty list, which the no-answer test expects for runs that
        // never started.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // SkipEmptyParts drops the empty part after the last line end.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The production frames the node received (its latest 64).
    int ProductionFrames() const { return sim->Query(QStringLiteral("prodlog 0")).size(); }
    static QStringList ProductionTest(const QStringList &options)
    {
        // Arguments for production-test at the production node's address, followed by the test's
        // own options.
        return QStringList{QStringLiteral("production-test"), QStringLiteral("--node"), QStringLiteral("10.0.0.40")} + options;
    }

    // A directory of its own per test, named in the settings by Settings.
    QTemporaryDir records;
};

} // namespace

TEST_F(CliProduction, ConfigurationGivesTheNodeItsMac)
{
    // The prefix comes from the settings and the suffix from the command: 02-54-4C plus 0a-1b-2C.
    Settings(5, QStringLiteral("MacPrefix=02-54-4C\n"));
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode()});
    const CliResult r = RunCli({QStringLiteral("production-config"), QStringLiteral("--node"),
                                QStringLiteral("02:00:00:00:00:40"), QStringLiteral("--mac-suffix"), QStringLiteral("0a-1b-2C")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, QStringLiteral("Production Configuration Accepted.\n"));
    EXPECT_TRUE(r.err.isEmpty()) << Describe(r);
    // The production configuration requests (6) node 0 received: exactly one.
    const QList<QByteArray> sent = ReceivedRequests(*sim, 0, 6);
    ASSERT_EQ(sent.size(), 1);
    // Bytes 32 to 37 of that request hold the new MAC, prefix then suffix, 02544c0a1b2c.
    EXPECT_EQ(sent.first().mid(32, 6).toHex(), QByteArray("02544c0a1b2c"));
    // The node now answers with its new address.
    const CliResult status = RunCli({QStringLiteral("status"), QStringLiteral("10.0.0.40"), QStringLiteral("--json")});
    ASSERT_EQ(status.exitCode, 0) << Describe(status);
    // status then reports the new MAC in lower case with colons.
    EXPECT_EQ(ParseObject(status.out).value(QStringLiteral("mac")).toString(), QStringLiteral("02:54:4c:0a:1b:2c"));
}

// --list shows every test set with its rows as --tests takes them, and talks to no node.
TEST_F(Cli, ProductionTestListsTheTestSets)
{
    // No node is started: --list needs none.
    const CliResult r = RunCli({QStringLiteral("production-test"), QStringLiteral("--list")});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QStringList lines = r.OutLines();
    const int set0 = lines.indexOf(QStringLiteral("Test set 0 (17 tests)"));
    ASSERT_GE(set0, 0) << Describe(r);
    // The line after the set's heading is its column header; trimmed first because Cells keeps a
    // leading empty cell.
    EXPECT_EQ(Cells(lines.value(set0 + 1).trimmed()),
              (QStringList{QStringLiteral("ROW"), QStringLiteral("TEST"), QStringLiteral("COMMAND"), QStringLiteral("PASSES ON"),
                           QStringLiteral("OPERATOR")}));
    // Row n is n lines below the header, so set0 + 5 is row 4: the Rom test, its command Ts001 and
    // the quoted reply it passes on, with an empty operator cell leaving four cells.
    EXPECT_EQ(Cells(lines.value(set0 + 5).trimmed()),
              (QStringList{QStringLiteral("4"), QStringLiteral("Rom test"), QStringLiteral("Ts001"), QStringLiteral("\"OK\"")}));
    // set0 + 10 is row 9, the Door 1 test, whose operator column reads "instructed, asked".
    EXPECT_EQ(Cells(lines.value(set0 + 10).trimmed()).last(), QStringLiteral("instructed, asked")) << "Door 1 test";
    // Exactly five headings of the form "Test set N (M tests)".
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^Test set \\d \\(\\d+ tests\\)$"))).size(), 5);
}

// Every test of the set with every question answered yes: a line per test as it finishes,
// the instructions and questions on the way, and the run in the production record.
TEST_F(CliProduction, AllTestsPass)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode()});
    // --answer yes answers every question yes; the part number is one the list holds, and it goes
    // into the record.
    const CliResult r = RunCli(ProductionTest(
        {QStringLiteral("--answer"), QStringLiteral("yes"), QStringLiteral("--part-number"), QStringLiteral("4100-2231-2")}));
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_TRUE(r.err.isEmpty()) << Describe(r);
    const QStringList lines = r.OutLines();
    QStringList verdicts;
    for (const QString &line : lines)
        if (line.endsWith(QLatin1String(": PASS")))
            verdicts << line.chopped(6);
    // Every test of set 0 passed, in row order.
    EXPECT_EQ(verdicts, TestSet0) << Describe(r);
    // After the run a table of it, a row per test with the node's reply, and the verdict.
    const int end = lines.indexOf(QStringLiteral("Tests complete"));
    ASSERT_GE(end, 0) << Describe(r);
    const QStringList summary = lines.mid(end + 1);
    // Header, 17 rows and the overall verdict: 19 lines after Tests complete.
    ASSERT_EQ(summary.size(), 1 + 17 + 1) << Describe(r);
    EXPECT_EQ(Cells(summary[0]), (QStringList{QStringLiteral("TEST"), QStringLiteral("REPLY"), QStringLiteral("VERDICT")}));
    // summary[4] is the fourth test row, the Rom test, with the node's reply "001 OK".
    EXPECT_EQ(Cells(summary[4]), (QStringList{QStringLiteral("Rom test"), QStringLiteral("001 OK"), QStringLiteral("PASS")}));
    EXPECT_EQ(summary.last(), QStringLiteral("PASS"));
    // The instruction comes before its test's verdict, the question and its answer too.
    const int instruction = lines.indexOf(QStringLiteral("Set SW1 to position W"));
    EXPECT_GE(instruction, 0) << Describe(r);
    EXPECT_LT(instruction, lines.indexOf(QStringLiteral("Wiegand reader port 1 test: PASS")));
    // A question line shows the answer given in brackets, and its test's verdict follows right
    // after it.
    const int question = lines.indexOf(QStringLiteral("Is battery voltage between 1.7V and 1.9V? [yes]"));
    EXPECT_GE(question, 0) << Describe(r);
    EXPECT_EQ(lines.value(question + 1), QStringLiteral("Fast battery charge (Voltage test): PASS"));

    const QStringList record = RecordLines();
    // A header, one test line per test and one run line: 19 lines.
    ASSERT_EQ(record.size(), 1 + 17 + 1) << record.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(record[0].startsWith(QLatin1String("record,run,time,mac,ip,hardware_code,distributor_code,part_number")));
    EXPECT_TRUE(record[1].startsWith(QLatin1String("test,")));
    // A test line gives the MAC in dashed form, the address, hardware code, distributor code and
    // part number, then 0 and the row number before the test's name and verdict; the Ram test's
    // line holds 17 there.
    EXPECT_TRUE(record[1].contains(QLatin1String(",02-00-00-00-00-40,10.0.0.40,1001,219,4100-2231-2,0,1,Synchronise clock,PASS,")))
        << record[1].toStdString();
    EXPECT_TRUE(record[17].contains(QLatin1String(",17,Ram test,PASS,"))) << record[17].toStdString();
    EXPECT_TRUE(record[18].startsWith(QLatin1String("run,")));
    // The run line reads complete, followed by each row's verdict.
    EXPECT_TRUE(record[18].contains(QLatin1String(",complete,PASS,"))) << record[18].toStdString();
}

// A failing test, retried as often as allowed (5), and one that passes on its retry (0).
TEST_F(CliProduction, FailingTestsAndRetries)
{
    Settings();
    // Ts000=fail makes the node fail the Ram test, whose reply reads 000 FAIL.
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode(QStringLiteral("prod-test=Ts000=fail"))});
    // --tests takes a row number and a name in any case, with a blank after the comma; --retry 1
    // allows one retry.
    CliResult r = RunCli(ProductionTest({QStringLiteral("--tests"), QStringLiteral("4, ram TEST"), QStringLiteral("--retry"),
                                         QStringLiteral("1")}));
    // A failed test exits 5.
    EXPECT_EQ(r.exitCode, 5) << Describe(r);
    QStringList lines = r.OutLines();
    // Two tries of the Ram test, Tests complete, the header, a row per test and the verdict: eight
    // lines.
    ASSERT_EQ(lines.size(), 8) << Describe(r);
    EXPECT_EQ(lines.mid(0, 4), (QStringList{QStringLiteral("Rom test: PASS"), QStringLiteral("Ram test: FAIL"),
                                            QStringLiteral("Ram test: FAIL"), QStringLiteral("Tests complete")}))
        << Describe(r);
    EXPECT_EQ(Cells(lines[5]), (QStringList{QStringLiteral("Rom test"), QStringLiteral("001 OK"), QStringLiteral("PASS")}));
    // The summary row counts the retries after the verdict.
    EXPECT_EQ(Cells(lines[6]),
              (QStringList{QStringLiteral("Ram test"), QStringLiteral("000 FAIL"), QStringLiteral("FAIL (1 retry)")}));
    EXPECT_EQ(lines[7], QStringLiteral("FAIL"));
    QStringList record = RecordLines();
    ASSERT_FALSE(record.isEmpty());
    // The run line has a verdict per row with - for rows not run: rows 1 to 3 before the Rom
    // test's PASS, and dashes after the Ram test's FAIL.
    EXPECT_TRUE(record.last().contains(QLatin1String(",complete,-,-,-,PASS,"))) << record.last().toStdString();
    EXPECT_TRUE(record.last().contains(QLatin1String(",FAIL,-,-"))) << record.last().toStdString();

    // The node fails the Rom test until it is told to pass it; a retry then passes.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-test Ts001=fail")));
    CliProcess p;
    // --retry 20 leaves room for the retries made before the switch takes effect.
    p.Start(ProductionTest({QStringLiteral("--tests"), QStringLiteral("4"), QStringLiteral("--retry"), QStringLiteral("20")}));
    // The node is told to pass only after the first failure is printed; each retry before that
    // prints another FAIL.
    ASSERT_TRUE(WaitUntil([&] { return p.OutSoFar().contains(QLatin1String("Rom test: FAIL")); }, 30000));
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-test Ts001=pass")));
    r = p.Finish();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    lines = r.OutLines();
    const int end = lines.indexOf(QStringLiteral("Tests complete"));
    ASSERT_GE(end, 2) << Describe(r);
    EXPECT_EQ(lines[end - 1], QStringLiteral("Rom test: PASS"));
    // Every line before the final PASS is a FAIL, so end - 1 is the retry count: three FAILs give
    // end 4 and "PASS (3 retries)".
    EXPECT_EQ(lines.count(QStringLiteral("Rom test: FAIL")), end - 1) << Describe(r);
    // end + 2 skips the header after Tests complete; "retry" for one, "retries" otherwise.
    EXPECT_EQ(Cells(lines.value(end + 2)),
              (QStringList{QStringLiteral("Rom test"), QStringLiteral("001 OK"),
                           QStringLiteral("PASS (%1 retr%2)").arg(end - 1).arg(end - 1 == 1 ? QStringLiteral("y") : QStringLiteral("ies"))}));
    EXPECT_EQ(lines.last(), QStringLiteral("PASS"));
}

// Questions asked on standard input: the first answered y, the second meets the end of the
// input and counts as no.
TEST_F(CliProduction, QuestionAnsweredNo)
{
    Settings();
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode()});
    // --answer ask reads the answers from standard input, which holds y for the first question and
    // then ends.
    const CliResult r = RunCli(ProductionTest({QStringLiteral("--tests"), QStringLiteral("2,3"), QStringLiteral("--answer"),
                                               QStringLiteral("ask")}),
                               "y\n");
    // The second question's no makes its test UserFAIL, and the run exits 5.
    EXPECT_EQ(r.exitCode, 5) << Describe(r);
    const QStringList lines = r.OutLines();
    // Two questions, two verdicts, Tests complete, the header, two rows and the verdict: nine
    // lines.
    ASSERT_EQ(lines.size(), 9) << Describe(r);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{QStringLiteral("Is battery voltage between 1.7V and 1.9V? [yes]"),
                                            QStringLiteral("Fast battery charge (Voltage test): PASS"),
                                            QStringLiteral("Is battery voltage between 0.8V and 1.0V? [no]"),
                                            QStringLiteral("Normal battery charge (Voltage test): UserFAIL"),
                                            QStringLiteral("Tests complete")}))
        << Describe(r);
    EXPECT_EQ(Cells(lines[6]).first(), QStringLiteral("Fast battery charge (Voltage test)"));
    EXPECT_EQ(Cells(lines[6]).last(), QStringLiteral("PASS"));
    // A UserFAIL row has no reply, so it splits into just two cells.
    EXPECT_EQ(Cells(lines[7]), (QStringList{QStringLiteral("Normal battery charge (Voltage test)"), QStringLiteral("UserFAIL")}));
    EXPECT_EQ(lines[8], QStringLiteral("FAIL"));
    EXPECT_TRUE(r.err.isEmpty()) << Describe(r);
    // Rows 2 and 3 of the run line read PASS and UserFAIL, with - for the rows not run.
    EXPECT_TRUE(RecordLines().last().contains(QLatin1String(",complete,-,PASS,UserFAIL,-,"))) << Describe(r);
}

// A node that takes its production connection and never says a word, one that never
// answers on it, and one that leaves a test unanswered: the node did not answer (2), with
// the dialog's own message. Ticks of 2 ms make the time-outs short (a poll waits 0.14 s, a
// test 2 s).
TEST_F(CliProduction, NodeThatDoesNotAnswer)
{
    // Ticks of 2 ms; prod-answer=none makes the node send no status messages at first.
    Settings(2);
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode(QStringLiteral("prod-answer=none"))});
    const struct {
        const char *set;
        const char *text;
        const char *recordEnd; // the run line's ending, or none for a run never started
    } rows[] = {
        {"prod-answer mute", "The node accepted the production connection but has sent nothing.", nullptr},
        {"prod-answer none",
         "Node has timed out status messages. It may have an incorrect distributor code OR an existing password OR is "
         "encrypted.",
         nullptr},
        {"prod-answer normal", "Node has timed out , tests have been abandoned.", ",abandoned,"},
    };
    // The Rom test is never answered, which matters only once the node sends status messages.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 prod-test Ts001=none")));
    // The rows run in order against one record file: the first two never start a run and leave it
    // empty, so the third's run line is its last line.
    for (const auto &row : rows) {
        ASSERT_TRUE(sim->Command(QStringLiteral("set 0 ") + QString::fromLatin1(row.set)));
        const CliResult r = RunCli(ProductionTest({QStringLiteral("--tests"), QStringLiteral("4")}));
        // Each case exits 2 with its message and prints no Rom test verdict.
        EXPECT_EQ(r.exitCode, 2) << row.set << Describe(r);
        EXPECT_TRUE(r.ErrLines().contains(QString::fromLatin1(row.text))) << row.set << Describe(r);
        EXPECT_FALSE(r.out.contains(QLatin1String("Rom test:"))) << row.set << Describe(r);
        const QStringList record = RecordLines();
        if (row.recordEnd) {
            ASSERT_FALSE(record.isEmpty()) << row.set;
            EXPECT_TRUE(record.last().startsWith(QLatin1String("run,")) &&
                        record.last().contains(QString::fromLatin1(row.recordEnd)))
                << record.last().toStdString();
        } else {
            EXPECT_TRUE(record.isEmpty()) << record.join(QLatin1Char('\n')).toStdString();
        }
    }
    // A test the node's set does not have stops the command before the node is chosen.
    const int frames = ProductionFrames();
    // Test set 0 has no Watchdog test: exit 3 before any production frame is sent.
    const CliResult r = RunCli(ProductionTest({QStringLiteral("--tests"), QStringLiteral("Watchdog test")}));
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_TRUE(r.err.contains(QLatin1String("has no test 'Watchdog test'"))) << Describe(r);
    // So does a part number the list does not hold.
    const CliResult part = RunCli(ProductionTest({QStringLiteral("--part-number"), QStringLiteral("4100-9999")}));
    EXPECT_EQ(part.exitCode, 3) << Describe(part);
    EXPECT_TRUE(part.err.contains(QLatin1String("'4100-9999' is not in the part-number list"))) << Describe(part);
    // No production frame arrived during the last two runs.
    EXPECT_EQ(ProductionFrames(), frames);
}

// The watchdog test: the node restarts and refuses connections for a while; the refusal is
// printed, but the dialog's own reconnection decides, and the test passes on it.
TEST_F(CliProduction, WatchdogTestSurvivesARefusedReconnection)
{
    Settings();
    // hc=3001 gives the node a test set that has the watchdog test.
    StartNodes({QStringLiteral("10.0.0.40")},
               {ProductionNode(QStringLiteral("prod-restart-ms=3000")).replace(QStringLiteral("hc=1001"), QStringLiteral("hc=3001"))});
    // The test is named in lower case.
    const CliResult r = RunCli(ProductionTest({QStringLiteral("--tests"), QStringLiteral("watchdog test")}));
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const QStringList lines = r.OutLines();
    // The instruction, the verdict, Tests complete, the header, one row and the verdict: six
    // lines.
    ASSERT_EQ(lines.size(), 6) << Describe(r);
    EXPECT_EQ(lines.mid(0, 3), (QStringList{QStringLiteral("Make sure the OK LED stops flashing during this test."),
                                            QStringLiteral("Watchdog test: PASS"), QStringLiteral("Tests complete")}))
        << Describe(r);
    EXPECT_EQ(Cells(lines[4]).first(), QStringLiteral("Watchdog test"));
    EXPECT_EQ(Cells(lines[4]).last(), QStringLiteral("PASS"));
    EXPECT_EQ(lines[5], QStringLiteral("PASS"));
    // The refused reconnection appears on standard error although the run exits 0.
    EXPECT_TRUE(r.ErrLines().contains(QStringLiteral("The attempt to connect was forcefully rejected."))) << Describe(r);
}

// An interrupt stops the tests as Stop Tests does, and the record says so.
TEST_F(CliProduction, InterruptStopsTheTests)
{
    // Ticks of 20 ms and a Rom test never answered: after Synchronise clock passes, the run waits
    // on row 4, where the interrupt finds it.
    Settings(20);
    StartNodes({QStringLiteral("10.0.0.40")}, {ProductionNode(QStringLiteral("prod-test=Ts001=none"))});
    CliProcess p;
    p.Start(ProductionTest({QStringLiteral("--tests"), QStringLiteral("1,4")}));
    ASSERT_TRUE(WaitUntil([&] { return p.OutSoFar().contains(QLatin1String("Synchronise clock: PASS")); }, 30000));
    ASSERT_EQ(::kill(static_cast<pid_t>(p.Pid()), SIGINT), 0);
    const CliResult r = p.Finish();
    // Stopped tests exit 4.
    EXPECT_EQ(r.exitCode, 4) << Describe(r);
    EXPECT_TRUE(r.ErrLines().contains(QStringLiteral("tarnlink: production-test: the tests have been stopped"))) << Describe(r);
    const QStringList record = RecordLines();
    ASSERT_FALSE(record.isEmpty());
    // stopped, then row 1 PASS, rows 2 and 3 not run, and ? for the Rom test left unfinished.
    EXPECT_TRUE(record.last().startsWith(QLatin1String("run,")) && record.last().contains(QLatin1String(",stopped,PASS,-,-,?,")))
        << record.last().toStdString();
}

// ---- bad input: a clear message, exit 3 or 4, and nothing reaches any node (the
// simulator logs every datagram and request it gets).

TEST_F(Cli, BadInputSendsNothing)
{
    StartBoth();
    // A file with a faulty header checksum, for the rows that must fail on the file or on an
    // option read before it; with --progress xml the option is refused (3) before the file is
    // judged.
    const QString corrupt = Firmware(QStringLiteral("bad.mot"), {QStringLiteral("--hc"), QStringLiteral("3001"),
                                                                 QStringLiteral("--bad-header-checksum")});
    // An empty file whose name ends in .s19, refused by its name alone.
    QFile wrongName(files.filePath(QStringLiteral("app.s19")));
    ASSERT_TRUE(wrongName.open(QIODevice::WriteOnly));
    wrongName.close();
    const QString node = QStringLiteral("10.0.0.30");
    const QString n = QStringLiteral("--node");
    // Each row: the arguments, standard input, the exit code, and a text standard error must hold.
    const struct {
        QStringList args;
        QByteArray input;
        int exitCode;
        const char *text;
    } rows[] = {
        {{QStringLiteral("locate"), QStringLiteral("--bogus")}, {}, 3, "tarnlink: locate: unknown option '--bogus'"},
        {{QStringLiteral("locate"), QStringLiteral("--time")}, {}, 3, "tarnlink: --time needs a value"},
        {{QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("soon")}, {}, 3, "is not a number of seconds"},
        {{QStringLiteral("locate"), QStringLiteral("--json"), QStringLiteral("--csv")}, {}, 3, "exclude each other"},
        {{QStringLiteral("locate"), QStringLiteral("--watch"), QStringLiteral("--json")}, {}, 3, "--watch shows the table"},
        {{QStringLiteral("lokate")}, {}, 3, "tarnlink: unknown command 'lokate'"},
        {{QStringLiteral("status")}, {}, 3, "status needs --node MAC|IP"},
        {{QStringLiteral("status"), QStringLiteral("10.0.0.30"), n, QStringLiteral("10.0.0.30")}, {}, 3,
         "status takes the node once"},
        {{QStringLiteral("status"), QStringLiteral("10.0.0.300")}, {}, 3, "is not an IPv4 address"},
        {{QStringLiteral("warmstart")}, {}, 3, "warmstart needs --node MAC|IP"},
        {{QStringLiteral("warmstart"), n, QStringLiteral("02:00:00:00:00")}, {}, 3, "is neither a MAC address"},
        {{QStringLiteral("coldstart"), n, QStringLiteral("02:00:00:00:00:3g")}, {}, 3, "is neither a MAC address"},
        {{QStringLiteral("reset-ip"), n, node, QStringLiteral("extra")}, {}, 3, "unexpected argument 'extra'"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--ip"), QStringLiteral("10.0.0")}, {}, 3,
         "--ip: '10.0.0' is not an IPv4 address"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--mask"), QStringLiteral("255.0.255.0")}, {}, 3,
         "is not a subnet mask"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--port"), QStringLiteral("70000")}, {}, 3,
         "is not a port number"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--remote-connection"), QStringLiteral("60")}, {}, 3,
         "Please enter a remote connection value between 120 and 65535 seconds"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--name"), QStringLiteral("A name far too long")}, {}, 3,
         "Network name is too long"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--dhcp"), QStringLiteral("maybe")}, {}, 3,
         "is neither on nor off"},
        {{QStringLiteral("configure"), n, node, QStringLiteral("--primary"), QStringLiteral("10.0.0.1"),
          QStringLiteral("--primary-pc")},
         {}, 3, "exclude each other"},
        {{QStringLiteral("encrypt"), n, node}, "0123", 3, "encrypt needs --size"},
        {{QStringLiteral("encrypt"), n, node, QStringLiteral("--size"), QStringLiteral("64")}, {}, 3, "is not one of"},
        {{QStringLiteral("encrypt"), n, node, QStringLiteral("--size"), QStringLiteral("128")},
         "0123456789abcdef0123456789abcde\n", 3, "The encryption key is not long enough."},
        {{QStringLiteral("encrypt"), n, node, QStringLiteral("--size"), QStringLiteral("128")},
         "0123456789abcdef0123456789abcdef0\n", 3, "The encryption key is too long."},
        {{QStringLiteral("encrypt"), n, node, QStringLiteral("--size"), QStringLiteral("192")},
         "0123456789abcdef0123456789abcdef0123456789abcdeg\n", 3, "not a hexadecimal digit"},
        {{QStringLiteral("encrypt"), n, node, QStringLiteral("--size"), QStringLiteral("128"), QStringLiteral("--key-file"),
          files.filePath(QStringLiteral("none.key"))},
         {}, 4, "none.key: No such file or directory"},
        {{QStringLiteral("upgrade"), n, node}, {}, 3, "upgrade needs --file FILE"},
        {{QStringLiteral("upgrade"), n, node, QStringLiteral("--file"), corrupt}, {}, 4, "File has a faulty checksum."},
        {{QStringLiteral("upgrade"), n, node, QStringLiteral("--file"), wrongName.fileName()}, {}, 3,
         "names ending in .hex (Intel HEX) or .mot"},
        {{QStringLiteral("upgrade"), n, node, QStringLiteral("--file"), corrupt, QStringLiteral("--progress"),
          QStringLiteral("xml")},
         {}, 3, "is neither plain nor json"},
        {{QStringLiteral("production-config"), n, node, QStringLiteral("--mac-suffix"), QStringLiteral("0A1B2")}, {}, 3,
         "--mac-suffix: '0A1B2' is not six hexadecimal digits"},
        {{QStringLiteral("production-config"), n, node, QStringLiteral("--mac-suffix"), QStringLiteral("0A1B2G")}, {}, 3,
         "is not six hexadecimal digits"},
        {{QStringLiteral("production-config"), n, node}, {}, 3, "production-config needs --mac-suffix"},
        {{QStringLiteral("production-test"), n, node, QStringLiteral("--tests"), QStringLiteral("1,20")}, {}, 3,
         "--tests: '20' is not a row number (1 to 19)"},
        {{QStringLiteral("production-test"), n, node, QStringLiteral("--tests"), QStringLiteral("Rom tset")}, {}, 3,
         "is not the name of a production test"},
        {{QStringLiteral("production-test"), QStringLiteral("--list"), n, node}, {}, 3, "--list lists the test sets"},
        {{QStringLiteral("production-test"), n, node, QStringLiteral("--answer"), QStringLiteral("maybe")}, {}, 3,
         "is not one of yes, no, ask"},
    };
    // Taken once before all the rows, so the final check covers every run together.
    const int from = sim->LineCount();
    // Each row exits 3 for input the program refuses, or 4 when a key file is missing or a
    // firmware file is faulty, and prints nothing on standard output.
    for (const auto &row : rows) {
        const CliResult r = RunCli(row.args, row.input);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.text << Describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(row.text))) << row.text << Describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << row.text << Describe(r);
    }
    // Let anything that might have been sent arrive before looking.
    WaitUntil([] { return false; }, 300);
    // Not a single request line since `from`, broadcasts included.
    EXPECT_EQ(Received(from), QStringList());
}
