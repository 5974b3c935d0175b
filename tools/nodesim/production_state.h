// What a simulated node keeps for the production protocol of TCP port 3001: how it answers,
// the verdicts of its self-tests, its counts, its clock, its queued monitor events and the
// frames it has received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tarnlink::nodesim {

// How the node answers production frames that carry its distributor code.
enum class ProductionAnswer {
    Normal, // carries out each command and answers it
    Mt,     // answers every frame with "mt" and carries nothing out (a node with a password)
    Vk,     // the same with "vk"
    None,   // answers nothing
    Mute,   // sends nothing at all: no greeting, no answer, not the watchdog test's result
};

// The outcome of one self-test command ("Ts" and three digits, or "Sc").
enum class ProductionVerdict {
    Pass,  // "Ts" with "OK" ("FAST" for Ts013, "NORMAL" for Ts014); "Sc" with no data
    Fail,  // "Ts" without the expected word; "Sc" with data
    Error, // reply code "ts"
    None,  // no answer at all
};

// A monitor event waiting for the next "Mt": two event characters ("Df", "Nn", "Pc", ...)
// and the door or input it concerns.
struct MonitorEvent {
    std::string event;
    char selector = '0';
};

struct ProductionLogEntry {
    std::vector<std::uint8_t> bytes; // the frame as received (or the bytes given up)
    std::string command;             // the command text of a whole frame
    std::string reply;               // the reply code sent; empty when nothing was sent
    std::string note;                // why nothing was sent, or what else the node did
};

constexpr std::size_t ProductionLogDepth = 64;

struct ProductionState {
    // Node keys.
    bool listen = true;      // listen on port 3001 of the node's address
    bool greet = true;       // send a frame of its own on each new connection
    ProductionAnswer answer = ProductionAnswer::Normal;
    std::map<std::string, ProductionVerdict> verdicts; // tests not listed pass
    std::uint32_t cards = 0;
    std::uint32_t transactions = 0;
    std::uint32_t restartMs = 1000; // the production listener's pause after the watchdog test
    // Misbehaviour of a node that talks out of turn.
    std::string stray;          // a frame's text sent at once on every frame received; "" none
    std::uint32_t replyMs = 0;  // the answer goes out this long after the frame came
    std::uint32_t repeats = 0;  // the answer is sent this many times more

    // State.
    std::int64_t clockOffsetSeconds = 0; // node clock = simulator's local clock + offset
    std::deque<MonitorEvent> events;
    std::uint32_t eventsSent = 0;
    std::uint16_t outputs = 0; // bit d set: output d is on ("On1d")
    // Set when the node restarts for the watchdog test: the next connection is greeted with
    // the test's result instead of the usual frame.
    bool watchdogPassed = false;
    std::deque<ProductionLogEntry> log;
    std::uint64_t frameCount = 0;
};

} // namespace tarnlink::nodesim
