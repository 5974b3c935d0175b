// The temporary ARP entries in the lab, with the privileges a user has: the helper
// refuses every request that is not exactly one permanent entry of ours; only members of
// its group may run it, and with its capability it needs nothing else, so an ordinary user
// configures a node without an address; and the journal lets the next start remove what a
// run killed in the middle of a configuration left behind.
#include "cli_run.h"
#include "dialog_fixture.h"
#include "fieldlog/neigh_journal.h"
#include "node_control.h"
#include "platform/route_socket.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <csignal>
#include <grp.h>
#include <linux/neighbour.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

const QString HelperGroup = QStringLiteral("tarnlink");
const QString MemberName = QStringLiteral("tarnlink-test");

// Whoever a child process runs as: user, group, supplementary groups.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Runs as the account: the ids are changed in the child before it starts the program, so
// that, as for a user who logged in, no capability of root's survives into it (setpriv
// --reuid would keep them, and with them the right to run any file).
void RunAs(QProcess &process, const Account &account)
{
    process.setChildProcessModifier([account] {
        if (::setgroups(account.groups.size(), account.groups.data()) != 0 ||
            ::setresgid(account.gid, account.gid, account.gid) != 0 ||
            ::setresuid(account.uid, account.uid, account.uid) != 0)
            ::_exit(126);
    });
}

// The group the package makes, and a system user in it; made once on this machine.
bool EnsureGroupAndMember(Account &member, Account &outsider, gid_t &helperGroup)
{
    if (!::getgrnam("tarnlink"))
        Run(QStringLiteral("groupadd"), {QStringLiteral("--system"), HelperGroup});
    if (!::getpwnam("tarnlink-test"))
        Run(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                                        QStringLiteral("/usr/sbin/nologin"), QStringLiteral("-G"), HelperGroup, MemberName});
    const group *gr = ::getgrnam("tarnlink");
    const passwd *pw = ::getpwnam("tarnlink-test");
    const passwd *nobody = ::getpwnam("nobody");
    if (!gr || !pw || !nobody)
        return false;
    helperGroup = gr->gr_gid;
    member = {pw->pw_uid, pw->pw_gid, {pw->pw_gid, gr->gr_gid}};
    outsider = {nobody->pw_uid, nobody->pw_gid, {nobody->pw_gid}};
    return true;
}

// A copy of a built file in `dir` with owner, group and mode, and the capability when
// asked for (set last: a change of owner clears it).
bool Install(const QString &from, const QString &dir, uid_t owner, gid_t group, mode_t mode, bool capability)
{
    const QString to = dir + QLatin1Char('/') + QFileInfo(from).fileName();
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    const QByteArray path = QFile::encodeName(to);
    if (::chown(path.constData(), owner, group) != 0 || ::chmod(path.constData(), mode) != 0)
        return false;
    if (!capability)
        return true;
    QProcess setcap;
    setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+ep"), to});
    return setcap.waitForFinished(10000) && setcap.exitCode() == 0;
}

// The table's entry for an address, read as the program reads it.
std::optional<NeighEntry> TableEntry(const NeighIpv4 &ip)
{
    const std::optional<std::vector<NeighEntry>> table = ReadNeighbourTable();
    if (table)
        for (const NeighEntry &e : *table)
            if (e.ip == ip)
                return e;
    return std::nullopt;
}

bool OurEntryFor(const NeighIpv4 &ip, const MacBytes &mac)
{
    const std::optional<NeighEntry> e = TableEntry(ip);
    return e && IsOurEntry(*e, mac);
}

QString NeighbourTable()
{
    return Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("show"), QStringLiteral("dev"), QStringLiteral("eth0")});
}

