// The production protocol's pure code: command frames byte for byte, the clock-setting
// command, the poll sequence, the decoding of reply frames and the fixed tables.
#include "control/wire/reply_codes.h"
#include "production/wire/production_frame.h"
#include "production/wire/production_reply.h"
#include "production/wire/production_tables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace tarnlink;

namespace {

// Each byte becomes one char, so EXPECT_EQ compares a frame with a string literal and prints both
// as text when they differ.
std::string AsText(const std::vector<std::uint8_t> &bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Builds a reply buffer the way a received frame would arrive, through CopyReplyFrame. The parser
// tests rely on the filler to show that reading stops at the copied length.
ReplyBuffer Copied(std::string_view frame)
{
    // Declared without braces, so its contents are unset until fill runs.
    ReplyBuffer buffer;
    buffer.fill('9'); // stale bytes beyond the copy must never be read
    // CopyReplyFrame stops at a zero byte or at the count, whichever comes first, so a frame with
    // an embedded zero is cut there.
    CopyReplyFrame(buffer, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Command frames

struct FrameCase {
    // The text between the length byte and the checksum; it may be empty or hold bytes above 0x7F.
    std::string command;
    // Never appears in the frame bytes; it only enters the checksum, as the next test shows.
    std::uint8_t distributor;
    // The whole expected frame: 0x02, "01ZZ", a length byte of 32 plus the command's length, the
    // command, then two upper-case hex checksum digits.
    std::string frame;
};

// Worked sum for "Qp" with code 0: 2+48+49+90+90+34+81+112 = 506, which is 250 modulo 256.
// Checksum 0x06 brings the total to 256. For "Vy" the sum is 8 modulo 256, giving F8 with code 0
// and 0x1D with code 219, since 8+219+29 = 256.
TEST(ProductionFrame, CommandFramesByteForByte)
{
    // The length bytes follow from the command lengths: '"' is 34 for two letters, '/' is 47 for
    // fifteen and 'T' is 84 for fifty-two.
    const FrameCase cases[] = {
        {"Qp", 0, std::string("\x02" "01ZZ" "\x22" "Qp" "06")},
        {"Vy", 0, std::string("\x02" "01ZZ" "\x22" "Vy" "F8")},
        {"Vy", 219, std::string("\x02" "01ZZ" "\x22" "Vy" "1D")},
        {"Mt", 255, std::string("\x02" "01ZZ" "\x22" "Mt" "07")},
        {"Vk", 1, std::string("\x02" "01ZZ" "\x22" "Vk" "05")},
        {"Sc2103093140507", 7, std::string("\x02" "01ZZ" "/" "Sc2103093140507" "6A")},
        {"Sl11444444444444444444444444444444444544444444444444", 0,
         std::string("\x02" "01ZZ" "T" "Sl11444444444444444444444444444444444544444444444444" "B3")},
        // An empty command still makes a frame: the length byte is 32 alone.
        {"", 0, std::string("\x02" "01ZZ" " " "C9")},
        // Bytes above 0x7F count as negative on the node; modulo 256 the sum is the same.
        {"\xFF\x80", 0, std::string("\x02" "01ZZ" "\x22" "\xFF\x80" "48")},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.command);
        const auto frame = BuildCommandFrame(c.command, c.distributor);
        // BuildCommandFrame returns an optional because over-long commands are refused. ASSERT
        // stops this case before an empty optional is dereferenced.
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(AsText(*frame), c.frame);
    }
}

// Holds for all 256 codes: the distributor code plus the checksum plus every frame byte before the
// checksum is a multiple of 256.
TEST(ProductionFrame, DistributorCodeAndFrameSumToZero)
{
    for (int d = 0; d < 256; ++d) {
        // A long command, so the byte sum wraps past 256 several times before the modulo.
        const auto frame = BuildCommandFrame("Sn444444455444444444444444444444444444444", static_cast<std::uint8_t>(d));
        ASSERT_TRUE(frame.has_value());
        const std::string text = AsText(*frame);
        // The last two characters are the hex checksum, parsed back into a number from 0 to 255.
        const unsigned checksum = static_cast<unsigned>(std::stoul(text.substr(text.size() - 2), nullptr, 16));
        unsigned sum = static_cast<unsigned>(d) + checksum;
        // The i + 2 bound leaves out the two checksum characters, which the sum already counts
        // through checksum.
        for (std::size_t i = 0; i + 2 < text.size(); ++i)
            sum += static_cast<std::uint8_t>(text[i]);
        EXPECT_EQ(sum % 256, 0u) << "distributor code " << d;
        // ProductionChecksum takes the bytes before the checksum and the distributor code. It must
        // agree with the digits BuildCommandFrame wrote.
        EXPECT_EQ(checksum, ProductionChecksum(frame->data(), frame->size() - 2, static_cast<std::uint8_t>(d)));
    }
}

// The largest accepted command fills the frame buffer exactly.
TEST(ProductionFrame, CommandThatDoesNotFitTheBufferIsRefused)
{
    // A command of MaxCommandLength (144) characters is still accepted.
    const auto longest = BuildCommandFrame(std::string(MaxCommandLength, 'A'), 0);
    ASSERT_TRUE(longest.has_value());
    // Header, length byte, command and checksum make 1 + 4 + 1 + 144 + 2 = 152 bytes, and that
    // must equal CommandFrameBufferLength.
    EXPECT_EQ(longest->size(), CommandFrameBufferLength);
    // Index 5 is the length byte: 32 + 144 = 176, which still fits in one byte.
    EXPECT_EQ((*longest)[5], 32 + MaxCommandLength);
    EXPECT_EQ(MaxCommandLength, 144u);

    // One character more is refused rather than cut. A command of 4000 characters, whose length
    // byte could not hold 32 plus its length, is refused as well.
    EXPECT_FALSE(BuildCommandFrame(std::string(MaxCommandLength + 1, 'A'), 0).has_value());
    EXPECT_FALSE(BuildCommandFrame(std::string(4000, 'A'), 0).has_value());
}

// ---------------------------------------------------------------------------------------------
// The clock-setting command

struct ClockCase {
    // Label shown by SCOPED_TRACE; the test does not compute it.
    const char *what;
    CivilTime time;
    // Expected command: "Sc", two-digit year, month, day, one weekday digit, then hour, minute and
    // second.
    const char *text;
};

// Example: {2021, 3, 9, 14, 5, 7} becomes "Sc" "21" "03" "09" "3" "14" "05" "07". The 3 is the
// node's weekday digit for that date, from NodeDayOfWeek.
TEST(ProductionClock, ClockSettingCommand)
{
    const ClockCase cases[] = {
        {"Tuesday 9 March 2021", {2021, 3, 9, 14, 5, 7}, "Sc2103093140507"},
        {"Friday 31 December 1999", {1999, 12, 31, 23, 59, 58}, "Sc9912316235958"},
        {"Saturday 3 January 1998", {1998, 1, 3, 0, 0, 0}, "Sc9801030000000"},
        {"Saturday 1 January 2000", {2000, 1, 1, 8, 9, 10}, "Sc0001010080910"},
        {"Sunday 2 January 2000", {2000, 1, 2, 12, 0, 0}, "Sc0001021120000"},
        {"Thursday 29 February 2024", {2024, 2, 29, 9, 30, 0}, "Sc2402295093000"},
        {"Friday 1 January 1900", {1900, 1, 1, 0, 0, 1}, "Sc0001012000001"},
        {"Thursday 31 December 2099", {2099, 12, 31, 23, 59, 59}, "Sc9912315235959"},
        // Years outside 1900–2099 keep the two-digit field rather than widen it.
        {"Friday 1 January 2100", {2100, 1, 1, 0, 0, 0}, "Sc0001016000000"},
    };
    // Each case runs alone under its trace, so one wrong year or weekday names the case that
    // failed.
    for (const ClockCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClockSettingCommand(c.time), c.text);
    }
}

// The node numbers the week from Sunday as 1 to Friday as 6, and Saturday wraps to 0. Saturday 3
// January 1998 in the clock cases above therefore carries a 0.
TEST(ProductionClock, NodeDaysOfTheWeek)
{
    // Sunday 7 March 2021 to Saturday 13 March 2021.
    const unsigned expected[] = {1, 2, 3, 4, 5, 6, 0};
    for (unsigned day = 7; day <= 13; ++day)
        EXPECT_EQ(NodeDayOfWeek({2021, 3, day, 12, 0, 0}), expected[day - 7]) << "day " << day;
}

// CivilTimeOf takes fields in the C struct tm style: years since 1900 (121 is 2021, 99 is 1999)
// and months counted from 0 (2 is March, 11 is December). Day and time fields pass through
// unchanged.
TEST(ProductionClock, CivilTimeFromBrokenDownTime)
{
    const CivilTime t = CivilTimeOf(121, 2, 9, 14, 5, 7);
    EXPECT_EQ(ClockSettingCommand(t), "Sc2103093140507");
    const CivilTime before = CivilTimeOf(99, 11, 31, 23, 59, 58);
    EXPECT_EQ(ClockSettingCommand(before), "Sc9912316235958");
}

// ProductionCommandText replaces the command with the clock-setting text only when the command is
// exactly "Sc". The match is case sensitive and needs the whole string.
TEST(ProductionClock, OnlyExactlyScBecomesTheClockCommand)
{
    // The clock value the "Sc" command is turned into; other commands ignore it.
    const CivilTime now{2021, 3, 9, 14, 5, 7};
    EXPECT_EQ(ProductionCommandText("Sc", now), "Sc2103093140507");
    EXPECT_EQ(ProductionCommandText("Sc1", now), "Sc1");
    EXPECT_EQ(ProductionCommandText("sc", now), "sc");
    EXPECT_EQ(ProductionCommandText("Ts013", now), "Ts013");
    // An empty command passes through as empty, not as a clock command.
    EXPECT_EQ(ProductionCommandText("", now), "");
}

// ---------------------------------------------------------------------------------------------
// The poll sequence

struct PollCase {
    // The step counter before the call. The cases include negative values and the int limits.
    int counter;
    // A command waiting to be sent, or empty when none is waiting.
    const char *pending;
    const char *command;
    int next;
    // True only when the returned command is the pending one, so the caller knows to clear it.
    bool used;
};

// From the table: counters 0 to 7 send the eight set-up commands in order and ignore any pending
// command. Counters 100 to 109 send Mt when even and Vk when odd, unless a command is pending.
// Every other listed counter sends the pending command, or Qp when none, and jumps to 100.
TEST(ProductionPoll, EachStep)
{
    const PollCase cases[] = {
        {-1, "", "Qp", 100, false},
        {-1, "On12", "On12", 100, true},
        {0, "", "Vy", 1, false},
        {1, "", "Fb", 2, false},
        {2, "", "Sl11444444444444444444444444444444444544444444444444", 3, false},
        {3, "", "Dl11---------------------------------A--------------", 4, false},
        {4, "", "El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA", 5, false},
        {5, "", "Sn444444455444444444444444444444444444444", 6, false},
        {6, "", "Dn-------AA------------------------------", 7, false},
        {7, "", "EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 8, false},
        // The set-up commands keep a pending command for later.
        {0, "Ts017", "Vy", 1, false},
        {7, "Of11", "EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 8, false},
        {8, "", "Qp", 100, false},
        {8, "On14", "On14", 100, true},
        {99, "", "Qp", 100, false},
        {100, "", "Mt", 101, false},
        {101, "", "Vk", 102, false},
        {104, "", "Mt", 105, false},
        {107, "", "Vk", 108, false},
        {108, "", "Mt", 109, false},
        {109, "", "Vk", 110, false},
        {104, "Ts017", "Ts017", 105, true},
        {109, "Sc", "Sc", 110, true},
        {110, "", "Qp", 100, false},
        {110, "Of16", "Of16", 100, true},
        {-2, "", "Qp", 100, false},
        {INT_MAX, "", "Qp", 100, false},
        {INT_MIN, "", "Qp", 100, false},
    };
    // The trace carries both inputs, since the same counter appears with and without a pending
    // command.
    for (const PollCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + " pending '" + c.pending + "'");
        // PollSequenceStep returns the next counter rather than updating one, so the caller must
        // store outcome.counter.
        const PollOutcome outcome = PollSequenceStep(c.counter, c.pending);
        EXPECT_EQ(outcome.command, c.command);
        EXPECT_EQ(outcome.counter, c.next);
        EXPECT_EQ(outcome.pendingUsed, c.used);
    }
}

// Counting the 23 steps: eight set-up commands, On12 at counter 8, ten Mt/Vk commands for counters
// 100 to 109, Qp at 110, then Mt, Vk, Mt again from 100.
TEST(ProductionPoll, SequenceAfterANewConnection)
{
    // The connection's first command sets the counter to 0; a command queued meanwhile
    // waits for the first poll command after the set-up.
    int counter = 0;
    std::string pending = "On12";
    std::vector<std::string> sent;
    for (int i = 0; i < 23; ++i) {
        // The loop plays the caller's part: store the counter, and clear the pending command once
        // it is used.
        const PollOutcome outcome = PollSequenceStep(counter, pending);
        counter = outcome.counter;
        // Without this clear, On12 would be sent again at counter 110 in place of Qp.
        if (outcome.pendingUsed)
            pending.clear();
        // Four characters are enough to tell the long set-up commands apart. Two-letter commands
        // come back whole.
        sent.push_back(outcome.command.substr(0, 4));
    }
    const std::vector<std::string> expected = {"Vy", "Fb", "Sl11", "Dl11", "El11", "Sn44", "Dn--", "EnAA",
                                               "On12", "Mt", "Vk", "Mt", "Vk", "Mt", "Vk", "Mt",
                                               "Vk", "Mt", "Vk", "Qp", "Mt", "Vk", "Mt"};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(pending.empty());
}

// ---------------------------------------------------------------------------------------------
// Reply frames

TEST(ProductionReply, CopyStopsAtTheZeroByteOrTheCount)
{
    // The zero at index 8 must end the copy, so 'X' and 'Y' never reach the buffer.
    const std::uint8_t withZero[] = {0x02, '0', '1', 'Z', 'Z', '"', 'F', 'b', 0, 'X', 'Y'};
    // Filled with '9' so a missing terminator would show up as extra characters.
    ReplyBuffer buffer;
    buffer.fill('9');
    // Returns the number of bytes copied, here the 8 before the zero.
    EXPECT_EQ(CopyReplyFrame(buffer, withZero, sizeof withZero), 8u);
    // Reading up to the first zero proves a terminator was written at index 8, since the buffer
    // held '9' there before.
    EXPECT_EQ(std::string(buffer.data()), std::string("\x02" "01ZZ\"Fb"));

    // Without a zero byte the count ends the copy, and a zero is put after it.
    EXPECT_EQ(CopyReplyFrame(buffer, withZero, 6), 6u);
    // The terminator lands just after the six copied bytes, even though the source itself goes on.
    EXPECT_EQ(buffer[6], '\0');
    // ReplyTextLength measures up to the terminator, so it agrees with the count CopyReplyFrame
    // returned.
    EXPECT_EQ(ReplyTextLength(buffer), 6u);

    // A count of zero still writes the terminator, so the buffer reads as an empty frame.
    EXPECT_EQ(CopyReplyFrame(buffer, withZero, 0), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

// The source is 300 bytes long, far past the reply buffer.
TEST(ProductionReply, LongFrameIsCutWithoutOverflow)
{
    // A guard after the buffer shows any write beyond it.
    struct {
        // The guard follows the buffer in the same object. Any write past ReplyBufferLength would
        // change a 'G'.
        ReplyBuffer buffer;
        std::array<char, 64> guard;
    } area;
    area.guard.fill('G');
    // The length byte 0x7F claims 95 command characters. The copy ignores it and goes by the
    // count.
    std::string frame = std::string("\x02" "01ZZ" "\x7F" "Ts");
    // Pads the frame with letters up to 300 bytes, so it contains no zero byte to stop the copy
    // early.
    for (int i = 0; frame.size() < 300; ++i)
        frame += static_cast<char>('a' + i % 26);
    // A marker at offset 200, well past the buffer, lets the test prove the cut frame never sees
    // it.
    frame.replace(200, 2, "OK");

    // The copy keeps ReplyBufferLength - 1 bytes and saves the last slot for the terminator.
    EXPECT_EQ(CopyReplyFrame(area.buffer, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size()),
              ReplyBufferLength - 1);
    EXPECT_EQ(area.buffer[ReplyBufferLength - 1], '\0');
    for (const char g : area.guard)
        ASSERT_EQ(g, 'G');

    // The parser sees only the cut text: the code comes from offsets 6 and 7, and the data from 8
    // up to two characters before the end.
    const ProductionReply reply = ParseProductionReply(area.buffer);
    // The code survives the cut because it sits in the first eight bytes.
    EXPECT_EQ(reply.code, "Ts");
    EXPECT_EQ(reply.action, ProductionAction::TestVerdict);
    // The first 167 characters stay; the rule for the data text applies to them.
    EXPECT_EQ(reply.data, frame.substr(8, 167 - 8 - 2));
    // Whatever the node put beyond the cut is not seen: no "OK" from offset 200.
    EXPECT_EQ(reply.data.find("OK"), std::string::npos);
}

struct ReplyCase {
    // The raw bytes as received, passed through Copied before parsing.
    std::string frame;
    const char *code;
    const char *data;
    // The action the program takes for this reply code.
    ProductionAction action;
};

// The data is cut by the text's length, not by the length byte. "001 OK" (6 characters) and "013
// FAST" (8) both sit under the same '(' byte and both come back whole. The code-to-action mapping
// is case sensitive: "Ts" is a verdict, "ts" an error verdict, "TS" nothing.
TEST(ProductionReply, CodeDataAndAction)
{
    using A = ProductionAction;
    // Frames of 8 or 9 characters have a code but no data. Frames under 8 characters have neither.
    const ReplyCase cases[] = {
        {std::string("\x02" "01ZZ" "(" "Ts" "001 OK" "7A"), "Ts", "001 OK", A::TestVerdict},
        {std::string("\x02" "01ZZ" "(" "Ts" "013 FAST" "00"), "Ts", "013 FAST", A::TestVerdict},
        // Ten characters: nothing between the code and the checksum.
        {std::string("\x02" "01ZZ" "\"" "Ts" "06"), "Ts", "", A::TestVerdict},
        {std::string("\x02" "01ZZ" "\"" "Sc" "1B"), "Sc", "", A::ClockSetVerdict},
        {std::string("\x02" "01ZZ" "\"" "ts" "1B"), "ts", "", A::TestErrorVerdict},
        {std::string("\x02" "01ZZ" "#" "Sc" "X" "1B"), "Sc", "X", A::ClockSetVerdict},
        // Two or fewer characters after offset 7: the data text is empty.
        {std::string("\x02" "01ZZ" "\"" "Ts" "0"), "Ts", "", A::TestVerdict},
        {std::string("\x02" "01ZZ" "\"" "Ts"), "Ts", "", A::TestVerdict},
        {std::string("\x02" "01ZZ" "\"" "Fb" "F0"), "Fb", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "mt" "F0"), "mt", "", A::Pause},
        {std::string("\x02" "01ZZ" "\"" "vk" "F0"), "vk", "", A::Pause},
        {std::string("\x02" "01ZZ" "*" "Mt" "012" "xxxxxZz" "F0"), "Mt", "012xxxxxZz", A::MonitorEvent},
        {std::string("\x02" "01ZZ" "/" "Vk" "2103093140507" "F0"), "Vk", "2103093140507", A::NodeClock},
        {std::string("\x02" "01ZZ" "/" "Vy" "C00012,00034," "F0"), "Vy", "C00012,00034,", A::Counts},
        {std::string("\x02" "01ZZ" "\"" "Dl" "F0"), "Dl", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "Dn" "F0"), "Dn", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "El" "F0"), "El", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "En" "F0"), "En", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "Sl" "F0"), "Sl", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "Sn" "F0"), "Sn", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "Qp" "F0"), "Qp", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "TS" "F0"), "TS", "", A::None},
        {std::string("\x02" "01ZZ" "\"" "MT" "F0"), "MT", "", A::None},
        // Too short to hold a reply code: no code, no action.
        {std::string("\x02" "01ZZ" "\"" "T"), "", "", A::None},
        {std::string("\x02"), "", "", A::None},
        {std::string(""), "", "", A::None},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.frame);
        // Parsing through a copied buffer checks that short frames never reach the '9' filler
        // after the terminator.
        const ProductionReply reply = ParseProductionReply(Copied(c.frame));
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.data, c.data);
        EXPECT_EQ(reply.action, c.action);
    }
}

