// Field service in pure code: key check values against published AES results, the session
// log's lines and its file (place, modes, rotation), and the settings file as the support
// bundle carries it.
#include "crypto/wire/key_check.h"
#include "fieldlog/session_log.h"
#include "fieldlog/wire/session_log_text.h"
#include "fieldlog/wire/settings_redaction.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarnlink;

namespace {

std::vector<std::uint8_t> Bytes(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

std::string ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
}

// Points the state directory at a directory of the test's own while it lives.
class StateHome {
public:
    StateHome()
    {
        old_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.path()));
    }
    ~StateHome()
    {
        qputenv("XDG_STATE_HOME", old_);
        SessionLog::Configure(LogLevel::Info, false);
    }
    QString Log(int n = 0) const
    {
        return dir_.path() + QStringLiteral("/tarnlink/tarnlink.log") + (n ? QStringLiteral(".%1").arg(n) : QString());
    }
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

} // namespace

// The check value is the first three bytes of AES(key, zero block). The all-zero keys'
// results are the published ones; the other two were computed with `openssl enc -nopad`.
TEST(KeyCheck, MatchesPublishedAesResults)
{
    const struct {
        const char *key;
        const char *text;
    } rows[] = {
        {"00000000000000000000000000000000", "66E94B (AES-128)"},
        {"000000000000000000000000000000000000000000000000", "AAE069 (AES-192)"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "DC95C0 (AES-256)"},
        {"0123456789abcdeffedcba9876543210", "D5C825 (AES-128)"},
        {"00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978", "DFB183 (AES-256)"},
    };
    for (const auto &row : rows) {
        const std::vector<std::uint8_t> key = Bytes(row.key);
        const std::optional<KeyCheck> check = ComputeKeyCheck(key);
        ASSERT_TRUE(check) << row.key;
        EXPECT_EQ(KeyCheckText(*check), row.text) << row.key;
        EXPECT_EQ(KeyCheckHex(*check), std::string(row.text).substr(0, 6)) << row.key;
    }
    // No check value of a key of another length.
    for (std::size_t length : {0u, 1u, 15u, 17u, 31u, 33u, 40u})
        EXPECT_FALSE(ComputeKeyCheck(std::vector<std::uint8_t>(length, 0x11))) << length;
}

