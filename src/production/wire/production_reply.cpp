/*
 * Reads the node's reply frames once CopyReplyFrame has copied one into a fixed buffer with a
 * terminating zero. Every reader goes through Text, so none looks past the copy's first zero or
 * its last slot. ParseProductionReply splits the copy into its two-letter code, its data text and
 * the action that code maps to. ReplyAnswers tells whether the code answers what the caller
 * awaits. The action then picks a reader: MonitorEventLabel maps an event to a label and a string
 * number, ReadNodeClock and NodeClockLabels turn a clock reply into label texts, and ReadCounts
 * takes out the card and transaction numbers.
 */
#include "production/wire/production_reply.h"

#include <cstdio>
#include <cstring>

namespace tarnlink {
namespace {

// The copy as a view of its characters, bounded by the buffer whatever it holds.
std::string_view Text(const ReplyBuffer &buffer)
{
    // ReplyTextLength bounds the view even when the buffer holds no zero at all.
    return {buffer.data(), ReplyTextLength(buffer)};
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// At most two decimal digits from `offset`; nothing when the first character is no digit.
std::optional<unsigned> ReadTwoDigits(std::string_view text, std::size_t offset)
{
    if (offset >= text.size() || !IsDigit(text[offset]))
        return std::nullopt;
    // A lone digit followed by anything else counts as its own value, so "7:" reads 7.
    unsigned value = static_cast<unsigned>(text[offset] - '0');
    if (offset + 1 < text.size() && IsDigit(text[offset + 1]))
        value = value * 10 + static_cast<unsigned>(text[offset + 1] - '0');
    return value;
}

// An unsigned decimal number from `offset`: blanks skipped, then digits; saturates at the
// largest 32-bit value. Nothing when no digit follows the blanks.
std::optional<std::uint32_t> ReadUnsigned(std::string_view text, std::size_t offset)
{
    while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t'))
        ++offset;
    if (offset >= text.size() || !IsDigit(text[offset]))
        return std::nullopt;
    std::uint64_t value = 0;
    for (; offset < text.size() && IsDigit(text[offset]); ++offset) {
        value = value * 10 + static_cast<unsigned>(text[offset] - '0');
        // Clamping after every digit keeps the 64-bit value below 10 × UINT32_MAX + 10, so it
        // cannot overflow however many digits follow.
        if (value > UINT32_MAX)
            value = UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

// String numbers of the monitor texts.
constexpr int DoorMonitorClosed[2] = {309, 310};
constexpr int DoorMonitorOpen[2] = {313, 314};
constexpr int TamperClosed = 151;
constexpr int TamperOpen = 152;
constexpr int AcMonitorOff = 158;
constexpr int AcMonitorOn = 159;
// Input k, from 0 to 7, gets string InputClosedFirst + 3k when closed and InputOpenFirst + 3k when
// open.
constexpr int InputClosedFirst = 316;
constexpr int InputOpenFirst = 317;
constexpr int InputStringStep = 3;

} // namespace

std::size_t CopyReplyFrame(ReplyBuffer &buffer, const std::uint8_t *bytes, std::size_t count)
{
    std::size_t length = 0;
    // Stops one short of the buffer so that the terminating zero always fits; a 200-byte frame
    // keeps its first 167 characters.
    while (length < count && length < ReplyBufferLength - 1 && bytes[length] != 0) {
        buffer[length] = static_cast<char>(bytes[length]);
        ++length;
    }
    buffer[length] = '\0';
    return length;
}

std::size_t ReplyTextLength(const ReplyBuffer &buffer)
{
    // Searches only the first 167 slots, so a buffer filled some other way without a zero still
    // gives a bounded length.
    const void *zero = std::memchr(buffer.data(), 0, ReplyBufferLength - 1);
    return zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - buffer.data()) : ReplyBufferLength - 1;
}

std::string ProductionReplyCode(const ReplyBuffer &buffer)
{
    const std::string_view text = Text(buffer);
    // The code needs eight characters, offsets 6 and 7 included.
    if (text.size() < ReplyCodeTextOffset + 2)
        return {};
    return std::string(text.substr(ReplyCodeTextOffset, 2));
}

std::string ProductionReplyData(const ReplyBuffer &buffer)
{
    const std::string_view text = Text(buffer);
    // For a 20-character copy the data is offsets 8 to 17; the last two characters, the checksum,
    // are dropped.
    if (text.size() <= ReplyDataOffset + ReplyChecksumLength)
        return {};
    return std::string(text.substr(ReplyDataOffset, text.size() - ReplyDataOffset - ReplyChecksumLength));
}

ProductionAction ActionOfReplyCode(std::string_view code)
{
    struct Entry {
        const char *code;
        ProductionAction action;
    };
    // Matching is exact and case-sensitive, so "Ts" and "ts" lead to different actions.
    static const Entry actions[] = {
        {"Mt", ProductionAction::MonitorEvent},   {"Vk", ProductionAction::NodeClock},
        {"Vy", ProductionAction::Counts},         {"Sc", ProductionAction::ClockSetVerdict},
        {"Ts", ProductionAction::TestVerdict},    {"ts", ProductionAction::TestErrorVerdict},
        {"mt", ProductionAction::Pause},          {"vk", ProductionAction::Pause},
    };
    for (const Entry &entry : actions)
        if (code == entry.code)
            return entry.action;
    return ProductionAction::None;
}

bool ReplyAnswers(const AwaitedReply &awaited, std::string_view replyCode)
{
    switch (awaited.kind) {
    case AwaitedReply::Kind::Nothing: return false;
    case AwaitedReply::Kind::Greeting: return true;
    case AwaitedReply::Kind::Command: break;
    }
    const std::string_view command = awaited.command;
    if (command.size() < 2)
        return false;
    // A refusal answers any awaited command of at least two characters, whatever that command is.
    if (replyCode == "mt" || replyCode == "vk")
        return true;
    const std::string_view code = command.substr(0, 2);
    // When "Ts013" is awaited, both "Ts" and "ts" answer; when "On12" is awaited, "ts" does not.
    if (replyCode == "ts")
        return code == "Ts" || code == "Sc";
    return replyCode == code;
}

ProductionReply ParseProductionReply(const ReplyBuffer &buffer)
{
    ProductionReply reply;
    reply.code = ProductionReplyCode(buffer);
    reply.data = ProductionReplyData(buffer);
    reply.action = ActionOfReplyCode(reply.code);
    return reply;
}

std::optional<LabelText> MonitorEventLabel(const ReplyBuffer &buffer)
{
    const std::string_view text = Text(buffer);
    // Eighteen characters cover both event characters and, before them, the selector at offset 10.
    if (text.size() < MonitorEventOffset + 2)
        return std::nullopt;
    const std::string_view event = text.substr(MonitorEventOffset, 2);
    const char selector = text[MonitorSelectorOffset];
    // Selector '1' picks the first door; every other character picks the second.
    const int door = selector == '1' ? 0 : 1;
    const int doorLabel = door == 0 ? ProdLabel::DoorMonitor1 : ProdLabel::DoorMonitor2;
    if (event == "Dc")
        return LabelText{doorLabel, DoorMonitorClosed[door]};
    if (event == "Df")
        return LabelText{doorLabel, DoorMonitorOpen[door]};
    if (event == "Nn")
        return LabelText{ProdLabel::Tamper, TamperClosed};
    if (event == "Ns")
        return LabelText{ProdLabel::Tamper, TamperOpen};
    if (event == "Pf")
        return LabelText{ProdLabel::AcMonitor, AcMonitorOff};
    if (event == "Pr")
        return LabelText{ProdLabel::AcMonitor, AcMonitorOn};
    if ((event == "Pc" || event == "Po") && selector >= '1' && selector <= '8') {
        // Selector '3' gives input 2: label Inputs[2] and string 316 + 6 = 322 for "Pc", or 317 +
        // 6 = 323 for "Po".
        const int input = selector - '1';
        const int first = event == "Pc" ? InputClosedFirst : InputOpenFirst;
        return LabelText{ProdLabel::Inputs[input], first + InputStringStep * input};
    }
    return std::nullopt;
}

std::optional<CivilTime> ReadNodeClock(const ReplyBuffer &buffer)
{
    const std::string_view text = Text(buffer);
    const auto year = ReadTwoDigits(text, ClockYearOffset);
    const auto month = ReadTwoDigits(text, ClockMonthOffset);
    const auto day = ReadTwoDigits(text, ClockDayOffset);
    const auto hour = ReadTwoDigits(text, ClockHourOffset);
    const auto minute = ReadTwoDigits(text, ClockMinuteOffset);
    const auto second = ReadTwoDigits(text, ClockSecondOffset);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    CivilTime time;
    // Two-digit year window: 89 reads as 2089 and 90 as 1990. Fields are not range-checked, so a
    // month of 99 passes through.
    time.year = *year < 90 ? 2000 + *year : 1900 + *year;
    time.month = *month;
    time.day = *day;
    time.hour = *hour;
    time.minute = *minute;
    time.second = *second;
    return time;
}

bool NodeClockIsNew(const CivilTime &nodeClock, unsigned lastNodeSecond)
{
    // Only the second is compared, so a reading exactly one minute after the last one shown does
    // not count as new.
    return nodeClock.second != lastNodeSecond;
}

std::string ClockLabelText(const CivilTime &time, std::string_view suffix)
{
    char text[64];
    // Day-month-year order with a blank before the suffix; snprintf stops at 63 characters instead
    // of writing past the array.
    std::snprintf(text, sizeof text, "%02u-%02u-%04u %02u:%02u:%02u ", time.day, time.month, time.year, time.hour,
                  time.minute, time.second);
    return text + std::string(suffix);
}

std::optional<ClockLabels> NodeClockLabels(const ReplyBuffer &buffer, unsigned lastNodeSecond, const CivilTime &pcNow,
                                           std::string_view nodeSuffix, std::string_view pcSuffix)
{
    const auto node = ReadNodeClock(buffer);
    if (!node || !NodeClockIsNew(*node, lastNodeSecond))
        return std::nullopt;
    // The node's second comes back so the caller can store it as the next lastNodeSecond; the PC
    // time is formatted from pcNow, not from the reply.
    return ClockLabels{node->second, ClockLabelText(*node, nodeSuffix), ClockLabelText(pcNow, pcSuffix)};
}

Counts ReadCounts(const ReplyBuffer &buffer, int memoryMapClass)
{
    const std::string_view text = Text(buffer);
    Counts counts;
    counts.cards = ReadUnsigned(text, CardsOffset);
    // Class 4 reads the transactions at a fixed offset. Other classes take the number after the
    // first comma at or past offset 14, and a copy of 14 characters or fewer has no transactions.
    if (memoryMapClass == TransactionsFixedMemoryMapClass) {
        counts.transactions = ReadUnsigned(text, TransactionsFixedOffset);
    } else if (text.size() > TransactionsSearchOffset) {
        const std::size_t comma = text.find(',', TransactionsSearchOffset);
        if (comma != std::string_view::npos)
            counts.transactions = ReadUnsigned(text, comma + 1);
    }
    return counts;
}

std::string CardsLabelText(std::uint32_t cards)
{
    return "Cards = " + std::to_string(cards);
}

std::string TransactionsLabelText(std::uint32_t transactions)
{
    return "Transactions = " + std::to_string(transactions);
}

} // namespace tarnlink
