// Text that comes from a node or a file (unit names, firmware texts, production replies) is
// shown, printed and recorded only as printable text: a control character or the start of a
// terminal escape sequence in it could otherwise move the cursor, rewrite a line or run a
// terminal's command when the text is printed, and a spreadsheet runs a cell that begins
// like a formula.
#pragma once

#include <string>
#include <string_view>

namespace tarnlink {

// Node texts are single bytes in the nodes' code page (Latin-1 as shown here). Every control
// byte (0x00-0x1F, 0x7F and the C1 range 0x80-0x9F, in which 0x9B begins an escape sequence
// as ESC does) becomes '?'. The length stays.
std::string PrintableLatin1(std::string_view bytes);

// Text meant as UTF-8 (a file name, a line from a file): invalid sequences become U+FFFD and
// control characters (C0, DEL, C1) become '?'.
std::string PrintableUtf8(std::string_view bytes);

// A cell of a CSV file: quoted when it holds a comma, a quote or a line break; and when it
// begins with =, +, -, @, a tab or a carriage return (which a spreadsheet takes as a
// formula), a ' is put before it.
std::string CsvCell(std::string_view text);

} // namespace tarnlink
