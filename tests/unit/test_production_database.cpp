// The SQLite production database on a temporary file: the schema made and versioned, a run
// written whole or not at all and once however often it is sent, the unit found by either
// spelling of its MAC address or by its serial number, and files that are not ours (a newer
// schema, garbage, a symbolic link) refused with a message.
#include "production/production_database.h"
#include "production/production_store.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnlink;

namespace {

ProductionRunRecord SampleRun(const std::string &id, const std::string &started, const std::string &verdict = "PASS")
{
    ProductionRunRecord run;
    run.runId = id;
    run.recordId = started.substr(0, 19) + "-1";
    run.mac = "02:54:4c:0a:00:01";
    run.ip = "10.0.0.40";
    run.hardwareCode = 1001;
    run.distributorCode = 219;
    run.station = "line1-a";
    run.operatorName = "ann";
    run.testSet = 0;
    run.started = started;
    run.ended = started;
    run.ending = "complete";
    run.verdict = verdict;
    run.results = {{4, "Rom test", "Ts001", "ts001PASS", "PASS", 120},
                   {17, "Ram test", "Ts013", "ts013FAIL", "FAIL", 80},
                   {17, "Ram test", "Ts013", "ts013PASS", "PASS", 75}};
    return run;
}

// A query's single number, straight from the file.
std::int64_t Count(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

bool Exec(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

class ProductionDatabaseFile : public ::testing::Test {
protected:
    std::unique_ptr<ProductionDatabase> Open(std::string &error) { return OpenSqliteProductionDatabase(path, error); }

    QTemporaryDir dir;
    const std::string directory = dir.path().toStdString() + "/records";
    const std::string path = ProductionDatabasePath(directory);
};

} // namespace

TEST_F(ProductionDatabaseFile, MadeForTheUserAloneWithItsSchemaVersion)
{
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(Count(path, "SELECT max(version) FROM schema_version"), ProductionSchemaVersion());
    EXPECT_EQ(Count(path, "SELECT count(*) FROM schema_version"), ProductionSchemaVersion());
    // Opened again (a second program, a restart): no migration runs twice.
    auto again = Open(error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(Count(path, "SELECT count(*) FROM schema_version"), ProductionSchemaVersion());
    // A directory named relative to the current one, its first part one letter long.
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(OpenSqliteProductionDatabase("r/s/production.sqlite3", error)) << error;
    QDir::setCurrent(current);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('units', 'runs', 'results', "
                          "'mac_allocations')"),
              4);
}

TEST_F(ProductionDatabaseFile, RunsWithTheirResultsNewestFirstAndEachOnce)
{
    std::string error;
    auto db = Open(error);
    ASSERT_TRUE(db) << error;
    ProductionRunRecord first = SampleRun("run-a", "2026-12-01T08:00:00.000Z", "FAIL");
    first.partNumber = "TL-100";
    ASSERT_EQ(db->RecordRun(first), "");
    ProductionRunRecord second = SampleRun("run-b", "2026-12-02T09:30:00.000Z");
    second.serial = "SN0001";
    second.mac = "02-54-4C-0A-00-01";
    ASSERT_EQ(db->RecordRun(second), "");
    // The same run sent again (a spool that could not tell it had got through) changes nothing.
    ASSERT_EQ(db->RecordRun(second), "");

    const std::vector<ProductionRunRecord> runs = db->RunsOfUnit("02-54-4c-0a-00-01", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].runId, "run-b");
    EXPECT_EQ(runs[1].runId, "run-a");
    EXPECT_EQ(runs[1].verdict, "FAIL");
    EXPECT_EQ(runs[0].station, "line1-a");
    EXPECT_EQ(runs[0].operatorName, "ann");
    EXPECT_EQ(runs[0].recordId, "2026-12-02T09:30:00-1");
    ASSERT_EQ(runs[0].results.size(), 3u);
    EXPECT_EQ(runs[0].results[1].reply, "ts013FAIL");
    EXPECT_EQ(runs[0].results[2].verdict, "PASS");
    EXPECT_EQ(runs[0].results[2].milliseconds, 75);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM results"), 6);

    // The unit keeps when it was first seen and gathers what later runs tell of it.
    ProductionUnit unit;
    ASSERT_TRUE(db->FindUnit("02:54:4C:0A:00:01", "", unit, error)) << error;
    EXPECT_EQ(unit.mac, "02-54-4C-0A-00-01");
    EXPECT_EQ(unit.firstSeen, "2026-12-01T08:00:00.000Z");
    EXPECT_EQ(unit.serial, "SN0001");
    EXPECT_EQ(unit.partNumber, "TL-100");
    ProductionUnit bySerial;
    ASSERT_TRUE(db->FindUnit("", "SN0001", bySerial, error));
    EXPECT_EQ(bySerial.mac, unit.mac);
    EXPECT_FALSE(db->FindUnit("", "SN9999", bySerial, error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(db->FindUnit("02-54-4C-0A-00-02", "", bySerial, error));
}

// A write that fails part way (here a trigger refusing the second result) leaves neither the
// run nor its unit nor its first result behind, and the database takes the next run.
TEST_F(ProductionDatabaseFile, RunIsWrittenWholeOrNotAtAll)
{
    std::string error;
    auto db = Open(error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(Exec(path, "CREATE TRIGGER refuse BEFORE INSERT ON results WHEN NEW.seq = 2 "
                           "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END"));
    const std::string failure = db->RecordRun(SampleRun("run-a", "2026-12-01T08:00:00.000Z"));
    EXPECT_NE(failure.find("refused for the test"), std::string::npos) << failure;
    EXPECT_EQ(failure.rfind(path, 0), 0u) << "the message names the file: " << failure;
    EXPECT_EQ(Count(path, "SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM results"), 0);
    EXPECT_EQ(Count(path, "SELECT count(*) FROM units"), 0);

    ASSERT_TRUE(Exec(path, "DROP TRIGGER refuse"));
    EXPECT_EQ(db->RecordRun(SampleRun("run-a", "2026-12-01T08:00:00.000Z")), "");
    EXPECT_EQ(Count(path, "SELECT count(*) FROM results"), 3);

    ProductionRunRecord noMac = SampleRun("run-b", "2026-12-01T09:00:00.000Z");
    noMac.mac = "02-54-4C-0A-00";
    EXPECT_NE(db->RecordRun(noMac), "");
    EXPECT_EQ(Count(path, "SELECT count(*) FROM runs"), 1);
}

// Text is bound, never pasted into a statement: quotes and statement ends are kept as text.
TEST_F(ProductionDatabaseFile, TextIsStoredAsGiven)
{
    std::string error;
    auto db = Open(error);
    ASSERT_TRUE(db) << error;
    ProductionRunRecord run = SampleRun("x'); DROP TABLE runs; --", "2026-12-01T08:00:00.000Z");
    run.operatorName = "O'Brien";
    ASSERT_EQ(db->RecordRun(run), "");
    const auto runs = db->RunsOfUnit(run.mac, error);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].runId, run.runId);
    EXPECT_EQ(runs[0].operatorName, "O'Brien");
}

TEST_F(ProductionDatabaseFile, FilesThatAreNotOursAreRefused)
{
    std::string error;
    ASSERT_TRUE(Open(error)) << error;
    // A schema this program does not know (a newer Tarnlink on the line) is left alone.
    ASSERT_TRUE(Exec(path, "INSERT INTO schema_version (version) VALUES (99)"));
    EXPECT_FALSE(Open(error));
    EXPECT_EQ(error, path + ": the production database has schema version 99, newer than this program's (" +
                         std::to_string(ProductionSchemaVersion()) + "). Use a newer Tarnlink.");
    EXPECT_EQ(Count(path, "SELECT max(version) FROM schema_version"), 99);

    // Garbage in place of the file.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a');
    EXPECT_FALSE(Open(error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;

    // A symbolic link at the name is not written through.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const std::string target = dir.path().toStdString() + "/elsewhere";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(Open(error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST(ProductionDatabaseText, CanonicalMac)
{
    const std::pair<const char *, const char *> cases[] = {
        {"02:54:4c:0a:00:01", "02-54-4C-0A-00-01"},
        {"02-54-4C-0A-00-01", "02-54-4C-0A-00-01"},
        {"02544c0a0001", "02-54-4C-0A-00-01"},
        {"02-54-4C-0A-00", ""},          // five bytes
        {"02-54-4C-0A-00-01-02", ""},    // seven
        {"02:54-4C:0A-00:01", ""},       // separators mixed
        {"025-44C-0A0-001", ""},         // separators out of place
        {"02-54-4C-0A-00-0G", ""},       // not hexadecimal
        {"02-54-4C-0A-00-01-", ""},      // trailing separator
        {"", ""},
    };
    for (const auto &[text, canonical] : cases)
        EXPECT_EQ(CanonicalMac(text), canonical) << text;
}

TEST(ProductionDatabaseText, RunVerdict)
{
    std::array<std::string, ProductionRecordRows> rows;
    rows.fill("-");
    rows[3] = "PASS";
    rows[16] = "PASS";
    EXPECT_EQ(RunVerdict("complete", rows), "PASS");
    EXPECT_EQ(RunVerdict("stopped", rows), "FAIL");
    EXPECT_EQ(RunVerdict("abandoned", rows), "FAIL");
    for (const char *failed : {"FAIL", "UserFAIL", "BAD ???", "*** Error ***", "?"}) {
        rows[16] = failed;
        EXPECT_EQ(RunVerdict("complete", rows), "FAIL") << failed;
    }
}
