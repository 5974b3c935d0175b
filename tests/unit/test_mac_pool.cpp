// The MAC pool: the setting's ranges read byte for byte (and bad ones refused with the
// sentence the user sees), and the pool in the SQLite production database: the lowest free
// address offered, held for its unit through the session, used once confirmed, given back
// when the session ends or its reservation has gone stale, and never handed out twice, also
// to two programs reserving from one file at the same moment.
#include "production/production_database.h"
#include "production/wire/mac_pool.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnlink;

namespace {

const std::string HowToWrite =
    " Write MacPool as ranges like 02-54-4C-0A-00-00..02-54-4C-0A-FF-FF, separated by commas.";

std::vector<MacRange> Pool(const std::string &text)
{
    std::vector<MacRange> ranges;
    EXPECT_EQ(ParseMacPool(text, ranges), "") << text;
    return ranges;
}

} // namespace

TEST(MacPoolSetting, Addresses)
{
    const std::pair<const char *, std::uint64_t> good[] = {
        {"02-54-4C-0A-00-00", 0x02544C0A0000},
        {"02:54:4c:0a:ff:ff", 0x02544C0AFFFF},
        {"02544C0A0001", 0x02544C0A0001},
        {"FE-FF-FF-FF-FF-FF", 0xFEFFFFFFFFFF},
    };
    for (const auto &[text, value] : good) {
        std::uint64_t address = 0;
        EXPECT_TRUE(ParseMacAddress(text, address)) << text;
        EXPECT_EQ(address, value) << text;
    }
    EXPECT_EQ(MacAddressText(0x02544C0A00FF), "02-54-4C-0A-00-FF");
    EXPECT_EQ(MacAddressText(0), "00-00-00-00-00-00");
    for (const char *bad : {"02-54-4C-0A-00", "02-54-4C-0A-00-000", "02-54:4C-0A-00-00", "02_54_4C_0A_00_00",
                            "02-54-4C-0A-00-0G", "02544C0A000", " 02-54-4C-0A-00-00", ""}) {
        std::uint64_t address = 7;
        EXPECT_FALSE(ParseMacAddress(bad, address)) << bad;
        EXPECT_EQ(address, 7u) << bad;
    }
}

TEST(MacPoolSetting, Ranges)
{
    const std::pair<const char *, const char *> good[] = {
        {"02-54-4C-0A-00-00..02-54-4C-0A-FF-FF", "02-54-4C-0A-00-00..02-54-4C-0A-FF-FF"},
        {" 02-54-4C-0A-00-00 .. 02-54-4C-0A-00-0F , 02:54:4c:0b:00:00..02:54:4c:0b:00:01 ",
         "02-54-4C-0A-00-00..02-54-4C-0A-00-0F,02-54-4C-0B-00-00..02-54-4C-0B-00-01"},
        {"02-54-4C-0A-00-05", "02-54-4C-0A-00-05..02-54-4C-0A-00-05"},           // one address
        {"02-54-4C-0A-00-00..02-54-4C-0A-00-00", "02-54-4C-0A-00-00..02-54-4C-0A-00-00"}, // the same
        // Ranges touching without sharing an address.
        {"02-00-00-00-00-10..02-00-00-00-00-1F,02-00-00-00-00-00..02-00-00-00-00-0F",
         "02-00-00-00-00-10..02-00-00-00-00-1F,02-00-00-00-00-00..02-00-00-00-00-0F"},
    };
    for (const auto &[text, written] : good) {
        const std::vector<MacRange> ranges = Pool(text);
        EXPECT_EQ(MacPoolText(ranges), written) << text;
    }
    EXPECT_EQ(MacPoolSize(Pool("02-54-4C-0A-00-00..02-54-4C-0A-FF-FF,02-54-4C-0B-00-00")), 65537u);
    EXPECT_TRUE(Pool("").empty());
    EXPECT_TRUE(Pool("   ").empty());

    const std::pair<const char *, std::string> bad[] = {
        {"02-54-4C-0A-00-00..", "The setting MacPool holds \"\", which is not a MAC address." + HowToWrite},
        {"02-54-4C-0A-00-00..02-54-4C-0A-00-0Z",
         "The setting MacPool holds \"02-54-4C-0A-00-0Z\", which is not a MAC address." + HowToWrite},
        {"02-54-4C-0A-00-00...02-54-4C-0A-00-01",
         "The setting MacPool holds \".02-54-4C-0A-00-01\", which is not a MAC address." + HowToWrite},
        {"02-54-4C-0A-00-00,,02-54-4C-0A-00-01",
         "The setting MacPool has an empty range (two commas together, or one at either end)." + HowToWrite},
        {"02-54-4C-0A-00-00,",
         "The setting MacPool has an empty range (two commas together, or one at either end)." + HowToWrite},
        {"02-54-4C-0A-00-10..02-54-4C-0A-00-01",
         "The range 02-54-4C-0A-00-10..02-54-4C-0A-00-01 of the setting MacPool ends before it starts. Write the lower "
         "address first."},
        {"01-00-5E-00-00-00..01-00-5E-00-00-FF",
         "The range 01-00-5E-00-00-00..01-00-5E-00-00-FF of the setting MacPool holds multicast addresses (an odd first "
         "byte). A unit needs an individual address: use first bytes such as 02."},
        // Both ends individual, but the range crosses the multicast addresses of 03.
        {"02-FF-FF-FF-FF-FF..04-00-00-00-00-00",
         "The range 02-FF-FF-FF-FF-FF..04-00-00-00-00-00 of the setting MacPool holds multicast addresses (an odd first "
         "byte). A unit needs an individual address: use first bytes such as 02."},
        {"02-00-00-00-00-00..02-00-00-00-00-10,02-00-00-00-00-10..02-00-00-00-00-20",
         "The ranges 02-00-00-00-00-00..02-00-00-00-00-10 and 02-00-00-00-00-10..02-00-00-00-00-20 of the setting "
         "MacPool overlap. Give each address once."},
        // A control character in the setting is shown harmlessly.
        {"02-54-4C-0A-00-0\x1b", "The setting MacPool holds \"02-54-4C-0A-00-0?\", which is not a MAC address." + HowToWrite},
    };
    for (const auto &[text, message] : bad) {
        std::vector<MacRange> ranges{{1, 2}};
        EXPECT_EQ(ParseMacPool(text, ranges), message) << text;
        EXPECT_TRUE(ranges.empty()) << text;
    }
}