class NeighEntries : public DialogFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(EnsureGroupAndMember(member, outsider, helperGroup));
        ASSERT_TRUE(bin.isValid());
        ::chmod(QFile::encodeName(bin.path()).constData(), 0755);
    }
    void TearDown() override
    {
        DialogFixture::TearDown();
        for (const char *ip : {"10.0.0.50", "10.0.0.51", "10.0.0.52", "10.0.0.53", "10.0.0.60", "10.0.0.61", "10.0.0.62"})
            tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("del"), QString::fromLatin1(ip),
                                       QStringLiteral("dev"), QStringLiteral("eth0")});
    }

    // Runs the helper with `words`, with an empty environment, as `account` (root when
    // null); its exit code, or -1 when it could not be started.
    int Helper(const QString &helper, const QStringList &words, const Account *account = nullptr, QString *said = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment());
        if (account)
            RunAs(p, *account);
        p.start(helper, words);
        if (!p.waitForStarted(10000))
            return -1;
        p.waitForFinished(10000);
        if (said)
            *said = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // A node without an address, `mac`, in a namespace of its own on `nodeIp` that ignores
    // ARP requests (it knows the PC without asking): only a static entry reaches it. Its
    // simulator listens on `nodeIp`.
    void StartBareNode(const QString &nodeIp, const QString &mac, const QString &extra = {})
    {
        DialogFixture::StartBareNode(nodeIp, mac,
                                     QStringLiteral("ip=0.0.0.0 listen=%1 mac=%2 mask=255.255.255.0 host=10.0.0.1 "
                                                    "host2=10.0.0.2 hc=1001 name=Bare %3")
                                         .arg(nodeIp, mac, extra));
    }

    // The environment of a command run as `account`: a home, settings and state of its own.
    QProcessEnvironment CommandEnvironment(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        env.insert(QStringLiteral("TARNLINK_CONFIG_DIR"), home + QStringLiteral("/config"));
        return env;
    }
    // A home directory of the account's.
    QString HomeOf(const Account &account, const QString &name)
    {
        const QString home = files.filePath(name);
        EXPECT_TRUE(QDir().mkpath(home));
        EXPECT_EQ(::chown(QFile::encodeName(home).constData(), account.uid, account.gid), 0);
        ::chmod(QFile::encodeName(files.path()).constData(), 0755);
        return home;
    }

    Account member, outsider;
    gid_t helperGroup = 0;
    QTemporaryDir bin; // the installed program and helper
};

} // namespace