// Which reply codes answer what the program waits for. Every command is answered with its
// own two letters; a test (and the clock, which the test sets run as a test) may be answered
// "ts"; a node with a password refuses anything with "mt" or "vk"; any frame greets.
TEST(ProductionReply, WhichRepliesAnswerWhat)
{
    // Which reply codes, out of the list below, count as an answer to this wait.
    struct Case {
        AwaitedReply awaited;
        std::set<std::string> answers;
    };
    // The list includes codes no command here sends ("Rd", "Uc", "TS") and an empty code, to show
    // they are refused where they should be.
    const std::vector<std::string> codes = {"Ts", "ts", "Sc", "Vy", "Fb", "Sl", "Dl", "El", "Sn", "Dn", "En",
                                            "Mt", "mt", "Vk", "vk", "Qp", "On", "Of", "Rd", "Uc", "TS", ""};
    // A command wait accepts the command's first two letters plus "mt" and "vk". "Ts…" and "Sc…"
    // commands also accept "ts". A command shorter than two characters is answered by nothing, not
    // even "mt" or "vk".
    const Case cases[] = {
        {AwaitedReply::ReplyTo("Ts013"), {"Ts", "ts", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Ts002"), {"Ts", "ts", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Sc2103093140507"), {"Sc", "ts", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Vy"), {"Vy", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Fb"), {"Fb", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Sl11444444444444444444444444444444444544444444444444"), {"Sl", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Dl11---------------------------------A--------------"), {"Dl", "mt", "vk"}},
        {AwaitedReply::ReplyTo("El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA"), {"El", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Sn444444455444444444444444444444444444444"), {"Sn", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Dn-------AA------------------------------"), {"Dn", "mt", "vk"}},
        {AwaitedReply::ReplyTo("EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), {"En", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Mt"), {"Mt", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Vk"), {"Vk", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Qp"), {"Qp", "mt", "vk"}},
        {AwaitedReply::ReplyTo("On12"), {"On", "mt", "vk"}},
        {AwaitedReply::ReplyTo("Of17"), {"Of", "mt", "vk"}},
        {AwaitedReply::ReplyTo("T"), {}},
        {AwaitedReply::ReplyTo(""), {}},
        {AwaitedReply::FirstFrame(), {codes.begin(), codes.end()}},
        {AwaitedReply::None(), {}},
    };
    for (const Case &c : cases) {
        // Only a Command wait carries a command to name. The first-frame and no-reply kinds share
        // one trace label.
        SCOPED_TRACE(c.awaited.kind == AwaitedReply::Kind::Command ? "reply to " + c.awaited.command
                                                                   : std::string("greeting or nothing"));
        std::set<std::string> answering;
        // Every code is asked, so the set also shows that nothing outside the expected answers is
        // accepted.
        for (const std::string &code : codes)
            if (ReplyAnswers(c.awaited, code))
                answering.insert(code);
        EXPECT_EQ(answering, c.answers);
    }
}

