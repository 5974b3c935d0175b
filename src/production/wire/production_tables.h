// The fixed data of the production layouts: the part-number table, the five test sets and
// the rows of the "Tests" group, the result texts and colours, and the production texts of
// the string table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnlink {

// One row of the maker's part-number table. A row whose string number is 0 ends the table.
struct PartNumberRow {
    const char *productCode;  // decimal digits
    std::uint8_t flag;        // 0 or 1
    const char *variant;      // "-1", "3" or "4"
    std::int32_t testSet;     // 0 to 4, as the product classes
    std::int32_t stringId;    // the part number's text in the string table
    std::uint8_t valueA;
    std::int32_t valueB;
};

constexpr std::size_t PartNumberRowCount = 26;
extern const std::array<PartNumberRow, PartNumberRowCount> PartNumberTable;

// A test of a test set: string numbers of its name, instruction and question (0: none),
// its command text, and the string number of the text its reply must contain (0: none).
// A record whose name is 0 holds no test.
struct TestRecord {
    int nameId = 0;
    int instructionId = 0;
    int questionId = 0;
    const char *command = "";
    int expectedId = 0;

    bool HasTest() const { return nameId != 0; }
};

// The check box and result label of each row of the "Tests" group; row 19, (0, 0), ends
// the table. Record i of a test set belongs to row i.
struct TestRow {
    int checkBox;
    int resultLabel;
};
constexpr std::size_t TestRowCount = 19;
constexpr std::size_t TestRecordsPerSet = TestRowCount + 1;
extern const std::array<TestRow, TestRecordsPerSet> TestRows;

// The test sets, numbered by product class: 0 for hardware codes 1000–1099, 1 for
// 3000–3999, 2 for 10000, 3 for 1100–1999, 4 for 11000–11999.
constexpr std::size_t TestSetCount = 5;
using TestSet = std::array<TestRecord, TestRecordsPerSet>;
extern const std::array<TestSet, TestSetCount> TestSets;

// The record of `row` in the test set of `productClass`; nullptr when there is no test
// set (class −1 or any class without one) or the row lies outside the table.
const TestRecord *TestOfRow(int productClass, int row);

// Results shown beside the tests, with their colours.
enum class TestResult {
    Untested,    // "?", black: a ticked row before its test has run
    NotSelected, // "-", black: an unticked or empty row
    Pass,        // "PASS" (162), green
    Fail,        // "FAIL" (163), red
    UserFail,    // "UserFAIL" (166), red
    Bad,         // "BAD ???", red: a test passed on a row whose box was not ticked
    Error,       // "*** Error ***" (285), red
};

struct ResultColour {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    friend bool operator==(const ResultColour &, const ResultColour &) = default;
};
constexpr ResultColour ResultBlack{0, 0, 0};
constexpr ResultColour ResultGreen{94, 219, 94};
constexpr ResultColour ResultRed{255, 51, 0};

struct ResultStyle {
    const char *text;
    int stringId;  // 0 for the texts the string table does not hold
    ResultColour colour;
};
ResultStyle TestResultStyle(TestResult result);

// A production text by its string number, or nullptr when production has none of that
// number. The dialog's string table falls back to it.
const char *ProductionStringById(int id);

// String numbers the production layouts use by name.
namespace ProdStr {
constexpr int SetAllTests = 137;
constexpr int ClearAllTests = 138;
constexpr int StopTests = 139;
constexpr int StartTests = 140;
constexpr int TestsAbandoned = 148;      // "Node has timed out , tests have been abandoned."
constexpr int NodeTimeSuffix = 149;      // " (Node time)"
constexpr int PcTimeSuffix = 150;        // " (PC Time)"
constexpr int TestsComplete = 170;
constexpr int MayHavePassword = 201;
constexpr int StatusTimedOut = 202;
constexpr int TestModeOn = 206;
constexpr int TestModeOff = 207;
constexpr int NoIpAddress = 244;
constexpr int SelectPartNumber = 304;
} // namespace ProdStr

// Texts of this program's own, beyond the string table: a node that took the production
// connection and has sent nothing on it within the time-out, while idle and during a run.
constexpr char NoGreetingText[] = "The node accepted the production connection but has sent nothing.";
constexpr char NoGreetingAbandonedText[] =
    "The node accepted the production connection but has sent nothing, tests have been abandoned.";

} // namespace tarnlink
