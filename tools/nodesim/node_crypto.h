// The node's side of the encryption request: it re-derives the request key from its own
// identify data and the request's tick, deciphers the key block and checks it the way a
// controller does before it applies a new traffic key. Pure: bytes in, a verdict out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnlink::nodesim {

// Reply codes the encryption request can give.
constexpr std::uint32_t ReplyIncorrectLength = 4;
constexpr std::uint32_t ReplyIncorrectMarker = 5;
constexpr std::uint32_t ReplyChecksumFailure = 6;
constexpr std::uint32_t ReplyUnknownCommand = 14;
constexpr std::uint32_t ReplyEncryptionEffected = 49;
constexpr std::uint32_t ReplyEncryptionInitialisationFailed = 51;
constexpr std::uint32_t ReplyEncryptionIncorrect = 52;

// The parts of the node's identify reply that the program keys the request with, each
// as the four bytes the node puts on the wire.
struct NodeKeyIdentity {
    std::array<std::uint8_t, 4> applicationCheckWordB{};
    std::array<std::uint8_t, 4> ipAddress{};
    std::array<std::uint8_t, 4> bootCheckWordB{};
    std::array<std::uint8_t, 4> primaryHost{};
    std::array<std::uint8_t, 4> macTail{};  // the last four of the six MAC bytes
    std::array<std::uint8_t, 4> gateway{};
};

// Takes the identity from an identify reply as this node sends it (at least 184 bytes).
// False when the reply is too short.
bool NodeKeyIdentityFromReply(std::span<const std::uint8_t> identifyReply,
                              NodeKeyIdentity &identity);

struct NodeEncryptionOutcome {
    // 49 when the request deciphered and passed every check; otherwise the code to reply.
    std::uint32_t replyCode = ReplyEncryptionIncorrect;
    std::uint32_t command = 0;      // 19 set, 20 remove
    std::uint32_t keyBits = 0;      // 128, 192 or 256 to set; 0 to remove
    std::uint32_t keySizeCode = 0;  // as the identify reply reports it: 2, 4, 8; 0 = no key
    std::size_t keyLength = 0;      // keyBits / 8
    // The 32 key bytes of the block. For a set, the first keyLength bytes are the new key
    // (the rest are zero); for a remove, whatever the user typed as the current key.
    std::array<std::uint8_t, 32> key{};
    std::uint32_t identifyTick = 0;  // the identify tick the request key was built from
};

// Checks and deciphers a received encryption request. `recentIdentifyTicks` are the
// sender ticks of the identify replies this node sent lately (as it stored them,
// little-endian, at offset 16): the program keys the request with the tick of whichever
// reply it accepted last, so each is tried. Header checks come first (length, marker,
// checksum, command); then a request that no tick deciphers to a block carrying the
// header's tick, a key size that fits the command and zeros after the key, is answered
// with 52 "Encryption command incorrect.".
NodeEncryptionOutcome DecipherEncryptionRequest(std::span<const std::uint8_t> request,
                                                const NodeKeyIdentity &identity,
                                                std::span<const std::uint32_t> recentIdentifyTicks);

} // namespace tarnlink::nodesim
