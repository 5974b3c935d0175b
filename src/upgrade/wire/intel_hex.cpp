#include "upgrade/wire/intel_hex.h"

#include "upgrade/wire/hex_digits.h"

#include <cstring>

namespace tarnlink {

namespace {

using hexdigits::NotADigit;

// Positions inside a record, from its ':'.
constexpr std::size_t CountPos = 1;
constexpr std::size_t AddressPos = 3;
constexpr std::size_t TypePos = 7;
constexpr std::size_t DataPos = 9;
constexpr std::size_t SegmentValueLength = 2; // bytes of a type 02 record's value

constexpr std::uint8_t TypeData = 0x00;
constexpr std::uint8_t TypeEndOfFile = 0x01;
constexpr std::uint8_t TypeExtendedSegment = 0x02;
constexpr std::uint8_t TypeExtendedLinear = 0x04;

} // namespace

bool ReadIntelHex(std::string_view text, std::span<std::uint8_t> image, std::string *fault)
{
    std::size_t p = 0;
    const auto faulty = [&](const std::string &what) {
        if (fault)
            *fault = hexdigits::FaultAt(text, p, what);
        return false;
    };
    const char *const base = text.data();
    const std::size_t size = text.size();
    std::size_t segmentBase = 0;
    std::size_t pos = 0;
    // A record's data is decoded here and stored only once its checksum has been tested.
    std::uint8_t data[256];
    const hexdigits::PairDecoder DecodePair;

    while (pos < size) {
        const void *colon = std::memchr(base + pos, ':', size - pos);
        if (!colon)
            break;
        p = static_cast<std::size_t>(static_cast<const char *>(colon) - base);
        if (size - p < DataPos)
            return faulty("the record ends before its type"); // cut short inside the fixed fields
        const char *const r = base + p;

        std::uint32_t flags = 0;
        const std::uint8_t count = DecodePair(r + CountPos, flags);
        const std::uint8_t addressHigh = DecodePair(r + AddressPos, flags);
        const std::uint8_t addressLow = DecodePair(r + AddressPos + 2, flags);
        const std::uint8_t type = DecodePair(r + TypePos, flags);
        // Without a readable count and type the record has no known end to read to.
        if (flags & NotADigit)
            return faulty("a character that is not a hexadecimal digit in the record's length, address or type");
        std::uint32_t sum = count + addressHigh + addressLow + type;

        // Where the record's checksum byte stands, and how many data bytes precede it.
        std::size_t checksumPos;
        std::size_t dataCount;
        switch (type) {
        case TypeEndOfFile:
            checksumPos = DataPos;
            dataCount = 0;
            break;
        case TypeExtendedSegment:
            // The value's position is fixed; the byte count is not consulted.
            checksumPos = DataPos + 2 * SegmentValueLength;
            dataCount = SegmentValueLength;
            break;
        default:
            checksumPos = DataPos + 2 * std::size_t{count};
            dataCount = count;
            break;
        }
        if (size - p < checksumPos + 2)
            return faulty("the record is cut short by the end of the file");

        const char *digits = r + DataPos;
        std::uint32_t nonZero = 0;
        for (std::size_t i = 0; i < dataCount; ++i, digits += 2) {
            const std::uint8_t byte = DecodePair(digits, flags);
            data[i] = byte;
            sum += byte;
            nonZero |= byte;
        }
        const std::uint8_t checksum = DecodePair(r + checksumPos, flags);
        if (flags & NotADigit)
            return faulty("a character that is not a hexadecimal digit in the record's data or checksum");
        sum += checksum;
        if ((sum & 0xFF) != 0)
            return faulty("checksum " + hexdigits::HexByte(checksum) + ", computed " +
                          hexdigits::HexByte((0x100u - ((sum - checksum) & 0xFF)) & 0xFF));

        if (type == TypeData) {
            const std::size_t offset = segmentBase + (std::size_t{addressHigh} << 8) + addressLow;
            if (offset > image.size() || image.size() - offset < dataCount)
                return faulty("data for image offset " + std::to_string(offset) + " falls outside the " +
                              std::to_string(image.size()) + "-byte image of this layout");
            if (dataCount != 0)
                std::memcpy(image.data() + offset, data, dataCount);
        } else if (type == TypeExtendedSegment) {
            segmentBase = ((std::size_t{data[0]} << 8) | data[1]) << 4;
        } else if (type == TypeExtendedLinear && nonZero != 0) {
            // Addresses above 1 MiB cannot be placed; reading on would put every following
            // record at the wrong offset.
            return faulty("an extended linear address (type 04) other than 0: addresses above 1 MiB cannot be placed");
        }
        // Every other type (01, 03, 05, ...) leaves the image and the segment base alone.

        pos = p + DataPos + 2 * std::size_t{count};
    }
    return true;
}

} // namespace tarnlink