namespace {

class MacPoolDatabase : public ::testing::Test {
protected:
    std::unique_ptr<ProductionDatabase> Open()
    {
        std::string error;
        auto db = OpenSqliteProductionDatabase(path, error);
        EXPECT_TRUE(db) << error;
        return db;
    }
    std::string Reserve(ProductionDatabase &db, const std::vector<MacRange> &pool, const MacHolder &holder)
    {
        std::string mac;
        EXPECT_EQ(db.ReserveMac(pool, holder, mac), "");
        return mac;
    }
    MacPoolCounts Counts(ProductionDatabase &db, const std::vector<MacRange> &pool)
    {
        MacPoolCounts counts;
        EXPECT_EQ(db.CountMacPool(pool, counts), "");
        return counts;
    }

    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/production.sqlite3";
};

} // namespace

TEST_F(MacPoolDatabase, ReserveConfirmAndFree)
{
    auto db = Open();
    ASSERT_TRUE(db);
    const std::vector<MacRange> pool = Pool("02-54-4C-0A-00-00..02-54-4C-0A-00-02,02-54-4C-0B-00-00");
    const MacHolder a{"02-00-00-00-00-01", "line1-a", "session-1"};
    const MacHolder b{"02-00-00-00-00-02", "line1-a", "session-1"};
    const MacHolder c{"02-00-00-00-00-03", "line1-b", "session-2"};

    EXPECT_EQ(Reserve(*db, pool, a), "02-54-4C-0A-00-00");
    // The same unit chosen again in its session keeps its offer.
    EXPECT_EQ(Reserve(*db, pool, a), "02-54-4C-0A-00-00");
    EXPECT_EQ(Reserve(*db, pool, b), "02-54-4C-0A-00-01");
    EXPECT_EQ(Reserve(*db, pool, c), "02-54-4C-0A-00-02");
    MacPoolCounts counts = Counts(*db, pool);
    EXPECT_EQ(counts.size, 4u);
    EXPECT_EQ(counts.reserved, 3u);
    EXPECT_EQ(counts.used, 0u);

    // Unit a was given another address by the operator: that one is used, its offer free.
    EXPECT_EQ(db->ConfirmMac(pool, "02:54:4c:0b:00:00", a), "");
    MacAllocation allocation;
    std::string error;
    ASSERT_TRUE(db->FindAllocation("02-54-4C-0B-00-00", allocation, error)) << error;
    EXPECT_EQ(allocation.state, "used");
    EXPECT_EQ(allocation.unit, "02-00-00-00-00-01");
    EXPECT_EQ(allocation.station, "line1-a");
    EXPECT_FALSE(db->FindAllocation("02-54-4C-0A-00-00", allocation, error));
    EXPECT_EQ(error, "");
    // Another unit cannot take an address in use; nothing changes.
    EXPECT_EQ(db->ConfirmMac(pool, "02-54-4C-0B-00-00", c),
              path + ": 02-54-4C-0B-00-00 is already used by the unit that had 02-00-00-00-00-01");
    // The unit itself, back with that address for rework, may confirm it again: the
    // allocation keeps when and for which unit it was first used.
    EXPECT_EQ(db->ConfirmMac(pool, "02-54-4C-0B-00-00", {"02-54-4C-0B-00-00", "line1-b", "session-3"}), "");
    ASSERT_TRUE(db->FindAllocation("02-54-4C-0B-00-00", allocation, error)) << error;
    EXPECT_EQ(allocation.unit, "02-00-00-00-00-01");
    EXPECT_EQ(allocation.station, "line1-a");
    counts = Counts(*db, pool);
    EXPECT_EQ(counts.used, 1u);
    EXPECT_EQ(counts.reserved, 2u);

    // Session 1 ends: b's reservation is given back, and is the next offer.
    EXPECT_EQ(db->FreeReservations("session-1"), "");
    EXPECT_EQ(Counts(*db, pool).reserved, 1u);
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-04", "line1-b", "session-2"}), "02-54-4C-0A-00-00");
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-05", "line1-b", "session-2"}), "02-54-4C-0A-00-01");
    // Used up: no offer, and the counts say so.
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-06", "line1-b", "session-2"}), "");
    EXPECT_EQ(Counts(*db, pool).Free(), 0u);
    // An address outside the pool is the pool's no business.
    EXPECT_EQ(db->ConfirmMac(pool, "02-54-4C-0C-00-00", c), "");
    EXPECT_FALSE(db->FindAllocation("02-54-4C-0C-00-00", allocation, error));
}

