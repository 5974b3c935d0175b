// The production record: one CSV file to which every production test run appends a line per
// test verdict as it is given and a final line when the run ends, so that a unit's record
// survives a closed or killed program. Each line is written whole and flushed to disk before
// the program goes on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnlink {

constexpr const char *ProductionRecordFileName = "production-records.csv";
constexpr int ProductionRecordRows = 19;

// What the record says of the unit under test, fixed when its run starts.
struct ProductionRun {
    bool active = false;
    std::string id; // the start time: identifies the run's lines
    std::string mac;
    std::string ip;
    std::uint32_t hardwareCode = 0;
    std::uint32_t distributorCode = 0;
    std::string partNumber;
    int testSet = -1;
    std::array<std::string, ProductionRecordRows> results; // each row's last result
    bool failureReported = false;                          // a write failure has been shown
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

// Appends `line` and a line end to the record file in `directory` (created when missing),
// the header first when the file is new or empty, in one write, and flushes it to disk.
// Returns "" or a text saying what failed.
std::string AppendProductionRecord(const std::string &directory, const std::string &line);

} // namespace tarnlink
