#include "upgrade/wire/s_record.h"

#include "upgrade/wire/hex_digits.h"

#include <cstring>

namespace tarnlink {

namespace {

using hexdigits::NotADigit;

// Positions inside a record, from its 'S'.
constexpr std::size_t TypePos = 1;
constexpr std::size_t CountPos = 2;
constexpr std::size_t AddressPos = 4;

// The flash map the images are built for: the application range begins at 0xFFF00000 and
// the boot range at 0xFFFDC000; both are kept from image offset 0.
constexpr std::uint32_t OffsetMask = 0xFFFFF;
constexpr std::uint32_t BootRangeOffset = 0xDC000;

// Address bytes of a data record type, 0 for the types that are skipped.
std::size_t AddressLength(char type)
{
    switch (type) {
    case '1': return 2;
    case '2': return 3;
    case '3': return 4;
    default: return 0;
    }
}

} // namespace

std::uint32_t SRecordImageOffset(std::uint32_t address)
{
    const std::uint32_t offset = address & OffsetMask;
    return offset >= BootRangeOffset ? offset - BootRangeOffset : offset;
}

bool ReadSRecords(std::string_view text, std::span<std::uint8_t> image, std::string *fault)
{
    std::size_t p = 0;
    const auto faulty = [&](const std::string &what) {
        if (fault)
            *fault = hexdigits::FaultAt(text, p, what);
        return false;
    };
    const char *const base = text.data();
    const std::size_t size = text.size();
    std::size_t pos = 0;
    // A record's data is decoded here and stored only once its checksum has been tested.
    std::uint8_t data[256];
    const hexdigits::PairDecoder DecodePair;

    while (pos < size) {
        const void *mark = std::memchr(base + pos, 'S', size - pos);
        if (!mark)
            break;
        p = static_cast<std::size_t>(static_cast<const char *>(mark) - base);
        if (size - p < AddressPos)
            return faulty("the record ends before its length");
        const char *const r = base + p;

        std::uint32_t flags = 0;
        const std::uint8_t count = DecodePair(r + CountPos, flags);
        if (flags & NotADigit) // without a count the record has no known end
            return faulty("a character that is not a hexadecimal digit in the record's length");
        const std::size_t next = p + 1 + 2 * std::size_t{count};

        const std::size_t addressLength = AddressLength(r[TypePos]);
        if (addressLength == 0) {
            // Header, count and start-address records carry nothing the image needs; they
            // are passed over unread.
            pos = next;
            continue;
        }
        if (count < addressLength + 1)
            return faulty("a length of " + std::to_string(count) + " leaves no room for the address and the checksum");
        if (size - p < AddressPos + 2 * std::size_t{count})
            return faulty("the record is cut short by the end of the file");

        std::uint32_t sum = count;
        std::uint32_t address = 0;
        const char *digits = r + AddressPos;
        for (std::size_t i = 0; i < addressLength; ++i, digits += 2) {
            const std::uint8_t byte = DecodePair(digits, flags);
            address = (address << 8) | byte;
            sum += byte;
        }
        const std::size_t dataCount = count - addressLength - 1;
        for (std::size_t i = 0; i < dataCount; ++i, digits += 2) {
            const std::uint8_t byte = DecodePair(digits, flags);
            data[i] = byte;
            sum += byte;
        }
        const std::uint8_t checksum = DecodePair(digits, flags);
        if (flags & NotADigit)
            return faulty("a character that is not a hexadecimal digit in the record's address, data or checksum");
        if (static_cast<std::uint8_t>(~sum) != checksum)
            return faulty("checksum " + hexdigits::HexByte(checksum) + ", computed " +
                          hexdigits::HexByte(static_cast<std::uint8_t>(~sum)));

        const std::size_t offset = SRecordImageOffset(address);
        if (offset > image.size() || image.size() - offset < dataCount)
            return faulty("data for image offset " + std::to_string(offset) + " falls outside the " +
                          std::to_string(image.size()) + "-byte image of this layout");
        if (dataCount != 0)
            std::memcpy(image.data() + offset, data, dataCount);

        pos = next;
    }
    return true;
}

} // namespace tarnlink
