/*
 * Holds the fixed production data: texts keyed by string number, five test sets of test records,
 * the part-number table and the rows of the Tests group. Test records and part-number rows refer
 * to texts only by string number, and ProductionStringById turns those numbers into text by a
 * linear search. Sets 3 and 4 are built by copying set 0 or set 1 and changing records by index,
 * so the row order of those two base sets matters. TestOfRow looks up a row's test with bounds
 * checks, and TestResultStyle maps a result to its text, string number and colour.
 */
#include "production/wire/production_tables.h"

namespace tarnlink {
namespace {

// A string number and its text. Numbers with no entry make ProductionStringById return nullptr.
struct StringEntry {
    int id;
    const char *text;
};

// Grouped by use, not sorted by number. The lookup scans in order, so if a number appeared twice
// the first entry would win.
const StringEntry ProductionStrings[] = {
    // Captions of the Selection and Action buttons.
    {137, "Set All Tests"},
    {138, "Clear All Tests"},
    {139, "Stop Tests"},
    {140, "Start Tests"},
    // Expected replies and results.
    {145, "OK"},
    {160, "FAST"},
    {161, "NORMAL"},
    {162, "PASS"},
    {163, "FAIL"},
    {166, "UserFAIL"},
    {285, "*** Error ***"},
    // Messages.
    {148, "Node has timed out , tests have been abandoned."},
    {170, "Tests complete"},
    {201, "The node may have a password , try coldstarting it and press the Start Tests button."},
    {202, "Node has timed out status messages. It may have an incorrect distributor code OR an existing password "
          "OR is encrypted."},
    {244, "The tessarin has no IP address."},
    // Clock labels.
    {149, " (Node time)"},
    {150, " (PC Time)"},
    // Monitor labels.
    {151, "Tamper CLOSED"},
    {152, "Tamper OPEN"},
    {158, "AC Monitor OFF"},
    {159, "AC Monitor ON"},
    {309, "Door Monitor 1 CLOSED"},
    {310, "Door Monitor 2 CLOSED"},
    {313, "Door Monitor 1 OPEN"},
    {314, "Door Monitor 2 OPEN"},
    {316, "Input 1 CLOSED"},
    {317, "Input 1 OPEN"},
    {319, "Input 2 CLOSED"},
    {320, "Input 2 OPEN"},
    {322, "Input 3 CLOSED"},
    {323, "Input 3 OPEN"},
    {325, "Input 4 CLOSED"},
    {326, "Input 4 OPEN"},
    {328, "Input 5 CLOSED"},
    {329, "Input 5 OPEN"},
    {331, "Input 6 CLOSED"},
    {332, "Input 6 OPEN"},
    {334, "Input 7 CLOSED"},
    {335, "Input 7 OPEN"},
    {337, "Input 8 CLOSED"},
    {338, "Input 8 OPEN"},
    // Test names.
    {141, "Fast battery charge (Voltage test)"},
    {142, "Normal battery charge (Voltage test)"},
    {146, "Ram test"},
    {168, "Rom test"},
    {171, "Wiegand reader port 1 test"},
    {172, "Current Loop reader port 1 test"},
    {175, "Reader LED ON test"},
    {176, "Reader LED OFF test"},
    {187, "On board tamper test"},
    {190, "Door 1 test"},
    {192, "A.C. Monitor test"},
    {194, "Synchronise clock"},
    {196, "Verify clock test"},
    {198, "External tamper test"},
    {260, "Fast battery charge (Current test)"},
    {261, "Normal battery charge (Current test)"},
    {264, "DCU Port1 test"},
    {265, "DCU Port2 test"},
    {266, "DC Comms test"},
    {270, "Links test"},
    {271, "RS232 test"},
    {273, "Watchdog test"},
    {274, "LEDs ON test"},
    {275, "LEDs OFF test"},
    {279, "Tamper test"},
    {345, "Wiegand reader port 2 test"},
    {346, "Current Loop reader port 2 test"},
    {350, "Door 2 test"},
    {351, "2R-KVU Interface Test"},
    {353, "RTC Test"},
    {355, "Input Board 1 Test"},
    {357, "Input Board 2 Test"},
    {359, "Input Board 3 test"},
    {361, "Input Board 4 Test"},
    {363, "Output Board 1 Test"},
    {365, "Output Board 2 Test"},
    {367, "Output Board 3 Test"},
    {369, "Output Board 4 Test"},
    {371, "2 Reader Board 1 Test"},
    {373, "2 Reader Board 2 Test"},
    {375, "2 Reader Board 3 Test"},
    {377, "2 Reader Board 4 Test"},
    {379, "8 Reader Board 1 Test"},
    {381, "8 Reader Board 2 Test"},
    {383, "Comms Board Test"},
    // Instructions and questions.
    {173, "Is battery voltage between 1.7V and 1.9V?"},
    {174, "Is battery voltage between 0.8V and 1.0V?"},
    {179, "Is the Rdr LED ON ?"},
    {180, "Is the Rdr LED OFF ?"},
    {184, "Set SW1 to position W"},
    {185, "Set SW1 to position C"},
    {186, "Does the on board tamper switch cause tampers to be seen ?"},
    {191, "Set DOOR switch back to LOAD TEST position"},
    {193, "Do you get AC monitor alarms when the AC monitor inputs are powered ?"},
    {195, "Synchronising tessarin clock to PC clock"},
    {197, "Is the PC clock and the tessarin clock still in step ?"},
    {205, "Set DOOR switch to DOOR TEST position"},
    {206, "This will put the tessarin into test mode. Ensure that you do the corresponding OFF test to restore to "
          "normal operation."},
    {207, "This will take the tessarin out of test mode."},
    {209, "Does the external tamper switch cause tampers to be seen ?"},
    {262, "Is battery current between 3 and 15 mA"},
    {263, "Is battery current between 0.5 and 2 mA"},
    {276, "Are the DC Comms and NIC LEDs ON ?"},
    {277, "Are theDC Comms and NIC LEDs OFF ?"},
    {280, "Toggle SW1 pos 3 to 8 (from OFF to ON then OFF again, in that order)  then REM/LOC link (REM to LOC then "
          "REM again)"},
    {281, "Make sure the OK LED stops flashing during this test."},
    {282, "Does the tamper switch cause tampers to be seen ?"},
    {391, "Are both Rdr LEDs ON ?"},
    {392, "Are both Rdr LEDs OFF ?"},
    {394, "Toggle SW2 pos 3 to 8 (from OFF to ON then OFF again, in that order)  then REM/LOC link (REM to LOC then "
          "REM again)"},
    // Part numbers.
    {292, "4100-2231-1"},
    {293, "4100-2231-2"},
    {294, "4100-2231-3"},
    {295, "4100-2231-4"},
    {296, "4100-2231-KT"},
    {297, "4100-2262-2"},
    {298, "4100-2318-1"},
    {299, "4100-2318-2"},
    {300, "4100-2318-3"},
    {301, "4100-2318-4"},
    {302, "4100-2318-2-RDX"},
    {303, "4100-2318-KT"},
    {304, "Please Select a Part Number."},
    {305, "4100-2349-1"},
    {306, "4100-2349-2"},
    {307, "4100-2349-3"},
    {308, "4100-2349-4"},
    {385, "4100-2380-1"},
    {386, "4100-2380-2"},
    {387, "4100-2380-3"},
    {388, "4100-2380-4"},
    {389, "4100-2380-2-RDX"},
    {390, "4100-2372"},
    {393, "4100-2365-1"},
    {395, "4100-2365-2"},
    {396, "4100-2365-3"},
    {397, "4100-2365-4"},
};

// String numbers of the expected replies.
constexpr int ExpectOk = 145;
// Strings 160 and 161, "FAST" and "NORMAL", used as the expected replies of the two battery charge
// tests.
constexpr int ExpectFast = 160;
constexpr int ExpectNormal = 161;

// Each record is name, instruction, question, command, expected reply. Set 0 fills rows 0–16, and
// rows 17–19 stay default with name 0, so HasTest is false for them. Example: row 1 is 141 "Fast
// battery charge (Voltage test)", with no instruction and question 173 on the battery voltage, and
// its reply must contain "FAST".
constexpr TestSet TestSet0 = {{
    {194, 195, 0, "Sc", 0},
    {141, 0, 173, "Ts013", ExpectFast},
    {142, 0, 174, "Ts014", ExpectNormal},
    {168, 0, 0, "Ts001", ExpectOk},
    {171, 184, 0, "Ts106", ExpectOk},
    {345, 184, 0, "Ts107", ExpectOk},
    {172, 185, 0, "Ts104", ExpectOk},
    {346, 185, 0, "Ts105", ExpectOk},
    {190, 205, 191, "Ts108", ExpectOk},
    {350, 205, 191, "Ts109", ExpectOk},
    {192, 0, 193, "Ts018", ExpectOk},
    {187, 0, 186, "Ts018", ExpectOk},
    {198, 0, 209, "Ts018", ExpectOk},
    {175, 206, 179, "Ts017", ExpectOk},
    {176, 207, 180, "Ts018", ExpectOk},
    {196, 0, 197, "Ts018", ExpectOk},
    {146, 0, 0, "Ts000", ExpectOk},
}};

// Set 1 fills rows 0–15. MakeTestSet4 edits rows 4, 5, 9, 11, 12 and 13 by index, so inserting or
// moving a record here changes which tests set 4 alters.
constexpr TestSet TestSet1 = {{
    {194, 195, 0, "Sc", 0},
    {260, 0, 262, "Ts013", ExpectFast},
    {261, 0, 263, "Ts014", ExpectNormal},
    {168, 0, 0, "Ts001", ExpectOk},
    {192, 0, 193, "Ts018", ExpectOk},
    {279, 0, 282, "Ts018", ExpectOk},
    {264, 0, 0, "Ts104", ExpectOk},
    {265, 0, 0, "Ts304", ExpectOk},
    {266, 0, 0, "Ts504", ExpectOk},
    {270, 280, 0, "Ts003", ExpectOk},
    {271, 0, 0, "Ts016", ExpectOk},
    {274, 206, 276, "Ts017", ExpectOk},
    {275, 207, 277, "Ts018", ExpectOk},
    {196, 0, 197, "Ts018", ExpectOk},
    {146, 0, 0, "Ts000", ExpectOk},
    {273, 281, 0, "Ts002", ExpectOk},
}};

// Set 2 fills rows 0–18, leaving only row 19 empty. Its one instruction is 280, on the Links test,
// and it asks no questions.
constexpr TestSet TestSet2 = {{
    {146, 0, 0, "Ts000", ExpectOk},
    {270, 280, 0, "Ts003", ExpectOk},
    {351, 0, 0, "Ts028", ExpectOk},
    {353, 0, 0, "Ts027", ExpectOk},
    {355, 0, 0, "Ts129", ExpectOk},
    {357, 0, 0, "Ts229", ExpectOk},
    {359, 0, 0, "Ts329", ExpectOk},
    {361, 0, 0, "Ts429", ExpectOk},
    {363, 0, 0, "Ts130", ExpectOk},
    {365, 0, 0, "Ts230", ExpectOk},
    {367, 0, 0, "Ts330", ExpectOk},
    {369, 0, 0, "Ts430", ExpectOk},
    {371, 0, 0, "Ts131", ExpectOk},
    {373, 0, 0, "Ts231", ExpectOk},
    {375, 0, 0, "Ts331", ExpectOk},
    {377, 0, 0, "Ts431", ExpectOk},
    {379, 0, 0, "Ts132", ExpectOk},
    {381, 0, 0, "Ts232", ExpectOk},
    {383, 0, 0, "Ts033", ExpectOk},
}};

// Set 3 is set 0 with the questions of both reader LEDs.
constexpr TestSet MakeTestSet3()
{
    // Rows 13 and 14 of set 0 are the Reader LED ON and OFF tests (175 and 176). Their questions
    // become 391 and 392, which ask about both reader LEDs.
    TestSet set = TestSet0;
    set[13].questionId = 391;
    set[14].questionId = 392;
    return set;
}

// Set 4 is set 1 with its own monitor commands, the instruction for its SW2 links and no
// test-mode warnings before the LED tests.
constexpr TestSet MakeTestSet4()
{
    // In set 1, row 4 is the A.C. Monitor test, row 5 the Tamper test and row 13 the Verify clock
    // test; these three get command "Ts099". Row 9, the Links test, gets instruction 394, which
    // names SW2 instead of SW1. Rows 11 and 12, LEDs ON and OFF, lose instructions 206 and 207.
    TestSet set = TestSet1;
    set[4].command = "Ts099";
    set[5].command = "Ts099";
    set[13].command = "Ts099";
    set[9].instructionId = 394;
    set[11].instructionId = 0;
    set[12].instructionId = 0;
    return set;
}

} // namespace

// testSet selects one of TestSets, and stringId is the part number's text in ProductionStrings.
// There are 25 part-number rows plus the closing row with string number 0, which makes
// PartNumberRowCount 26.
const std::array<PartNumberRow, PartNumberRowCount> PartNumberTable = {{
    {"23603", 0, "-1", 0, 293, 10, 1},
    {"23603", 0, "-1", 0, 294, 2, 219},
    {"23603", 0, "-1", 0, 295, 11, 1},
    {"23603", 0, "-1", 0, 296, 10, 2},
    {"24430", 1, "-1", 0, 297, 10, 1},
    {"23609", 0, "-1", 1, 298, 1, 0},
    {"23605", 0, "3", 1, 299, 10, 0},
    {"23605", 0, "3", 1, 300, 2, 219},
    {"23605", 0, "3", 1, 301, 11, 0},
    {"23605", 0, "3", 1, 302, 10, 0},
    {"23606", 0, "3", 1, 303, 10, 2},
    {"24420", 1, "3", 2, 305, 1, 1},
    {"24461", 0, "-1", 2, 306, 10, 1},
    {"24461", 0, "-1", 2, 307, 2, 219},
    {"24461", 0, "-1", 2, 308, 11, 1},
    {"24461", 0, "-1", 1, 385, 1, 0},
    {"23605", 0, "4", 1, 386, 10, 0},
    {"23605", 0, "4", 1, 387, 2, 219},
    {"23605", 0, "4", 1, 388, 11, 0},
    {"23605", 0, "4", 1, 389, 10, 0},
    {"23606", 0, "4", 3, 390, 0, 0},
    {"24469", 0, "-1", 4, 393, 1, 0},
    {"24460", 0, "-1", 4, 395, 10, 0},
    {"24460", 0, "-1", 4, 396, 2, 219},
    {"24460", 0, "-1", 4, 397, 11, 0},
    {"24460", 0, "-1", 0, 0, 0, 0},
}};

// Entry i holds the check box and result label of row i, and record i of every test set belongs to
// that row. The {0, 0} entry at index 19 closes the list.
const std::array<TestRow, TestRecordsPerSet> TestRows = {{
    {1045, 1052}, {1046, 1053}, {1049, 1054}, {1050, 1055}, {1051, 1056}, {1057, 1060}, {1058, 1061},
    {1059, 1062}, {1079, 1181}, {1063, 1064}, {1065, 1069}, {1066, 1193}, {1067, 1182}, {1068, 1078},
    {1073, 1190}, {1075, 1191}, {1077, 1192}, {1087, 1194}, {1093, 1195}, {0, 0},
}};

// The index is the product class. Sets 3 and 4 come from the constexpr builders, so they are
// always derived from sets 0 and 1 rather than listed again.
const std::array<TestSet, TestSetCount> TestSets = {TestSet0, TestSet1, TestSet2, MakeTestSet3(), MakeTestSet4()};

const TestRecord *TestOfRow(int productClass, int row)
{
    // A class outside 0–4, such as −1, or a row outside 0–19 gives nullptr. A row in range may
    // still hold an empty record, so callers check HasTest.
    if (productClass < 0 || productClass >= static_cast<int>(TestSetCount) || row < 0 ||
        row >= static_cast<int>(TestRecordsPerSet))
        return nullptr;
    return &TestSets[static_cast<std::size_t>(productClass)][static_cast<std::size_t>(row)];
}

ResultStyle TestResultStyle(TestResult result)
{
    // Untested, NotSelected and Bad have texts that the string table does not hold, so their
    // stringId is 0.
    switch (result) {
    case TestResult::Untested: return {"?", 0, ResultBlack};
    case TestResult::NotSelected: return {"-", 0, ResultBlack};
    case TestResult::Pass: return {"PASS", 162, ResultGreen};
    case TestResult::Fail: return {"FAIL", 163, ResultRed};
    case TestResult::UserFail: return {"UserFAIL", 166, ResultRed};
    case TestResult::Bad: return {"BAD ???", 0, ResultRed};
    case TestResult::Error: return {"*** Error ***", 285, ResultRed};
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it is
    // shown like Untested.
    return {"?", 0, ResultBlack};
}

const char *ProductionStringById(int id)
{
    // Scans the whole table in order and returns the first entry with a matching number.
    for (const StringEntry &entry : ProductionStrings)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}

} // namespace tarnlink
