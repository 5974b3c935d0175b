// The 28-byte header that begins every binary message between the program and a node,
// its byte-sum checksum and the table of message families.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnlink {

// Header layout (offsets from the start of a message).
constexpr std::size_t ChecksumOffset = 0;
constexpr std::size_t MarkerOffset = 4;
constexpr std::size_t LengthOffset = 8;
constexpr std::size_t ReservedOffset = 12;
constexpr std::size_t SenderTickOffset = 16;
constexpr std::size_t HardwareCodeOffset = 20;
constexpr std::size_t CommandOffset = 24;
constexpr std::size_t HeaderLength = 28;
// First body word of every reply from a node.
constexpr std::size_t ReplyCodeOffset = 28;

// Message families: marker and the lengths on the wire.
constexpr std::uint32_t IdentifyMarker = 0xAB9913DE;    // identify and status
constexpr std::uint32_t IpConfigMarker = 0xCD4391AC;    // IP configuration
constexpr std::uint32_t ProdConfigMarker = 0x51AA7B32;  // production configuration
constexpr std::uint32_t FlashMarker = 0xAB5E14C2;       // flash upgrade and remote control
constexpr std::uint32_t EngineeringMarker = 0x9F91DCC8; // engineering view
constexpr std::uint32_t EncryptionMarker = 0x5913F105;  // encryption

constexpr std::size_t IdentifyRequestLength = 416;
constexpr std::size_t IdentifyReplyLength = 416;
constexpr std::size_t IdentifyLongReplyLength = 672;
constexpr std::size_t IpConfigLength = 336;
constexpr std::size_t ProdConfigLength = 296;
constexpr std::size_t FlashLength = 64;
constexpr std::size_t FlashLineLength = 1080;
constexpr std::size_t EngineeringRequestLength = 64;
constexpr std::size_t EngineeringReplyLength = 1060;
constexpr std::size_t EncryptionLength = 224;

// Command codes.
constexpr std::uint32_t CmdIdentify = 4;
constexpr std::uint32_t CmdIpConfig = 5;
constexpr std::uint32_t CmdProdConfig = 6;
constexpr std::uint32_t CmdWarmstart = 16;
constexpr std::uint32_t CmdColdstart = 17;
constexpr std::uint32_t CmdResetIp = 18;
constexpr std::uint32_t CmdFlashBank = 21;
constexpr std::uint32_t CmdEngineeringView = 7;
constexpr std::uint32_t CmdEngineeringMemory = 15;
constexpr std::uint32_t CmdEncryptionSet = 19;
constexpr std::uint32_t CmdEncryptionAlt = 20;

void StoreBE32(std::uint32_t value, std::uint8_t *bytes);
std::uint32_t LoadBE32(const std::uint8_t *bytes);
void StoreLE32(std::uint32_t value, std::uint8_t *bytes);
std::uint32_t LoadLE32(const std::uint8_t *bytes);
void StoreBE16(std::uint16_t value, std::uint8_t *bytes);
std::uint16_t LoadBE16(const std::uint8_t *bytes);

// Sum of `count` bytes as unsigned 8-bit values in a wrapping 32-bit accumulator.
std::uint32_t Checksum(const std::uint8_t *bytes, std::size_t count);

// Zeroes `length` bytes of `buffer` and writes marker, length, sender tick, hardware code
// and command. The checksum (offset 0) and the reserved word stay 0. `length` must be at
// least HeaderLength.
void BuildHeader(std::uint8_t *buffer, std::uint32_t command, std::size_t length,
                 std::uint32_t marker, std::uint32_t senderTick, std::uint32_t hardwareCode);

// Stores the checksum over offsets 4 .. length-1 at offset 0. The last step of building
// a message: nothing may change afterwards.
void SealMessage(std::uint8_t *buffer, std::size_t length);

// True when the checksum word at offset 0 equals the byte sum of offsets 4 .. count-1.
bool ChecksumMatches(const std::uint8_t *bytes, std::size_t count);

// One row of the family table: which marker a command travels under and how long the
// node's reply to it is.
struct MessageFamily {
    std::uint32_t marker;
    std::size_t replyLength;
};

// Family of a request or reply command; nullptr for a command no family lists.
const MessageFamily *FamilyOfCommand(std::uint32_t command);

} // namespace tarnlink
