#include "app/settings.h"
#include "platform/profile.h"
#include "temp_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnlink;
using tarnlink::test::TempConfig;

TEST(Settings, DefaultsWithoutFile)
{
    TempConfig config;
    const Settings s = LoadSettings();
    EXPECT_EQ(s.SocketViewFlag, 1u);
    EXPECT_EQ(s.DefaultHardwareCode, 0u);
    EXPECT_EQ(s.AllowPersistenceOfTheDisplayedPassword, 0u);
    EXPECT_EQ(s.ShowAllIdentifyBroadcast, 0u);
    EXPECT_EQ(s.NewNICIPAddress, "");
    EXPECT_EQ(s.MessageTimeoutCountsMAX, 250u);
    EXPECT_EQ(s.UseCompositeFiles, 0u);
    EXPECT_EQ(s.ShowAppVersionAnyways, 0u);
    EXPECT_EQ(s.DiscoveryInterfaces, "");
    EXPECT_EQ(s.DashDecodeFormat, 1u);
    EXPECT_EQ(s.DistributorCode1KVC, 1u);
    EXPECT_EQ(ReadUpgradePath(), "");
}

TEST(Settings, IntegerReadingRules)
{
    struct Row { const char *value; std::uint32_t expected; };
    const Row rows[] = {
        {"40", 40}, {"  17  ", 17}, {"12abc", 12}, {"abc", 0}, {"-5", 0}, {"", 0},
        {"+9", 9}, {"99999999999", 0xFFFFFFFFu}, {"\"33\"", 33},
    };
    for (const Row &row : rows) {
        TempConfig config;
        config.WriteIni(QByteArray("[system]\nMessageTimeoutCountsMAX=") + row.value + "\n");
        EXPECT_EQ(LoadSettings().MessageTimeoutCountsMAX, row.expected) << "value '" << row.value << "'";
    }
}

TEST(Settings, KeysAndSectionsIgnoreCaseAndOtherSectionsDoNotCount)
{
    TempConfig config;
    config.WriteIni("[other]\nSocketViewFlag=9\n[SYSTEM]\nsocketviewflag=3\r\nDEFAULTHARDWARECODE=1001\r\n"
                    "[system2]\nShowAppVersionAnyways=1\n");
    const Settings s = LoadSettings();
    EXPECT_EQ(s.SocketViewFlag, 3u);
    EXPECT_EQ(s.DefaultHardwareCode, 1001u);
    EXPECT_EQ(s.ShowAppVersionAnyways, 0u);
}

TEST(Settings, GarbageAndBinaryFilesStillGiveDefaults)
{
    const QByteArray cases[] = {
        QByteArray("garbage line\n=\n[\n]]]\nSocketViewFlag=7\n"), // no section at all
        QByteArray("[system]\nShowAllIdentifyBroadcast=1\0\xff\xfe\x01zz\n", 40),
        QByteArray(200000, 'x') + "\n[system]\nSocketViewFlag=5\n",
        QByteArray("[system]\nNewNICIPAddress=") + QByteArray(5000, '9') + "\n",
    };
    const std::uint32_t expectedFlag[] = {1, 1, 5, 1};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TempConfig config;
        config.WriteIni(cases[i]);
        const Settings s = LoadSettings();
        EXPECT_EQ(s.SocketViewFlag, expectedFlag[i]) << "case " << i;
        EXPECT_EQ(s.MessageTimeoutCountsMAX, 250u) << "case " << i;
        EXPECT_LE(s.NewNICIPAddress.size(), 19u) << "case " << i;
    }
}

TEST(Settings, NewNicAddressParsing)
{
    struct Row { const char *text; bool present; std::array<std::uint8_t, 4> bytes; };
    const Row rows[] = {
        {"192.168.1.300", true, {192, 168, 1, 44}},
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {" 10. 2.3 .4", true, {10, 2, 3, 4}},
        {"", false, {}},
        {"abc", true, {0, 0, 0, 0}},   // no defined address: every part reads 0
        {"7.8", true, {7, 8, 0, 0}},
    };
    for (const Row &row : rows) {
        std::array<std::uint8_t, 4> bytes{9, 9, 9, 9};
        EXPECT_EQ(ParseNewNicAddress(row.text, bytes), row.present) << row.text;
        if (row.present) {
            EXPECT_EQ(bytes, row.bytes) << row.text;
        }
    }
}