// Every request that is not exactly one permanent entry of ours is refused with its own
// exit code and changes nothing in the table.
TEST_F(NeighEntries, HelperRefusesWhatItMayNotDo)
{
    const QString helper = QStringLiteral(TARNLINK_NEIGH_HELPER);
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.0.0.60"),
                                               QStringLiteral("lladdr"), QStringLiteral("02:00:00:00:00:60"), QStringLiteral("dev"),
                                               QStringLiteral("eth0"), QStringLiteral("nud"), QStringLiteral("permanent")});
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.0.0.61"),
                                               QStringLiteral("lladdr"), QStringLiteral("52:54:00:00:00:61"), QStringLiteral("dev"),
                                               QStringLiteral("eth0"), QStringLiteral("nud"), QStringLiteral("reachable")});
    ASSERT_EQ(Helper(helper, {QStringLiteral("add"), QStringLiteral("10.0.0.62"), QStringLiteral("02:00:00:00:00:62"),
                              QStringLiteral("eth0")}),
              0);
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("to"),
                                               QStringLiteral("10.0.0.157"), QStringLiteral("dev"), QStringLiteral("eth0")});
    const QString before = NeighbourTable();
    ASSERT_TRUE(before.contains(QStringLiteral("10.0.0.62 lladdr 02:00:00:00:00:62 PERMANENT proto 84"))) << before.toStdString();

    const struct {
        const char *words;
        int exit;
    } rows[] = {
        {"", 2},
        {"add 10.0.0.50 02:00:00:00:00:50", 2},
        {"add 10.0.0.50 02:00:00:00:00:50 eth0 eth1", 2},
        {"flush 10.0.0.50 02:00:00:00:00:50 eth0", 2},
        {"add 0.0.0.0 02:00:00:00:00:50 eth0", 3},
        {"add 127.0.0.1 02:00:00:00:00:50 eth0", 3},
        {"add 224.0.0.251 02:00:00:00:00:50 eth0", 3},
        {"add 255.255.255.255 02:00:00:00:00:50 eth0", 3},
        {"add 169.254.0.9 02:00:00:00:00:50 eth0", 3},
        {"add 10.0.0.255 02:00:00:00:00:50 eth0", 3}, // the subnet's broadcast address
        {"add 10.0.0.0 02:00:00:00:00:50 eth0", 3},   // and its network address
        {"add 10.0.0.1 02:00:00:00:00:50 eth0", 3},   // the PC's own
        {"add 10.0.0.050 02:00:00:00:00:50 eth0", 3},
        {"add 10.0.0.50 01:00:5e:00:00:fb eth0", 4},
        {"add 10.0.0.50 ff:ff:ff:ff:ff:ff eth0", 4},
        {"add 10.0.0.50 00:00:00:00:00:00 eth0", 4},
        {"add 10.0.0.50 02:00:00:00:00 eth0", 4},
        {"add 10.0.0.50 02:00:00:00:00:50 eth9", 5},
        {"add 10.0.0.50 02:00:00:00:00:50 lo", 5},
        {"add 10.0.0.60 02:00:00:00:00:60 eth0", 6},  // somebody's static entry, even for the same MAC
        {"add 10.0.0.61 02:00:00:00:00:61 eth0", 6},  // a machine answers there
        {"add 10.0.0.62 02:00:00:00:00:63 eth0", 6},  // ours, for another MAC
        {"delete 10.0.0.60 02:00:00:00:00:60 eth0", 6},
        {"delete 10.0.0.61 52:54:00:00:00:61 eth0", 6},
        {"delete 10.0.0.62 02:00:00:00:00:63 eth0", 6},
        // An address no test of the lab uses, so that no entry for it is left from another.
        {"delete 10.0.0.157 02:00:00:00:00:50 eth0", 7},
    };
    for (const auto &row : rows) {
        const QStringList words = QString::fromLatin1(row.words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString said;
        EXPECT_EQ(Helper(helper, words, nullptr, &said), row.exit) << row.words << ": " << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral(": uid 0: refused "))) << row.words << ": " << said.toStdString();
        EXPECT_EQ(NeighbourTable(), before) << row.words;
    }
    QString said;
    Helper(helper, {QStringLiteral("add"), QStringLiteral("10.0.0.61"), QStringLiteral("02:00:00:00:00:61"), QStringLiteral("eth0")},
           nullptr, &said);
    EXPECT_TRUE(said.contains(QStringLiteral("refused add 10.0.0.61 02:00:00:00:00:61 eth0: a machine answers at the address: "
                                             "52:54:00:00:00:61")))
        << said.toStdString();
    EXPECT_EQ(Helper(helper, {QStringLiteral("delete"), QStringLiteral("10.0.0.62"), QStringLiteral("02:00:00:00:00:62"),
                              QStringLiteral("eth0")}, nullptr, &said),
              0);
    EXPECT_TRUE(said.contains(QStringLiteral(": uid 0: deleted the permanent entry 10.0.0.62 lladdr 02:00:00:00:00:62 dev eth0")))
        << said.toStdString();
}

// Installed as the package installs it (root:tarnlink, 0750, cap_net_admin), the helper
// runs for a member of the group and does its work; a user outside the group cannot run
// it, and without its capability it may change nothing.
TEST_F(NeighEntries, OnlyTheGroupRunsItAndItsCapabilityIsAllItNeeds)
{
    const QString words = QStringLiteral("10.0.0.50 02:00:00:00:00:50 eth0");
    const NeighIpv4 ip{10, 0, 0, 50};
    const MacBytes mac{2, 0, 0, 0, 0, 0x50};
    ASSERT_TRUE(Install(QStringLiteral(TARNLINK_NEIGH_HELPER), bin.path(), 0, helperGroup, 0750, true));
    const QString helper = bin.filePath(QStringLiteral("tarnlink-neigh"));

    EXPECT_EQ(Helper(helper, (QStringLiteral("add ") + words).split(QLatin1Char(' ')), &outsider), -1) << "not started";
    EXPECT_FALSE(TableEntry(ip));

    QString said;
    EXPECT_EQ(Helper(helper, (QStringLiteral("add ") + words).split(QLatin1Char(' ')), &member, &said), 0) << said.toStdString();
    EXPECT_TRUE(OurEntryFor(ip, mac));
    EXPECT_TRUE(said.contains(QStringLiteral(": uid %1: added the permanent entry 10.0.0.50 lladdr 02:00:00:00:00:50 dev eth0")
                                  .arg(member.uid)))
        << said.toStdString();
    EXPECT_EQ(Helper(helper, (QStringLiteral("delete ") + words).split(QLatin1Char(' ')), &member), 0);
    EXPECT_FALSE(TableEntry(ip));

    // The same file without the capability: the kernel refuses, and the helper says so.
    ASSERT_TRUE(Install(QStringLiteral(TARNLINK_NEIGH_HELPER), bin.path(), 0, helperGroup, 0750, false));
    EXPECT_EQ(Helper(helper, (QStringLiteral("add ") + words).split(QLatin1Char(' ')), &member, &said), 8) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Operation not permitted"))) << said.toStdString();
    EXPECT_FALSE(TableEntry(ip));
}

