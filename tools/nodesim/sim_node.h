// The state of one simulated node: everything it reports about itself, how strictly it checks
// requests, and the faults it has been told to produce.
#pragma once

#include "discovery/wire/node_record.h"
#include "nodesim/production_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnlink::nodesim {

constexpr std::uint16_t NodePort = 49107;

// What a fault does to a reply. Faults that spoil a reply keep everything else right, so
// that each one exercises exactly one check of the receiver.
enum class FaultKind {
    None,
    NoReply,          // the request is carried out, the reply is never sent
    BadChecksum,      // checksum word one too high
    BadMarker,        // marker inverted, checksum made to match
    WrongLength,      // `length` bytes sent (cut or zero-padded), length field as usual, checksum over what is sent
    WrongLengthField, // all bytes sent, the length field says `length`, checksum made to match
    DoubleReply,      // the reply twice in one packet
    CloseConnection,  // the connection is closed on receipt; the request is not carried out
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::size_t length = 0;
    std::uint32_t delayMs = 0;
    // A reply code sent in place of the usual one. A node answering with a code other than its
    // success code has refused the command and does not carry it out.
    std::optional<std::uint32_t> replyCode;
    // Replies still to spoil; -1 for every one.
    int remaining = -1;

    bool Active() const;
    bool Empty() const { return kind == FaultKind::None && delayMs == 0 && !replyCode; }
};

// Keys of SimNode::faults besides command numbers.
constexpr std::uint32_t FaultTargetIdentify = 0xFFFFFFFF; // identify replies on UDP
constexpr std::uint32_t FaultTargetAllTcp = 0xFFFFFFFE;   // every TCP reply without a fault of its own

// How a node judges the hardware code of a TCP request other than the status request.
enum class HardwareCodeCheck {
    Strict,  // only its own code
    Lenient, // its own code or 0
    Off,     // any code
};

struct RequestLogEntry {
    bool tcp = false;
    std::optional<std::uint32_t> command; // none for a request too short to hold one
    std::size_t length = 0;
    std::optional<std::uint32_t> replyCode; // none when no reply was made
    std::string note;                        // why there was no reply, or which fault was applied
    std::vector<std::uint8_t> bytes;         // the request as received, at most 2048 bytes
};

constexpr std::size_t RequestLogDepth = 64;
constexpr std::size_t RecentIdentifyTickDepth = 16;

// Flash memory: the node's 32-bit flash address space in 1 KiB pages, by page number (address
// / 1024). A page that is absent reads as erased flash, 0xFF throughout, so a node that has
// never been programmed costs nothing.
constexpr std::size_t FlashPageLength = 1024;
using FlashPage = std::array<std::uint8_t, FlashPageLength>;
struct FlashMemory {
    std::map<std::uint32_t, FlashPage> pages;
};

// A flash range, first and last address (inclusive).
struct FlashRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The two ranges an upgrade rewrites. The values are those of a line message's area field.
enum class FlashArea : std::uint32_t {
    None = 0,
    Application = 1,
    Boot = 2,
};

// Where an upgrade of one range stands. This is working memory of the running program: a
// restart forgets it (the flash and the check words stay).
struct RangeUpgrade {
    std::uint32_t blocksErased = 0; // erase blocks erased in the current erase run
    bool erased = false;            // the whole range has been erased: lines may be written
    bool programming = false;       // a line of this programming run has been accepted
    std::uint32_t headerTick = 0;   // header tick of the run's lines
    std::uint32_t tickSum = 0;      // tick sum of the last accepted line
    std::uint32_t repeatsAsked = 0; // lines answered "try again" since the last accepted one
    std::optional<std::uint32_t> lastLineAddress;
    std::uint32_t linesWritten = 0;
    FlashMemory written;            // what the accepted lines of this run wrote
    bool verified = false;          // the last verify found the range as written
};

