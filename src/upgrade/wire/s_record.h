// The Motorola S-record reader: fills an image buffer from the text of a ".mot" file (or any
// file whose name does not end in ".hex").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnlink {

// Image offset of a flash address as S-record files place it: the low 20 bits, lowered by
// 0xDC000 when they are 0xDC000 or more. The application range 0xFFF00000.. and the boot
// range 0xFFFDC000.. both begin at offset 0.
std::uint32_t SRecordImageOffset(std::uint32_t address);

// Scans `text` for 'S' records; S1, S2 and S3 records write their data at
// SRecordImageOffset(address) onwards, every other type is skipped without a checksum test.
// Returns false at the first faulty record (bad checksum, a character that is not a
// hexadecimal digit where one is expected, a record cut short by the end of the text, a byte
// count too small for its address, data that would fall outside `image`); bytes of the
// records before the fault stay stored, none of the faulty record is. A skipped record needs
// only its byte count: the text may end inside it. Never reads outside `text` nor writes
// outside `image`.
// On a fault, `fault` (when given) says where and what: "line 12: checksum 0x3C, computed
// 0x3B".
bool ReadSRecords(std::string_view text, std::span<std::uint8_t> image, std::string *fault = nullptr);

} // namespace tarnlink
