// Hexadecimal digit pairs as both image file readers decode them: one table lookup per
// pair of characters, with a flag bit that marks a pair holding a character that is not a
// digit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnlink::hexdigits {

// "line N: what" for a fault of the record that starts at `pos` of `text` (lines counted
// from 1), for a reader of the file to find it.
std::string FaultAt(std::string_view text, std::size_t pos, const std::string &what);
// A byte as "0x3C".
std::string HexByte(unsigned byte);

// A bit that no byte value has: or-ed into a record's flags by every pair that is not two
// digits, so that the record is judged once, at its end.
constexpr std::uint32_t NotADigit = 0x10;

// 65536 entries, indexed by first character * 256 + second character: the byte the two
// digits write, or 0x100 when either is not a digit ('0'-'9', 'A'-'F', 'a'-'f').
const std::uint16_t *PairTable();

class PairDecoder {
public:
    PairDecoder() : table_(PairTable()) {}

    // The byte written by the two characters at `text`; or-s NotADigit into `flags` when
    // either of them is not a digit.
    std::uint8_t operator()(const char *text, std::uint32_t &flags) const
    {
        const std::uint16_t entry = table_[static_cast<std::size_t>(static_cast<unsigned char>(text[0])) << 8 |
                                           static_cast<unsigned char>(text[1])];
        flags |= entry >> 4; // 0x100 >> 4 is NotADigit; a byte value stays below it
        return static_cast<std::uint8_t>(entry);
    }

private:
    const std::uint16_t *table_;
};

} // namespace tarnlink::hexdigits