// An "Mt" reply: sequence at 8-9, selector at 10, time at 11-15, event at 16-17, checksum.
std::string MonitorFrame(char selector, const char *event)
{
    // The ',' length byte is 44, that is 32 plus the 12 characters from "Mt" through the event.
    // Selector and event are the only parts that vary.
    return std::string("\x02" "01ZZ" "," "Mt" "01") + selector + "14:05" + event + "3E";
}

struct MonitorCase {
    // A monitor frame built by hand or by MonitorFrame, passed through Copied.
    std::string frame;
    // Empty when the event has no label. The second number is the string id whose text the test
    // checks.
    std::optional<LabelText> label;
    // Empty text goes with an empty label and is never compared.
    std::string text; // what the label shows
};

// Door events (Df and Dc) use selector '1' for door 1 and any other selector for door 2. Input
// events (Pc and Po) need a selector from '1' to '8'. Tamper (Nn, Ns) and AC (Pf, Pr) events
// ignore the selector. Event letters are case sensitive, and an event cut short gives no label.
TEST(ProductionReply, MonitorEvents)
{
    std::vector<MonitorCase> cases = {
        {std::string("\x02" "01ZZ" "," "Mt" "01" "2" "14:05" "Df" "3E"), LabelText{1163, 314}, "Door Monitor 2 OPEN"},
        {MonitorFrame('1', "Df"), LabelText{1086, 313}, "Door Monitor 1 OPEN"},
        {MonitorFrame('1', "Dc"), LabelText{1086, 309}, "Door Monitor 1 CLOSED"},
        {MonitorFrame('2', "Dc"), LabelText{1163, 310}, "Door Monitor 2 CLOSED"},
        // Any selector but '1' means door 2.
        {MonitorFrame('7', "Dc"), LabelText{1163, 310}, "Door Monitor 2 CLOSED"},
        {MonitorFrame('0', "Nn"), LabelText{1085, 151}, "Tamper CLOSED"},
        {MonitorFrame('0', "Ns"), LabelText{1085, 152}, "Tamper OPEN"},
        {MonitorFrame('0', "Pf"), LabelText{1092, 158}, "AC Monitor OFF"},
        {MonitorFrame('0', "Pr"), LabelText{1092, 159}, "AC Monitor ON"},
        {MonitorFrame('0', "Pc"), std::nullopt, ""},
        {MonitorFrame('9', "Pc"), std::nullopt, ""},
        {MonitorFrame('A', "Po"), std::nullopt, ""},
        {MonitorFrame('1', "Zz"), std::nullopt, ""},
        {MonitorFrame('1', "Xx"), std::nullopt, ""},
        {MonitorFrame('1', "df"), std::nullopt, ""},
        // Cut before the event's second character, and before its first.
        {std::string("\x02" "01ZZ" "," "Mt" "01" "2" "14:05" "D"), std::nullopt, ""},
        {std::string("\x02" "01ZZ" "," "Mt" "01" "2"), std::nullopt, ""},
    };
    // The label numbers are not in input order: input 3 uses 1167 and input 4 uses 1166.
    const int inputLabels[8] = {1164, 1165, 1167, 1166, 1168, 1169, 1170, 1171};
    // Closed strings step by three, 316 + 3 × (k − 1), and each open string is the closed one plus
    // 1.
    const int closedIds[8] = {316, 319, 322, 325, 328, 331, 334, 337};
    const int openIds[8] = {317, 320, 323, 326, 329, 332, 335, 338};
    // Adds the sixteen input cases: Pc and Po for each selector from '1' to '8'.
    for (int k = 1; k <= 8; ++k) {
        const char selector = static_cast<char>('0' + k);
        cases.push_back({MonitorFrame(selector, "Pc"), LabelText{inputLabels[k - 1], closedIds[k - 1]},
                         "Input " + std::to_string(k) + " CLOSED"});
        cases.push_back({MonitorFrame(selector, "Po"), LabelText{inputLabels[k - 1], openIds[k - 1]},
                         "Input " + std::to_string(k) + " OPEN"});
    }
    for (const MonitorCase &c : cases) {
        SCOPED_TRACE(c.frame);
        // MonitorEventLabel reads the selector and event from fixed offsets in the copied buffer.
        const auto label = MonitorEventLabel(Copied(c.frame));
        EXPECT_EQ(label, c.label);
        if (label) {
            // Stops this case when the id is unknown. Comparing a null pointer with std::string in
            // the next line would be undefined.
            ASSERT_NE(ProductionStringById(label->stringId), nullptr);
            EXPECT_EQ(ProductionStringById(label->stringId), c.text);
        }
    }
}

