// The production report: how many units a line tested and how many passed at the first
// attempt, per test set, per station and per day, and the tests that fail most; written as
// JSON, CSV or one self-contained HTML page with its charts as inline SVG.
//
// A unit's first-pass verdict is the verdict of its first run ever: a unit counts towards the
// first-pass yield of the period (and the day, station and test set) of that run, so that a
// unit reworked in the period is not counted as a fresh unit again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnlink {

// One run as the report needs it.
struct ReportRun {
    std::string mac;
    std::string station;
    int testSet = -1;
    std::string started; // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string verdict; // PASS or FAIL
    bool firstOfUnit = false;
    std::vector<std::string> failedTests; // the name of every verdict other than PASS
};

struct YieldLine {
    std::string key;
    int runs = 0;
    int units = 0;          // units with a run here
    int firstRuns = 0;      // units whose first run is here
    int firstPassed = 0;    // of those, units that passed it
    double Yield() const { return firstRuns ? double(firstPassed) / firstRuns : 0.0; }
};

struct TestFailures {
    std::string test;
    int failures = 0;
};

struct ProductionReport {
    std::string since;   // empty: every run
    std::string station; // empty: every station
    YieldLine total;
    std::vector<YieldLine> perTestSet; // key: the test set's number
    std::vector<YieldLine> perStation;
    std::vector<YieldLine> perDay; // key: "YYYY-MM-DD" (UTC), oldest first
    std::vector<TestFailures> topFailures; // at most ten, most failures first, then by name
};

// The report of `runs` (those of the period), keeping only station `station` when it is not
// empty.
ProductionReport BuildProductionReport(const std::vector<ReportRun> &runs, const std::string &since,
                                       const std::string &station);

std::string ProductionReportJson(const ProductionReport &report);
// One table: section, key, runs, units, first_runs, first_passed, first_pass_yield, failures.
std::string ProductionReportCsv(const ProductionReport &report);
// A whole HTML page that needs nothing else to be shown: its style and charts are inline.
std::string ProductionReportHtml(const ProductionReport &report);

// A yield as a percentage with one decimal ("87.5"); "-" when no unit had its first run.
std::string YieldText(const YieldLine &line);

} // namespace tarnlink