// A reservation that no session confirmed or freed (a killed program) is given back once it
// is older than a shift.
TEST_F(MacPoolDatabase, StaleReservationIsGivenBack)
{
    auto db = Open();
    ASSERT_TRUE(db);
    const std::vector<MacRange> pool = Pool("02-54-4C-0A-00-00..02-54-4C-0A-00-01");
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-01", "a", "killed"}), "02-54-4C-0A-00-00");
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-02", "a", "killed"}), "02-54-4C-0A-00-01");
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-03", "a", "live"}), "");
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string old = "UPDATE mac_allocations SET time = '" + DatabaseTimeBefore(StaleReservationHours + 1) +
                            "' WHERE mac = '02-54-4C-0A-00-01'";
    ASSERT_EQ(sqlite3_exec(raw, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    EXPECT_EQ(Reserve(*db, pool, {"02-00-00-00-00-03", "a", "live"}), "02-54-4C-0A-00-01");
}

// Two programs on one file, each reserving 50 addresses from a pool of 100 at the same
// moment: 100 different addresses, and nothing left.
TEST_F(MacPoolDatabase, TwoProgramsNeverGetTheSameAddress)
{
    {
        auto made = Open(); // the schema, before the race
        ASSERT_TRUE(made);
    }
    const std::vector<MacRange> pool = Pool("02-54-4C-0A-00-00..02-54-4C-0A-00-63");
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int station = 0; station < 2; ++station) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            if (::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            std::string error;
            auto db = OpenSqliteProductionDatabase(path, error);
            if (!db)
                ::_exit(3);
            std::ofstream out(dir.path().toStdString() + "/station" + std::to_string(station));
            for (int unit = 0; unit < 50; ++unit) {
                std::string mac;
                const std::string session = "station" + std::to_string(station);
                if (!db->ReserveMac(pool, {"unit" + std::to_string(unit), session, session}, mac).empty() || mac.empty())
                    ::_exit(4);
                out << mac << '\n';
            }
            out.close();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << status;
    }
    std::set<std::string> all;
    for (int station = 0; station < 2; ++station) {
        std::ifstream in(dir.path().toStdString() + "/station" + std::to_string(station));
        int lines = 0;
        for (std::string mac; std::getline(in, mac); ++lines) {
            std::uint64_t address = 0;
            EXPECT_TRUE(ParseMacAddress(mac, address) && address >= pool[0].first && address <= pool[0].last) << mac;
            all.insert(mac);
        }
        EXPECT_EQ(lines, 50);
    }
    EXPECT_EQ(all.size(), 100u);
    auto db = Open();
    ASSERT_TRUE(db);
    std::string mac = "unset";
    EXPECT_EQ(db->ReserveMac(pool, {"unit-x", "s", "s"}, mac), "");
    EXPECT_EQ(mac, "");
}
