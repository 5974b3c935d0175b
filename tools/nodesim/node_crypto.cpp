/*
 * Recovers the key a node receives in an encryption request. NodeKeyIdentityFromReply copies six
 * 4-byte fields out of an identify reply. DecipherEncryptionRequest checks the request's header,
 * then tries each recent identify tick in turn. For each tick it builds a 32-byte session key from
 * that tick, the request tick and the identity fields, mixes the key, and deciphers the cipher
 * text with AES-256 in cipher feedback. The first candidate whose embedded tick and key size check
 * out is returned, and the session key is cleansed after each attempt.
 */
#include "node_crypto.h"

#include "transport/wire/message_header.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace tarnlink::nodesim {

namespace {

// Identify reply fields the request key is made of.
constexpr std::size_t IdentityMacTailOffset = 34;
constexpr std::size_t IdentityIpOffset = 38;
constexpr std::size_t IdentityGatewayOffset = 46;
constexpr std::size_t IdentityPrimaryHostOffset = 50;
constexpr std::size_t IdentityBootCheckWordBOffset = 176;
constexpr std::size_t IdentityApplicationCheckWordBOffset = 180;
// The minimum reply size: the furthest field starts at 180 and ends at 184.
constexpr std::size_t IdentityLength = 184;

// Encryption request as the node reads it.
constexpr std::size_t RequestCipherTextOffset = 36;
// The cipher text covers request bytes 36 to 91, which is 56 bytes or three and a half 16-byte
// blocks.
constexpr std::size_t RequestCipherTextLength = 56;
constexpr std::size_t Block = 16;
// Offsets within the deciphered key block.
constexpr std::size_t PlainKeyOffset = 16;
constexpr std::size_t PlainKeyLength = 32;
constexpr std::size_t PlainTickOffset = 48;
// The key field is bytes 16 to 47, the tick is bytes 48 to 51 and the size is bytes 52 to 55, all
// within the 56 deciphered bytes.
constexpr std::size_t PlainSizeOffset = 52;

// Eight 4-byte pieces make 32 bytes, the key length AES-256 takes.
constexpr std::size_t SessionKeyLength = 32;

using Bytes4 = std::array<std::uint8_t, 4>;

// The keyless mixing step both ends apply to the session key: n passes; in each, byte j
// takes byte j ^ (byte at p + 1) with p advanced by 7 modulo n before every byte.
void Mix(std::uint8_t *data, std::size_t n)
{
    for (std::size_t pass = 0; pass < n; ++pass) {
        std::size_t p = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // For n = 32, p runs 7, 14, 21, 28, 3 and so on; 7 and 32 share no factor, so every
            // position is read once per pass. Some reads hit bytes this pass already changed. The
            // +1 wraps 255 to 0.
            p = (p + 7) % n;
            data[j] = static_cast<std::uint8_t>(data[j] ^ static_cast<std::uint8_t>(data[p] + 1));
        }
    }
}

std::array<std::uint8_t, SessionKeyLength> SessionKey(const NodeKeyIdentity &id,
                                                      std::uint32_t identifyTick,
                                                      std::uint32_t requestTick)
{
    Bytes4 identifyTickBytes{};
    Bytes4 requestTickBytes{};
    StoreLE32(identifyTick, identifyTickBytes.data());
    StoreLE32(requestTick, requestTickBytes.data());
    // The piece order fixes the key layout; it does not follow the reply offsets, and both ends
    // must use the same order.
    const Bytes4 *pieces[] = {&identifyTickBytes, &id.applicationCheckWordB, &id.ipAddress,
                              &id.bootCheckWordB,  &id.primaryHost,          &id.macTail,
                              &id.gateway,         &requestTickBytes};
    std::array<std::uint8_t, SessionKeyLength> key{};
    std::size_t at = 0;
    for (const Bytes4 *piece : pieces) {
        std::memcpy(key.data() + at, piece->data(), piece->size());
        at += piece->size();
    }
    Mix(key.data(), key.size());
    return key;
}

// Frees the context on every return path of Decipher, including the early failures.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Cipher feedback needs only the forward cipher to decipher: each 16-byte stretch of the
// plain block is the cipher text XOR the enciphered previous 16 bytes of cipher text. The
// first stretch (the sender's random initial value) cannot be recovered and is not
// needed; it only serves as feedback for the second.
bool Decipher(const std::uint8_t *cipherText, const std::array<std::uint8_t, SessionKeyLength> &key,
              std::uint8_t *plain)
{
    Context context(EVP_CIPHER_CTX_new());
    // ECB without padding serves only as the forward block cipher that produces key stream.
    // EncryptInit is used because cipher feedback deciphers with the forward cipher.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    // Bytes 0 to 15 stay zero, since the first stretch is never recovered.
    std::memset(plain, 0, RequestCipherTextLength);
    // Start 16 uses cipher bytes 0 to 15 to give plain 16 to 31, and start 32 gives 32 to 47.
    // Start 48 gives only 48 to 55, so the last 8 stream bytes go unused.
    for (std::size_t start = Block; start < RequestCipherTextLength; start += Block) {
        std::uint8_t stream[Block];
        int produced = 0;
        if (EVP_EncryptUpdate(context.get(), stream, &produced, cipherText + start - Block,
                              static_cast<int>(Block)) != 1 ||
            produced != static_cast<int>(Block))
            return false;
        for (std::size_t i = start; i < start + Block && i < RequestCipherTextLength; ++i)
            plain[i] = cipherText[i] ^ stream[i - start];
    }
    return true;
}

