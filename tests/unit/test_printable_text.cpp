// Text from nodes and files as it is shown, printed and recorded: control characters and
// the starts of terminal escape sequences replaced, invalid UTF-8 replaced, and CSV cells
// that a spreadsheet would take for a formula made harmless.
#include "transport/wire/printable_text.h"

#include <gtest/gtest.h>

using namespace tarnlink;

TEST(PrintableText, Latin1NodeTexts)
{
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"Front door", "Front door"},
        {"\x1b[2J\x1b]0;owned\x07", "?[2J?]0;owned?"},         // ESC, OSC title, BEL
        {std::string("a\0b", 3), "a?b"},                      // a NUL inside the slot
        {"tab\there\r\n", "tab?here??"},
        {"\x7f\x80\x9b\x9f", "????"},                          // DEL and C1 (0x9B: CSI)
        {"caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff"},              // Latin-1 letters stay
    };
    for (const auto &row : rows)
        EXPECT_EQ(PrintableLatin1(row.in), row.out) << row.out;
}

TEST(PrintableText, Utf8Texts)
{
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x1b[31mred", "?[31mred"},
        {"\xc2\x9b" "31m", "?31m"},                            // U+009B, CSI
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},      // a sequence cut short
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},              // an overlong '/'
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
    };
    for (const auto &row : rows)
        EXPECT_EQ(PrintableUtf8(row.in), row.out) << row.in;
}

TEST(PrintableText, CsvCells)
{
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"", ""},
        {"a=1", "a=1"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CsvCell(row.in), row.out) << row.in;
}