struct ClockReadCase {
    // A Vk reply whose data starts at offset 8: year, month, day, a weekday character, then hour,
    // minute and second.
    std::string frame;
    // Empty when any field read gives no digit or the frame is too short.
    std::optional<CivilTime> time;
};

// Compares two optional times field by field. Two empty values count as the same, while one empty
// and one set do not.
bool SameTime(const std::optional<CivilTime> &a, const std::optional<CivilTime> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Reaching here with !a true means both are empty.
    return !a || (a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
                  a->minute == b->minute && a->second == b->second);
}

std::string Show(const std::optional<CivilTime> &t)
{
    // Used only in failure messages; "none" marks an unreadable reply.
    return t ? ClockLabelText(*t, "") : "none";
}

// Two-digit years from 90 to 99 read as 19xx and the others as 20xx: 89 gives 2089, 90 gives 1990,
// and 00 gives 2000. The second's field starts at offset 19, so a frame must be at least 20
// characters long.
TEST(ProductionReply, NodeClock)
{
    const ClockReadCase cases[] = {
        {std::string("\x02" "01ZZ" "/" "Vk" "2103093140507" "4C"), CivilTime{2021, 3, 9, 14, 5, 7}},
        {std::string("\x02" "01ZZ" "/" "Vk" "8912310235958" "4C"), CivilTime{2089, 12, 31, 23, 59, 58}},
        {std::string("\x02" "01ZZ" "/" "Vk" "9001011000000" "4C"), CivilTime{1990, 1, 1, 0, 0, 0}},
        {std::string("\x02" "01ZZ" "/" "Vk" "9912316235959" "4C"), CivilTime{1999, 12, 31, 23, 59, 59}},
        {std::string("\x02" "01ZZ" "/" "Vk" "0001010000000" "4C"), CivilTime{2000, 1, 1, 0, 0, 0}},
        // The day of the week at 14 is not read.
        {std::string("\x02" "01ZZ" "/" "Vk" "210309X140507" "4C"), CivilTime{2021, 3, 9, 14, 5, 7}},
        // A field reads at most two digits, and one digit when a non-digit follows it.
        {std::string("\x02" "01ZZ" "/" "Vk" "21030931405" "7x" "4C"), CivilTime{2021, 3, 9, 14, 5, 7}},
        // A frame that ends one character after the second's offset: one digit, and the
        // stale bytes after the copy are not read.
        {std::string("\x02" "01ZZ" "/" "Vk" "21030931405" "7"), CivilTime{2021, 3, 9, 14, 5, 7}},
        // Fields without a digit: the reply is not shown.
        {std::string("\x02" "01ZZ" "/" "Vk" "21030931405" "x7" "4C"), std::nullopt},
        {std::string("\x02" "01ZZ" "/" "Vk" " 103093140507" "4C"), std::nullopt},
        {std::string("\x02" "01ZZ" "/" "Vk" "21--093140507" "4C"), std::nullopt},
        {std::string("\x02" "01ZZ" "/" "Vk" "21030931405" "-7" "4C"), std::nullopt},
        // Too short to hold the second.
        {std::string("\x02" "01ZZ" "/" "Vk" "21030931405"), std::nullopt},
        {std::string("\x02" "01ZZ" "\"" "Vk" "06"), std::nullopt},
    };
    for (const ClockReadCase &c : cases) {
        SCOPED_TRACE(c.frame);
        // ReadNodeClock works on the buffer as copied, with the '9' filler after the terminator.
        const auto time = ReadNodeClock(Copied(c.frame));
        EXPECT_TRUE(SameTime(time, c.time)) << Show(time) << " expected " << Show(c.time);
    }
}

