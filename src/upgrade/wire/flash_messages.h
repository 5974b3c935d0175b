// The messages of the flash upgrade: the 64-byte FlashRequest, the 1080-byte LineMessage, the
// engineering requests, the command and reply codes, and the rule by which a reply on the
// flash connection is accepted.
#pragma once

#include "transport/wire/message_header.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnlink {

// Flash dialogue commands.
constexpr std::uint32_t CmdEraseBoot = 2;
constexpr std::uint32_t CmdProgramBootLine = 3;
constexpr std::uint32_t CmdEraseApplication = 8;
constexpr std::uint32_t CmdProgramApplicationLine = 9;
constexpr std::uint32_t CmdEnterBootMode = 10;
constexpr std::uint32_t CmdEnterApplicationMode = 11;
constexpr std::uint32_t CmdFinishUpgrade = 12;
constexpr std::uint32_t CmdTerminateAndVerify = 14;
// Engineering requests (marker EngineeringMarker).
constexpr std::uint32_t CmdShowMemory = 7;
constexpr std::uint32_t CmdTestBGA = 15;

// Reply codes the flash dialogue acts on.
constexpr std::uint32_t LineFlashedOK = 3;
constexpr std::uint32_t EnteringBootMode = 22;
constexpr std::uint32_t EnteringApplicationMode = 23;
constexpr std::uint32_t BlockErasedMoreToGo = 33;
constexpr std::uint32_t AllBlocksErased = 34;
constexpr std::uint32_t VerificationOK = 38;
constexpr std::uint32_t VerificationOKAlt = 40;
constexpr std::uint32_t LineDidNotFlashTryRepeat = 45;

// FlashRequest body.
constexpr std::size_t FlashSequenceOffset = 32; // big-endian

// LineMessage body.
constexpr std::size_t LineIndexOffset = 32;     // little-endian
constexpr std::size_t LineAddressOffset = 36;   // big-endian
constexpr std::size_t LineAreaOffset = 40;      // little-endian: 1 application, 2 boot
constexpr std::size_t LineConstantAOffset = 44; // little-endian 0x12345678
constexpr std::size_t LineConstantBOffset = 48; // little-endian 0x00040000
constexpr std::size_t LineTickSumOffset = 52;   // little-endian
constexpr std::size_t LineDataOffset = 56;
constexpr std::size_t LineDataLength = 1024;
constexpr std::uint32_t LineConstantA = 0x12345678;
constexpr std::uint32_t LineConstantB = 0x00040000;
constexpr std::uint32_t LineAreaApplication = 1;
constexpr std::uint32_t LineAreaBoot = 2;

// Engineering request body: the address a memory view asks for (big-endian).
constexpr std::size_t EngineeringAddressOffset = 32;
// Test line of the engineering layout.
constexpr std::uint32_t TestLineIndex = 0xFFFFFFFF;
constexpr std::uint8_t TestLineFill = 0x43; // 'C'

using FlashRequest = std::array<std::uint8_t, FlashLength>;
using LineMessage = std::array<std::uint8_t, FlashLineLength>;
using EngineeringRequest = std::array<std::uint8_t, EngineeringRequestLength>;

// A sealed FlashRequest: header (marker FlashMarker, length 64, tick little-endian) with
// `command`, `sequence` at offset 32, every other byte 0.
FlashRequest BuildFlashRequest(std::uint32_t command, std::uint32_t sequence, std::uint32_t tick,
                               std::uint32_t hardwareCode);

// The LineMessage as programming starts: header with `command` (3 or 9) and length 1080, the
// area, index 0, the two constants, tick sum 0, data zero. Not sealed: PrepareNextLine seals.
LineMessage StartLineMessage(std::uint32_t command, std::uint32_t area, std::uint32_t tick,
                             std::uint32_t hardwareCode);

// Makes `message` line `index` at flash address `address` with the 1024 bytes at `data`;
// adds `tickNow` to the tick sum (wrapping) and seals the message.
void PrepareNextLine(LineMessage &message, std::uint32_t index, std::uint32_t address,
                     const std::uint8_t *data, std::uint32_t tickNow);

// The engineering layout's test line: command 3 or 9, line index 0xFFFFFFFF, `address`, area
// 0, constant A 0, constant B 0x40000, tick sum 0, 1024 bytes of 'C'; sealed.
LineMessage BuildTestLine(std::uint32_t command, std::uint32_t address, std::uint32_t tick,
                          std::uint32_t hardwareCode);

// A sealed 64-byte engineering request (marker EngineeringMarker, command 7 or 15) with
// `address` at offset 32.
EngineeringRequest BuildEngineeringRequest(std::uint32_t command, std::uint32_t address, std::uint32_t tick,
                                           std::uint32_t hardwareCode);

// The reply acceptance rule of the flash connection, applied to the bytes of one read.
enum class FlashReplyVerdict {
    Ignored,     // reply code field 0: dropped without a word
    BadLength,   // length field differs from the byte count (string 104)
    BadMarker,   // marker is not FlashMarker (string 105)
    BadChecksum, // checksum differs from the sum of bytes 4..63 (string 106)
    Accepted,
};
struct FlashReplyCheck {
    FlashReplyVerdict verdict = FlashReplyVerdict::BadLength;
    std::uint32_t code = 0; // the reply code, when accepted
};
// The rules in their order: a reply code field (offset 28) of 0 is Ignored; the length field
// must equal `count`; the marker must be FlashMarker; the checksum must be the sum of bytes
// 4..63 whatever the length. Fewer than 32 bytes, or fewer than 64 with a reply code, can
// hold no flash reply and are judged BadLength. Never reads beyond `count`.
FlashReplyCheck CheckFlashReply(const std::uint8_t *bytes, std::size_t count);

// String number of a rejection (104, 105, 106); 0 for Ignored and Accepted.
int RejectionStringId(FlashReplyVerdict verdict);

} // namespace tarnlink
