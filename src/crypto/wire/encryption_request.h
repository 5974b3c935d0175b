// The encryption request: a 224-byte message that carries a node's new traffic key (or
// the key to remove) in a 56-byte key block, enciphered in cipher-feedback mode with the
// cipher library's block function under a one-off 256-bit request key. The request key
// is derived from the node's identify record and the request's own tick, so only that
// node can read the block.
//
// Everything here is pure: the cipher entry points, the clock and the tick counter are
// passed in.
#pragma once

#include "crypto/orvrijndael/orvrijndael.h"
#include "crypto/wire/key_entry.h"
#include "transport/wire/message_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarnlink {

// Request layout after the header.
constexpr std::size_t EncryptionZeroWordOffset = 28;
constexpr std::size_t EncryptionTickBeforeOffset = 32;  // tick read just before enciphering
constexpr std::size_t EncryptionKeyBlockOffset = 36;    // the enciphered key block
constexpr std::size_t EncryptionTickAfterOffset = 92;   // tick read just after enciphering
constexpr std::size_t EncryptionTailOffset = 96;        // 128 zero bytes to the end
constexpr std::size_t EncryptionTailLength = 128;

// Key block layout, before enciphering.
constexpr std::size_t KeyBlockLength = 56;
constexpr std::size_t KeyBlockInitialValueOffset = 0;
constexpr std::size_t KeyBlockKeyOffset = 16;
constexpr std::size_t KeyBlockKeyLength = 32;
constexpr std::size_t KeyBlockTickOffset = 48;  // the header's sender tick, little-endian
constexpr std::size_t KeyBlockSizeOffset = 52;  // key size in bits, big-endian

constexpr std::size_t CipherBlockLength = 16;
constexpr std::size_t RequestKeyLength = 32;
constexpr std::size_t RequestKeyTextLength = 64;
constexpr int RequestKeyBits = 256;

// Bytes of a node record that the request key is read from (its last piece ends at 184).
constexpr std::size_t RequestKeyRecordLength = 184;

using EncryptionRequest = std::array<std::uint8_t, EncryptionLength>;
using CipherBlock = std::array<std::uint8_t, CipherBlockLength>;
using KeyBlock = std::array<std::uint8_t, KeyBlockLength>;
using RequestKey = std::array<std::uint8_t, RequestKeyLength>;

// The two entry points of the loaded cipher library.
struct CipherEntryPoints {
    InitialiseOrvRijnDaelFn initialise = nullptr;
    OrvRijnDaelBlockEncryptFn blockEncrypt = nullptr;
};

// Calendar time in UTC, the fields in the order they go into the initial value.
struct UtcStamp {
    std::uint16_t year = 0;
    std::uint16_t month = 0;      // 1-12
    std::uint16_t dayOfWeek = 0;  // Sunday 0
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t millisecond = 0;
};

// Mixes `n` bytes in place, without a key: n rounds, each running j over the buffer with
// a position p that steps by 7 (mod n) before every byte, byte j ^= byte p + 1. Later
// bytes of a round see the bytes already changed in it. Nothing happens for n = 0.
void Scramble(std::uint8_t *buffer, std::size_t n);

// The initial value V: the eight time fields as 16-bit little-endian numbers, scrambled.
CipherBlock BuildInitialValue(const UtcStamp &now);

// The request key: seven four-byte pieces of the node record, copied as stored (its
// sender tick, application check word B, IP address, boot check word B, primary host
// address, last four MAC bytes, gateway), then the request's sender tick little-endian;
// scrambled. False, key untouched, when the record is shorter than RequestKeyRecordLength.
bool BuildRequestKey(std::span<const std::uint8_t> nodeRecord, std::uint32_t senderTick,
                     RequestKey &key);

// The request key as the cipher library takes it: 64 upper-case hexadecimal digits.
std::string RequestKeyText(const RequestKey &key);

// The key block before enciphering: V, the first 32 bytes of the key area, the sender
// tick and the key size in bits.
KeyBlock BuildKeyBlock(const CipherBlock &initialValue,
                       const std::array<std::uint8_t, KeyAreaLength> &keyArea,
                       std::uint32_t senderTick, std::uint32_t keyBits);

// Enciphers the block in place in cipher-feedback mode, one byte at a time, with a
// 16-byte register that starts as V and is passed through `blockEncrypt` before every
// 16th byte; each output byte goes back into the register.
void EncipherFeedback(KeyBlock &block, const CipherBlock &initialValue,
                      OrvRijnDaelBlockEncryptFn blockEncrypt);

enum class EncryptionBuildResult {
    Built,
    KeyNotAccepted,    // the entry's verdict is not Accepted
    RecordTooShort,    // fewer node record bytes than the request key needs
    CipherMissing,     // an entry point is null
    InitialiseFailed,  // the library refused the request key: nothing is sent or shown
};

// Builds the whole request for an accepted key entry, in the order a node expects the
// ticks: the header (its tick T from `tickNow`), the tick before enciphering at 32, the
// key block enciphered under the request key at 36, the tick after enciphering at 92,
// and the checksum last. On any result but Built the request must not be sent.
EncryptionBuildResult BuildEncryptionRequest(EncryptionRequest &request, const KeyEntry &entry,
                                             std::uint32_t hardwareCode,
                                             std::span<const std::uint8_t> nodeRecord,
                                             const UtcStamp &now, const CipherEntryPoints &cipher,
                                             const std::function<std::uint32_t()> &tickNow);

} // namespace tarnlink
