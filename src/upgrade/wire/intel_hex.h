// The Intel HEX reader: fills an image buffer from the text of a ".hex" file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnlink {

// Scans `text` for ':' records and writes the data of type 00 records into `image` at
// segment base + address. Type 02 sets the segment base; type 01 does not end the scan.
// Records of every other type have their checksum tested (data bytes in the sum, checksum
// byte after the data) and change nothing. Returns false at the first faulty record (bad
// checksum, a character that is not a hexadecimal digit where one is expected, a record cut
// short by the end of the text, data that would fall outside `image`, a type 04 record with
// an upper address other than 0, that is with a data byte other than 0); bytes of the
// records before the fault stay stored, none of the faulty record is. Never reads outside
// `text` nor writes outside `image`. On a fault, `fault` (when given) says where and what:
// "line 12: checksum 0x3C, computed 0x3B".
bool ReadIntelHex(std::string_view text, std::span<std::uint8_t> image, std::string *fault = nullptr);

} // namespace tarnlink