struct NodeFlash {
    // The ranges; none means the default for the node's hardware code (node_flash.h).
    std::optional<FlashRange> applicationRange;
    std::optional<FlashRange> bootRange;
    std::uint32_t eraseBlock = 65536;   // bytes one erase request erases
    std::uint32_t eraseMs = 0;          // time an erase request takes before it is answered
    std::uint32_t modeRestartMs = 1500; // silence while the node restarts in another program
    // After a switch of program the node still answers this many identify requests in its
    // old program before it falls silent (its network side lags behind its restart).
    std::uint32_t staleIdentifyReplies = 0;
    // After such a restart the node answers identify requests at once, but takes
    // connections only this long after its first identify reply.
    std::uint32_t restartTcpDelayMs = 0;
    bool bgaFail = false;               // the memory test fails
    FlashMemory memory;
    RangeUpgrade application;
    RangeUpgrade boot;
    // The range of the latest erase or line: the one that verify and finish act on.
    FlashArea lastArea = FlashArea::None;
};

struct SimNode {
    // What the node reports in its identify replies, in wire order (hardware code and port
    // big-endian). Header bytes and the age bytes of the record are not used.
    NodeRecord record;
    bool longReply = false;        // identify replies of 672 instead of 416 bytes
    std::uint32_t tickOffset = 0;  // added to the simulator's clock for this node's tick count
    HardwareCodeCheck hardwareCodeCheck = HardwareCodeCheck::Strict;
    // Datagrams sent for each identify reply: a node on two interfaces of the PC, or a
    // switch that floods, delivers a reply more than once.
    std::uint32_t identifyRepeat = 1;
    // Each identify reply goes out this many times more, each claiming another port: a node
    // whose record keeps changing (0: off).
    std::uint32_t flap = 0;
    // When set, an identify request of scope 0 whose hardware code is neither 0 nor the node's
    // own goes unanswered (UDP) or is answered with code 7 (TCP). Off by default: every node
    // answers every identify request.
    bool identifyFilter = false;
    bool refuse = false;           // no TCP listener: connections are refused
    Ipv4Address listenAddress{};   // TCP listener address while the node has no IP address
    // While it has no IP address, the node takes a connection to any address that reaches
    // its MAC (listen=any), as a real node does through the PC's temporary ARP entry. Only
    // for a node alone in its namespace.
    bool listenAny = false;
    // When set, identify replies claim this address while they are sent from the node's own:
    // a host that answers for another node.
    std::optional<Ipv4Address> claimIp;
    // When set, every identify request is also answered with a forged reply: this node's
    // record with another node's MAC and address, sent from this node's own address.
    std::optional<std::pair<MacAddress, Ipv4Address>> forge;
    std::uint32_t restartSeconds = 3; // silence after a warm or cold start
    std::map<std::uint32_t, Fault> faults;

    // Sender ticks of the latest identify replies, newest last: the encryption request is keyed
    // on the tick of an identify reply that the program has seen.
    std::deque<std::array<std::uint8_t, 4>> recentIdentifyTicks;
    std::array<std::uint8_t, 32> trafficKey{}; // the key set by the last encryption request
    // The 32 key bytes of the last encryption request the node accepted, a set or a removal
    // (for a removal: whatever was typed as the current key), so that tests can see exactly
    // what the program sent.
    std::array<std::uint8_t, 32> receivedKey{};

    NodeFlash flash;

    std::deque<RequestLogEntry> requests; // the latest RequestLogDepth requests
    std::uint64_t requestCount = 0;

    ProductionState production; // the production protocol on port 3001
};

// A node with plausible defaults: no IP address, valid boot and application, running its
// application, and a MAC address and network name derived from `index`, so that nodes made
// one after the other differ where the program tells nodes apart.
SimNode DefaultNode(std::size_t index = 0);

// Node `index` of a generated set: address `ip`, a MAC derived from the index, and hardware
// codes, texts, check words, key sizes and tagged words that vary from node to node.
SimNode VariedNode(std::size_t index, const Ipv4Address &ip);

// The node's tick count at simulator time `nowMs`.
std::uint32_t NodeTick(const SimNode &node, std::uint64_t nowMs);

} // namespace tarnlink::nodesim
