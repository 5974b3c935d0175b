// Whatever arrives on the flash connection in one read is judged by the reply acceptance
// rule without reading beyond the received bytes, and the verdict follows the rule's order.
// The input is copied into a buffer of exactly its size so that AddressSanitizer catches
// any read past it; it is judged as it is and once made into a sealed reply of its own
// length, so that the later rules are reached as well.
#include "transport/wire/message_header.h"
#include "upgrade/wire/flash_messages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace tarnlink;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Examine(const std::uint8_t *bytes, std::size_t count)
{
    const FlashReplyCheck check = CheckFlashReply(bytes, count);
    const int stringId = RejectionStringId(check.verdict);
    switch (check.verdict) {
    case FlashReplyVerdict::Ignored:
        Check(count >= 32 && LoadBE32(bytes + ReplyCodeOffset) == 0);
        Check(stringId == 0);
        break;
    case FlashReplyVerdict::BadLength:
        Check(count < 32 || LoadBE32(bytes + ReplyCodeOffset) != 0);
        Check(count < 64 || LoadBE32(bytes + LengthOffset) != count);
        Check(stringId == 104);
        break;
    case FlashReplyVerdict::BadMarker:
        Check(count >= 64 && LoadBE32(bytes + LengthOffset) == count);
        Check(LoadBE32(bytes + MarkerOffset) != FlashMarker);
        Check(stringId == 105);
        break;
    case FlashReplyVerdict::BadChecksum:
        Check(count >= 64 && LoadBE32(bytes + LengthOffset) == count);
        Check(LoadBE32(bytes + MarkerOffset) == FlashMarker);
        Check(LoadBE32(bytes) != Checksum(bytes + 4, 60));
        Check(stringId == 106);
        break;
    case FlashReplyVerdict::Accepted:
        Check(count >= 64 && LoadBE32(bytes + LengthOffset) == count);
        Check(LoadBE32(bytes + MarkerOffset) == FlashMarker);
        Check(LoadBE32(bytes) == Checksum(bytes + 4, 60));
        Check(check.code == LoadBE32(bytes + ReplyCodeOffset) && check.code != 0);
        Check(stringId == 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Reads are never longer than the socket's buffer.
    const std::size_t count = size > 2048 ? 2048 : size;
    auto exact = std::make_unique<std::uint8_t[]>(count);
    if (count)
        std::memcpy(exact.get(), data, count);
    Examine(exact.get(), count);

    if (count >= 64) {
        StoreBE32(static_cast<std::uint32_t>(count), exact.get() + LengthOffset);
        StoreBE32(FlashMarker, exact.get() + MarkerOffset);
        StoreBE32(Checksum(exact.get() + 4, 60), exact.get());
        const FlashReplyCheck check = CheckFlashReply(exact.get(), count);
        const bool hasCode = LoadBE32(exact.get() + ReplyCodeOffset) != 0;
        Check(check.verdict == (hasCode ? FlashReplyVerdict::Accepted : FlashReplyVerdict::Ignored));
        Examine(exact.get(), count);
    }
    return 0;
}