TEST(Settings, NewNicAddressIsCutAt19Characters)
{
    TempConfig config;
    config.WriteIni("[system]\nNewNICIPAddress=192.168.100.200.12345\n");
    EXPECT_EQ(LoadSettings().NewNICIPAddress, "192.168.100.200.123");
}

TEST(Settings, PathIsCutAt259Characters)
{
    const std::string exact(259, 'p');
    {
        TempConfig config;
        config.WriteIni(QByteArray("[system]\nPath=") + exact.c_str() + "\n");
        EXPECT_EQ(ReadUpgradePath(), exact);
    }
    {
        TempConfig config;
        config.WriteIni(QByteArray("[system]\nPath=") + exact.c_str() + "qrs\n");
        EXPECT_EQ(ReadUpgradePath(), exact);
    }
}

TEST(Settings, WritingPathKeepsEveryOtherLine)
{
    TempConfig config;
    const QByteArray before = "; installer notes\r\n[other]\r\nPath=keep\r\n[System]\r\nSocketViewFlag=3\r\n"
                              "PATH=/old\r\n\r\nNewNICIPAddress=10.0.0.1\r\n[tail]\r\nx=1\r\n";
    config.WriteIni(before);
    ASSERT_TRUE(WriteUpgradePath("/srv/firmware"));
    QByteArray expected = before;
    expected.replace("PATH=/old", "Path=/srv/firmware");
    EXPECT_EQ(config.ReadIni(), expected);
    EXPECT_EQ(ReadUpgradePath(), "/srv/firmware");
    EXPECT_EQ(LoadSettings().SocketViewFlag, 3u);
}

TEST(Settings, WritingPathCreatesFileSectionOrKey)
{
    {
        TempConfig config; // no file
        ASSERT_TRUE(WriteUpgradePath("/a"));
        EXPECT_EQ(config.ReadIni(), QByteArray("[system]\nPath=/a\n"));
    }
    {
        TempConfig config; // no section, no final line break
        config.WriteIni("[other]\nk=v");
        ASSERT_TRUE(WriteUpgradePath("/b"));
        EXPECT_EQ(config.ReadIni(), QByteArray("[other]\nk=v\n[system]\nPath=/b\n"));
    }
    {
        TempConfig config; // section without the key: added after its last entry
        config.WriteIni("[system]\nSocketViewFlag=2\n\n[next]\nz=1\n");
        ASSERT_TRUE(WriteUpgradePath("/c"));
        EXPECT_EQ(config.ReadIni(), QByteArray("[system]\nSocketViewFlag=2\nPath=/c\n\n[next]\nz=1\n"));
    }
    {
        TempConfig config; // binary bytes elsewhere survive the write
        const QByteArray binary("[system]\nJunk=\x01\x02\xff\n", 18);
        config.WriteIni(binary);
        ASSERT_TRUE(WriteUpgradePath("/d"));
        EXPECT_EQ(config.ReadIni(), binary + "Path=/d\n");
    }
}

