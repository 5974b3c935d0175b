// The embedded production database: one SQLite file beside the production record. Several
// programs may use the file at once (two production windows, the command line beside one):
// the file is in write-ahead-log mode, a writer takes the write lock when its transaction
// begins (BEGIN IMMEDIATE), and a program that finds it taken waits for it.
#include "production/production_database.h"
#include "production/production_database_sqlite.h"
#include "production/wire/mac_pool.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

namespace {

// The schema, one migration per version: migration i takes a database of version i to
// version i + 1. A migration once released is never changed; a change is a new one.
const char *const Migrations[] = {
    // 1: units, runs, results and MAC allocations.
    "CREATE TABLE units ("
    "  mac TEXT PRIMARY KEY,"
    "  serial TEXT,"
    "  part_number TEXT,"
    "  hardware_code INTEGER NOT NULL,"
    "  distributor_code INTEGER NOT NULL,"
    "  first_seen TEXT NOT NULL);"
    "CREATE INDEX units_serial ON units (serial);"
    "CREATE TABLE runs ("
    "  run_id TEXT PRIMARY KEY,"
    "  record_id TEXT,"
    "  mac TEXT NOT NULL REFERENCES units (mac),"
    "  serial TEXT,"
    "  ip TEXT,"
    "  part_number TEXT,"
    "  station TEXT NOT NULL,"
    "  operator TEXT NOT NULL,"
    "  test_set INTEGER NOT NULL,"
    "  started TEXT NOT NULL,"
    "  ended TEXT NOT NULL,"
    "  ending TEXT NOT NULL,"
    "  verdict TEXT NOT NULL);"
    "CREATE INDEX runs_of_unit ON runs (mac, started);"
    "CREATE INDEX runs_by_start ON runs (started);"
    "CREATE TABLE results ("
    "  run_id TEXT NOT NULL REFERENCES runs (run_id),"
    "  seq INTEGER NOT NULL,"
    "  row INTEGER NOT NULL,"
    "  test TEXT NOT NULL,"
    "  command TEXT NOT NULL,"
    "  reply TEXT NOT NULL,"
    "  verdict TEXT NOT NULL,"
    "  milliseconds INTEGER NOT NULL,"
    "  PRIMARY KEY (run_id, seq));"
    // An address is kept as its number too, so that the next free one of a range is found
    // by the primary key's order.
    "CREATE TABLE mac_allocations ("
    "  address INTEGER PRIMARY KEY,"
    "  mac TEXT NOT NULL UNIQUE,"
    "  unit TEXT,"
    "  station TEXT NOT NULL,"
    "  session TEXT,"
    "  time TEXT NOT NULL,"
    "  state TEXT NOT NULL CHECK (state IN ('reserved', 'used')));",
};
// The version this program writes is the count of migrations: appending a migration string raises
// it by one, and Migrate applies every string from the file's stored version up to this count.
constexpr int SchemaVersion = static_cast<int>(sizeof Migrations / sizeof Migrations[0]);

} // namespace

