// Whatever a node or a stray peer sends on a configuration socket is sorted by the reply
// dispatch without reading beyond the received bytes. The input is copied into a buffer of
// exactly its size so that AddressSanitizer catches any read past it.
#include "control/wire/reply_codes.h"
#include "transport/wire/message_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

using namespace tarnlink;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Examine(const std::uint8_t *bytes, std::size_t count)
{
    const ConfDispatch d = DispatchConfReply(bytes, count);
    Check((d.route == ConfRoute::Slot) == d.verdict.has_value());
    if (d.verdict) {
        // A verdict only for a message of exactly its family's length, marker and checksum.
        const ReplyFamily *family = ReplyFamilyOfCommand(LoadBE32(bytes + CommandOffset));
        Check(family && family->slot == d.verdict->slot && family->length == count);
        Check(LoadBE32(bytes + MarkerOffset) == family->marker && ChecksumMatches(bytes, count));
        Check(d.verdict->slot >= 0 && d.verdict->slot < ReplySlotCount);
        Check(d.verdict->text && !std::string_view(d.verdict->text).empty());
    }
    if (d.route == ConfRoute::Production)
        Check(count > 0 && bytes[0] == ProductionFrameStart);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Receives are never longer than the socket's buffer.
    const std::size_t count = size > 2048 ? 2048 : size;
    auto exact = std::make_unique<std::uint8_t[]>(count ? count : 1);
    std::memcpy(exact.get(), data, count);
    Examine(exact.get(), count);

    // The same bytes made into a well-formed reply of the family that their command word
    // names, so that the checkers' accepting paths are explored as well.
    if (count >= HeaderLength + 4) {
        const ReplyFamily *family = ReplyFamilyOfCommand(LoadBE32(exact.get() + CommandOffset));
        if (family) {
            auto reply = std::make_unique<std::uint8_t[]>(family->length);
            std::memset(reply.get(), 0, family->length);
            std::memcpy(reply.get(), exact.get(), count < family->length ? count : family->length);
            StoreBE32(family->marker, reply.get() + MarkerOffset);
            SealMessage(reply.get(), family->length);
            const ConfDispatch d = DispatchConfReply(reply.get(), family->length);
            Check(d.route == ConfRoute::Slot);
            const std::uint32_t code = LoadBE32(reply.get() + ReplyCodeOffset);
            const bool memoryOk = LoadBE32(reply.get() + CommandOffset) == CmdEngineeringView &&
                                  code == ReplyCodeMemoryInformation;
            Check(std::string_view(d.verdict->text) == (memoryOk ? "OK" : ReplyCodeText(code)));
        }
    }
    return 0;
}
