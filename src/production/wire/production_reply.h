// The node's reply frames on the production connection, program side: the copy of the last
// reply, its code and data text, what the code asks the program to do, and the monitor,
// clock and count reports read from it. Pure: every reader works on the copy and never
// looks beyond its terminating zero.
#pragma once

#include "production/wire/production_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlink {

// The copy of the last reply frame: its text up to the first zero byte, terminated.
constexpr std::size_t ReplyBufferLength = 168;
using ReplyBuffer = std::array<char, ReplyBufferLength>;

// Reply frame layout (offsets in the copy).
constexpr std::size_t ReplyCodeTextOffset = 6;
constexpr std::size_t ReplyDataOffset = 8;
constexpr std::size_t ReplyChecksumLength = 2;
constexpr std::size_t MonitorSelectorOffset = 10;
constexpr std::size_t MonitorEventOffset = 16;
constexpr std::size_t ClockYearOffset = 8;
constexpr std::size_t ClockMonthOffset = 10;
constexpr std::size_t ClockDayOffset = 12;
constexpr std::size_t ClockHourOffset = 15;
constexpr std::size_t ClockMinuteOffset = 17;
constexpr std::size_t ClockSecondOffset = 19;
constexpr std::size_t CardsOffset = 9;
constexpr std::size_t TransactionsSearchOffset = 14;      // first ',' from here, then the count
constexpr std::size_t TransactionsFixedOffset = 17;       // memory-map class 4
constexpr int TransactionsFixedMemoryMapClass = 4;

// Copies a received frame into `buffer`: the bytes up to the first zero byte or `count`,
// whichever comes first, and a zero after them. A frame longer than the buffer keeps its
// first ReplyBufferLength − 1 characters; everything the readers look at lies in them.
// Returns the number of characters copied.
std::size_t CopyReplyFrame(ReplyBuffer &buffer, const std::uint8_t *bytes, std::size_t count);

// Characters in the copy (up to its terminating zero, at most ReplyBufferLength − 1).
std::size_t ReplyTextLength(const ReplyBuffer &buffer);

// The two characters at offsets 6 and 7; empty for a copy too short to hold both.
std::string ProductionReplyCode(const ReplyBuffer &buffer);

// The characters from offset 8 to the end less the last two; empty when two or fewer
// characters follow offset 7.
std::string ProductionReplyData(const ReplyBuffer &buffer);

// What a reply code asks of the program.
enum class ProductionAction {
    None,             // "Dl", "Dn", "El", "En", "Fb", "Sl", "Sn" and every unknown code
    MonitorEvent,     // "Mt": MonitorEventLabel
    NodeClock,        // "Vk": ReadNodeClock
    Counts,           // "Vy": ReadCounts
    ClockSetVerdict,  // "Sc": the clock-set verdict with the data text
    TestVerdict,      // "Ts": the test verdict with the data text
    TestErrorVerdict, // "ts": the test error verdict
    Pause,            // "mt", "vk": pause the production tick, show message 201
};

ProductionAction ActionOfReplyCode(std::string_view code);

// What the program waits for on the production connection: nothing, the first frame of a
// connection it has just opened (the node speaks first: whatever it sends is its greeting),
// or the reply to the one command it sent last.
struct AwaitedReply {
    enum class Kind { Nothing, Greeting, Command };
    Kind kind = Kind::Nothing;
    std::string command; // Command: the text sent (the clock-setting command with its time)

    static AwaitedReply None() { return {}; }
    static AwaitedReply FirstFrame() { return {Kind::Greeting, {}}; }
    static AwaitedReply ReplyTo(std::string_view sent) { return {Kind::Command, std::string(sent)}; }
};

