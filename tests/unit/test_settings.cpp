#include "app/settings.h"
#include "platform/profile.h"
#include "temp_config.h"

#include <gtest/gtest.h>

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
