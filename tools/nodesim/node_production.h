// The node's side of the production text protocol on TCP port 3001, free of sockets: taking
// frames out of what a connection received, checking them with the node's distributor code,
// carrying the command out and framing the answer. The framing and the offsets here are the
// node's own, written from the frame layout, not taken from the program.
#pragma once

#include "nodesim/sim_node.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink::nodesim {

constexpr std::uint16_t NodeProductionPort = 3001;

// Frame: 0x02, "01ZZ", a length byte 32 + n, n text characters, two upper-case hexadecimal
// checksum characters. The distributor code, every byte and the checksum sum to 0 modulo 256.
constexpr std::uint8_t ProdFrameStart = 0x02;
constexpr std::size_t ProdFrameHeadLength = 6;   // start byte, "01ZZ", length byte
constexpr std::size_t ProdFrameTailLength = 2;   // checksum characters
constexpr std::uint8_t ProdFrameLengthBase = 32;
constexpr std::size_t ProdFrameMaxLength = ProdFrameHeadLength + (255 - ProdFrameLengthBase) + ProdFrameTailLength;

// What the front of a connection's input turned out to be.
struct ProdFrameItem {
    enum class Kind {
        Frame,     // a whole frame; `command` and `checksum` read from it
        Malformed, // a start byte not followed by "01ZZ" and a length byte of 32 or more,
                   // or checksum characters that are not two upper-case hex digits
        Cut,       // a frame that stopped short: another start byte came, or the connection ended
    };
    Kind kind = Kind::Frame;
    std::vector<std::uint8_t> bytes;
    std::string command;
    std::uint8_t checksum = 0;
    std::string note; // Malformed and Cut: the reason
};

// Takes every whole frame, malformed frame and cut frame from the front of `input`. Bytes
// before a start byte are dropped; a frame still arriving stays in `input` (it is never
// longer than ProdFrameMaxLength).
std::vector<ProdFrameItem> TakeProductionFrames(std::vector<std::uint8_t> &input);

// The partial frame left in `input` when the connection ends, if any; empties `input`.
std::optional<ProdFrameItem> TakeCutFrame(std::vector<std::uint8_t> &input);

// The checksum that makes the distributor code, `bytes` and the checksum sum to 0 mod 256.
std::uint8_t ProdChecksum(const std::uint8_t *bytes, std::size_t count, std::uint8_t distributorCode);

// A frame the node sends: reply code and data as the text, checksum with its own code.
std::vector<std::uint8_t> BuildProductionFrame(std::string_view text, std::uint8_t distributorCode);

// The node's clock. Times are counted in seconds on the local calendar (days since
// 1970-01-01 × 86400 + seconds of the day), so that no time zone enters the sums.
struct NodeClockTime {
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
std::int64_t LocalCalendarSeconds(const NodeClockTime &time);
NodeClockTime NodeClockTimeOf(std::int64_t localSeconds);
// 1 Sunday, 2 Monday, ..., 6 Friday, 0 Saturday.
unsigned NodeWeekday(std::int64_t localSeconds);

// What the node does about one item.
struct ProductionResponse {
    std::vector<std::uint8_t> stray; // a frame of the node's own, sent at once; empty for none
    std::vector<std::uint8_t> bytes; // the answer (repeated as the node repeats it); empty for none
    std::uint32_t delayMs = 0;       // the answer goes out this long after the frame came
    // The watchdog test fired: the node drops every production connection without an
    // answer and reopens its listener after ProductionState::restartMs.
    bool watchdogRestart = false;
};

// Handles one item at the simulator's local time `localSeconds`: a whole frame with the
// node's distributor code is carried out and answered (ProductionState::answer permitting);
// anything else goes unanswered. Every item is recorded in the node's production log.
ProductionResponse HandleProductionItem(SimNode &node, const ProdFrameItem &item, std::int64_t localSeconds);

// The frame the node sends on a new production connection: the watchdog test's result
// when the node has just restarted for it, otherwise "Rd" with "READY"; nothing when the
// node does not greet, and nothing at all from a mute node.
std::vector<std::uint8_t> ProductionGreeting(SimNode &node);

// Queues a monitor event for "Mt". Returns an error text ("" on success).
std::string QueueMonitorEvent(SimNode &node, std::string_view event, std::string_view selector);

// The production node keys (prod-listen, prod-greet, prod-answer, prod-test, prod-cards,
// prod-transactions, prod-restart-ms, prod-stray, prod-reply-ms, prod-repeat): nullopt when
// `key` is none of them, otherwise the error text ("" on success).
std::optional<std::string> SetProductionKey(SimNode &node, std::string_view key, std::string_view value);

// Those keys as key=value words, in a form SetProductionKey reads back.
std::string DescribeProductionKeys(const SimNode &node);

// The production state that is not a key, for `dump`.
std::string DescribeProductionState(const SimNode &node);

// One line of `prodlog`.
std::string DescribeProductionLogEntry(std::size_t nodeIndex, const ProductionLogEntry &entry);

// Reply codes and data the node sends.
constexpr char ProdGreetingCode[] = "Rd";
constexpr char ProdUnknownCode[] = "Uc";

} // namespace tarnlink::nodesim