// A statement that fails to prepare leaves statement_ null. Bind then does nothing, Step returns
// SQLITE_ERROR, and the connection's Error() reports the prepare failure, so callers need no
// separate check after construction.
SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql) : db_(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
        statement_ = nullptr;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as CanonicalMac(mac) or
// holder.unit may be bound and go out of scope before the statement steps.
SqliteStatement &SqliteStatement::Bind(int index, const std::string &text)
{
    if (statement_)
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement &SqliteStatement::Bind(int index, std::int64_t value)
{
    if (statement_)
        sqlite3_bind_int64(statement_, index, value);
    return *this;
}

// Empty text is stored as NULL, not ''. WriteRun's unit upsert depends on this: coalesce keeps a
// known serial or part number when a later run leaves the field empty.
SqliteStatement &SqliteStatement::BindNullable(int index, const std::string &text)
{
    if (!statement_)
        return *this;
    if (text.empty())
        sqlite3_bind_null(statement_, index);
    else
        Bind(index, text);
    return *this;
}

// The raw SQLite code is returned, so callers can tell a row (SQLITE_ROW), the end (SQLITE_DONE)
// and a failure apart.
int SqliteStatement::Step()
{
    if (!statement_)
        return SQLITE_ERROR;
    return sqlite3_step(statement_);
}

// A row also counts as success, so a statement that yields rows may be run once for its effect
// without reading them.
bool SqliteStatement::Run()
{
    const int result = Step();
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

// Call only after Step returned SQLITE_ROW. The length comes from sqlite3_column_bytes, taken
// after the text conversion, so embedded NUL bytes are kept. A NULL column reads as "", as an
// unset unit does in FindAllocation.
std::string SqliteStatement::Text(int column) const
{
    const unsigned char *text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char *>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
}

// A NULL column reads as 0, which Migrate relies on for max(version) of an empty table.
std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

// sqlite3_close_v2 accepts a null handle, so a connection that never opened closes harmlessly.
SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

std::string SqliteConnection::Error() const { return path_ + ": " + sqlite3_errmsg(db_); }

bool SqliteConnection::Exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Returns "" on success or a message that starts with the path. The file must exist, be a regular
// file and belong to the effective user before SQLite opens it.
std::string SqliteConnection::Open(const std::string &path)
{
    path_ = path;
    // The file is made here, for the user alone, before SQLite sees it: SQLite would make it
    // readable by everyone, and its journal files take the database file's mode. O_NOFOLLOW
    // (and SQLite's own flag below) keep a symbolic link planted at the name from being
    // written through.
    const std::size_t slash = path.rfind('/');
    // The loop creates each ancestor directory in turn with mode 0700 and ignores ones that exist.
    // For "/a/b/production.sqlite3" it makes "/a", then "/a/b". For "rec/production.sqlite3" it
    // makes only "rec". A path with no slash, or one directly under "/", creates nothing.
    if (slash != std::string::npos && slash > 0) {
        const std::string directory = path.substr(0, slash);
        std::string partial;
        for (std::size_t pos = 0; pos != std::string::npos;) {
            pos = directory.find('/', pos + 1);
            partial = directory.substr(0, pos);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return partial + ": " + std::strerror(errno);
        }
    }
    // 0600 applies only when the file is created here; an existing file keeps its mode. The
    // descriptor is opened only to create and inspect the file, then closed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        return path + ": not a regular file";
    // A file the user does not own is refused before SQLite writes to it or creates its journal
    // files.
    if (info.st_uid != ::geteuid())
        return path + ": the file belongs to another user";

    // SQLITE_OPEN_CREATE is left out because the file was already created above. FULLMUTEX
    // serializes use of the one handle across threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    // sqlite3_open_v2 may return a handle even on failure, and its message is more precise than
    // the generic fallback.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
        return db_ ? Error() : path + ": cannot be opened";
    // Another program holding the write lock is waited for, as long as a run takes to write.
    sqlite3_busy_timeout(db_, 10000);
    // Extended result codes make Error() messages distinguish, for example, a busy lock from other
    // I/O failures.
    sqlite3_extended_result_codes(db_, 1);
    // Write-ahead logging lets readers (a report) go on while a station writes, and commits
    // cost one sync of the log. FULL syncs it at every commit: a recorded verdict survives a
    // power failure, as the CSV record's line does.
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL") || !Exec("PRAGMA foreign_keys=ON"))
        return Error();
    return {};
}

// Each pass either applies one migration in its own committed transaction and loops, or ends. A
// new file goes from version 0 to 1 in one pass, then the next pass finds 1 == count, commits and
// returns "".
std::string SqliteConnection::Migrate(const char *const *migrations, int count)
{
    for (;;) {
        // The version is read inside the write transaction: two programs opening a new file
        // at once apply each migration once.
        if (!Exec("BEGIN IMMEDIATE"))
            return Error();
        // The version table is created inside the write transaction, so a brand-new file and an
        // older one are read the same way.
        if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
            const std::string error = Error();
            Exec("ROLLBACK");
            return error;
        }
        std::int64_t version = 0;
        {
            // max(version) of an empty table is NULL, which Int reads as 0, so a new database
            // starts with Migrations[0]. The statement is scoped so it is finalized before the
            // migration runs.
            SqliteStatement read(db_, "SELECT max(version) FROM schema_version");
            if (read.Step() == SQLITE_ROW)
                version = read.Int(0);
        }
        // A file written by a newer program is left untouched; the rollback releases the write
        // lock for others.
        if (version > count) {
            Exec("ROLLBACK");
            return path_ + ": the production database has schema version " + std::to_string(version) +
                   ", newer than this program's (" + std::to_string(count) + "). Use a newer Tarnlink.";
        }
        if (version == count) {
            Exec("COMMIT");
            return {};
        }
        SqliteStatement write(db_, "INSERT INTO schema_version (version) VALUES (?1)");
        write.Bind(1, version + 1);
        // The migration and its version row commit together: a failure in either rolls both back,
        // and the next open retries the same migration.
        if (!Exec(migrations[version]) || !write.Run() || !Exec("COMMIT")) {
            const std::string error = Error();
            Exec("ROLLBACK");
            return error;
        }
    }
}

namespace {

class SqliteProductionDatabase final : public ProductionDatabase {
public:
    // The connection is opened first, then migrated. The caller discards the object when either
    // step returns an error.
    std::string Open(const std::string &path)
    {
        std::string error = db_.Open(path);
        if (error.empty())
            error = db_.Migrate(Migrations, SchemaVersion);
        return error;
    }

    // A duplicate run id makes WriteRun return "" having written nothing, so the commit is empty
    // and the call reports success.
    std::string RecordRun(const ProductionRunRecord &run) override
    {
        if (!db_.Exec("BEGIN IMMEDIATE"))
            return db_.Error();
        std::string error = WriteRun(run);
        if (error.empty() && !db_.Exec("COMMIT"))
            error = db_.Error();
        if (!error.empty())
            db_.Exec("ROLLBACK");
        return error;
    }

    bool FindUnit(const std::string &mac, const std::string &serial, ProductionUnit &unit, std::string &error) override
    {
        error.clear();
        // A non-empty mac takes precedence over serial. A serial shared by several units returns
        // only the one with the latest first_seen, because only the first row is read.
        SqliteStatement find(db_.Handle(), mac.empty() ? "SELECT mac, serial, part_number, hardware_code, distributor_code, "
                                                         "first_seen FROM units WHERE serial = ?1 ORDER BY first_seen DESC"
                                                       : "SELECT mac, serial, part_number, hardware_code, distributor_code, "
                                                         "first_seen FROM units WHERE mac = ?1");
        // A mac that does not parse canonicalizes to "", matches no row, and returns false with an
        // empty error, the same as an unknown unit.
        find.Bind(1, mac.empty() ? serial : CanonicalMac(mac));
        const int step = find.Step();
        if (step != SQLITE_ROW) {
            if (step != SQLITE_DONE)
                error = db_.Error();
            return false;
        }
        unit.mac = find.Text(0);
        unit.serial = find.Text(1);
        unit.partNumber = find.Text(2);
        unit.hardwareCode = static_cast<std::uint32_t>(find.Int(3));
        unit.distributorCode = static_cast<std::uint32_t>(find.Int(4));
        unit.firstSeen = find.Text(5);
        return true;
    }

    // On a query failure, the runs read so far are returned along with the first error, and the
    // read transaction is still ended.
    std::vector<ProductionRunRecord> RunsOfUnit(const std::string &mac, std::string &error) override
    {
        error.clear();
        std::vector<ProductionRunRecord> runs;
        // One read transaction: the runs and their results as of one moment.
        if (!db_.Exec("BEGIN")) {
            error = db_.Error();
            return runs;
        }
        SqliteStatement select(db_.Handle(),
                               "SELECT run_id, record_id, mac, serial, ip, part_number, station, operator, test_set, "
                               "started, ended, ending, verdict FROM runs WHERE mac = ?1 ORDER BY started DESC, run_id");
        select.Bind(1, CanonicalMac(mac));
        int step;
        // Rows come newest first; the run_id breaks ties between runs that started in the same
        // millisecond.
        while ((step = select.Step()) == SQLITE_ROW) {
            ProductionRunRecord run;
            run.runId = select.Text(0);
            run.recordId = select.Text(1);
            run.mac = select.Text(2);
            run.serial = select.Text(3);
            run.ip = select.Text(4);
            run.partNumber = select.Text(5);
            run.station = select.Text(6);
            run.operatorName = select.Text(7);
            run.testSet = static_cast<int>(select.Int(8));
            run.started = select.Text(9);
            run.ended = select.Text(10);
            run.ending = select.Text(11);
            run.verdict = select.Text(12);
            runs.push_back(std::move(run));
        }
        if (step != SQLITE_DONE)
            error = db_.Error();
        // The results are read per run inside the same transaction as the runs, so a run written
        // in between cannot appear with missing results.
        for (ProductionRunRecord &run : runs) {
            SqliteStatement results(db_.Handle(), "SELECT row, test, command, reply, verdict, milliseconds FROM results "
                                                  "WHERE run_id = ?1 ORDER BY seq");
            results.Bind(1, run.runId);
            while ((step = results.Step()) == SQLITE_ROW)
                run.results.push_back({static_cast<int>(results.Int(0)), results.Text(1), results.Text(2), results.Text(3),
                                       results.Text(4), results.Int(5)});
            // The first error is kept; later failures do not overwrite it.
            if (step != SQLITE_DONE && error.empty())
                error = db_.Error();
        }
        db_.Exec("COMMIT");
        return runs;
    }

    std::vector<ReportRun> ReportRuns(const std::string &since, std::string &error) override
    {
        error.clear();
        std::vector<ReportRun> runs;
        if (!db_.Exec("BEGIN")) {
            error = db_.Error();
            return runs;
        }
        // A run is its unit's first when no run of the unit started before it (the run id
        // decides between two of the same millisecond).
        SqliteStatement select(db_.Handle(),
                               "SELECT r.run_id, r.mac, r.station, r.test_set, r.started, r.verdict, NOT EXISTS "
                               "(SELECT 1 FROM runs f WHERE f.mac = r.mac AND (f.started < r.started OR "
                               "(f.started = r.started AND f.run_id < r.run_id))) FROM runs r WHERE r.started >= ?1 "
                               "ORDER BY r.started, r.run_id");
        // The comparison is on text. "" precedes every time, so all runs are included. A day like
        // "2024-03-01" sorts before "2024-03-01T00:00:00.000Z", so that whole day is included.
        select.Bind(1, since);
        std::map<std::string, std::size_t> byId;
        int step;
        while ((step = select.Step()) == SQLITE_ROW) {
            // byId maps each run id to its index in runs, so the second query can attach failed
            // test names without a nested query per run.
            byId[select.Text(0)] = runs.size();
            runs.push_back({select.Text(1), select.Text(2), static_cast<int>(select.Int(3)), select.Text(4), select.Text(5),
                            select.Int(6) != 0, {}});
        }
        if (step != SQLITE_DONE)
            error = db_.Error();
        // Only results of runs in the same window match. Names are appended in seq order, so a
        // test that failed twice appears twice.
        SqliteStatement failed(db_.Handle(), "SELECT s.run_id, s.test FROM results s JOIN runs r ON r.run_id = s.run_id "
                                             "WHERE r.started >= ?1 AND s.verdict <> 'PASS' ORDER BY s.run_id, s.seq");
        failed.Bind(1, since);
        while ((step = failed.Step()) == SQLITE_ROW)
            if (const auto run = byId.find(failed.Text(0)); run != byId.end())
                runs[run->second].failedTests.push_back(failed.Text(1));
        if (step != SQLITE_DONE && error.empty())
            error = db_.Error();
        db_.Exec("COMMIT");
        return runs;
    }

    // The stale cleanup and the new reservation commit together. A pool that is used up still
    // commits and returns "" with mac empty.
    std::string ReserveMac(const std::vector<MacRange> &pool, const MacHolder &holder, std::string &mac) override
    {
        mac.clear();
        // The write lock is taken before the pool is looked at: a second program waits
        // here, and then sees this reservation.
        if (!db_.Exec("BEGIN IMMEDIATE"))
            return db_.Error();
        std::string error = Reserve(pool, holder, mac);
        if (error.empty() && !db_.Exec("COMMIT"))
            error = db_.Error();
        if (!error.empty()) {
            db_.Exec("ROLLBACK");
            // mac is cleared so a caller never sees an address whose reservation was rolled back.
            mac.clear();
        }
        return error;
    }

    std::string ConfirmMac(const std::vector<MacRange> &pool, const std::string &mac, const MacHolder &holder) override
    {
        std::uint64_t address = 0;
        // An unparsable address returns before any transaction is taken.
        if (!ParseMacAddress(mac, address))
            return db_.Path() + ": \"" + mac + "\" is not a MAC address";
        if (!db_.Exec("BEGIN IMMEDIATE"))
            return db_.Error();
        std::string error = Confirm(pool, address, holder);
        if (error.empty() && !db_.Exec("COMMIT"))
            error = db_.Error();
        if (!error.empty())
            db_.Exec("ROLLBACK");
        return error;
    }

    // A single statement runs in its own implicit transaction. Rows already confirmed as used are
    // not touched.
    std::string FreeReservations(const std::string &session) override
    {
        SqliteStatement free(db_.Handle(), "DELETE FROM mac_allocations WHERE session = ?1 AND state = 'reserved'");
        free.Bind(1, session);
        return free.Run() ? std::string() : db_.Error();
    }

    std::string CountMacPool(const std::vector<MacRange> &pool, MacPoolCounts &counts) override
    {
        counts = {};
        // Size comes from the ranges alone. Used and reserved count only rows whose address lies
        // in some range, so Free() covers just this pool.
        counts.size = MacPoolSize(pool);
        SqliteStatement count(db_.Handle(), "SELECT state, count(*) FROM mac_allocations WHERE address BETWEEN ?1 AND ?2 "
                                            "GROUP BY state");
        for (const MacRange &range : pool) {
            // Reset also clears bindings, so both bounds are bound again for each range.
            count.Reset();
            count.Bind(1, static_cast<std::int64_t>(range.first)).Bind(2, static_cast<std::int64_t>(range.last));
            int step;
            while ((step = count.Step()) == SQLITE_ROW)
                (count.Text(0) == "used" ? counts.used : counts.reserved) += static_cast<std::uint64_t>(count.Int(1));
            if (step != SQLITE_DONE)
                return db_.Error();
        }
        return {};
    }

    bool FindAllocation(const std::string &mac, MacAllocation &allocation, std::string &error) override
    {
        error.clear();
        SqliteStatement find(db_.Handle(), "SELECT mac, unit, station, time, state FROM mac_allocations WHERE mac = ?1");
        find.Bind(1, CanonicalMac(mac));
        const int step = find.Step();
        if (step != SQLITE_ROW) {
            if (step != SQLITE_DONE)
                error = db_.Error();
            return false;
        }
        allocation = {find.Text(0), find.Text(1), find.Text(2), find.Text(3), find.Text(4)};
        return true;
    }

    std::string Where() const override { return db_.Path(); }

private:
    // Runs inside ReserveMac's write transaction. Stale reservations are freed first, then the
    // session's existing reservation for the unit is reused, then a new address is taken from the
    // first range in pool order that has one free.
    std::string Reserve(const std::vector<MacRange> &pool, const MacHolder &holder, std::string &mac)
    {
        // Times are fixed-width UTC text, so < on text compares them chronologically. With
        // StaleReservationHours at 12, a reservation made more than 12 hours ago is deleted,
        // whatever session holds it.
        SqliteStatement stale(db_.Handle(), "DELETE FROM mac_allocations WHERE state = 'reserved' AND time < ?1");
        stale.Bind(1, DatabaseTimeBefore(StaleReservationHours));
        if (!stale.Run())
            return db_.Error();
        SqliteStatement held(db_.Handle(), "SELECT address FROM mac_allocations WHERE session = ?1 AND unit = ?2 AND "
                                           "state = 'reserved' AND address BETWEEN ?3 AND ?4");
        // The lowest free address of a range: its first one, or the one after the lowest
        // taken address whose successor is not taken (and still in the range).
        SqliteStatement next(db_.Handle(),
                             "SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM mac_allocations WHERE address = ?1) "
                             "UNION ALL SELECT * FROM (SELECT a.address + 1 FROM mac_allocations a "
                             "WHERE a.address >= ?1 AND a.address < ?2 AND NOT EXISTS "
                             "(SELECT 1 FROM mac_allocations b WHERE b.address = a.address + 1) "
                             "ORDER BY a.address LIMIT 1) ORDER BY 1 LIMIT 1");
        // Asking again for a unit the session already holds an address for returns that address,
        // so sending the request twice does not use up two addresses.
        for (const MacRange &range : pool) {
            held.Reset();
            held.Bind(1, holder.session).Bind(2, holder.unit);
            held.Bind(3, static_cast<std::int64_t>(range.first)).Bind(4, static_cast<std::int64_t>(range.last));
            int step = held.Step();
            if (step == SQLITE_ROW) {
                mac = MacAddressText(static_cast<std::uint64_t>(held.Int(0)));
                return {};
            }
            if (step != SQLITE_DONE)
                return db_.Error();
        }
        for (const MacRange &range : pool) {
            next.Reset();
            next.Bind(1, static_cast<std::int64_t>(range.first)).Bind(2, static_cast<std::int64_t>(range.last));
            const int step = next.Step();
            // A range with no free address is skipped. If every range is skipped, Reserve returns
            // "" with mac empty.
            if (step == SQLITE_DONE)
                continue; // this range is used up
            if (step != SQLITE_ROW)
                return db_.Error();
            const auto address = static_cast<std::uint64_t>(next.Int(0));
            SqliteStatement take(db_.Handle(), "INSERT INTO mac_allocations (address, mac, unit, station, session, time, "
                                               "state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'reserved')");
            take.Bind(1, static_cast<std::int64_t>(address))
                .Bind(2, MacAddressText(address))
                .Bind(3, holder.unit)
                .Bind(4, holder.station)
                .Bind(5, holder.session)
                .Bind(6, DatabaseTime());
            if (!take.Run())
                return db_.Error();
            mac = MacAddressText(address);
            return {};
        }
        return {};
    }

    // Runs inside ConfirmMac's write transaction. It checks who holds the address, frees the
    // session's other reservations for the unit, and marks the address used if it lies in the
    // pool.
    std::string Confirm(const std::vector<MacRange> &pool, std::uint64_t address, const MacHolder &holder)
    {
        const std::string mac = MacAddressText(address);
        {
            SqliteStatement owner(db_.Handle(), "SELECT unit, session, state FROM mac_allocations WHERE address = ?1");
            owner.Bind(1, static_cast<std::int64_t>(address));
            const int step = owner.Step();
            // A unit that has the address already (back for rework, configured again) may
            // confirm it; any other unit may not take it.
            if (step == SQLITE_ROW && owner.Text(2) == "used" && owner.Text(0) != holder.unit && holder.unit != mac)
                return db_.Path() + ": " + mac + " is already used by the unit that had " + owner.Text(0);
            if (step != SQLITE_ROW && step != SQLITE_DONE)
                return db_.Error();
        }
        // The session's other reservations for the unit are freed even when the address is outside
        // the pool, so an address the node chose for itself still releases them.
        SqliteStatement others(db_.Handle(), "DELETE FROM mac_allocations WHERE session = ?1 AND unit = ?2 AND "
                                             "state = 'reserved' AND address <> ?3");
        others.Bind(1, holder.session).Bind(2, holder.unit).Bind(3, static_cast<std::int64_t>(address));
        if (!others.Run())
            return db_.Error();
        bool inPool = false;
        for (const MacRange &range : pool)
            inPool = inPool || (address >= range.first && address <= range.last);
        if (!inPool)
            return {};
        // A new row is inserted as used. A reserved row, whichever session made it, becomes used
        // with this holder's unit, station and time. A row that was already used keeps its
        // original unit, station and time and only takes the new session.
        SqliteStatement use(db_.Handle(),
                            "INSERT INTO mac_allocations (address, mac, unit, station, session, time, state) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'used') ON CONFLICT (address) DO UPDATE SET "
                            "unit = CASE WHEN state = 'used' THEN unit ELSE excluded.unit END, "
                            "station = CASE WHEN state = 'used' THEN station ELSE excluded.station END, "
                            "time = CASE WHEN state = 'used' THEN time ELSE excluded.time END, "
                            "session = excluded.session, state = 'used'");
        use.Bind(1, static_cast<std::int64_t>(address))
            .Bind(2, mac)
            .Bind(3, holder.unit)
            .Bind(4, holder.station)
            .Bind(5, holder.session)
            .Bind(6, DatabaseTime());
        return use.Run() ? std::string() : db_.Error();
    }

    // Runs inside RecordRun's transaction. The unit must be written before the run, and the run
    // before its results, because foreign_keys=ON makes each row require the one it references.
    std::string WriteRun(const ProductionRunRecord &run)
    {
        const std::string mac = CanonicalMac(run.mac);
        if (mac.empty())
            return db_.Path() + ": the run's unit has no valid MAC address";
        {
            SqliteStatement known(db_.Handle(), "SELECT 1 FROM runs WHERE run_id = ?1");
            known.Bind(1, run.runId);
            const int step = known.Step();
            // The same run id sent again ends here with success, before any unit or run row is
            // touched.
            if (step == SQLITE_ROW)
                return {}; // sent before: in the database once
            if (step != SQLITE_DONE)
                return db_.Error();
        }
        // The unit keeps the time it was first seen; what a later run knows of it (a serial
        // number given now, a part number chosen) is added.
        SqliteStatement unit(db_.Handle(),
                             "INSERT INTO units (mac, serial, part_number, hardware_code, distributor_code, first_seen) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (mac) DO UPDATE SET "
                             "serial = coalesce(excluded.serial, serial), "
                             "part_number = coalesce(excluded.part_number, part_number), "
                             "hardware_code = excluded.hardware_code, distributor_code = excluded.distributor_code");
        unit.Bind(1, mac)
            .BindNullable(2, run.serial)
            .BindNullable(3, run.partNumber)
            .Bind(4, static_cast<std::int64_t>(run.hardwareCode))
            .Bind(5, static_cast<std::int64_t>(run.distributorCode))
            .Bind(6, run.started);
        if (!unit.Run())
            return db_.Error();
        SqliteStatement insert(db_.Handle(),
                               "INSERT INTO runs (run_id, record_id, mac, serial, ip, part_number, station, operator, "
                               "test_set, started, ended, ending, verdict) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        insert.Bind(1, run.runId)
            .BindNullable(2, run.recordId)
            .Bind(3, mac)
            .BindNullable(4, run.serial)
            .BindNullable(5, run.ip)
            .BindNullable(6, run.partNumber)
            .Bind(7, run.station)
            .Bind(8, run.operatorName)
            .Bind(9, static_cast<std::int64_t>(run.testSet))
            .Bind(10, run.started)
            .Bind(11, run.ended)
            .Bind(12, run.ending)
            .Bind(13, run.verdict);
        if (!insert.Run())
            return db_.Error();
        SqliteStatement result(db_.Handle(), "INSERT INTO results (run_id, seq, row, test, command, reply, verdict, "
                                             "milliseconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // seq numbers the results 1, 2, 3, … in vector order, which is the order RunsOfUnit and
        // ReportRuns read them back. A retried test keeps both of its verdicts.
        std::int64_t seq = 0;
        for (const ProductionResult &r : run.results) {
            // Reset clears all eight bindings, so every parameter is bound again for each result.
            result.Reset();
            result.Bind(1, run.runId)
                .Bind(2, ++seq)
                .Bind(3, static_cast<std::int64_t>(r.row))
                .Bind(4, r.test)
                .Bind(5, r.command)
                .Bind(6, r.reply)
                .Bind(7, r.verdict)
                .Bind(8, r.milliseconds);
            if (!result.Run())
                return db_.Error();
        }
        return {};
    }

    SqliteConnection db_;
};

} // namespace

void SqliteStatement::Reset()
{
    // Resetting lets a prepared statement step again. Clearing the bindings means a parameter not
    // rebound is NULL, not the previous value.
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
}

int ProductionSchemaVersion() { return SchemaVersion; }

// For "/srv/records" this gives "/srv/records/production.sqlite3"; the directory is not checked
// here.
std::string ProductionDatabasePath(const std::string &recordDirectory)
{
    return recordDirectory + "/" + ProductionDatabaseFileName;
}

std::unique_ptr<ProductionDatabase> OpenSqliteProductionDatabase(const std::string &path, std::string &error)
{
    // On failure the object is destroyed, which closes any connection it opened.
    auto db = std::make_unique<SqliteProductionDatabase>();
    error = db->Open(path);
    if (!error.empty())
        return nullptr;
    return db;
}

// The text is parsed to a number and written back, so every accepted spelling of one address maps
// to a single string. Unparsable text gives "".
std::string CanonicalMac(const std::string &text)
{
    std::uint64_t address = 0;
    return ParseMacAddress(text, address) ? MacAddressText(address) : std::string();
}

namespace {

std::string DatabaseTimeAt(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds of the current second come from the count since the epoch; 12:00:05.042
    // gives 42, written as ".042".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r converts to UTC in the caller's own buffer, so the time is independent of the local
    // time zone and of other threads.
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime writes the 19 characters up to the seconds; ".mmmZ" is appended at that offset,
    // giving 24 characters in the 40-byte buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
    return text;
}

} // namespace

std::string DatabaseTime() { return DatabaseTimeAt(std::chrono::system_clock::now()); }

std::string DatabaseTimeBefore(int hours)
{
    // The past time is computed on the clock before formatting, so a span that crosses midnight or
    // a month boundary still gives the correct date, which Reserve compares against reservation
    // times.
    return DatabaseTimeAt(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

} // namespace tarnlink
