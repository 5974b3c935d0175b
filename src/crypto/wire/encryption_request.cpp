/*
 * Builds the encryption request: a scrambled time stamp is the feedback register's starting value,
 * seven node-record pieces and the sender tick form the request key, and the key block is
 * enciphered by the library's block function under that key. BuildEncryptionRequest keeps a fixed
 * order: header, tick before, key set in the library, key block enciphered, library key wiped,
 * tick after, seal.
 */
#include "crypto/wire/encryption_request.h"

#include "crypto/wire/secure_wipe.h"

#include <cstring>

namespace tarnlink {

namespace {

// Where the pieces of the request key sit in a node record, in the order they are taken.
constexpr std::size_t RecordSenderTickOffset = 16;
constexpr std::size_t RecordApplicationCheckWordBOffset = 180;
constexpr std::size_t RecordIpAddressOffset = 38;
constexpr std::size_t RecordBootCheckWordBOffset = 176;
constexpr std::size_t RecordPrimaryHostOffset = 50;
constexpr std::size_t RecordMacTailOffset = 34;  // the last four of the six MAC bytes
constexpr std::size_t RecordGatewayOffset = 46;
constexpr std::size_t RequestKeyPieceLength = 4;

// Piece k lands at key bytes 4k to 4k+3, so the pieces fill bytes 0 to 27 and the tick takes 28 to
// 31; the largest offset, 180, ends at 184, the length that is checked.
constexpr std::array<std::size_t, 7> RequestKeyRecordPieces{
    RecordSenderTickOffset,     RecordApplicationCheckWordBOffset, RecordIpAddressOffset,
    RecordBootCheckWordBOffset, RecordPrimaryHostOffset,           RecordMacTailOffset,
    RecordGatewayOffset,
};

void StoreLE16(std::uint16_t value, std::uint8_t *bytes)
{
    // Low byte first: 500 (0x01F4) is stored as F4 01.
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

void Scramble(std::uint8_t *buffer, std::size_t n)
{
    for (std::size_t round = 0; round < n; ++round) {
        std::size_t p = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // p steps before use and restarts at 0 each round, so every round visits the same
            // positions; with n = 16 they are 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9,
            // 0, each index once and never j itself.
            p = (p + 7) % n;
            buffer[j] ^= static_cast<std::uint8_t>(buffer[p] + 1);
        }
    }
}

CipherBlock BuildInitialValue(const UtcStamp &now)
{
    CipherBlock v{};
    const std::uint16_t fields[] = {now.year,  now.month,  now.dayOfWeek, now.day,
                                    now.hour,  now.minute, now.second,    now.millisecond};
    // Eight two-byte fields fill the 16-byte block exactly; the millisecond lands at bytes 14 and
    // 15.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        StoreLE16(fields[i], v.data() + 2 * i);
    Scramble(v.data(), v.size());
    return v;
}

bool BuildRequestKey(std::span<const std::uint8_t> nodeRecord, std::uint32_t senderTick,
                     RequestKey &key)
{
    if (nodeRecord.size() < RequestKeyRecordLength)
        return false;
    std::size_t at = 0;
    for (std::size_t offset : RequestKeyRecordPieces) {
        std::memcpy(key.data() + at, nodeRecord.data() + offset, RequestKeyPieceLength);
        at += RequestKeyPieceLength;
    }
    StoreLE32(senderTick, key.data() + at);
    Scramble(key.data(), key.size());
    return true;
}

std::string RequestKeyText(const RequestKey &key)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    // With room for all 64 digits reserved, no push_back reallocates, so the digits stay in one
    // buffer that the wipe after initialisation covers.
    text.reserve(RequestKeyTextLength);
    for (std::uint8_t byte : key) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

KeyBlock BuildKeyBlock(const CipherBlock &initialValue,
                       const std::array<std::uint8_t, KeyAreaLength> &keyArea,
                       std::uint32_t senderTick, std::uint32_t keyBits)
{
    KeyBlock block{};
    std::memcpy(block.data() + KeyBlockInitialValueOffset, initialValue.data(),
                initialValue.size());
    // Only the first 32 of the 40 key-area bytes go in; a 128-bit key fills 16 of them and the
    // rest stay zero as ParseKeyEntry left them.
    std::memcpy(block.data() + KeyBlockKeyOffset, keyArea.data(), KeyBlockKeyLength);
    StoreLE32(senderTick, block.data() + KeyBlockTickOffset);
    // Big-endian, unlike the tick: 256 is stored as 00 00 01 00.
    StoreBE32(keyBits, block.data() + KeyBlockSizeOffset);
    return block;
}

void EncipherFeedback(KeyBlock &block, const CipherBlock &initialValue,
                      OrvRijnDaelBlockEncryptFn blockEncrypt)
{
    CipherBlock feedback = initialValue;
    // For 56 bytes the register is enciphered before bytes 0, 16, 32 and 48; the last pass uses
    // only 8 of its 16 bytes.
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::size_t r = i % CipherBlockLength;
        if (r == 0)
            blockEncrypt(feedback.data());
        block[i] ^= feedback[r];
        feedback[r] = block[i];
    }
}

EncryptionBuildResult BuildEncryptionRequest(EncryptionRequest &request, const KeyEntry &entry,
                                             std::uint32_t hardwareCode,
                                             std::span<const std::uint8_t> nodeRecord,
                                             const UtcStamp &now, const CipherEntryPoints &cipher,
                                             const std::function<std::uint32_t()> &tickNow)
{
    // The checks come before the first tickNow call, so a refused request has read no tick and
    // written nothing.
    if (entry.verdict != KeyEntryVerdict::Accepted)
        return EncryptionBuildResult::KeyNotAccepted;
    if (nodeRecord.size() < RequestKeyRecordLength)
        return EncryptionBuildResult::RecordTooShort;
    if (cipher.initialise == nullptr || cipher.blockEncrypt == nullptr)
        return EncryptionBuildResult::CipherMissing;

    // This one tick goes into the header, the request key and the key block alike.
    const std::uint32_t senderTick = tickNow();
    BuildHeader(request.data(), entry.command, request.size(), EncryptionMarker, senderTick,
                hardwareCode);
    StoreLE32(tickNow(), request.data() + EncryptionTickBeforeOffset);

    const CipherBlock initialValue = BuildInitialValue(now);
    RequestKey requestKey{};
    BuildRequestKey(nodeRecord, senderTick, requestKey);
    std::string keyText = RequestKeyText(requestKey);
    SecureWipe(requestKey);
    // The text is wiped before the result is looked at, so it goes on failure too.
    const int initialised = cipher.initialise(keyText.c_str(), RequestKeyBits);
    SecureWipe(keyText);
    if (initialised == 0)
        return EncryptionBuildResult::InitialiseFailed;

    KeyBlock block = BuildKeyBlock(initialValue, entry.keyArea, senderTick, entry.keyBits);
    EncipherFeedback(block, initialValue, cipher.blockEncrypt);
    // A failed initialisation makes the library forget the request key: it holds nothing
    // of it once the block is enciphered.
    cipher.initialise(nullptr, 0);
    std::memcpy(request.data() + EncryptionKeyBlockOffset, block.data(), block.size());
    SecureWipe(block);

    StoreLE32(tickNow(), request.data() + EncryptionTickAfterOffset);
    SealMessage(request.data(), request.size());
    return EncryptionBuildResult::Built;
}

} // namespace tarnlink
