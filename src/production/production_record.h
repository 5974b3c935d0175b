// The production record: one CSV file to which every production test run appends a line per
// test verdict as it is given and a final line when the run ends, so that a unit's record
// survives a closed or killed program. Each line is written whole and flushed to disk before
// the program goes on, under a lock of the file, so that several programs (two production
// test windows, say) can keep one record together.
#pragma once

#include "production/production_database.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnlink {

constexpr const char *ProductionRecordFileName = "production-records.csv";
constexpr int ProductionRecordRows = 19;

// What the record says of the unit under test, fixed when its run starts.
struct ProductionRun {
    bool active = false;
    std::string started; // the start time, "YYYY-MM-DDTHH:MM:SS"
    // Identifies the run's lines: the start time and "-n", chosen when the run's first line
    // is written (empty until then), so that no other run in the file has it.
    std::string id;
    std::string mac;
    std::string ip;
    std::uint32_t hardwareCode = 0;
    std::uint32_t distributorCode = 0;
    std::string partNumber;
    int testSet = -1;
    std::array<std::string, ProductionRecordRows> results; // each row's last result
    bool failureReported = false;                          // a write failure has been shown
    // What the production database keeps of the run beyond the CSV record: its key (unique
    // across stations), the start in UTC, and every verdict with the command that asked for
    // it, the node's reply and how long it took.
    std::string databaseId;
    std::string startedUtc;
    std::vector<ProductionResult> verdicts;
    std::string testCommand; // the command of the test waiting for its verdict
    std::chrono::steady_clock::time_point testSent;
    std::string testReply; // the reply that judged it
};

// The header line (without line end).
std::string ProductionRecordHeader();
// A "test" line: one verdict of row `row` (0-based) of the run.
std::string ProductionTestLine(const ProductionRun &run, const std::string &time, int row, const std::string &test,
                               const std::string &result);
// A "run" line: how the run ended and every row's result.
std::string ProductionRunLine(const ProductionRun &run, const std::string &time, const std::string &ended);
// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text);
// The local time now as "YYYY-MM-DDTHH:MM:SS".
std::string RecordTime();

// The record's directory: `configured` when not empty, else "production-records" beside the
// settings file.
std::string ProductionRecordDirectory(const std::string &configured);

// Appends the line that `line` makes of `run`, and a line end, to the record file in
// `directory` (both created when missing). The whole append holds an exclusive lock of the
// file (flock), so that programs writing the same file take turns:
//  - a new or empty file gets the header first, once however many programs create it;
//  - a file whose last line has no line end (a write cut short by a crash or a full disk
//    before this program made sure of its lines) gets one first, so the new line starts on
//    a line of its own;
//  - a run without an id gets one first: its start time and "-n", n one above the highest
//    n that the file's lines written since that time give the same start time;
//  - the text goes out in one write and is flushed to the disk; a write that fails part way
//    is undone (the file is cut back to its length before it), so the file holds the line
//    whole or not at all.
// Returns "" or a text saying what failed; the run then has no id that no line carries.
std::string AppendRunRecord(const std::string &directory, ProductionRun &run,
                            const std::function<std::string(const ProductionRun &)> &line);

} // namespace tarnlink