// Only the second is compared, not the whole time.
TEST(ProductionReply, NodeClockShownOnlyWhenItsSecondMoves)
{
    // The caller keeps the last second shown (0 at program start).
    unsigned lastNodeSecond = 0;
    // Each pair holds Vk reply data and whether that reply should count as new.
    const std::pair<const char *, bool> replies[] = {
        {"2103093140500", false}, // second 0 equals the starting value
        {"2103093140507", true},
        {"2103093140507", false}, // the same second again
        {"2103093140508", true},
        {"2103093140607", true},  // another minute, an earlier second: still a change
    };
    for (const auto &[data, shown] : replies) {
        SCOPED_TRACE(data);
        const auto clock = ReadNodeClock(Copied(std::string("\x02" "01ZZ" "/" "Vk") + data + "4C"));
        ASSERT_TRUE(clock.has_value());
        // NodeClockIsNew does not change the stored second. The caller updates it itself, and only
        // when a reply is shown.
        EXPECT_EQ(NodeClockIsNew(*clock, lastNodeSecond), shown);
        if (NodeClockIsNew(*clock, lastNodeSecond))
            lastNodeSecond = clock->second;
    }
}

// The node's clock and the PC's clock go into two labels, formatted "DD-MM-YYYY HH:MM:SS", then
// one space, then the suffix.
TEST(ProductionReply, NodeClockLabelsForTheDialog)
{
    const CivilTime pcNow{2024, 7, 1, 8, 0, 59};
    const ReplyBuffer reply = Copied(std::string("\x02" "01ZZ" "/" "Vk" "2103093140507" "4C"));
    // Passes 0 as the last second shown, so the node's second 7 counts as new.
    const auto labels = NodeClockLabels(reply, 0, pcNow, " (Node time)", " (PC Time)");
    ASSERT_TRUE(labels.has_value());
    // The second is returned so the caller can store it as the new last-shown value.
    EXPECT_EQ(labels->second, 7u);
    EXPECT_EQ(labels->nodeTime, "09-03-2021 14:05:07  (Node time)");
    EXPECT_EQ(labels->pcTime, "01-07-2024 08:00:59  (PC Time)");

    // The same reply with 7 as the last second gives no labels: an unchanged second updates
    // nothing.
    EXPECT_FALSE(NodeClockLabels(reply, 7, pcNow, " (Node time)", " (PC Time)").has_value());
    const ReplyBuffer unreadable = Copied(std::string("\x02" "01ZZ" "/" "Vk" "21030931405x7" "4C"));
    // The second's field starts with 'x', so the reply cannot be read and no labels come back.
    EXPECT_FALSE(NodeClockLabels(unreadable, 0, pcNow, " (Node time)", " (PC Time)").has_value());
}