// Writing Path replaces the file in one rename; the file keeps its permissions, a symbolic
// link keeps pointing at the file it names (which is the one written), and a failed write
// leaves nothing behind.
TEST(Settings, WritingPathKeepsPermissionsAndFollowsLinks)
{
    namespace fs = std::filesystem;
    TempConfig config;
    const fs::path dir = fs::path(config.IniPath().toStdString()).parent_path();
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        config.WriteIni("[system]\nPath=/old\n");
        fs::permissions(config.IniPath().toStdString(), mode);
        ASSERT_TRUE(WriteUpgradePath("/new"));
        EXPECT_EQ(fs::status(config.IniPath().toStdString()).permissions(), mode);
        EXPECT_EQ(ReadUpgradePath(), "/new");
    }

    // A link, relative and through a second link, to a file in another directory.
    fs::remove(config.IniPath().toStdString());
    fs::create_directories(dir / "shared");
    {
        std::ofstream real(dir / "shared" / "site.ini");
        real << "; site settings\n[system]\nPath=/old\n";
    }
    fs::permissions(dir / "shared" / "site.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("shared/site.ini", dir / "middle.ini");
    fs::create_symlink("middle.ini", config.IniPath().toStdString());
    ASSERT_TRUE(WriteUpgradePath("/linked"));
    EXPECT_TRUE(fs::is_symlink(config.IniPath().toStdString()));
    EXPECT_TRUE(fs::is_symlink(dir / "middle.ini"));
    EXPECT_EQ(config.ReadIni(), QByteArray("; site settings\n[system]\nPath=/linked\n"));
    EXPECT_EQ(fs::status(dir / "shared" / "site.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A link whose file does not exist yet: the file is made where the link points.
    fs::remove(dir / "shared" / "site.ini");
    ASSERT_TRUE(WriteUpgradePath("/fresh"));
    EXPECT_TRUE(fs::is_symlink(config.IniPath().toStdString()));
    EXPECT_TRUE(fs::is_regular_file(dir / "shared" / "site.ini"));
    EXPECT_EQ(ReadUpgradePath(), "/fresh");

    // Every file in the directory tree now: no temporary file is among them.
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Tarnlink.ini", "middle.ini", "shared", "shared/site.ini"}));
}

TEST(Settings, FailedWriteOfPathLeavesNothingBehind)
{
    namespace fs = std::filesystem;
    const struct {
        const char *what;
        std::function<void(const fs::path &ini)> make;
    } rows[] = {
        // The name is taken by a directory: the new file cannot replace it.
        {"directory", [](const fs::path &ini) { fs::create_directories(ini / "inside"); }},
        // Links that go round in a loop.
        {"link loop",
         [](const fs::path &ini) {
             fs::create_symlink("loop-b.ini", ini);
             fs::create_symlink("Tarnlink.ini", ini.parent_path() / "loop-b.ini");
         }},
        // A link into a directory that does not exist.
        {"missing directory", [](const fs::path &ini) { fs::create_symlink("nowhere/x.ini", ini); }},
    };
    for (const auto &row : rows) {
        TempConfig config;
        const fs::path ini = config.IniPath().toStdString();
        row.make(ini);
        auto list = [&] {
            std::vector<fs::path> names;
            for (const auto &entry : fs::recursive_directory_iterator(ini.parent_path()))
                names.push_back(entry.path());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<fs::path> before = list();
        EXPECT_FALSE(WriteUpgradePath("/x")) << row.what;
        EXPECT_EQ(list(), before) << row.what;
    }
}

// A settings file that is not the user's own (another user could point the records or the
// firmware anywhere) or not a file at all is neither read nor written; it is said why. A
// new file is the user's alone. (Root's files may be shared: a site links one in.)
TEST(Settings, AForeignOrStrangeSettingsFileIsNotUsed)
{
    TempConfig config;
    const std::string ini = config.IniPath().toStdString();
    {
        std::ofstream out(ini);
        out << "[system]\nMessageTimeoutCountsMAX=40\nPath=/elsewhere\n";
    }
    ASSERT_EQ(::chown(ini.c_str(), 65534, 65534), 0) << "the tests run as root";
    EXPECT_EQ(LoadSettings().MessageTimeoutCountsMAX, 250u) << "the defaults";
    EXPECT_EQ(ReadUpgradePath(), "");
    EXPECT_NE(SettingsFileProblem(SettingsFileName).find(" belongs to another user ("), std::string::npos)
        << SettingsFileProblem(SettingsFileName);
    EXPECT_FALSE(WriteUpgradePath("/mine"));
    std::ifstream in(ini);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("Path=/elsewhere"), std::string::npos) << "the file is left as it was";

    // A FIFO in its place is not waited on.
    std::filesystem::remove(ini);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    EXPECT_EQ(LoadSettings().MessageTimeoutCountsMAX, 250u);
    EXPECT_NE(SettingsFileProblem(SettingsFileName).find("is not a regular file"), std::string::npos);
    std::filesystem::remove(ini);

    // Written anew: the user's alone.
    EXPECT_TRUE(WriteUpgradePath("/mine"));
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(SettingsFileProblem(SettingsFileName), "");
}
