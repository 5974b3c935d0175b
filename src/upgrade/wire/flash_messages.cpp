/*
 * Builds the fixed-size byte arrays that the flash upgrade sends, and judges the bytes of one
 * received reply. Flash and engineering requests and the test line are built whole and sealed in
 * one call. A programming run is stateful: StartLineMessage is called once to make an unsealed
 * template holding the command, area and constants. PrepareNextLine is then called for each line
 * in turn; it overwrites the index, address and data, adds to the running tick sum and reseals.
 * CheckFlashReply yields a verdict, which RejectionStringId maps to a string number.
 */
#include "upgrade/wire/flash_messages.h"

#include <cstring>

namespace tarnlink {

namespace {

// A flash reply is checksummed over its fixed 64-byte form (bytes 4..63), whatever the
// length field says.
constexpr std::size_t ReplyChecksumEnd = FlashLength;

} // namespace

FlashRequest BuildFlashRequest(std::uint32_t command, std::uint32_t sequence, std::uint32_t tick,
                               std::uint32_t hardwareCode)
{
    // Value-initialised, so every byte not written below, including all padding after the
    // sequence, is zero.
    FlashRequest r{};
    BuildHeader(r.data(), command, r.size(), FlashMarker, tick, hardwareCode);
    StoreBE32(sequence, r.data() + FlashSequenceOffset);
    // Sealed only after the sequence is stored, so that the seal covers it.
    SealMessage(r.data(), r.size());
    return r;
}

LineMessage StartLineMessage(std::uint32_t command, std::uint32_t area, std::uint32_t tick,
                             std::uint32_t hardwareCode)
{
    LineMessage m{};
    BuildHeader(m.data(), command, m.size(), FlashMarker, tick, hardwareCode);
    // Index and tick sum are starting values: PrepareNextLine overwrites the index and adds to the
    // stored sum. No seal yet, since address and data are still missing.
    StoreLE32(0, m.data() + LineIndexOffset);
    StoreLE32(area, m.data() + LineAreaOffset);
    StoreLE32(LineConstantA, m.data() + LineConstantAOffset);
    StoreLE32(LineConstantB, m.data() + LineConstantBOffset);
    // Must start at zero because each line adds its tick to the stored value: ticks 100 then 250
    // leave 350 after the second line.
    StoreLE32(0, m.data() + LineTickSumOffset);
    return m;
}

void PrepareNextLine(LineMessage &message, std::uint32_t index, std::uint32_t address,
                     const std::uint8_t *data, std::uint32_t tickNow)
{
    StoreLE32(index, message.data() + LineIndexOffset);
    StoreBE32(address, message.data() + LineAddressOffset);
    // Copies exactly LineDataLength (1024) bytes, so `data` must have that many readable bytes.
    // Area and constants from StartLineMessage stay as they were.
    std::memcpy(message.data() + LineDataOffset, data, LineDataLength);
    // 32-bit addition wraps: a stored 0xFFFFFFF0 plus 0x20 gives 0x10.
    const std::uint32_t tickSum = LoadLE32(message.data() + LineTickSumOffset) + tickNow;
    StoreLE32(tickSum, message.data() + LineTickSumOffset);
    // Resealed on every line because index, address, data and tick sum have all changed.
    SealMessage(message.data(), message.size());
}

LineMessage BuildTestLine(std::uint32_t command, std::uint32_t address, std::uint32_t tick,
                          std::uint32_t hardwareCode)
{
    LineMessage m{};
    BuildHeader(m.data(), command, m.size(), FlashMarker, tick, hardwareCode);
    StoreLE32(TestLineIndex, m.data() + LineIndexOffset);
    StoreBE32(address, m.data() + LineAddressOffset);
    StoreLE32(0, m.data() + LineAreaOffset);
    StoreLE32(0, m.data() + LineConstantAOffset);
    StoreLE32(LineConstantB, m.data() + LineConstantBOffset);
    StoreLE32(0, m.data() + LineTickSumOffset);
    std::memset(m.data() + LineDataOffset, TestLineFill, LineDataLength);
    SealMessage(m.data(), m.size());
    return m;
}

EngineeringRequest BuildEngineeringRequest(std::uint32_t command, std::uint32_t address, std::uint32_t tick,
                                           std::uint32_t hardwareCode)
{
    EngineeringRequest r{};
    BuildHeader(r.data(), command, r.size(), EngineeringMarker, tick, hardwareCode);
    StoreBE32(address, r.data() + EngineeringAddressOffset);
    SealMessage(r.data(), r.size());
    return r;
}

FlashReplyCheck CheckFlashReply(const std::uint8_t *bytes, std::size_t count)
{
    FlashReplyCheck check;
    // The default verdict is BadLength, so each early return without an assignment reports that.
    if (count < ReplyCodeOffset + 4)
        return check; // not even a reply code: BadLength
    const std::uint32_t code = LoadBE32(bytes + ReplyCodeOffset);
    // A zero code is Ignored before length, marker or checksum are looked at, so even a malformed
    // read with code 0 is dropped silently.
    if (code == 0) {
        check.verdict = FlashReplyVerdict::Ignored;
        return check;
    }
    // Needs at least the 64-byte fixed form and a length field equal to the read: count 70 with
    // length 70 passes, count 64 with length 80 does not. Bytes past 64 are never checksummed.
    if (count < ReplyChecksumEnd || LoadBE32(bytes + LengthOffset) != count)
        return check; // BadLength
    if (LoadBE32(bytes + MarkerOffset) != FlashMarker) {
        check.verdict = FlashReplyVerdict::BadMarker;
        return check;
    }
    // The sum runs from the marker field up to byte 63, whatever `count` is.
    if (LoadBE32(bytes + ChecksumOffset) != Checksum(bytes + MarkerOffset, ReplyChecksumEnd - MarkerOffset)) {
        check.verdict = FlashReplyVerdict::BadChecksum;
        return check;
    }
    check.verdict = FlashReplyVerdict::Accepted;
    // The code is filled in only on acceptance; every other verdict leaves it 0.
    check.code = code;
    return check;
}

int RejectionStringId(FlashReplyVerdict verdict)
{
    switch (verdict) {
    case FlashReplyVerdict::BadLength: return 104;
    case FlashReplyVerdict::BadMarker: return 105;
    case FlashReplyVerdict::BadChecksum: return 106;
    case FlashReplyVerdict::Ignored:
    case FlashReplyVerdict::Accepted: break;
    }
    // Ignored, Accepted and any value outside the enum have no rejection string.
    return 0;
}

} // namespace tarnlink