// Whether a frame with reply code `replyCode` answers what is awaited. A node answers a
// command with the command's own two-letter code ("Vy" for "Vy", "Sl" for "Sl11...", "On"
// for "On12", "Ts" for "Ts013", "Sc" for the clock-setting command); it answers a test it
// could not run ("Ts" and three digits, or the clock) with "ts"; and a node with a password
// refuses any command with "mt" or "vk". Any frame is a greeting. Nothing answers Nothing,
// and nothing answers a command of fewer than two characters.
bool ReplyAnswers(const AwaitedReply &awaited, std::string_view replyCode);

// A reply taken apart: code, data text and the action the code asks for.
struct ProductionReply {
    std::string code;
    std::string data;
    ProductionAction action = ProductionAction::None;
};
ProductionReply ParseProductionReply(const ReplyBuffer &buffer);

// Labels of the production test layout that the replies write.
namespace ProdLabel {
constexpr int Tamper = 1085;
constexpr int DoorMonitor1 = 1086;
constexpr int DoorMonitor2 = 1163;
constexpr int AcMonitor = 1092;
constexpr int Inputs[8] = {1164, 1165, 1167, 1166, 1168, 1169, 1170, 1171};
constexpr int NodeTime = 1082;
constexpr int PcTime = 1083;
constexpr int Cards = 1098;
constexpr int Transactions = 1100;
} // namespace ProdLabel

// A label and the string that goes into it.
struct LabelText {
    int control = 0;
    int stringId = 0;
    friend bool operator==(const LabelText &, const LabelText &) = default;
};

// The label a monitor event ("Mt") writes: the event at offsets 16 and 17, the door or
// input selected by offset 10. Nothing for "Zz", an unknown event, an input other than
// '1' to '8', or a copy too short to hold the characters read.
std::optional<LabelText> MonitorEventLabel(const ReplyBuffer &buffer);

// The node's clock ("Vk"): two-digit fields, year at 8 (below 90: 2000 + year, otherwise
// 1900 + year), month 10, day 12, hour 15, minute 17, second 19. Each field is read as at
// most two decimal digits from its offset. A field that begins with anything but a digit,
// or lies beyond the copy, makes the reply unreadable (nullopt): the labels keep what they
// showed rather than show a time the node did not send.
std::optional<CivilTime> ReadNodeClock(const ReplyBuffer &buffer);

// Whether a node clock reading is shown: only when its second differs from the last one
// shown (the caller keeps that second and updates it when this is true).
bool NodeClockIsNew(const CivilTime &nodeClock, unsigned lastNodeSecond);

// "%02u-%02u-%04u %02u:%02u:%02u %s": day, month, year, hour, minute, second and the
// suffix (" (Node time)" or " (PC Time)").
std::string ClockLabelText(const CivilTime &time, std::string_view suffix);

// What a "Vk" reply changes: the second to keep as the last one shown, and the texts of the
// "Node Time" and "PC Time" labels (the PC's time is `pcNow`). Nothing when the reply is
// unreadable or its second equals `lastNodeSecond`.
struct ClockLabels {
    unsigned second = 0;
    std::string nodeTime;
    std::string pcTime;
};
std::optional<ClockLabels> NodeClockLabels(const ReplyBuffer &buffer, unsigned lastNodeSecond, const CivilTime &pcNow,
                                           std::string_view nodeSuffix, std::string_view pcSuffix);

// The counts of a "Vy" reply. Each is read as an unsigned decimal number: blanks before
// it are skipped, then decimal digits up to the first other character (a number beyond
// 32 bits stays at 4294967295). A count without digits, and the transactions of a reply
// without ',' from offset 14 on (memory-map class other than 4), are absent: their label
// keeps what it showed.
struct Counts {
    std::optional<std::uint32_t> cards;        // from offset 9
    std::optional<std::uint32_t> transactions; // from 17 (class 4) or after the first ',' from 14
};
Counts ReadCounts(const ReplyBuffer &buffer, int memoryMapClass);

std::string CardsLabelText(std::uint32_t cards);               // "Cards = %u"
std::string TransactionsLabelText(std::uint32_t transactions); // "Transactions = %u"

} // namespace tarnlink