// An ordinary user in the helper's group configures a node without an address with the
// command line: the permanent entry is there while the node answers and gone afterwards,
// and the journal in the user's own state directory has both. A user outside the group is
// told how to get the right.
TEST_F(NeighEntries, AnOrdinaryUserConfiguresANodeWithoutAnAddress)
{
    // The node answers its configuration after a moment, long enough to see the entry.
    StartBareNode(QStringLiteral("10.0.0.50"), QStringLiteral("02:00:00:00:02:50"), QStringLiteral("misbehave=\"5 delay 1500\""));
    ASSERT_TRUE(Install(QStringLiteral(TARNLINK_PROGRAM), bin.path(), 0, 0, 0755, false));
    ASSERT_TRUE(Install(QStringLiteral(TARNLINK_NEIGH_HELPER), bin.path(), 0, helperGroup, 0750, true));
    const QString program = bin.filePath(QStringLiteral("tarnlink"));
    const NeighIpv4 ip{10, 0, 0, 50};
    const MacBytes mac{2, 0, 0, 0, 2, 0x50};
    const QStringList args{QStringLiteral("configure"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:02:50"),
                           QStringLiteral("--ip"), QStringLiteral("10.0.0.50")};

    const QString home = HomeOf(member, QStringLiteral("member"));
    QProcess p;
    p.setProcessEnvironment(CommandEnvironment(home));
    RunAs(p, member);
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted(10000));
    bool seen = false;
    WaitUntil([&] { return (seen = OurEntryFor(ip, mac)) || p.state() == QProcess::NotRunning; }, 60000);
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("Configuration Accepted.\n")) << err.toStdString();
    EXPECT_TRUE(seen) << "the permanent entry of ours while the node answered";
    const std::optional<NeighEntry> after = TableEntry(ip);
    EXPECT_FALSE(after && (after->state & NUD_PERMANENT)) << NeighbourTable().toStdString();
    EXPECT_EQ(DumpValue(*sim, 0, QStringLiteral("ip")), QStringLiteral("10.0.0.50"));

    // The user's journal: its own, private, with the entry added and removed.
    const QString journal = home + QStringLiteral("/state/tarnlink/neigh.journal");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, member.uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(home + QStringLiteral("/state/tarnlink")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("add 10.0.0.50 02:00:00:00:02:50 eth0 "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("del 10.0.0.50 02:00:00:00:02:50 eth0 "))) << lines[1].toStdString();

    // Outside the group: nothing is made, and the user is told what to do. The node
    // answers nothing it cannot be reached for.
    ASSERT_TRUE(sim->Command(QStringLiteral("set 0 ip 0.0.0.0")));
    const QString outsiderHome = HomeOf(outsider, QStringLiteral("outsider"));
    QProcess q;
    q.setProcessEnvironment(CommandEnvironment(outsiderHome));
    RunAs(q, outsider);
    q.start(program, args);
    ASSERT_TRUE(q.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil([&] { return q.state() == QProcess::NotRunning; }, 120000));
    const QString refused = QString::fromUtf8(q.readAllStandardError());
    const QString told = QStringLiteral("This user may not run the helper %1, which makes the temporary ARP entry for a node "
                                        "without an IP address: only members of the group tarnlink may. Join the group (sudo "
                                        "adduser nobody tarnlink) and log in again.\n")
                             .arg(bin.filePath(QStringLiteral("tarnlink-neigh")));
    EXPECT_TRUE(refused.contains(told)) << refused.toStdString();
    EXPECT_EQ(refused.count(told), 2) << "on adding and on removing";
    EXPECT_EQ(q.exitCode(), 4) << refused.toStdString();
    // At most the system's own unresolved lookup of the address, which nobody answers.
    const std::optional<NeighEntry> left = TableEntry(ip);
    EXPECT_FALSE(left && left->mac) << NeighbourTable().toStdString();
}