// Any other size gives 0; an Alt request reaches this with 0 bits.
std::uint32_t SizeCodeOf(std::uint32_t keyBits)
{
    switch (keyBits) {
    case 128: return 2;
    case 192: return 4;
    case 256: return 8;
    default: return 0;
    }
}

} // namespace

bool NodeKeyIdentityFromReply(std::span<const std::uint8_t> identifyReply,
                              NodeKeyIdentity &identity)
{
    // On a short reply, identity is left unchanged. Fields are copied raw, with no byte-order
    // conversion.
    if (identifyReply.size() < IdentityLength)
        return false;
    auto take = [&](std::size_t offset, Bytes4 &field) {
        std::memcpy(field.data(), identifyReply.data() + offset, field.size());
    };
    take(IdentityApplicationCheckWordBOffset, identity.applicationCheckWordB);
    take(IdentityIpOffset, identity.ipAddress);
    take(IdentityBootCheckWordBOffset, identity.bootCheckWordB);
    take(IdentityPrimaryHostOffset, identity.primaryHost);
    take(IdentityMacTailOffset, identity.macTail);
    take(IdentityGatewayOffset, identity.gateway);
    return true;
}

NodeEncryptionOutcome DecipherEncryptionRequest(std::span<const std::uint8_t> request,
                                                const NodeKeyIdentity &identity,
                                                std::span<const std::uint32_t> recentIdentifyTicks)
{
    NodeEncryptionOutcome outcome;
    // Both the buffer size and the header's own length field must equal EncryptionLength. Each
    // failed check returns at once with its own reply code.
    if (request.size() != EncryptionLength ||
        LoadBE32(request.data() + LengthOffset) != EncryptionLength) {
        outcome.replyCode = ReplyIncorrectLength;
        return outcome;
    }
    if (LoadBE32(request.data() + MarkerOffset) != EncryptionMarker) {
        outcome.replyCode = ReplyIncorrectMarker;
        return outcome;
    }
    if (!ChecksumMatches(request.data(), request.size())) {
        outcome.replyCode = ReplyChecksumFailure;
        return outcome;
    }
    const std::uint32_t command = LoadBE32(request.data() + CommandOffset);
    if (command != CmdEncryptionSet && command != CmdEncryptionAlt) {
        outcome.replyCode = ReplyUnknownCommand;
        return outcome;
    }
    outcome.command = command;

    // The tick is little-endian, while the header fields before it are read big-endian.
    const std::uint32_t requestTick = LoadLE32(request.data() + SenderTickOffset);
    const std::uint8_t *cipherText = request.data() + RequestCipherTextOffset;
    // Ticks are tried in span order, so if several match, the earliest one wins.
    for (std::uint32_t identifyTick : recentIdentifyTicks) {
        std::array<std::uint8_t, SessionKeyLength> key = SessionKey(identity, identifyTick, requestTick);
        std::uint8_t plain[RequestCipherTextLength];
        const bool deciphered = Decipher(cipherText, key, plain);
        OPENSSL_cleanse(key.data(), key.size());
        // A cipher setup failure ends the whole attempt, unlike a mismatch, which only moves on to
        // the next tick.
        if (!deciphered) {
            outcome.replyCode = ReplyEncryptionInitialisationFailed;
            return outcome;
        }

        // A wrong identify tick gives a wrong key and garbage plain text, so the embedded tick
        // rejects it.
        if (LoadLE32(plain + PlainTickOffset) != requestTick)
            continue;
        const std::uint32_t keyBits = LoadBE32(plain + PlainSizeOffset);
        const bool sizeFits = command == CmdEncryptionAlt
                                  ? keyBits == 0
                                  : (keyBits == 128 || keyBits == 192 || keyBits == 256);
        if (!sizeFits)
            continue;
        // A new key must be followed by zeros up to the end of the key field.
        bool padded = true;
        // For example, a 128-bit key requires bytes 32 to 47 to be zero; a 256-bit key leaves the
        // loop empty.
        if (command == CmdEncryptionSet)
            for (std::size_t i = PlainKeyOffset + keyBits / 8; i < PlainKeyOffset + PlainKeyLength; ++i)
                padded = padded && plain[i] == 0;
        if (!padded)
            continue;

        outcome.replyCode = ReplyEncryptionEffected;
        outcome.keyBits = keyBits;
        outcome.keySizeCode = SizeCodeOf(keyBits);
        outcome.keyLength = keyBits / 8;
        // All 32 bytes of the key field are copied whatever the size; keyLength tells how many
        // belong to the key.
        std::memcpy(outcome.key.data(), plain + PlainKeyOffset, PlainKeyLength);
        outcome.identifyTick = identifyTick;
        OPENSSL_cleanse(plain, sizeof plain);
        return outcome;
    }
    // No tick matched: command is set, and the remaining fields keep NodeEncryptionOutcome's
    // initial values.
    return outcome;
}

} // namespace tarnlink::nodesim
