// The journal of temporary ARP entries: its lines, what a whole journal leaves open, the
// verdict on an entry a run left behind, and the file itself (where it lives, its modes,
// no symbolic links, a line cut short by a crash).
#include "fieldlog/neigh_journal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnlink;

namespace {

// The boot id shared by every entry that Entry() makes; tests change it only on copies of an
// owner.
const char *const Boot = "0c6f3a58-58a3-4f5e-9d4e-1e2b3c4d5e6f";

JournalEntry Entry(int last = 50, int pid = 4711)
{
    JournalEntry e;
    e.ip = {10, 0, 0, static_cast<std::uint8_t>(last)};
    e.mac = {0x02, 0, 0, 0, 0x02, static_cast<std::uint8_t>(last)};
    e.interfaceName = "eth0";
    e.owner = {4026532288u, Boot, pid, 123456};
    e.at = "2025-05-01T10:00:00Z";
    return e;
}

const char *const AddLine = "add 10.0.0.50 02:00:00:00:02:32 eth0 net=4026532288 boot=0c6f3a58-58a3-4f5e-9d4e-1e2b3c4d5e6f "
                            "pid=4711 start=123456 at=2025-05-01T10:00:00Z";

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    // A null value unsets the variable, which is how a test runs with it absent. A non-null empty
    // value sets it to empty instead.
    EnvVar(const char *name, const QByteArray &value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // had_ lets the destructor tell an absent variable from a set one, so an absent one is unset
    // again rather than left set to the saved empty value.
    ~EnvVar()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A file that cannot be opened reads as an empty string, so the checks below cannot tell a missing
// file from an empty one.
std::string ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

} // namespace

TEST(NeighJournal, LinesWrittenAndReadBack)
{
    // A formatted line ends in a newline. AddLine itself has none, which is the form
    // ParseJournalLine is given below.
    EXPECT_EQ(FormatJournalLine(JournalWord::Add, Entry()), std::string(AddLine) + "\n");
    JournalEntry closing = Entry();
    // Only the time stamp differs from Entry(), and it goes into the last field of the del line.
    closing.at = "2025-05-01T10:00:02Z";
    EXPECT_EQ(FormatJournalLine(JournalWord::Delete, closing),
              "del 10.0.0.50 02:00:00:00:02:32 eth0 net=4026532288 boot=0c6f3a58-58a3-4f5e-9d4e-1e2b3c4d5e6f pid=4711 "
              "start=123456 at=2025-05-01T10:00:02Z\n");

    // On failure ParseJournalLine leaves its explanation in reason, and the assertion prints it.
    std::string reason;
    const auto parsed = ParseJournalLine(AddLine, reason);
    ASSERT_TRUE(parsed) << reason;
    EXPECT_EQ(parsed->first, JournalWord::Add);
    EXPECT_TRUE(parsed->second.SameEntry(Entry()));
    // The time stamp is checked on its own, beside SameEntry.
    EXPECT_EQ(parsed->second.at, "2025-05-01T10:00:00Z");
}

TEST(NeighJournal, LinesThatDoNotParse)
{
    const std::string good = AddLine;
    // Returns the good line with the first occurrence of from replaced, so each row breaks one
    // field.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Each reason is matched as a substring of what the parser reports, so some rows require only
    // the word "fields". The rows reject a trailing carriage return, a negative or overflowing
    // net=, a wrong key, an upper-case or empty boot=, a pid that is zero, has a leading zero or
    // has trailing letters, and an at= without its Z or with a letter in the date.
    const struct {
        std::string line;
        const char *reason;
    } rows[] = {
        {"", "neither add nor del"},
        {"remove" + good.substr(3), "neither add nor del"},
        {good + " more", "10 fields, not 9"},
        {good.substr(0, good.rfind(' ')), "8 fields, not 9"},
        {with(" eth0 ", "  eth0 "), "fields"},
        {good + "\r", "the at= field is malformed"},
        {with("10.0.0.50", "10.0.0.500"), "the address is malformed"},
        {with("02:00:00:00:02:32", "02-00-00-00-02-32"), "the MAC address is malformed"},
        {with("eth0", "eth/0"), "the interface name is malformed"},
        {with("net=4026532288", "net=-1"), "the net= field is malformed"},
        {with("net=4026532288", "net=99999999999999999999999"), "the net= field is malformed"},
        {with("net=4026532288", "netns=4026532288"), "the net= field is malformed"},
        {with("boot=0c6f", "boot=0C6F"), "the boot= field is malformed"},
        {with("boot=0c6f3a58-58a3-4f5e-9d4e-1e2b3c4d5e6f", "boot="), "the boot= field is malformed"},
        {with("pid=4711", "pid=0"), "the pid= field is malformed"},
        {with("pid=4711", "pid=04711"), "the pid= field is malformed"},
        {with("pid=4711", "pid=4711x"), "the pid= field is malformed"},
        {with("start=123456", "start="), "the start= field is malformed"},
        {with("at=2025-05-01T10:00:00Z", "at=2025-05-01 10:00:00"), "fields"},
        {with("at=2025-05-01T10:00:00Z", "at=2025-05-01T10:00:00"), "the at= field is malformed"},
        {with("at=2025-05-01T10:00:00Z", "at=2025-O5-01T10:00:00Z"), "the at= field is malformed"},
    };
    for (const auto &row : rows) {
        std::string reason;
        EXPECT_FALSE(ParseJournalLine(row.line, reason)) << row.line;
        EXPECT_NE(reason.find(row.reason), std::string::npos) << row.line << " -> " << reason;
    }
}

// A "del" closes the earliest open "add" of the same entry; lines that do not parse are
// reported with their numbers and change nothing else; a line cut short by a crash is one
// of them.
TEST(NeighJournal, WhatAJournalLeavesOpen)
{
    auto line = [](JournalWord word, const JournalEntry &e) { return FormatJournalLine(word, e); };
    JournalEntry otherProcess = Entry(50, 4712);
    JournalEntry otherInterface = Entry();
    otherInterface.interfaceName = "eth1";
    const std::string text = line(JournalWord::Add, Entry(50)) +     // 1: closed by 3
                             line(JournalWord::Add, Entry(51)) +     // 2: open
                             line(JournalWord::Delete, Entry(50)) +  // 3
                             "\n" +                                  // 4: empty
                             "add 10.0.0.52 garbage\n" +             // 5: unreadable
                             line(JournalWord::Delete, otherProcess) + // 6: closes nothing
                             line(JournalWord::Add, Entry(50)) +     // 7: the same entry again, closed by 10
                             line(JournalWord::Add, Entry(50)) +     // 8: and again, open
                             line(JournalWord::Add, otherInterface) + // 9: open
                             line(JournalWord::Delete, Entry(50)) +  // 10
                             "add 10.0.0.53 02:00:00:00:02:35 eth0 net=40265"; // 11: cut short
    const JournalReading reading = ReadJournalText(text);
    ASSERT_EQ(reading.open.size(), 3u);
    EXPECT_EQ(reading.open[0].line, 2);
    EXPECT_TRUE(reading.open[0].entry.SameEntry(Entry(51)));
    EXPECT_EQ(reading.open[1].line, 8);
    EXPECT_TRUE(reading.open[1].entry.SameEntry(Entry(50)));
    EXPECT_EQ(reading.open[2].line, 9);
    EXPECT_EQ(reading.open[2].entry.interfaceName, "eth1");
    ASSERT_EQ(reading.unreadable.size(), 2u);
    EXPECT_EQ(reading.unreadable[0].line, 5);
    EXPECT_EQ(reading.unreadable[0].reason, "it has 3 fields, not 9");
    // The cut-short last line has no newline, yet it is still read and reported under its own
    // number.
    EXPECT_EQ(reading.unreadable[1].line, 11);

    // Empty text yields neither open entries nor unreadable lines.
    EXPECT_TRUE(ReadJournalText("").open.empty());
    EXPECT_TRUE(ReadJournalText("").unreadable.empty());
}

TEST(NeighJournal, ProcessStartAndNamespaceFromProc)
{
    // A name with blanks and parentheses: the fields are counted after its last ')'.
    const std::string stat = "4711 (tar) (nlink x) S 1 4711 4711 0 -1 4194560 1234 0 0 0 12 3 0 0 20 0 1 0 987654 "
                             "123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    // Counting from the last ')', S is field 3 and 987654 is field 22, the process start time.
    EXPECT_EQ(StartTimeFromStat(stat), 987654u);
    // Too few fields, no parenthesis, or a non-digit in field 22 each give no start time.
    EXPECT_FALSE(StartTimeFromStat("4711 (tar) S 1 2 3"));
    EXPECT_FALSE(StartTimeFromStat("no parenthesis"));
    EXPECT_FALSE(StartTimeFromStat("4711 (x) S 1 4711 4711 0 -1 4194560 1234 0 0 0 12 3 0 0 20 0 1 0 98x7654 1"));
    // Only the digits inside net:[...] are taken. Empty brackets, stray characters and a bare
    // number give nothing.
    EXPECT_EQ(NamespaceInode("net:[4026531840]"), 4026531840u);
    EXPECT_FALSE(NamespaceInode("net:[]"));
    EXPECT_FALSE(NamespaceInode("net:[40265x]"));
    EXPECT_FALSE(NamespaceInode("4026531840"));

    // This process as the journal names it: it runs; a process id with another start time
    // is another process.
    const ProcessIdentity self = OwnProcessIdentity();
    EXPECT_EQ(self.pid, static_cast<int>(::getpid()));
    // The namespace inode and the boot id are read from the running system, because journal lines
    // carry both.
    EXPECT_NE(self.netns, 0u);
    EXPECT_FALSE(self.bootId.empty());
    EXPECT_TRUE(ProcessStillRuns(self));
    ProcessIdentity reused = self;
    reused.start += 1;
    EXPECT_FALSE(ProcessStillRuns(reused));
}

TEST(NeighJournal, VerdictOnAnEntryLeftBehind)
{
    const JournalEntry e = Entry();
    // self shares the owner's namespace and boot id but has pid 5000, so the current run is not
    // the one that made the entry. rebooted and elsewhere each change one more field.
    ProcessIdentity self = e.owner;
    self.pid = 5000;
    ProcessIdentity rebooted = self;
    rebooted.bootId = "1d7f3a58-58a3-4f5e-9d4e-1e2b3c4d5e6f";
    ProcessIdentity elsewhere = self;
    elsewhere.netns = 4026531840u;
    // Builds the kernel's present view of the address on interface 2. A nullopt MAC or protocol
    // means that attribute is absent.
    auto current = [&](std::optional<MacBytes> mac, std::uint16_t state, std::optional<std::uint8_t> protocol) {
        NeighEntry n;
        n.interfaceIndex = 2;
        n.ip = e.ip;
        n.mac = mac;
        n.state = state;
        n.protocol = protocol;
        return std::optional<NeighEntry>(n);
    };
    const MacBytes other{0x02, 0, 0, 0, 0x02, 0x99};
    // The one Remove row has the original MAC, a permanent state and the program's protocol tag,
    // with an owner that no longer runs in the same boot and namespace. A running owner gives
    // InUse; another boot or namespace gives its own verdict. A missing or unresolved entry gives
    // Gone, and another MAC, a learnt state or a missing tag gives Changed.
    const struct {
        const char *what;
        ProcessIdentity self;
        bool ownerRunning;
        std::optional<NeighEntry> current;
        LeftEntryVerdict verdict;
    } rows[] = {
        {"as it was made", self, false, current(e.mac, NUD_PERMANENT, NeighProtocolTarnlink), LeftEntryVerdict::Remove},
        {"its run still runs", self, true, current(e.mac, NUD_PERMANENT, NeighProtocolTarnlink), LeftEntryVerdict::InUse},
        {"made before a restart", rebooted, false, current(e.mac, NUD_PERMANENT, NeighProtocolTarnlink),
         LeftEntryVerdict::EarlierBoot},
        {"another namespace", elsewhere, false, current(e.mac, NUD_PERMANENT, NeighProtocolTarnlink),
         LeftEntryVerdict::OtherNamespace},
        {"gone", self, false, std::nullopt, LeftEntryVerdict::Gone},
        {"the system looks the address up", self, false, current(std::nullopt, NUD_INCOMPLETE, std::nullopt),
         LeftEntryVerdict::Gone},
        {"another MAC now", self, false, current(other, NUD_PERMANENT, NeighProtocolTarnlink), LeftEntryVerdict::Changed},
        {"learnt since", self, false, current(e.mac, NUD_REACHABLE, std::nullopt), LeftEntryVerdict::Changed},
        {"somebody's static entry", self, false, current(e.mac, NUD_PERMANENT, std::nullopt), LeftEntryVerdict::Changed},
    };
    for (const auto &row : rows)
        EXPECT_EQ(JudgeLeftEntry(e, row.self, row.ownerRunning, row.current), row.verdict) << row.what;
}

TEST(NeighJournal, WhereTheJournalLives)
{
    {
        // An absolute XDG_STATE_HOME is used as given, with tarnlink/neigh.journal appended. HOME
        // is set as well, which shows it is then ignored.
        EnvVar state("XDG_STATE_HOME", "/srv/state");
        EnvVar home("HOME", "/home/ann");
        EXPECT_EQ(NeighJournalPath(), "/srv/state/tarnlink/neigh.journal");
    }
    {
        // A relative XDG_STATE_HOME is no base directory: the default takes its place.
        EnvVar state("XDG_STATE_HOME", "relative/state");
        // The trailing slash on HOME does not double in the result.
        EnvVar home("HOME", "/home/ann/");
        EXPECT_EQ(NeighJournalPath(), "/home/ann/.local/state/tarnlink/neigh.journal");
    }
    {
        // A null QByteArray unsets XDG_STATE_HOME, which gives the same fallback under HOME.
        // StateDirectory is the journal's directory without the file name.
        EnvVar state("XDG_STATE_HOME", QByteArray());
        EnvVar home("HOME", "/home/ann");
        EXPECT_EQ(StateDirectory(), "/home/ann/.local/state/tarnlink");
    }
}

TEST(NeighJournal, TheFile)
{
    // state/tarnlink does not exist under the temporary root yet; the root is removed when the
    // test ends.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string dir = root.filePath(QStringLiteral("state/tarnlink")).toStdString();
    const std::string path = dir + "/neigh.journal";

    // Nothing there: a reader finds nothing and makes nothing.
    {
        // ExistingOnly on a missing file is no error: ok() holds, exists() is false and Read() is
        // empty. The check after the block shows that no directory was made.
        NeighJournalFile journal(path, NeighJournalFile::Mode::ExistingOnly);
        EXPECT_TRUE(journal.ok()) << journal.error();
        EXPECT_FALSE(journal.exists());
        EXPECT_TRUE(journal.Read().empty());
    }
    EXPECT_FALSE(QDir(root.filePath(QStringLiteral("state"))).exists());

    // A writer makes the directories 0700 and the file 0600.
    {
        // Create makes both missing directory levels, state and state/tarnlink.
        NeighJournalFile journal(path, NeighJournalFile::Mode::Create);
        ASSERT_TRUE(journal.ok()) << journal.error();
        EXPECT_TRUE(journal.Append(FormatJournalLine(JournalWord::Add, Entry())));
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(root.filePath(QStringLiteral("state")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(QString::fromStdString(path)), std::string(AddLine) + "\n");

    // A line cut short by a crash gets its line end before the next line.
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Written without a newline, as a crash in the middle of an append would leave it.
        f.write("add 10.0.0.5");
    }
    {
        NeighJournalFile journal(path, NeighJournalFile::Mode::Create);
        ASSERT_TRUE(journal.Append(FormatJournalLine(JournalWord::Delete, Entry())));
        const JournalReading reading = ReadJournalText(journal.Read());
        EXPECT_TRUE(reading.open.empty());
        ASSERT_EQ(reading.unreadable.size(), 1u);
        EXPECT_EQ(reading.unreadable[0].line, 2);
        // After Clear there is nothing left to read.
        EXPECT_TRUE(journal.Clear());
    }
    EXPECT_EQ(ReadFile(QString::fromStdString(path)), "");

    // Never through a symbolic link: not the file, not its directory.
    const std::string elsewhere = root.filePath(QStringLiteral("elsewhere")).toStdString();
    {
        QFile f(QString::fromStdString(elsewhere));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The journal path becomes a link to an empty file, so any write through the link would show
    // up there.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    // Both modes refuse the link with the same error, Append on such an object fails, and the
    // link's target stays empty.
    for (NeighJournalFile::Mode mode : {NeighJournalFile::Mode::Create, NeighJournalFile::Mode::ExistingOnly}) {
        NeighJournalFile journal(path, mode);
        EXPECT_FALSE(journal.ok());
        EXPECT_EQ(journal.error(), "it is a symbolic link");
        EXPECT_FALSE(journal.Append("add\n"));
    }
    EXPECT_EQ(ReadFile(QString::fromStdString(elsewhere)), "");
    const std::string linkedDir = root.filePath(QStringLiteral("linked")).toStdString();
    // A symbolic link to the journal's directory is refused as well, with an error that calls it
    // not a directory.
    ASSERT_EQ(::symlink(dir.c_str(), linkedDir.c_str()), 0);
    NeighJournalFile throughLink(linkedDir + "/neigh.journal", NeighJournalFile::Mode::Create);
    EXPECT_FALSE(throughLink.ok());
    EXPECT_NE(throughLink.error().find("is not a directory (a symbolic link?)"), std::string::npos) << throughLink.error();
}