TEST(ProductionReply, ClockLabels)
{
    // Strings 149 and 150 start with a space, which gives the two spaces before the suffix.
    EXPECT_EQ(ClockLabelText({2021, 3, 9, 14, 5, 7}, ProductionStringById(149)), "09-03-2021 14:05:07  (Node time)");
    EXPECT_EQ(ClockLabelText({1990, 12, 31, 0, 0, 0}, ProductionStringById(150)), "31-12-1990 00:00:00  (PC Time)");
}

struct CountCase {
    // A Vy reply: cards are read from offset 9, and transactions after the first ',' from offset
    // 14 on.
    std::string frame;
    // Only class 4 changes the reading. Classes 0, 1, 3 and −1 behave alike in these cases.
    int memoryMapClass;
    // Empty means the cards label keeps its previous value.
    std::optional<std::uint32_t> cards;
    std::optional<std::uint32_t> transactions;
};

// Class 4 reads transactions at offset 17 whatever is there. In "X12345,67890," offset 17 is '8',
// so the result is 890. In "X12,4567890,12," the first ',' from offset 14 on is at 19, so
// transactions read "12".
TEST(ProductionReply, Counts)
{
    const CountCase cases[] = {
        // Transactions after the first ',' from offset 14.
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,67890," "5D"), 0, 12345u, 67890u},
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,67890," "5D"), 1, 12345u, 67890u},
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,67890," "5D"), 3, 12345u, 67890u},
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,67890," "5D"), -1, 12345u, 67890u},
        // Memory-map class 4: from offset 17, whatever precedes it.
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,67890," "5D"), 4, 12345u, 890u},
        {std::string("\x02" "01ZZ" "/" "Vy" "C0001234,0005678," "5D"), 4, 1234u, 5678u},
        // A ',' before offset 14 does not count; the first one from 14 on does.
        {std::string("\x02" "01ZZ" "/" "Vy" "X12,4567890,12," "5D"), 0, 12u, 12u},
        // No ',' from offset 14 on: the transactions label stays as it was.
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345 67890" "5D"), 0, 12345u, std::nullopt},
        {std::string("\x02" "01ZZ" "/" "Vy" "X12,45" "5D"), 0, 12u, std::nullopt},
        // Blanks before a number are skipped.
        {std::string("\x02" "01ZZ" "/" "Vy" "X   42,  7," "5D"), 0, 42u, 7u},
        // Fields without digits leave their labels as they were.
        {std::string("\x02" "01ZZ" "/" "Vy" "Xnone!,none" "5D"), 0, std::nullopt, std::nullopt},
        {std::string("\x02" "01ZZ" "/" "Vy" "X-5   ,+7" "5D"), 0, std::nullopt, std::nullopt},
        // Beyond 32 bits the count stays at the largest value.
        {std::string("\x02" "01ZZ" "/" "Vy" "X99999999999,4294967295," "5D"), 0, 4294967295u, 4294967295u},
        // Frames too short for the fields.
        {std::string("\x02" "01ZZ" "\"" "Vy" "5D"), 0, std::nullopt, std::nullopt},
        {std::string("\x02" "01ZZ" "\"" "Vy" "5D"), 4, std::nullopt, std::nullopt},
        {std::string("\x02" "01ZZ" "\"" "Vy"), 0, std::nullopt, std::nullopt},
        // A number cut by the end of the frame ends there; the stale bytes are not read.
        {std::string("\x02" "01ZZ" "/" "Vy" "X12345,6"), 0, 12345u, 6u},
        {std::string("\x02" "01ZZ" "/" "Vy" "X123456781"), 4, 123456781u, 1u},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.frame + " class " + std::to_string(c.memoryMapClass));
        // ReadCounts gets a buffer that may end early; it must not read the '9' filler past the
        // terminator.
        const Counts counts = ReadCounts(Copied(c.frame), c.memoryMapClass);
        EXPECT_EQ(counts.cards, c.cards);
        EXPECT_EQ(counts.transactions, c.transactions);
    }
    EXPECT_EQ(CardsLabelText(12345), "Cards = 12345");
    EXPECT_EQ(TransactionsLabelText(0), "Transactions = 0");
    // The largest 32-bit count prints in full, which matches the ceiling reading stops at.
    EXPECT_EQ(TransactionsLabelText(4294967295u), "Transactions = 4294967295");
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(ProductionTables, PartNumberTable)
{
    // Twenty-five part numbers and one closing row, whose string id is 0.
    ASSERT_EQ(PartNumberTable.size(), 26u);
    // The closing row is left out here and checked on its own below.
    for (std::size_t i = 0; i + 1 < PartNumberTable.size(); ++i) {
        const PartNumberRow &row = PartNumberTable[i];
        SCOPED_TRACE(i);
        EXPECT_NE(row.stringId, 0);
        ASSERT_NE(ProductionStringById(row.stringId), nullptr);
        // Every part-number text starts with "4100-". Only the first five characters are compared.
        EXPECT_EQ(std::strncmp(ProductionStringById(row.stringId), "4100-", 5), 0);
        EXPECT_GE(row.testSet, 0);
        // Test sets are numbered 0 to 4, matching the five sets TestOfRow accepts.
        EXPECT_LT(row.testSet, 5);
    }
    const PartNumberRow &first = PartNumberTable[0];
    EXPECT_STREQ(first.productCode, "23603");
    EXPECT_EQ(first.flag, 0);
    EXPECT_STREQ(first.variant, "-1");
    EXPECT_EQ(first.testSet, 0);
    EXPECT_STREQ(ProductionStringById(first.stringId), "4100-2231-2");
    EXPECT_EQ(first.valueA, 10);
    EXPECT_EQ(first.valueB, 1);

    const PartNumberRow &row20 = PartNumberTable[20];
    EXPECT_STREQ(row20.productCode, "23606");
    EXPECT_STREQ(row20.variant, "4");
    EXPECT_EQ(row20.testSet, 3);
    EXPECT_STREQ(ProductionStringById(row20.stringId), "4100-2372");

    const PartNumberRow &row24 = PartNumberTable[24];
    EXPECT_STREQ(row24.productCode, "24460");
    EXPECT_EQ(row24.testSet, 4);
    EXPECT_STREQ(ProductionStringById(row24.stringId), "4100-2365-4");
    EXPECT_EQ(row24.valueA, 11);
    EXPECT_EQ(row24.valueB, 0);

    const PartNumberRow &end = PartNumberTable[25];
    // A string id of 0 marks the end, even though the closing row repeats the previous product
    // code.
    EXPECT_EQ(end.stringId, 0);
    EXPECT_STREQ(end.productCode, "24460");

    EXPECT_STREQ(ProductionStringById(292), "4100-2231-1");
    EXPECT_STREQ(ProductionStringById(304), "Please Select a Part Number.");
}

