// Intel HEX text as it may come in a firmware file: read directly into a small and a large
// buffer, and loaded as a ".hex" file in every layout (image_fuzz_checks.h says what must
// hold). The input is taken twice: once as the file's text itself, and once as a list of
// records that is written out as well-formed Intel HEX (right checksums, real segment and
// linear address records), so that the accepting paths and the header are reached too.
#include "image_fuzz_checks.h"

#include "upgrade/wire/intel_hex.h"

#include <cstdint>
#include <string>

using namespace tarnlink;
using namespace tarnlink::fuzz;

namespace {

void AppendByte(std::string &text, unsigned value, unsigned &sum, bool lower)
{
    static const char upperDigits[] = "0123456789ABCDEF";
    static const char lowerDigits[] = "0123456789abcdef";
    const char *digits = lower ? lowerDigits : upperDigits;
    text += digits[(value >> 4) & 0xF];
    text += digits[value & 0xF];
    sum += value & 0xFF;
}

// Each record of the input: a control byte (low three bits choose the type, bit 3 lower
// case, bit 4 a spoiled checksum), two address bytes, a count byte and that many data
// bytes (as many as are left).
std::string RenderRecords(const std::uint8_t *data, std::size_t size)
{
    static const unsigned types[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x03, 0x05};
    std::string text;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::uint8_t control = data[at];
        const unsigned type = types[control & 7];
        const bool lower = control & 0x08;
        const unsigned address = (unsigned{data[at + 1]} << 8) | data[at + 2];
        std::size_t count = data[at + 3];
        at += 4;
        if (count > size - at)
            count = size - at;
        unsigned sum = 0;
        text += ':';
        AppendByte(text, static_cast<unsigned>(count), sum, lower);
        AppendByte(text, address >> 8, sum, lower);
        AppendByte(text, address, sum, lower);
        AppendByte(text, type, sum, lower);
        for (std::size_t i = 0; i < count; ++i)
            AppendByte(text, data[at + i], sum, lower);
        at += count;
        unsigned ignored = 0;
        AppendByte(text, (0x100 - (sum & 0xFF) + ((control & 0x10) ? 1 : 0)) & 0xFF, ignored, lower);
        text += "\r\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const bool rawReadable = CheckReader(ReadIntelHex, raw);
    CheckLoads("fuzz.hex", raw, rawReadable);

    const std::string rendered = RenderRecords(data, size);
    const bool renderedReadable = CheckReader(ReadIntelHex, rendered);
    CheckLoads("FUZZ.HEX", rendered, renderedReadable);
    return 0;
}
