// S-record text as it may come in a firmware file: read directly into a small and a large
// buffer, and loaded as a ".mot" file in every layout (image_fuzz_checks.h says what must
// hold). The input is taken twice: once as the file's text itself, and once as a list of
// records that is written out as well-formed S-records (right checksums, every record
// type), so that the accepting paths and the header are reached too.
#include "image_fuzz_checks.h"

#include "upgrade/wire/s_record.h"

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
// case, bit 4 a spoiled checksum, bit 5 the application range's upper address bits), four
// address bytes, a count byte and that many data bytes (as many as are left, at most 250).
std::string RenderRecords(const std::uint8_t *data, std::size_t size)
{
    static const char types[8] = {'1', '2', '3', '3', '3', '0', '5', '9'};
    std::string text;
    std::size_t at = 0;
    while (at + 6 <= size) {
        const std::uint8_t control = data[at];
        const char type = types[control & 7];
        const bool lower = control & 0x08;
        std::uint32_t address = (std::uint32_t{data[at + 1]} << 24) | (std::uint32_t{data[at + 2]} << 16) |
                                (std::uint32_t{data[at + 3]} << 8) | data[at + 4];
        if (control & 0x20)
            address = 0xFFF00000 | (address & 0xFFFFF);
        std::size_t count = data[at + 5];
        at += 6;
        if (count > size - at)
            count = size - at;
        if (count > 250)
            count = 250;
        const unsigned addressLength = type == '2' ? 3 : type == '3' ? 4 : 2;
        unsigned sum = 0;
        text += 'S';
        text += type;
        AppendByte(text, static_cast<unsigned>(count) + addressLength + 1, sum, lower);
        for (unsigned i = addressLength; i-- > 0;)
            AppendByte(text, address >> (8 * i), sum, lower);
        for (std::size_t i = 0; i < count; ++i)
            AppendByte(text, data[at + i], sum, lower);
        at += count;
        unsigned ignored = 0;
        AppendByte(text, (~sum + ((control & 0x10) ? 1u : 0u)) & 0xFF, ignored, lower);
        text += "\r\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const bool rawReadable = CheckReader(ReadSRecords, raw);
    CheckLoads("fuzz.mot", raw, rawReadable);

    const std::string rendered = RenderRecords(data, size);
    const bool renderedReadable = CheckReader(ReadSRecords, rendered);
    CheckLoads("fuzz.s19", rendered, renderedReadable);
    return 0;
}