// A run killed between adding and removing its entry leaves the entry behind; the next
// start finds it in the journal, removes it and says so; the start after that finds
// nothing.
TEST_F(NeighEntries, TheNextStartRemovesWhatAKilledRunLeft)
{
    // The entry sends the node's connection to its MAC, but the node's namespace does not
    // own 10.0.0.50: the connection waits (about 21 s) until the run is killed.
    StartBareNode(QStringLiteral("10.0.0.49"), QStringLiteral("02:00:00:00:02:49"));
    const NeighIpv4 ip{10, 0, 0, 50};
    const MacBytes mac{2, 0, 0, 0, 2, 0x49};
    QTemporaryDir state;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    const QString journal = state.filePath(QStringLiteral("tarnlink/neigh.journal"));

    CliProcess killed;
    killed.Start({QStringLiteral("configure"), QStringLiteral("--node"), QStringLiteral("02:00:00:00:02:49"), QStringLiteral("--ip"),
                  QStringLiteral("10.0.0.50")},
                 {}, env);
    const qint64 pid = killed.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return OurEntryFor(ip, mac); }, 60000)) << killed.ErrSoFar().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    const CliResult r = killed.Finish();
    EXPECT_EQ(r.exitCode, -1) << "killed";
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.50")).contains(QStringLiteral("lladdr 02:00:00:00:02:49 PERMANENT proto 84")))
        << Neighbour(QStringLiteral("10.0.0.50")).toStdString();
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString left = QString::fromUtf8(f.readAll());
    f.close();
    const QRegularExpression addLine(QStringLiteral("^add 10\\.0\\.0\\.50 02:00:00:00:02:49 eth0 net=\\d+ boot=\\S+ pid=%1 "
                                                    "start=\\d+ at=(\\S+)\\n$")
                                         .arg(pid));
    const QRegularExpressionMatch added = addLine.match(left);
    ASSERT_TRUE(added.hasMatch()) << left.toStdString();

    CliProcess next;
    next.Start({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1")}, {}, env);
    const CliResult r2 = next.Finish();
    EXPECT_EQ(r2.exitCode, 0) << Describe(r2);
    EXPECT_TRUE(r2.ErrLines().contains(QStringLiteral("tarnlink: Removed the temporary ARP entry for 10.0.0.50 (02:00:00:00:02:49 "
                                                      "on eth0) that a run of Tarnlink (process %1) made at %2 and did not "
                                                      "remove.")
                                           .arg(pid)
                                           .arg(added.captured(1))))
        << Describe(r2);
    const std::optional<NeighEntry> after = TableEntry(ip);
    EXPECT_FALSE(after && (after->state & NUD_PERMANENT)) << NeighbourTable().toStdString();
    EXPECT_EQ(QFileInfo(journal).size(), 0) << "nothing open: the journal starts afresh";

    const CliResult r3 = RunCli({QStringLiteral("locate"), QStringLiteral("--time"), QStringLiteral("1")});
    EXPECT_FALSE(r3.err.contains(QStringLiteral("ARP entry"))) << Describe(r3);
}

// The window reports in its message history what it found at the start: an entry removed,
// one that changed since (left alone), one gone already, one from before a restart, and a
// line it cannot read (left as it is, and reported again at the next start).
TEST_F(NeighEntries, TheWindowReportsWhatItFoundAtTheStart)
{
    const QString helper = QStringLiteral(TARNLINK_NEIGH_HELPER);
    ASSERT_EQ(Helper(helper, {QStringLiteral("add"), QStringLiteral("10.0.0.51"), QStringLiteral("02:00:00:00:00:51"),
                              QStringLiteral("eth0")}),
              0);
    tarnlink::test::Run(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.0.0.52"),
                                               QStringLiteral("lladdr"), QStringLiteral("02:00:00:00:00:99"), QStringLiteral("dev"),
                                               QStringLiteral("eth0"), QStringLiteral("nud"), QStringLiteral("permanent")});
    // Entries of a run that has ended: this boot and namespace, a process id no process has.
    const ProcessIdentity self = OwnProcessIdentity();
    auto entry = [&](int last, const std::string &boot) {
        JournalEntry e;
        e.ip = {10, 0, 0, static_cast<std::uint8_t>(last)};
        e.mac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(0x50 + last - 50)};
        e.interfaceName = "eth0";
        e.owner = {self.netns, boot, 2147483647, 42};
        e.at = "2025-05-01T10:00:00Z";
        return e;
    };
    const std::string text = FormatJournalLine(JournalWord::Add, entry(51, self.bootId)) +
                             FormatJournalLine(JournalWord::Add, entry(52, self.bootId)) + "add 10.0.0.54 junk\n" +
                             FormatJournalLine(JournalWord::Add, entry(53, self.bootId)) +
                             FormatJournalLine(JournalWord::Add, entry(55, "00000000-0000-0000-0000-000000000000"));
    const QString journal = QString::fromLocal8Bit(NeighJournalPath().c_str());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(journal).absolutePath()));
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(text));
    f.close();

    HelperLog calls;
    OpenDialog();
    const QString made = QStringLiteral("that a run of Tarnlink (process 2147483647) made at 2025-05-01T10:00:00Z");
    const QString unreadable =
        QStringLiteral("Line 3 of the ARP entry journal %1 cannot be read (it has 3 fields, not 9); it is left as it is.").arg(journal);
    const QStringList expected = {
        unreadable,
        QStringLiteral("Removed the temporary ARP entry for 10.0.0.51 (02:00:00:00:00:51 on eth0) %1 and did not remove.").arg(made),
        QStringLiteral("The ARP entry for 10.0.0.52 (02:00:00:00:00:52 on eth0) %1 has changed since (now for 02:00:00:00:00:99, "
                       "not made by Tarnlink); it is left as it is.")
            .arg(made),
        QStringLiteral("The temporary ARP entry for 10.0.0.53 (02:00:00:00:00:53 on eth0) %1 and did not remove is gone already.")
            .arg(made),
        QStringLiteral("The temporary ARP entry for 10.0.0.55 (02:00:00:00:00:55 on eth0) %1 and did not remove went when the "
                       "computer restarted.")
            .arg(made),
    };
    QString history = dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText();
    for (const QString &line : expected)
        EXPECT_TRUE(history.contains(line)) << line.toStdString() << "\n--- history\n" << history.toStdString();
    EXPECT_EQ(calls.Calls(), QStringList{QStringLiteral("delete 10.0.0.51 02:00:00:00:00:51 eth0")});
    EXPECT_TRUE(boxes.texts.isEmpty()) << "no box at the start";
    EXPECT_FALSE(TableEntry({10, 0, 0, 51}));
    EXPECT_TRUE(Neighbour(QStringLiteral("10.0.0.52")).contains(QStringLiteral("lladdr 02:00:00:00:00:99 PERMANENT")));

    // The next start: only the unreadable line is left to report.
    dlg.reset();
    calls.Clear();
    OpenDialog();
    history = dlg->Ctl<QPlainTextEdit>(Id::MessageLog)->toPlainText();
    EXPECT_TRUE(history.contains(unreadable)) << history.toStdString();
    EXPECT_EQ(history.count(QStringLiteral("ARP entry")), 1) << history.toStdString();
    EXPECT_TRUE(calls.Calls().isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\nadd 10.0.0.54 junk\n"));
}
