/*
 * Writes and reads the fixed header of a binary node message: word stores and loads in both byte
 * orders, a wrapping byte-sum checksum, and a table from command code to the marker and reply
 * length of its family. A message is built in order: BuildHeader zeroes the whole buffer and fills
 * the header words, the caller fills the body, and SealMessage stores the checksum last. A
 * receiver checks that checksum with ChecksumMatches and can look up how long a reply to a command
 * is with FamilyOfCommand.
 */
#include "transport/wire/message_header.h"

#include <cstring>

namespace tarnlink {

// Most significant byte first: 0x11223344 is stored as 11 22 33 44.
void StoreBE32(std::uint32_t value, std::uint8_t *bytes)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t LoadBE32(const std::uint8_t *bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Least significant byte first: 0x11223344 is stored as 44 33 22 11.
void StoreLE32(std::uint32_t value, std::uint8_t *bytes)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t LoadLE32(const std::uint8_t *bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

void StoreBE16(std::uint16_t value, std::uint8_t *bytes)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t LoadBE16(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t Checksum(const std::uint8_t *bytes, std::size_t count)
{
    // Unsigned addition wraps modulo 2^32; a count of zero gives 0.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

void BuildHeader(std::uint8_t *buffer, std::uint32_t command, std::size_t length,
                 std::uint32_t marker, std::uint32_t senderTick, std::uint32_t hardwareCode)
{
    // Clearing the whole length also zeroes the body, so any field the caller leaves unset goes
    // out as 0.
    std::memset(buffer, 0, length);
    StoreBE32(marker, buffer + MarkerOffset);
    StoreBE32(static_cast<std::uint32_t>(length), buffer + LengthOffset);
    // The tick is the one field kept in the sender's own (little-endian) order.
    StoreLE32(senderTick, buffer + SenderTickOffset);
    StoreBE32(hardwareCode, buffer + HardwareCodeOffset);
    StoreBE32(command, buffer + CommandOffset);
}

void SealMessage(std::uint8_t *buffer, std::size_t length)
{
    // The sum starts at the marker, so the checksum word never counts itself. This relies on
    // length being at least MarkerOffset, as every header-sized message is.
    StoreBE32(Checksum(buffer + MarkerOffset, length - MarkerOffset), buffer + ChecksumOffset);
}

bool ChecksumMatches(const std::uint8_t *bytes, std::size_t count)
{
    // Input shorter than a header is rejected before the subtraction, so count - MarkerOffset
    // cannot wrap.
    if (count < HeaderLength)
        return false;
    return LoadBE32(bytes + ChecksumOffset) == Checksum(bytes + MarkerOffset, count - MarkerOffset);
}

const MessageFamily *FamilyOfCommand(std::uint32_t command)
{
    // These objects are built once on first use, so the returned pointers stay valid for the rest
    // of the run. Identify maps to the 416-byte reply, not the 672-byte long one.
    static const MessageFamily identify{IdentifyMarker, IdentifyReplyLength};
    static const MessageFamily ipConfig{IpConfigMarker, IpConfigLength};
    static const MessageFamily prodConfig{ProdConfigMarker, ProdConfigLength};
    static const MessageFamily flash{FlashMarker, FlashLength};
    static const MessageFamily engineering{EngineeringMarker, EngineeringReplyLength};
    static const MessageFamily encryption{EncryptionMarker, EncryptionLength};
    switch (command) {
    case 4: return &identify;
    case 5: return &ipConfig;
    case 6: return &prodConfig;
    // For example, command 16 (warmstart) travels under FlashMarker and its reply is 64 bytes
    // long.
    case 2: case 3: case 8: case 9: case 10: case 11: case 12: case 14: case 16: case 17:
    case 18: case 21:
        return &flash;
    case 7: case 15: return &engineering;
    case 19: case 20: return &encryption;
    default: return nullptr;
    }
}

} // namespace tarnlink
