// Production database benchmark, run by scripts/bench-production: the time to record one
// run's verdict (the unit, the run and its 17 results in one transaction) through the
// production database, beside a bare loop of the same statements through SQLite's C API.
// Median and 95th percentile over 1,000 runs each, on a file in a temporary directory.
// Prints its figures; judges nothing.
#include "production/production_database.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace tarnlink;

namespace {

// Each timing loop makes this many calls, and Report reads elements by index, so this must stay
// above zero; with 1000 the median is element 500 and the 95th percentile element 950.
constexpr int Runs = 1000;
constexpr int ResultsPerRun = 17;

// Builds the nth record outside any timing. The MAC comes from the low 16 bits of n, so n = 300
// (0x012C) gives "02-54-4C-0A-01-2C"; below 65,536 runs every MAC is distinct and each run inserts
// a new unit rather than meeting ON CONFLICT.
ProductionRunRecord SampleRun(int n)
{
    ProductionRunRecord run;
    run.runId = "bench-" + std::to_string(n);
    run.recordId = "2026-12-01T08:00:00-" + std::to_string(n);
    char mac[32];
    std::snprintf(mac, sizeof mac, "02-54-4C-0A-%02X-%02X", (n >> 8) & 0xFF, n & 0xFF);
    run.mac = mac;
    run.ip = "10.0.0.40";
    run.hardwareCode = 1001;
    run.distributorCode = 219;
    run.station = "bench";
    run.operatorName = "bench";
    run.testSet = 0;
    run.started = DatabaseTime();
    run.ended = run.started;
    run.ending = "complete";
    run.verdict = "PASS";
    // Rows 1 to 17; row 1 gets the test "Test 1", the command "Ts011", the reply "ts011PASS" and
    // 101 ms.
    for (int row = 1; row <= ResultsPerRun; ++row)
        run.results.push_back({row, "Test " + std::to_string(row), "Ts0" + std::to_string(10 + row),
                               "ts0" + std::to_string(10 + row) + "PASS", "PASS", 100 + row});
    return run;
}

// Takes a copy and sorts it; the median is the upper middle element, not the mean of the two
// middle ones.
void Report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[ms.size() * 95 / 100];
    std::printf("%-44s median %7.3f ms   95th percentile %7.3f ms   longest %7.3f ms\n", what, median, p95, ms.back());
}

// Times each call of `one` for n = 0 ... Runs - 1 in milliseconds; the first failing call ends the
// process with status 1, so Report never sees a partial vector.
std::vector<double> Time(const std::function<bool(int)> &one)
{
    std::vector<double> ms;
    for (int n = 0; n < Runs; ++n) {
        const auto start = std::chrono::steady_clock::now();
        if (!one(n)) {
            std::fprintf(stderr, "bench_production_database: run %d failed\n", n);
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return ms;
}

// The same statements as the production database's, with nothing around them.
bool BareRun(sqlite3 *db, const ProductionRunRecord &run)
{
    // Prepares, binds, steps once and finalizes for every statement, so the bare figure includes
    // the cost of preparing each one again. A failed prepare returns false before binding; only
    // SQLITE_DONE counts as success.
    auto step = [&](const char *sql, const std::function<void(sqlite3_stmt *)> &bind) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return false;
        bind(statement);
        const bool ok = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
        return ok;
    };
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, and the explicit length means
    // no terminating NUL is needed.
    auto text = [](sqlite3_stmt *s, int i, const std::string &t) {
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    };
    // IMMEDIATE takes the write lock when the transaction begins, not at the first insert.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    // Each later step is joined with &&, so after the first failure no further statement runs and
    // the transaction is rolled back below.
    bool ok = step("INSERT INTO units (mac, hardware_code, distributor_code, first_seen) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT (mac) DO NOTHING",
                   [&](sqlite3_stmt *s) {
                       text(s, 1, run.mac);
                       sqlite3_bind_int64(s, 2, run.hardwareCode);
                       sqlite3_bind_int64(s, 3, run.distributorCode);
                       text(s, 4, run.started);
                   });
    ok = ok && step("INSERT INTO runs (run_id, record_id, mac, ip, station, operator, test_set, started, ended, ending, "
                    "verdict) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                    [&](sqlite3_stmt *s) {
                        text(s, 1, run.runId);
                        text(s, 2, run.recordId);
                        text(s, 3, run.mac);
                        text(s, 4, run.ip);
                        text(s, 5, run.station);
                        text(s, 6, run.operatorName);
                        sqlite3_bind_int64(s, 7, run.testSet);
                        text(s, 8, run.started);
                        text(s, 9, run.ended);
                        text(s, 10, run.ending);
                        text(s, 11, run.verdict);
                    });
    // seq numbers the results 1, 2, ... in vector order, independent of each result's row.
    int seq = 0;
    for (const ProductionResult &r : run.results)
        ok = ok && step("INSERT INTO results (run_id, seq, row, test, command, reply, verdict, milliseconds) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                        [&](sqlite3_stmt *s) {
                            text(s, 1, run.runId);
                            sqlite3_bind_int64(s, 2, ++seq);
                            sqlite3_bind_int64(s, 3, r.row);
                            text(s, 4, r.test);
                            text(s, 5, r.command);
                            text(s, 6, r.reply);
                            text(s, 7, r.verdict);
                            sqlite3_bind_int64(s, 8, r.milliseconds);
                        });
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Reached for a failed insert or a failed COMMIT alike.
    if (!ok)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

} // namespace

int main()
{
    // The directory and both database files in it are removed when `dir` goes out of scope at the
    // end of main.
    QTemporaryDir dir;
    std::printf("Recording a verdict (unit, run and %d results in one transaction), %d runs, on %s\n", ResultsPerRun,
                Runs, dir.path().toLocal8Bit().constData());
    std::string error;
    auto database = OpenSqliteProductionDatabase(dir.path().toStdString() + "/tarnlink.sqlite3", error);
    // The bare loop writes a file of the same schema and settings (made by the program, so
    // both run the same statements on the same tables).
    auto bareSchema = OpenSqliteProductionDatabase(dir.path().toStdString() + "/bare.sqlite3", error);
    if (!database || !bareSchema) {
        std::fprintf(stderr, "bench_production_database: %s\n", error.c_str());
        return 1;
    }
    // Drops the program's object for bare.sqlite3 once it has made the file, so that only the raw
    // handle below writes to it.
    bareSchema.reset();
    sqlite3 *bare = nullptr;
    // synchronous and foreign_keys hold only for the connection that sets them, so the raw
    // connection sets them itself.
    if (sqlite3_open((dir.path().toStdString() + "/bare.sqlite3").c_str(), &bare) != SQLITE_OK ||
        sqlite3_exec(bare, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench_production_database: the bare file cannot be opened\n");
        return 1;
    }
    // All records are built before either loop, and both loops insert the same records into their
    // own files.
    std::vector<ProductionRunRecord> runs;
    for (int n = 0; n < Runs; ++n)
        runs.push_back(SampleRun(n));
    // RecordRun reports success as an empty string.
    Report("SQLite, through ProductionDatabase", Time([&](int n) { return database->RecordRun(runs[static_cast<std::size_t>(n)]).empty(); }));
    Report("SQLite, bare loop of the same inserts", Time([&](int n) { return BareRun(bare, runs[static_cast<std::size_t>(n)]); }));
    sqlite3_close(bare);
    return 0;
}