TEST(ProductionTables, TestRows)
{
    // Each pair holds the id of a test's check box and of its result label. The closing {0, 0} row
    // brings the count to 20.
    const TestRow expected[] = {
        {1045, 1052}, {1046, 1053}, {1049, 1054}, {1050, 1055}, {1051, 1056}, {1057, 1060}, {1058, 1061},
        {1059, 1062}, {1079, 1181}, {1063, 1064}, {1065, 1069}, {1066, 1193}, {1067, 1182}, {1068, 1078},
        {1073, 1190}, {1075, 1191}, {1077, 1192}, {1087, 1194}, {1093, 1195}, {0, 0},
    };
    ASSERT_EQ(TestRows.size(), std::size(expected));
    for (std::size_t i = 0; i < TestRows.size(); ++i) {
        EXPECT_EQ(TestRows[i].checkBox, expected[i].checkBox) << "row " << i;
        EXPECT_EQ(TestRows[i].resultLabel, expected[i].resultLabel) << "row " << i;
    }
}

struct RecordRow {
    // String ids for the test's name, its instruction and its question, with 0 meaning none.
    int name, instruction, question;
    // The command sent to run the test: "Sc" or a five-character "Ts" command.
    const char *command;
    // String id of the reply text expected back (145 "OK", 160 "FAST", 161 "NORMAL"), or 0 for
    // none.
    int expected;
};

// Checks the listed rows in order and requires every row after them to hold no test.
void ExpectSet(int set, const std::vector<RecordRow> &rows)
{
    for (std::size_t i = 0; i < TestRecordsPerSet; ++i) {
        SCOPED_TRACE("set " + std::to_string(set) + " row " + std::to_string(i));
        const TestRecord &r = TestSets[static_cast<std::size_t>(set)][i];
        // Rows past the list must be empty, so a test added to the table without a matching row
        // here fails the check.
        if (i >= rows.size()) {
            EXPECT_FALSE(r.HasTest());
            continue;
        }
        EXPECT_EQ(r.nameId, rows[i].name);
        EXPECT_EQ(r.instructionId, rows[i].instruction);
        EXPECT_EQ(r.questionId, rows[i].question);
        EXPECT_STREQ(r.command, rows[i].command);
        EXPECT_EQ(r.expectedId, rows[i].expected);
    }
}

// Sets 0 and 1 open with the clock command, which expects no text. Set 2 has no clock row and
// fills 19 rows, leaving only its last row empty.
TEST(ProductionTables, TestSetsZeroToTwo)
{
    ExpectSet(0, {
        {194, 195, 0, "Sc", 0},         {141, 0, 173, "Ts013", 160},   {142, 0, 174, "Ts014", 161},
        {168, 0, 0, "Ts001", 145},      {171, 184, 0, "Ts106", 145},   {345, 184, 0, "Ts107", 145},
        {172, 185, 0, "Ts104", 145},    {346, 185, 0, "Ts105", 145},   {190, 205, 191, "Ts108", 145},
        {350, 205, 191, "Ts109", 145},  {192, 0, 193, "Ts018", 145},   {187, 0, 186, "Ts018", 145},
        {198, 0, 209, "Ts018", 145},    {175, 206, 179, "Ts017", 145}, {176, 207, 180, "Ts018", 145},
        {196, 0, 197, "Ts018", 145},    {146, 0, 0, "Ts000", 145},
    });
    ExpectSet(1, {
        {194, 195, 0, "Sc", 0},        {260, 0, 262, "Ts013", 160},   {261, 0, 263, "Ts014", 161},
        {168, 0, 0, "Ts001", 145},     {192, 0, 193, "Ts018", 145},   {279, 0, 282, "Ts018", 145},
        {264, 0, 0, "Ts104", 145},     {265, 0, 0, "Ts304", 145},     {266, 0, 0, "Ts504", 145},
        {270, 280, 0, "Ts003", 145},   {271, 0, 0, "Ts016", 145},     {274, 206, 276, "Ts017", 145},
        {275, 207, 277, "Ts018", 145}, {196, 0, 197, "Ts018", 145},   {146, 0, 0, "Ts000", 145},
        {273, 281, 0, "Ts002", 145},
    });
    ExpectSet(2, {
        {146, 0, 0, "Ts000", 145}, {270, 280, 0, "Ts003", 145}, {351, 0, 0, "Ts028", 145}, {353, 0, 0, "Ts027", 145},
        {355, 0, 0, "Ts129", 145}, {357, 0, 0, "Ts229", 145},   {359, 0, 0, "Ts329", 145}, {361, 0, 0, "Ts429", 145},
        {363, 0, 0, "Ts130", 145}, {365, 0, 0, "Ts230", 145},   {367, 0, 0, "Ts330", 145}, {369, 0, 0, "Ts430", 145},
        {371, 0, 0, "Ts131", 145}, {373, 0, 0, "Ts231", 145},   {375, 0, 0, "Ts331", 145}, {377, 0, 0, "Ts431", 145},
        {379, 0, 0, "Ts132", 145}, {381, 0, 0, "Ts232", 145},   {383, 0, 0, "Ts033", 145},
    });
}

// Rows 13 and 14 run the same Ts017 and Ts018 commands as set 0 but ask questions 391 and 392.
TEST(ProductionTables, SetThreeIsSetZeroWithItsLedQuestions)
{
    const TestSet &base = TestSets[0];
    const TestSet &set = TestSets[3];
    for (std::size_t i = 0; i < TestRecordsPerSet; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set[i].nameId, base[i].nameId);
        EXPECT_EQ(set[i].instructionId, base[i].instructionId);
        EXPECT_STREQ(set[i].command, base[i].command);
        EXPECT_EQ(set[i].expectedId, base[i].expectedId);
        // Row 13 takes question 391, row 14 takes 392, and every other row keeps set 0's question.
        const int question = i == 13 ? 391 : i == 14 ? 392 : base[i].questionId;
        EXPECT_EQ(set[i].questionId, question);
    }
}

