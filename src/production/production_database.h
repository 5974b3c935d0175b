// The production database: every unit a line has tested, each run of its tests with every
// verdict, and the MAC addresses handed out. The CSV production record stays what it is; the
// database is kept beside it so that a unit's history and a line's yield can be asked for.
//
// One interface, with an embedded back end (a SQLite file beside the production record,
// nothing to set up). The program makes and upgrades the schema itself: a version table and
// numbered migrations, each applied in a transaction of its own. Every write is one
// transaction, so a run is in the database with all its results or not at all.
#pragma once

#include "production/wire/mac_pool.h"
#include "production/wire/production_report.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnlink {

constexpr const char *ProductionDatabaseFileName = "production.sqlite3";

// One verdict of a run, in the order it was given (a retried test has several).
struct ProductionResult {
    int row = 0; // 1 to 19
    std::string test;
    std::string command;
    std::string reply;
    std::string verdict;
    std::int64_t milliseconds = 0; // from the command sent to the verdict
};

// A whole run as the database keeps it.
struct ProductionRunRecord {
    std::string runId;    // unique across stations: the key that makes a second write of it a no-op
    std::string recordId; // the run's id in the CSV record ("YYYY-MM-DDTHH:MM:SS-n")
    std::string mac;      // the unit, "02-54-4C-0A-00-01"
    std::string serial;   // empty when none was given
    std::string ip;
    std::string partNumber;
    std::uint32_t hardwareCode = 0;
    std::uint32_t distributorCode = 0;
    std::string station;
    std::string operatorName;
    int testSet = -1;
    std::string started; // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string ended;
    std::string ending;  // complete, stopped or abandoned
    std::string verdict; // PASS (complete, every verdict PASS) or FAIL
    std::vector<ProductionResult> results;
};

// What the database knows of a unit.
struct ProductionUnit {
    std::string mac;
    std::string serial;
    std::string partNumber;
    std::uint32_t hardwareCode = 0;
    std::uint32_t distributorCode = 0;
    std::string firstSeen;
};

// Who takes a MAC address of the pool: the unit (the MAC address it has when the address is
// offered), the station, and the program's session, whose reservations end with it.
struct MacHolder {
    std::string unit;
    std::string station;
    std::string session;
};

// An address of the pool as the database has it.
struct MacAllocation {
    std::string mac;
    std::string unit;
    std::string station;
    std::string time;
    std::string state; // reserved or used
};

struct MacPoolCounts {
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    std::uint64_t Free() const { return size - used - reserved; }
};

// A reservation that its session neither confirmed nor freed (a program killed, a PC switched
// off) is given back after this long: longer than any shift keeps a window open.
constexpr int StaleReservationHours = 12;

class ProductionDatabase {
public:
    virtual ~ProductionDatabase() = default;
    // Writes the run, its unit (made or brought up to date) and its results in one
    // transaction. A run id that is already there leaves everything as it is: a run sent
    // twice is in the database once. Returns "" or what failed.
    virtual std::string RecordRun(const ProductionRunRecord &run) = 0;
    // The unit of MAC address `mac` (any spelling) or of serial number `serial`, whichever is
    // not empty. False with `error` empty when there is no such unit.
    virtual bool FindUnit(const std::string &mac, const std::string &serial, ProductionUnit &unit,
                          std::string &error) = 0;
    // The unit's runs with their results, newest first.
    virtual std::vector<ProductionRunRecord> RunsOfUnit(const std::string &mac, std::string &error) = 0;
    // Every run that started at `since` or later ("" for every run; a day "YYYY-MM-DD" is
    // that day's start in UTC), oldest first, each marked when it is its unit's first run
    // ever, with the names of its verdicts other than PASS.
    virtual std::vector<ReportRun> ReportRuns(const std::string &since, std::string &error) = 0;
    // Reserves for `holder` the lowest address of `pool` that no unit uses and no session
    // holds, in one transaction that no other program's reservation can interleave with; a
    // unit that the session already holds an address for gets that one again. `mac` is
    // empty when the pool is used up.
    virtual std::string ReserveMac(const std::vector<MacRange> &pool, const MacHolder &holder, std::string &mac) = 0;
    // The node has taken `mac`: it is used from now on, and any other address the session
    // reserved for the same unit is free again. An address outside `pool` is not recorded.
    // Fails, changing nothing, when another unit already uses the address.
    virtual std::string ConfirmMac(const std::vector<MacRange> &pool, const std::string &mac,
                                   const MacHolder &holder) = 0;
    // Gives back every address the session reserved and did not confirm.
    virtual std::string FreeReservations(const std::string &session) = 0;
    virtual std::string CountMacPool(const std::vector<MacRange> &pool, MacPoolCounts &counts) = 0;
    // What the database has of address `mac`; false (error empty) when nothing.
    virtual bool FindAllocation(const std::string &mac, MacAllocation &allocation, std::string &error) = 0;
    // Where the database is, for messages.
    virtual std::string Where() const = 0;
};

// The database's schema version that this program writes.
int ProductionSchemaVersion();

// The production database file in the production record's directory.
std::string ProductionDatabasePath(const std::string &recordDirectory);

// Opens (and makes, or upgrades) the SQLite database at `path`. The file is made for the user
// alone (0600, its directory 0700 when that is made too) and never through a symbolic link;
// a file of a newer schema than this program's is refused. Null with `error` saying why.
std::unique_ptr<ProductionDatabase> OpenSqliteProductionDatabase(const std::string &path, std::string &error);

// A MAC address in the database's spelling: six pairs of capital hexadecimal digits joined by
// '-'. Takes ':' or '-' between the pairs, or none; "" for anything else.
std::string CanonicalMac(const std::string &text);

// The time now in UTC as the database writes it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string DatabaseTime();
// The same, `hours` ago.
std::string DatabaseTimeBefore(int hours);

} // namespace tarnlink
