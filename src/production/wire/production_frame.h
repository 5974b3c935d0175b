// The production command protocol of port 3001, program side: the text frame a command
// travels in, the clock-setting command and the poll sequence. Pure: text in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

constexpr std::uint16_t ProductionPort = 3001;

// Command frame: 0x02, "01ZZ", length byte 32 + n, n command characters, two checksum
// characters ("%02X").
constexpr std::uint8_t CommandFrameStart = 0x02;
constexpr char CommandFrameAddress[] = "01ZZ";
constexpr std::size_t CommandFrameLengthOffset = 5;
constexpr std::size_t CommandFrameTextOffset = 6;
constexpr std::uint8_t CommandFrameLengthBase = 32;
constexpr std::size_t CommandFrameChecksumLength = 2;
// Frames are built in a buffer of this size; a command fills at most what is left of it
// once the six leading and the two checksum characters are in.
constexpr std::size_t CommandFrameBufferLength = 152;
constexpr std::size_t MaxCommandLength =
    CommandFrameBufferLength - CommandFrameTextOffset - CommandFrameChecksumLength;

// The checksum K of a frame: D plus every byte plus K is 0 modulo 256. The bytes count as
// signed 8-bit values on the node; modulo 256 that makes no difference.
std::uint8_t ProductionChecksum(const std::uint8_t *bytes, std::size_t count, std::uint8_t distributorCode);

// The frame for `command` with the node's distributor code. A command longer than
// MaxCommandLength is refused (nullopt) rather than cut: a shortened command would ask the
// node for something else.
std::optional<std::vector<std::uint8_t>> BuildCommandFrame(std::string_view command, std::uint8_t distributorCode);

// A local calendar time, as the PC's clock gives it.
struct CivilTime {
    unsigned year = 2000;  // four digits
    unsigned month = 1;    // 1 to 12
    unsigned day = 1;      // 1 to 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

// From the fields of a broken-down local time (tm_year counts from 1900, tm_mon from 0).
CivilTime CivilTimeOf(int tmYear, int tmMon, int tmMday, int tmHour, int tmMin, int tmSec);

// The node's day of the week for a date: 1 Sunday, 2 Monday, ..., 6 Friday, 0 Saturday.
unsigned NodeDayOfWeek(const CivilTime &time);

// "Sc%02u%02u%02u%1u%02u%02u%02u": two-digit year (year − 2000 from 2000 on, year − 1900
// before), month, day, the node's day of the week, hour, minute, second. Every field keeps
// its width whatever the values, so the node always finds each one where it looks.
std::string ClockSettingCommand(const CivilTime &time);

// The command text that stands for the clock-setting command in the test sets and the
// "Send Clock" button; it is replaced by ClockSettingCommand when it is sent.
constexpr char ClockSettingCode[] = "Sc";

// The text that goes into the frame for a command: the clock-setting command with `now`
// for exactly "Sc", the command itself otherwise.
std::string ProductionCommandText(std::string_view command, const CivilTime &now);

// One step of the poll sequence: the text sent, the counter after the step, and whether
// the pending command was the text (the caller then empties it).
struct PollOutcome {
    std::string command;
    int counter = 0;
    bool pendingUsed = false;
};

// Counter value k: 0 to 7 the set-up commands, the pending command being kept; 100 to 109
// "Mt" (even) and "Vk" (odd), any other value "Qp" and then 100; from 100 on a pending
// command takes the place of the poll command.
PollOutcome PollSequenceStep(int pollCounter, std::string_view pendingCommand);

// Where the poll sequence begins and where it loops back to.
constexpr int PollCounterStart = -1;
constexpr int PollCounterLoop = 100;

} // namespace tarnlink