// Set 4 sends Ts099 in rows 4, 5 and 13, takes instruction 394 (SW2 in place of SW1) in row 9, and
// drops the test-mode warnings 206 and 207 from rows 11 and 12.
TEST(ProductionTables, SetFourIsSetOneWithItsDifferences)
{
    const TestSet &base = TestSets[1];
    const TestSet &set = TestSets[4];
    for (std::size_t i = 0; i < TestRecordsPerSet; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set[i].nameId, base[i].nameId);
        EXPECT_EQ(set[i].questionId, base[i].questionId);
        EXPECT_EQ(set[i].expectedId, base[i].expectedId);
        const bool monitor = i == 4 || i == 5 || i == 13;
        EXPECT_STREQ(set[i].command, monitor ? "Ts099" : base[i].command);
        const int instruction = i == 9 ? 394 : (i == 11 || i == 12) ? 0 : base[i].instructionId;
        EXPECT_EQ(set[i].instructionId, instruction);
    }
    // Pins set 1's own values, so the differences checked above cannot pass by both sets being the
    // same.
    EXPECT_STREQ(base[4].command, "Ts018");
    EXPECT_EQ(base[9].instructionId, 280);
    EXPECT_EQ(base[11].instructionId, 206);
}

// Checks every set, not only the rows listed above. Tests start at row 0 with no gaps, every
// nonzero string id resolves, and each set ends with at least one empty row.
TEST(ProductionTables, EveryTestIsComplete)
{
    for (std::size_t s = 0; s < TestSetCount; ++s) {
        bool ended = false;
        for (std::size_t i = 0; i < TestRecordsPerSet; ++i) {
            SCOPED_TRACE("set " + std::to_string(s) + " row " + std::to_string(i));
            const TestRecord &r = TestSets[s][i];
            if (!r.HasTest()) {
                ended = true;
                // An empty row must also have an empty command, so it can never send anything.
                EXPECT_STREQ(r.command, "");
                continue;
            }
            // Tests fill the rows from 0 without gaps, and never the terminating row.
            EXPECT_FALSE(ended);
            // Tests must stay below TestRowCount, so none sits in the closing row of TestRows.
            EXPECT_LT(i, TestRowCount);
            for (const int id : {r.nameId, r.instructionId, r.questionId, r.expectedId}) {
                if (id != 0) {
                    EXPECT_NE(ProductionStringById(id), nullptr) << id;
                }
            }
            EXPECT_TRUE(r.expectedId == 0 || r.expectedId == 145 || r.expectedId == 160 || r.expectedId == 161);
            const std::string command = r.command;
            // rfind from position 0 checks that the command starts with "Ts".
            EXPECT_TRUE(command == "Sc" || (command.size() == 5 && command.rfind("Ts", 0) == 0)) << command;
        }
        // Every set must reach an empty row before TestRecordsPerSet runs out.
        EXPECT_TRUE(ended);
    }
    EXPECT_STREQ(ProductionStringById(145), "OK");
    EXPECT_STREQ(ProductionStringById(160), "FAST");
    EXPECT_STREQ(ProductionStringById(161), "NORMAL");
}

// TestOfRow(set, row) gives null outside sets 0 to 4 and rows 0 to 19. Inside that range it
// returns the record even when the row holds no test.
TEST(ProductionTables, TestOfRow)
{
    EXPECT_EQ(TestOfRow(-1, 0), nullptr);
    EXPECT_EQ(TestOfRow(5, 0), nullptr);
    EXPECT_EQ(TestOfRow(0, -1), nullptr);
    EXPECT_EQ(TestOfRow(0, 20), nullptr);
    ASSERT_NE(TestOfRow(4, 15), nullptr);
    // Row 15 of set 4 is the Ts002 test that set 4 takes over unchanged from set 1.
    EXPECT_STREQ(TestOfRow(4, 15)->command, "Ts002");
    ASSERT_NE(TestOfRow(2, 19), nullptr);
    EXPECT_FALSE(TestOfRow(2, 19)->HasTest());
}

TEST(ProductionTables, ResultTextsAndColours)
{
    // One row per result: the text shown, the string id behind it (0 when it has none) and its
    // colour.
    struct Case {
        TestResult result;
        const char *text;
        int stringId;
        ResultColour colour;
    };
    // The untested and not-selected results have no string id and use {0, 0, 0}. Every failing
    // result shares {255, 51, 0}.
    const Case cases[] = {
        {TestResult::Untested, "?", 0, {0, 0, 0}},
        {TestResult::NotSelected, "-", 0, {0, 0, 0}},
        {TestResult::Pass, "PASS", 162, {94, 219, 94}},
        {TestResult::Fail, "FAIL", 163, {255, 51, 0}},
        {TestResult::UserFail, "UserFAIL", 166, {255, 51, 0}},
        {TestResult::Bad, "BAD ???", 0, {255, 51, 0}},
        {TestResult::Error, "*** Error ***", 285, {255, 51, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ResultStyle style = TestResultStyle(c.result);
        EXPECT_STREQ(style.text, c.text);
        EXPECT_EQ(style.stringId, c.stringId);
        EXPECT_EQ(style.colour, c.colour);
        // Where a result has a string id, that string's text must equal the style's own text.
        if (c.stringId != 0) {
            EXPECT_STREQ(ProductionStringById(c.stringId), c.text);
        }
    }
}

TEST(ProductionTables, ProductionStrings)
{
    // The texts are compared exactly, spaces before commas and doubled spaces included.
    const std::pair<int, const char *> samples[] = {
        {137, "Set All Tests"},
        {138, "Clear All Tests"},
        {139, "Stop Tests"},
        {140, "Start Tests"},
        {148, "Node has timed out , tests have been abandoned."},
        {149, " (Node time)"},
        {150, " (PC Time)"},
        {170, "Tests complete"},
        {201, "The node may have a password , try coldstarting it and press the Start Tests button."},
        {202, "Node has timed out status messages. It may have an incorrect distributor code OR an existing password "
              "OR is encrypted."},
        {206, "This will put the tessarin into test mode. Ensure that you do the corresponding OFF test to restore to "
              "normal operation."},
        {207, "This will take the tessarin out of test mode."},
        {244, "The tessarin has no IP address."},
        {277, "Are theDC Comms and NIC LEDs OFF ?"},
        {280, "Toggle SW1 pos 3 to 8 (from OFF to ON then OFF again, in that order)  then REM/LOC link (REM to LOC "
              "then REM again)"},
        {359, "Input Board 3 test"},
        {394, "Toggle SW2 pos 3 to 8 (from OFF to ON then OFF again, in that order)  then REM/LOC link (REM to LOC "
              "then REM again)"},
    };
    for (const auto &[id, text] : samples) {
        ASSERT_NE(ProductionStringById(id), nullptr) << id;
        EXPECT_STREQ(ProductionStringById(id), text);
    }
    // Unknown ids, 0 and negative values included, give null rather than an empty text.
    for (const int unknown : {-1, 0, 111, 135, 136, 311, 318, 384, 398, 100000})
        EXPECT_EQ(ProductionStringById(unknown), nullptr) << unknown;

    // The dialog looks in the reply-code texts before these: a number in both would hide
    // a production text.
    for (int id = 0; id < 1000; ++id)
        EXPECT_FALSE(ProductionStringById(id) && ReplyStringById(id)) << id;
}

} // namespace
