/*
 * Builds what the program sends on the production connection. BuildCommandFrame wraps a command
 * text in a start byte, the fixed address, a length byte and two hexadecimal checksum digits from
 * ProductionChecksum. ProductionCommandText chooses that text and expands exactly "Sc" into a full
 * clock-setting command. The time for it is a CivilTime from CivilTimeOf, and NodeDayOfWeek uses
 * DaysFromCivil for the weekday digit. PollSequenceStep picks what each tick sends from a counter
 * the caller keeps and passes back, together with any pending command.
 */
#include "production/wire/production_frame.h"

#include <cstdio>
#include <cstring>

namespace tarnlink {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Counts the year from March so that a leap day falls at its end; for 1970-01-01 the year
    // becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080
    // − 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

} // namespace

std::uint8_t ProductionChecksum(const std::uint8_t *bytes, std::size_t count, std::uint8_t distributorCode)
{
    unsigned sum = distributorCode;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    // A sum already 0 modulo 256 gives 256, which the cast turns into 0; distributor code 0 with
    // bytes summing to 0x1FE gives 256 − 254 = 2.
    return static_cast<std::uint8_t>(256 - sum % 256);
}

std::optional<std::vector<std::uint8_t>> BuildCommandFrame(std::string_view command, std::uint8_t distributorCode)
{
    if (command.size() > MaxCommandLength)
        return std::nullopt;
    std::vector<std::uint8_t> frame;
    frame.reserve(CommandFrameTextOffset + command.size() + CommandFrameChecksumLength);
    frame.push_back(CommandFrameStart);
    frame.insert(frame.end(), CommandFrameAddress, CommandFrameAddress + std::strlen(CommandFrameAddress));
    // The length byte is 32 plus the text's length; MaxCommandLength of 144 keeps it at most 176,
    // within one byte.
    frame.push_back(static_cast<std::uint8_t>(CommandFrameLengthBase + command.size()));
    frame.insert(frame.end(), command.begin(), command.end());
    // The checksum covers the start byte, address, length byte and command, and is then appended
    // as two uppercase hexadecimal characters that it does not itself cover.
    const std::uint8_t checksum = ProductionChecksum(frame.data(), frame.size(), distributorCode);
    static const char digits[] = "0123456789ABCDEF";
    frame.push_back(static_cast<std::uint8_t>(digits[checksum >> 4]));
    frame.push_back(static_cast<std::uint8_t>(digits[checksum & 15]));
    return frame;
}

CivilTime CivilTimeOf(int tmYear, int tmMon, int tmMday, int tmHour, int tmMin, int tmSec)
{
    // Negative fields become 0 rather than wrap, and 1900 + tm_year is summed in long long so it
    // cannot overflow int.
    auto field = [](long long value) { return value < 0 ? 0u : static_cast<unsigned>(value); };
    CivilTime time;
    time.year = field(1900LL + tmYear);
    time.month = field(tmMon + 1LL);
    time.day = field(tmMday);
    time.hour = field(tmHour);
    time.minute = field(tmMin);
    time.second = field(tmSec);
    return time;
}

unsigned NodeDayOfWeek(const CivilTime &time)
{
    // A month outside 1 to 12 is taken as January so that DaysFromCivil's month arithmetic stays
    // in its range.
    const unsigned month = time.month >= 1 && time.month <= 12 ? time.month : 1;
    const std::int64_t days = DaysFromCivil(time.year, month, time.day);
    // 1970-01-01 was a Thursday; the node counts Sunday as 1 and Saturday as 0.
    const auto sundayBased = static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
    return (sundayBased + 1) % 7;
}

std::string ClockSettingCommand(const CivilTime &time)
{
    // year % 100 is year − 2000 from 2000 to 2099 and year − 1900 before; taking every field
    // modulo its width keeps the text at 15 characters even for a clock gone wrong.
    char text[32];
    std::snprintf(text, sizeof text, "Sc%02u%02u%02u%1u%02u%02u%02u", time.year % 100, time.month % 100,
                  time.day % 100, NodeDayOfWeek(time), time.hour % 100, time.minute % 100, time.second % 100);
    return text;
}

std::string ProductionCommandText(std::string_view command, const CivilTime &now)
{
    if (command == ClockSettingCode)
        return ClockSettingCommand(now);
    return std::string(command);
}

PollOutcome PollSequenceStep(int pollCounter, std::string_view pendingCommand)
{
    static const char *const setUp[] = {
        "Vy",
        "Fb",
        "Sl11444444444444444444444444444444444544444444444444",
        "Dl11---------------------------------A--------------",
        "El11AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAA",
        "Sn444444455444444444444444444444444444444",
        "Dn-------AA------------------------------",
        "EnAAAAAAA--AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
    };
    PollOutcome outcome;
    // During set-up a pending command waits: pendingUsed stays false, so the caller keeps it for a
    // later step.
    if (pollCounter >= 0 && pollCounter < static_cast<int>(std::size(setUp))) {
        outcome.command = setUp[pollCounter];
        outcome.counter = pollCounter + 1;
        return outcome;
    }
    const char *poll = "Qp";
    outcome.counter = PollCounterLoop;
    // From 100 to 109 the steps alternate Mt and Vk; 110 or any other value sends Qp and resets to
    // 100, so the loop is five Mt/Vk pairs and then one Qp.
    if (pollCounter >= PollCounterLoop && pollCounter < PollCounterLoop + 10) {
        poll = (pollCounter - PollCounterLoop) % 2 == 0 ? "Mt" : "Vk";
        outcome.counter = pollCounter + 1;
    }
    if (!pendingCommand.empty()) {
        outcome.command = std::string(pendingCommand);
        outcome.pendingUsed = true;
    } else {
        outcome.command = poll;
    }
    return outcome;
}

} // namespace tarnlink
