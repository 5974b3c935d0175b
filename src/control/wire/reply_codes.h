// Node reply codes and their texts, and the checkers that turn a reply received on a
// configuration socket into the text of one reply slot. Pure: bytes in, verdicts out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnlink {

// The seven reply-text slots that the reply handlers fill and the commands wait for.
enum ReplySlot { FlashReplyA, FlashReplyB, ConfigReply, ProdConfigReply, MemoryReply, CommandReply,
                 EncryptionReply, ReplySlotCount };

// Text of a reply code; "Unknown response." for 0, 38 to 42, 45 and every code above 53.
const char *ReplyCodeText(std::uint32_t code);
// Number of that text in the program's string table.
int ReplyCodeStringId(std::uint32_t code);
// A reply-code text by its string number, or nullptr when no reply code uses it.
const char *ReplyStringById(int id);

constexpr std::uint32_t HighestReplyCode = 53;
constexpr std::uint32_t ReplyCodeMemoryInformation = 21;

// One family of replies: the commands that name it, the exact length and marker it must
// have, and the slot it fills.
struct ReplyFamily {
    std::uint32_t commands[4];
    std::size_t commandCount;
    std::size_t length;
    std::uint32_t marker;
    ReplySlot slot;
};

// The family that lists a reply command, or nullptr.
const ReplyFamily *ReplyFamilyOfCommand(std::uint32_t command);

// What a checker makes of a reply: the slot and the text to put there.
struct ReplyVerdict {
    ReplySlot slot;
    const char *text;
};

// The checker of `family`: length, marker and checksum must match exactly, else nothing.
std::optional<ReplyVerdict> CheckReply(const ReplyFamily &family, const std::uint8_t *bytes, std::size_t count);

// Where a message received on a configuration socket goes.
enum class ConfRoute {
    Slot,       // a listed family whose checks passed: verdict holds slot and text
    Dropped,    // a listed family whose length, marker or checksum is wrong
    Production, // no family lists it and it begins with the byte 2: a production frame
    Ignored,    // anything else
};

struct ConfDispatch {
    ConfRoute route;
    std::optional<ReplyVerdict> verdict;
};

// Sorts one received message. A message too short to hold a command word counts as
// one whose command no family lists. Never reads beyond `count`.
ConfDispatch DispatchConfReply(const std::uint8_t *bytes, std::size_t count);

// First byte of a production text frame.
constexpr std::uint8_t ProductionFrameStart = 0x02;

} // namespace tarnlink
