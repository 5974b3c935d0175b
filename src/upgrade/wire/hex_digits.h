// Hexadecimal digit pairs as both image file readers decode them: a table lookup per
// character, with a flag bit that marks a character which is not a digit.
#pragma once

#include <array>
#include <cstdint>

namespace tarnlink::hexdigits {

// Value of a character as a digit, or NotADigit. NotADigit has a bit that no digit value
// has, so the bits of every decoded character of a record can be or-ed together and
// tested once at the record's end.
constexpr std::uint8_t NotADigit = 0x10;

constexpr std::array<std::uint8_t, 256> MakeDigitTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto &entry : table)
        entry = NotADigit;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}

inline constexpr std::array<std::uint8_t, 256> DigitTable = MakeDigitTable();

// The byte written by the two characters at `text`. Or-s the digit bits into `flags`:
// afterwards (flags & NotADigit) tells whether either character was not a digit.
inline std::uint8_t DecodePair(const char *text, std::uint32_t &flags)
{
    const std::uint32_t high = DigitTable[static_cast<unsigned char>(text[0])];
    const std::uint32_t low = DigitTable[static_cast<unsigned char>(text[1])];
    flags |= high | low;
    return static_cast<std::uint8_t>((high << 4) | (low & 0x0F));
}

} // namespace tarnlink::hexdigits
