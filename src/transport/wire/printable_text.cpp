/*
 * Turns bytes received from a node into text that can be shown or written to a CSV file.
 * PrintableLatin1 replaces control bytes with '?'. PrintableUtf8 decodes UTF-8 by hand, puts
 * U+FFFD for each byte that does not start a valid sequence and '?' for each control code point.
 * CsvCell guards cells that begin with a formula character and quotes cells that contain
 * separators. IsControl and AppendUtf8 serve both decoders.
 */
#include "transport/wire/printable_text.h"

#include <cstdint>

namespace tarnlink {

namespace {

bool IsControl(std::uint32_t c)
{
    // Covers C0 controls, DEL and the C1 range; in PrintableLatin1 this turns every byte from 0x80
    // to 0x9F into '?'.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Encodes one code point in one to four bytes: U+FFFD becomes EF BF BD.
void AppendUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string PrintableLatin1(std::string_view bytes)
{
    std::string out(bytes);
    for (char &c : out)
        if (IsControl(static_cast<std::uint8_t>(c)))
            c = '?';
    return out;
}

std::string PrintableUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        std::uint32_t c = 0;
        std::size_t length = 0;
        // A continuation byte or 0xF8..0xFF as a lead leaves length at 0, which marks the byte
        // invalid below.
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            length = 4;
        }
        // A sequence cut off by the end of the input is invalid.
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not text either.
        static constexpr std::uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Smallest is indexed by sequence length: C0 80 decodes to 0, which is below 0x80, so that
        // overlong form is rejected.
        if (valid && (c < Smallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
            valid = false;
        if (!valid) {
            AppendUtf8(out, 0xFFFD);
            // Only one byte is skipped, so the following bytes are examined again: C0 80 gives two
            // U+FFFD.
            ++i;
            continue;
        }
        // A C1 control in valid UTF-8, such as C2 85, becomes '?'.
        if (IsControl(c))
            out += '?';
        else
            AppendUtf8(out, c);
        i += length;
    }
    return out;
}

std::string CsvCell(std::string_view text)
{
    std::string cell(text);
    // A leading apostrophe keeps a spreadsheet from reading the cell as the start of a formula.
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' ||
                          cell[0] == '\r'))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    // Embedded quotes are doubled, so a"b,c becomes "a""b,c".
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace tarnlink