// One event is one line: control characters from a node's text cannot start another.
TEST(SessionLogText, LinesLevelsAndHeaders)
{
    EXPECT_EQ(SessionLogLine("2026-12-13T16:20:00.123Z", 4711, LogLevel::Info, "command: warmstart"),
              "2026-12-13T16:20:00.123Z [4711] info: command: warmstart\n");
    EXPECT_EQ(SessionLogLine("T", 1, LogLevel::Error, "a\nb\rc\x1b[2Jd\x7f"), "T [1] error: a b c [2Jd \n");
    const struct {
        const char *text;
        std::optional<LogLevel> level;
    } levels[] = {{"error", LogLevel::Error}, {"INFO", LogLevel::Info}, {"Debug", LogLevel::Debug},
                  {"", std::nullopt},         {"warn", std::nullopt},   {"info ", std::nullopt}};
    for (const auto &row : levels)
        EXPECT_EQ(ParseLogLevel(row.text), row.level) << row.text;
    // The debug level's detail is the header alone, however long the frame.
    std::vector<std::uint8_t> frame(224, 0xAB);
    for (std::size_t i = 0; i < 28; ++i)
        frame[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(FrameHeaderHex(frame.data(), frame.size()),
              "00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b");
    EXPECT_EQ(FrameHeaderHex(frame.data(), 3), "000102");
    EXPECT_EQ(FrameHeaderHex(nullptr, 28), "");
    EXPECT_EQ(NodeCommandName(19), "set key");
    EXPECT_EQ(NodeCommandName(99), "command 99");
}

// The log is made 0600 in a 0700 directory, holds the lines of the level chosen, and is
// renamed at 1 MiB with five files kept at most.
TEST(SessionLogFile, LevelsModesAndRotation)
{
    StateHome home;
    SessionLog::Configure(LogLevel::Info, false);
    SessionLog::Info("first");
    SessionLog::Debug("not at info");
    SessionLog::Error("second");
    const std::string text = ReadAll(home.Log());
    EXPECT_NE(text.find("] info: first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] error: second\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not at info"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home.Log()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(home.Path() + QStringLiteral("/tarnlink")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    SessionLog::Configure(LogLevel::Error, false);
    SessionLog::Info("quiet");
    EXPECT_EQ(ReadAll(home.Log()).find("quiet"), std::string::npos);

    // Lines of 64 KiB: sixteen fill a file; 100 of them make six files' worth, of which
    // the newest five are kept, each at most 1 MiB, and the last line is in the newest.
    const std::string filler(64 * 1024 - 64, 'x');
    for (int i = 0; i < 100; ++i)
        SessionLog::Error(std::to_string(i) + " " + filler);
    EXPECT_EQ(SessionLogFiles().size(), 5u);
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(::stat(QFile::encodeName(home.Log(n)).constData(), &st), 0) << n;
        EXPECT_LE(static_cast<std::uint64_t>(st.st_size), SessionLogRotateBytes) << n;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    }
    EXPECT_FALSE(QFile::exists(home.Log(5)));
    EXPECT_NE(ReadAll(home.Log()).find("] error: 99 x"), std::string::npos);
    EXPECT_EQ(ReadAll(home.Log(4)).find("] info: first"), std::string::npos) << "the oldest file is gone";
}

// A symbolic link where the log would be is not followed: nothing is written through it.
TEST(SessionLogFile, NeverThroughASymbolicLink)
{
    StateHome home;
    ASSERT_TRUE(QDir().mkpath(home.Path() + QStringLiteral("/tarnlink")));
    const QString target = home.Path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QFile::link(target, home.Log()));
    SessionLog::Info("must not arrive");
    EXPECT_FALSE(QFile::exists(target));
}

TEST(SettingsRedaction, SecretsAreWithheldAndEverythingElseKept)
{
    const std::string before = "[system]\n"
                               "Path=/home/eng/firmware\n"
                               "AllowPersistenceOfTheDisplayedPassword=1\n"
                               "ProductionPassword=hunter2\n"
                               "DatabaseConnection=host=db user=line password=s3cret\n"
                               "RecordsUrl=postgresql://line:s3cret@db/records\n"
                               "Conninfo = dbname=records\r\n"
                               "SiteKey=00112233445566778899aabbccddeeff\n"
                               "ApiToken=abc\n"
                               "; Password=commented out\n"
                               "MacPrefix=02-54-4C\n"
                               "NoValueLine\n"
                               "Last=value without line end";
    const std::string after = "[system]\n"
                              "Path=/home/eng/firmware\n"
                              "AllowPersistenceOfTheDisplayedPassword=1\n"
                              "ProductionPassword=(redacted)\n"
                              "DatabaseConnection=(redacted)\n"
                              "RecordsUrl=(redacted)\n"
                              "Conninfo =(redacted)\r\n"
                              "SiteKey=(redacted)\n"
                              "ApiToken=(redacted)\n"
                              "; Password=(redacted)\n"
                              "MacPrefix=02-54-4C\n"
                              "NoValueLine\n"
                              "Last=value without line end";
    EXPECT_EQ(RedactSettingsText(before), after);
    EXPECT_EQ(RedactSettingsText(""), "");
    // A value that carries a password is withheld whatever its key is called.
    EXPECT_TRUE(SettingIsSecret("Records", "host=db password=x"));
    EXPECT_TRUE(SettingIsSecret("Upstream", "https://u:p@example.invalid/"));
    EXPECT_FALSE(SettingIsSecret("Upstream", "https://example.invalid/a:b"));
    EXPECT_FALSE(SettingIsSecret("DiscoveryInterfaces", "eth0,eth1"));
}
