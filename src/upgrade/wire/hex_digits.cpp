/*
 * Decodes hexadecimal digit pairs for the image readers by table lookup, and formats their fault
 * messages. PairTable builds its 65536-entry table once, on the first call, and returns the same
 * pointer afterwards.
 */
#include "upgrade/wire/hex_digits.h"

#include <array>
#include <cstddef>

namespace tarnlink::hexdigits {

namespace {

// Lies above every byte value, so it cannot be mistaken for one; shifted right by 4 it gives
// NotADigit (0x10).
constexpr std::uint16_t NotDigits = 0x100;

// Value of a character as a digit, or -1.
constexpr int DigitValue(std::size_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}

} // namespace

const std::uint16_t *PairTable()
{
    static const std::array<std::uint16_t, 65536> table = [] {
        std::array<std::uint16_t, 65536> t{};
        for (std::size_t first = 0; first < 256; ++first) {
            for (std::size_t second = 0; second < 256; ++second) {
                const int high = DigitValue(first);
                const int low = DigitValue(second);
                // Index is first * 256 + second: '3','C' (0x33, 0x43) gives entry 0x3343 holding
                // 0x3C.
                t[first << 8 | second] =
                    high < 0 || low < 0 ? NotDigits : static_cast<std::uint16_t>(high << 4 | low);
            }
        }
        return t;
    }();
    return table.data();
}

std::string FaultAt(std::string_view text, std::size_t pos, const std::string &what)
{
    std::size_t line = 1;
    // Counts newlines before `pos`; a `pos` beyond the text gives the last line's number.
    for (std::size_t i = 0; i < pos && i < text.size(); ++i)
        line += text[i] == '\n' ? 1 : 0;
    return "line " + std::to_string(line) + ": " + what;
}

std::string HexByte(unsigned byte)
{
    static const char digits[] = "0123456789ABCDEF";
    // Only the low 8 bits are shown: 0x13C gives "0x3C".
    return std::string("0x") + digits[(byte >> 4) & 15] + digits[byte & 15];
}

} // namespace tarnlink::hexdigits
