// Whatever arrives on the production connection is copied and decoded without reading or
// writing beyond the copy. The input goes in twice: as received (no zero byte after it, in
// a buffer of exactly its size so that AddressSanitizer sees any read past it) and with the
// zero byte the receive handler stores after it. Command frames are built from the same
// bytes and must balance their checksum.
#include "production/wire/production_frame.h"
#include "production/wire/production_reply.h"
#include "production/wire/production_tables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace tarnlink;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void Decode(const std::uint8_t *bytes, std::size_t count)
{
    ReplyBuffer buffer;
    buffer.fill('7'); // stale digits beyond the copy: a reader that strays picks them up
    const std::size_t length = CopyReplyFrame(buffer, bytes, count);
    Check(length < ReplyBufferLength && length <= count);
    Check(buffer[length] == '\0' && ReplyTextLength(buffer) == length);
    Check(std::memchr(buffer.data(), 0, length) == nullptr);
    Check(std::memcmp(buffer.data(), bytes, length) == 0);
    const std::string_view text(buffer.data(), length);

    const ProductionReply reply = ParseProductionReply(buffer);
    Check(reply.code.empty() || (reply.code.size() == 2 && text.substr(6, 2) == reply.code));
    Check(reply.data.size() + (reply.data.empty() ? 0 : 10) <= length);
    if (!reply.data.empty())
        Check(text.substr(8, reply.data.size()) == reply.data);
    Check(reply.action == ActionOfReplyCode(reply.code));

    if (const auto label = MonitorEventLabel(buffer)) {
        Check(length >= 18);
        Check(ProductionStringById(label->stringId) != nullptr);
    }
    if (const auto clock = ReadNodeClock(buffer)) {
        Check(length > 19 && IsDigit(text[19]));
        Check(clock->year >= 1990 && clock->year <= 2089);
        Check(clock->month < 100 && clock->day < 100 && clock->hour < 100 && clock->minute < 100 &&
              clock->second < 100);
        Check(!ClockLabelText(*clock, " (Node time)").empty());
    }
    for (const unsigned last : {0u, 7u, 59u}) {
        const auto labels = NodeClockLabels(buffer, last, CivilTime{}, " (Node time)", " (PC Time)");
        Check(labels.has_value() == (ReadNodeClock(buffer).has_value() && ReadNodeClock(buffer)->second != last));
    }
    for (const int memoryMapClass : {-1, 0, 1, 2, 3, 4}) {
        const Counts counts = ReadCounts(buffer, memoryMapClass);
        if (counts.cards)
            Check(length > 9);
        if (counts.transactions)
            Check(length > (memoryMapClass == 4 ? 17u : 15u));
    }
}

void Build(const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    const std::uint8_t distributor = bytes[0];
    const std::string_view command(reinterpret_cast<const char *>(bytes + 1), count - 1);
    const auto frame = BuildCommandFrame(command, distributor);
    Check(frame.has_value() == (command.size() <= MaxCommandLength));
    if (!frame)
        return;
    Check(frame->size() == command.size() + 8 && frame->size() <= CommandFrameBufferLength);
    Check((*frame)[0] == 0x02 && (*frame)[5] == 32 + command.size());
    unsigned sum = distributor;
    for (std::size_t i = 0; i + 2 < frame->size(); ++i)
        sum += (*frame)[i];
    const std::string checksum(frame->end() - 2, frame->end());
    sum += static_cast<unsigned>(std::stoul(checksum, nullptr, 16));
    Check(sum % 256 == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Receives are never longer than the socket's buffer.
    const std::size_t count = size > 2048 ? 2048 : size;
    {
        auto exact = std::make_unique<std::uint8_t[]>(count ? count : 1);
        std::memcpy(exact.get(), data, count);
        Decode(exact.get(), count);
    }
    {
        auto terminated = std::make_unique<std::uint8_t[]>(count + 1);
        std::memcpy(terminated.get(), data, count);
        terminated[count] = 0;
        Decode(terminated.get(), count + 1);
    }
    Build(data, count);

    // The poll sequence from any counter with the first bytes as the pending command.
    if (size >= 4) {
        int counter = 0;
        std::memcpy(&counter, data, sizeof counter);
        const std::string pending(reinterpret_cast<const char *>(data + 4), size - 4 > 8 ? 8 : size - 4);
        const PollOutcome outcome = PollSequenceStep(counter, pending);
        Check(!outcome.command.empty());
        Check(outcome.pendingUsed == (!pending.empty() && outcome.command == pending &&
                                      !(counter >= 0 && counter <= 7)));
        Check((outcome.counter >= 1 && outcome.counter <= 8) || (outcome.counter >= 100 && outcome.counter <= 110));
    }
    return 0;
}
