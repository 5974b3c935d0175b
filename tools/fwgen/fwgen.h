// tarnlink-fwgen: writes firmware image files (Intel HEX or S-records) that Tarnlink loads and
// that a simulated node takes, for tests and the demo. The image is laid out the way the program
// reads it: the buffer of the layout, the image header at its offset with the ranges, the kind
// and the header checksum, the identity texts, and patterned data in the range of the image's
// kind. Deliberate faults make files that must be refused.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnlink::fwgen {

constexpr std::uint32_t ApplicationImageKind = 0x22334411;
constexpr std::uint32_t BootImageKind = 0x11223344;
constexpr std::uint32_t CompositeImageKind = 0x33441122;

enum class FileFormat { IntelHex, SRecord };

struct AddressRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // inclusive
};

struct Options {
    std::optional<int> layout;          // 0-4; none: the memory-map class of the hardware code
    std::uint32_t hardwareCode = 1001;
    std::uint32_t kind = ApplicationImageKind;
    std::optional<AddressRange> bootRange; // none: the default of the layout
    std::optional<AddressRange> appRange;
    std::optional<std::string> texts[3]; // none: a default by kind
    std::optional<std::uint32_t> dataLines; // lines with data from line 0; none: every line
    std::set<std::uint32_t> blankLines;     // line indexes left blank
    std::uint32_t seed = 1;
    std::optional<FileFormat> format;       // none: by the output name (".hex": Intel HEX)
    int srecordType = 0;                    // smallest S-record data type to use (1-3); 0: any
    std::size_t recordBytes = 32;           // data bytes per record
    bool crlf = false;
    bool badHeaderChecksum = false;
    std::optional<std::uint32_t> badRecord; // 1-based data record whose checksum is wrong
    bool truncate = false;                  // the file ends inside its last data record
    std::string output;                     // "-" for standard output
    bool help = false;
};

// Reads the command line (without the program name). Returns an error text, "" on success.
std::string ParseOptions(const std::vector<std::string> &args, Options &options);

// The layout, ranges and texts that a file made with these options has.
int LayoutOf(const Options &options);
int MemoryMapClass(std::uint32_t hardwareCode);
AddressRange DefaultApplicationRange(int layout);
AddressRange DefaultBootRange(int layout);

struct FirmwareFile {
    std::string text;
    std::vector<std::string> warnings;
};

// Builds the file. Returns an error text, "" on success.
std::string BuildFirmwareFile(const Options &options, FirmwareFile &file);

const char *Usage();

} // namespace tarnlink::fwgen
