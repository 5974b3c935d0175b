/*
 * Builds a firmware image in memory and writes it out as Intel HEX or S-record text, and parses
 * the command line that selects it. ParseOptions fills an Options value. BuildFirmwareFile takes
 * the layout from --layout or from the hardware code, fills an Image buffer with patterned data
 * lines for each range, then adds an optional identity record and the header. Image keeps a
 * covered flag for each byte, and only covered bytes reach the file. Chunks cuts those bytes into
 * data records, which HexRecords or SRecords turn into text; the faults are applied last. Every
 * function reports failure as a non-empty message, and the output argument is assigned only on
 * success.
 */
#include "fwgen/fwgen.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace tarnlink::fwgen {

namespace {

// One data line is 1024 bytes. A range has ((end - start) >> 10) + 1 lines; the default layout-0
// application range 0x00000-0xDBFFF gives 879 + 1 = 880 lines.
constexpr std::uint32_t LineLength = 1024;
// Image sizes: 1 MiB for layout 0 and 4 MiB for the others. BuildFirmwareFile rejects any line
// that would fall past the end.
constexpr std::size_t SmallImage = 0x100000; // layout 0
constexpr std::size_t LargeImage = 0x400000; // layouts 1-4

// Image header (big-endian words) and identity records.
constexpr std::size_t HeaderHardwareCode = 0;
constexpr std::size_t HeaderBootStart = 4;
constexpr std::size_t HeaderBootEnd = 8;
constexpr std::size_t HeaderAppStart = 12;
constexpr std::size_t HeaderAppEnd = 16;
constexpr std::size_t HeaderMarkWord = 20;
constexpr std::size_t HeaderSeedWord = 24;
// The checksum word comes straight after the HeaderWordsSummed words it covers (15 words × 4 =
// bytes 0..59).
constexpr std::size_t HeaderChecksum = 60;
constexpr std::size_t HeaderWordsSummed = 15;
// The image kind word sits outside the summed words, so changing the kind leaves the checksum as
// it is.
constexpr std::size_t HeaderImageKind = 64;
constexpr std::size_t HeaderIdentity = 128;
// The whole block is zeroed before the words and texts go in, so each identity text ends in a zero
// byte. The third header text starts at most 128 + 12 + 6 = 146 and is at most 15 bytes long, so
// it stays inside 192.
constexpr std::size_t HeaderBlock = 192; // header and its identity record, written whole
// The third header text lies this far after the second, whichever distance (10 or 12) the layout
// gives the second.
constexpr std::size_t ThirdTextDistance = 6;
// An identity record elsewhere in the image: texts at +0, +10 and +16.
constexpr std::size_t ViewSecondText = 10;
// With MaxTextLength {9, 5, 15}, the view texts end at 9, 15 and 31, so each keeps a zero
// terminator inside the 32-byte ViewBlock.
constexpr std::size_t ViewThirdText = 16;
constexpr std::size_t ViewBlock = 32;

// Longest texts that keep their zero byte before the next text begins.
constexpr std::size_t MaxTextLength[3] = {9, 5, 15};

// S-record placement: the reader keeps the low 20 bits of an address and lowers what is from
// 0xDC000 up by 0xDC000.
constexpr std::uint32_t SRecordWindow = 0xFFFFF;
// Example of the reader rule: address 0xFFFDC400 keeps 0xDC400 and is lowered to image offset
// 0x400, while 0xFFF00400 stays at 0x400.
constexpr std::uint32_t SRecordLowered = 0xDC000;
// Intel HEX: segment base (a 16-bit value times 16) plus a 16-bit address.
constexpr std::uint64_t HexLastSegment = 0xFFFF;

// The flash windows of layouts 1-4. SourceOffset maps a range starting in either window to an
// image offset, and both windows start at image offset 0.
constexpr std::uint32_t ApplicationWindowStart = 0xFFF00000;
constexpr std::uint32_t ApplicationWindowEnd = 0xFFFDBFFF;
constexpr std::uint32_t BootWindowStart = 0xFFFDC000;
constexpr std::uint32_t BootWindowEnd = 0xFFFFBFFF;

// Parses a decimal number, or a hexadecimal one after a "0x" or "0X" prefix. It fails on an empty
// string, trailing characters, a sign, or a value above max. A bare "0x" is too short to count as
// a prefix, so "0" is parsed and the leftover "x" rejects it. Example: Number("0x10", 4) gives 16,
// which is above 4, so nullopt.
std::optional<std::uint64_t> Number(std::string_view text, std::uint64_t max)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Always hexadecimal, with or without the prefix. Values wider than 32 bits fail through
// from_chars's out-of-range error.
std::optional<std::uint32_t> HexAddress(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits at the first dash, e.g. "FFF00000-FFFDBFFF". Both ends are inclusive. A start above the
// end, or a missing dash, yields nullopt.
std::optional<AddressRange> ParseRange(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto start = HexAddress(text.substr(0, dash));
    const auto end = HexAddress(text.substr(dash + 1));
    if (!start || !end || *start > *end)
        return std::nullopt;
    return AddressRange{*start, *end};
}

// "3,7,10-12" into line indexes.
bool ParseLineList(std::string_view text, std::set<std::uint32_t> &lines)
{
    // Adds to the set without clearing it, so repeated --blank options add up. A trailing comma
    // ends the loop cleanly, but an empty item (",3" or "3,,4") fails in Number. Indexes are
    // capped at 0xFFFFF, so the 64-bit loop counter cannot wrap.
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        const std::size_t dash = item.find('-');
        const auto first = Number(item.substr(0, dash), 0xFFFFF);
        const auto last = dash == std::string_view::npos ? first : Number(item.substr(dash + 1), 0xFFFFF);
        if (!first || !last || *first > *last)
            return false;
        for (std::uint64_t line = *first; line <= *last; ++line)
            lines.insert(static_cast<std::uint32_t>(line));
    }
    return true;
}

// Splits on any whitespace and never yields an empty word, so runs of blanks count as one
// separator.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

// The comparison ignores case, so "APP.HEX" matches. Names shorter than four characters never
// match.
bool EndsWithHex(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".hex";
}

// Where the program takes line 0 of a range from in the image: layout 0 keeps flash addresses;
// the other layouts put the application and the boot program of the usual flash map at 0 (and
// any other range too).
std::uint64_t SourceOffset(int layout, std::uint32_t rangeStart)
{
    // Layout 0 uses the flash address itself as the image offset. For layout 1, an application
    // range at 0xFFF10000 maps to 0x10000, and the default boot range maps to 0xDC000 - 0xDC000 =
    // 0.
    if (layout == 0)
        return rangeStart;
    if (rangeStart >= ApplicationWindowStart && rangeStart <= ApplicationWindowEnd)
        return rangeStart & SRecordWindow;
    if (rangeStart >= BootWindowStart && rangeStart <= BootWindowEnd)
        return (rangeStart & SRecordWindow) - SRecordLowered;
    return 0;
}

// The image offset an S-record address lands at.
std::uint64_t SRecordOffset(std::uint64_t address)
{
    // Mirrors the reader: 0xFFF00400 maps to 0x400, and so does 0xFFFDC400. Any offset below
    // 0xDC000 maps to itself, which SRecordAddress relies on.
    const std::uint64_t low = address & SRecordWindow;
    return low >= SRecordLowered ? low - SRecordLowered : low;
}

// which must be 0, 1 or 2. Any kind other than boot or composite gets the application texts.
std::string DefaultText(std::uint32_t kind, int which)
{
    static const char *const application[] = {"FWAPP", "V3.00", "fwgen"};
    static const char *const boot[] = {"FWBOOT", "V2.00", "fwgen"};
    static const char *const composite[] = {"FWCOMP", "V1.00", "fwgen"};
    const char *const *texts = kind == BootImageKind ? boot : kind == CompositeImageKind ? composite : application;
    return texts[which];
}

// A byte of the data pattern for a flash address. Each run of 256 addresses holds every byte
// value once, so no line of data is ever blank, and lines differ from each other.
std::uint8_t Pattern(std::uint64_t address, std::uint32_t seed)
{
    // Within a 256-aligned run of addresses, the XOR term stays the same, so the low byte is
    // permuted; the higher address bits and the seed pick which permutation.
    return static_cast<std::uint8_t>((address & 0xFF) ^ ((address >> 8) * 7 + seed * 31));
}

// Writes straight into bytes without setting covered. Every header word it writes lies inside the
// block that Zero has already marked as covered.
void PutBE(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBE(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The image buffer and which of its bytes the file carries.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> covered; // 1 where the file carries the byte

    // Unwritten bytes hold 0xFF and are not covered, so they never reach the file.
    explicit Image(std::size_t size) : bytes(size, 0xFF), covered(size, 0) {}

    void Put(std::size_t offset, std::uint8_t value)
    {
        bytes[offset] = value;
        covered[offset] = 1;
    }
    void Zero(std::size_t offset, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            Put(offset + i, 0);
    }
    // Writes no terminator. The callers Zero the block first, so the byte after each text is
    // already 0.
    void Text(std::size_t offset, const std::string &text)
    {
        for (std::size_t i = 0; i < text.size(); ++i)
            Put(offset + i, static_cast<std::uint8_t>(text[i]));
    }
};

// Writes uppercase digits, most significant first, and drops any higher bits: Hex(0x1234, 2) gives
// "34".
void AppendHex(std::string &text, std::uint64_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += hex[(value >> shift) & 0xF];
}

std::string Hex(std::uint64_t value, int digits)
{
    std::string text;
    AppendHex(text, value, digits);
    return text;
}

// One line of the file, and whether it is a data record (the faults pick data records).
struct Record {
    bool data = false;
    std::string text;
};

// Builds one Intel HEX line: colon, byte count, 16-bit address, type, data, then the checksum.
std::string HexRecord(std::uint32_t type, std::uint32_t address, const std::uint8_t *data, std::size_t count,
                      int checksumSpoil)
{
    std::string text = std::string(1, ':') + Hex(count, 2) + Hex(address, 4) + Hex(type, 2);
    std::uint32_t sum = static_cast<std::uint32_t>(count) + (address >> 8) + (address & 0xFF) + type;
    for (std::size_t i = 0; i < count; ++i) {
        AppendHex(text, data[i], 2);
        sum += data[i];
    }
    // Two's complement of the byte sum, so all bytes including the checksum add to 0 mod 256. The
    // end record (count 0, type 1) sums to 1 and gets FF, giving ":00000001FF". checksumSpoil 1
    // moves the checksum one too high.
    AppendHex(text, (0x100 - (sum & 0xFF) + checksumSpoil) & 0xFF, 2);
    return text;
}

// type is the S-record type digit. Types 2, 8, 3 and 7 widen the address field; every other type
// uses two address bytes.
std::string SRecord(int type, std::uint64_t address, const std::uint8_t *data, std::size_t count, int checksumSpoil)
{
    // Address bytes by type: 0, 1, 5, 9: two; 2, 8: three; 3, 7: four.
    const int addressBytes = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    // The length field counts the address bytes, the data and the checksum byte. The S9 end record
    // therefore has length 3.
    const std::size_t length = addressBytes + count + 1;
    std::string text = std::string(1, 'S') + std::to_string(type) + Hex(length, 2) + Hex(address, addressBytes * 2);
    std::uint32_t sum = static_cast<std::uint32_t>(length);
    for (int i = 0; i < addressBytes; ++i)
        sum += static_cast<std::uint32_t>(address >> (8 * i)) & 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        AppendHex(text, data[i], 2);
        sum += data[i];
    }
    // One's complement of the sum's low byte. For S9 with address 0, ~3 gives FC, so the line is
    // "S9030000FC".
    AppendHex(text, ((~sum) + static_cast<std::uint32_t>(checksumSpoil)) & 0xFF, 2);
    return text;
}

// A run of carried bytes that one data record holds: within one 64 KiB block of the image.
struct Chunk {
    // offset is the image offset of the first byte; count is at most recordBytes.
    std::size_t offset = 0;
    std::size_t count = 0;
};

// Skips uncovered gaps with one find. A chunk ends at the first uncovered byte, at recordBytes, or
// at the next 64 KiB boundary. With 32-byte records, a chunk starting at 0xFFF0 holds 16 bytes,
// and the next one starts at 0x10000.
std::vector<Chunk> Chunks(const Image &image, std::size_t recordBytes)
{
    std::vector<Chunk> chunks;
    const std::size_t size = image.bytes.size();
    for (std::size_t o = 0; o < size;) {
        if (!image.covered[o]) {
            const auto next = std::find(image.covered.begin() + static_cast<std::ptrdiff_t>(o), image.covered.end(), 1);
            o = static_cast<std::size_t>(next - image.covered.begin());
            continue;
        }
        Chunk chunk{o, 0};
        // Keeping a chunk inside one 64 KiB block keeps each Intel HEX record's 16-bit address
        // from wrapping.
        const std::size_t blockEnd = (o | 0xFFFF) + 1;
        while (o < size && o < blockEnd && image.covered[o] && chunk.count < recordBytes) {
            ++chunk.count;
            ++o;
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

std::string HexRecords(const Image &image, const Options &o, std::vector<Record> &records)
{
    // Starts at a value no segment can take, so the first chunk always emits a type 02 record, and
    // later ones emit one only when the segment changes.
    std::uint64_t segment = ~std::uint64_t{0};
    std::uint32_t dataIndex = 0;
    for (const Chunk &chunk : Chunks(image, o.recordBytes)) {
        // The segment is the chunk's 64 KiB block times 0x1000, capped at 0xFFFF. Offset 0x12345
        // gets segment 0x1000, base 0x10000 and address 0x2345. Offsets above 1 MiB all share base
        // 0xFFFF0, so they fit only up to 0x10FFEF.
        const std::uint64_t wanted = std::min<std::uint64_t>((chunk.offset >> 16) << 12, HexLastSegment);
        const std::uint64_t address = chunk.offset - wanted * 16;
        if (address + chunk.count - 1 > 0xFFFF)
            return "Intel HEX cannot place image offset 0x" + Hex(chunk.offset, 6) + " (the last is 0x10FFEF)";
        if (wanted != segment) {
            const std::uint8_t value[] = {static_cast<std::uint8_t>(wanted >> 8), static_cast<std::uint8_t>(wanted)};
            records.push_back({false, HexRecord(2, 0, value, 2, 0)});
            segment = wanted;
        }
        ++dataIndex;
        // dataIndex counts data records from 1, the same numbering --bad-record and the
        // data-record count in BuildFirmwareFile use.
        const int spoil = o.badRecord && *o.badRecord == dataIndex ? 1 : 0;
        records.push_back({true, HexRecord(0, static_cast<std::uint32_t>(address), image.bytes.data() + chunk.offset,
                                           chunk.count, spoil)});
    }
    records.push_back({false, HexRecord(1, 0, nullptr, 0, 0)});
    return "";
}

// The address an S-record gives for bytes at image offset `offset`: the flash address they
// have in a range of the image (so that an application record reads 0xFFF0xxxx), or else the
// offset itself, as long as the reader places it back there.
std::optional<std::uint64_t> SRecordAddress(int layout, const std::vector<AddressRange> &ranges, std::size_t offset,
                                            std::size_t count)
{
    // Tries each range in turn. If the offset lies within the range's span from its source offset,
    // the flash address start + (offset - base) is used when it fits 32 bits and SRecordOffset
    // maps it back. Layout 1, application range, offset 0x400: 0xFFF00400.
    for (const AddressRange &r : ranges) {
        const std::uint64_t base = SourceOffset(layout, r.start);
        if (offset < base || offset - base > std::uint64_t{r.end} - r.start)
            continue;
        const std::uint64_t address = r.start + (offset - base);
        if (address + count - 1 <= 0xFFFFFFFF && SRecordOffset(address) == offset)
            return address;
    }
    // Otherwise the offset itself works only below 0xDC000. Higher offsets are either lowered by
    // the reader or lose their top bits, so no address reaches them.
    if (SRecordOffset(offset) == offset)
        return offset;
    return std::nullopt;
}

std::string SRecords(const Image &image, const Options &o, int layout, const std::vector<AddressRange> &ranges,
                     std::vector<Record> &records)
{
    const std::string title = "tarnlink-fwgen";
    // The S0 header record carries the title bytes and no terminator.
    records.push_back(
        {false, SRecord(0, 0, reinterpret_cast<const std::uint8_t *>(title.data()), title.size(), 0)});
    std::uint32_t dataIndex = 0;
    int widest = 1;
    for (const Chunk &chunk : Chunks(image, o.recordBytes)) {
        const auto address = SRecordAddress(layout, ranges, chunk.offset, chunk.count);
        if (!address)
            return "S-records cannot place image offset 0x" + Hex(chunk.offset, 6) +
                   " (offsets from 0xDC000 on are out of their reach)";
        const std::uint64_t last = *address + chunk.count - 1;
        // Picks the narrowest address field that holds the record's last byte, raised to at least
        // --srec. 0xFFF00400 needs S3.
        int type = last <= 0xFFFF ? 1 : last <= 0xFFFFFF ? 2 : 3;
        type = std::max(type, o.srecordType);
        widest = std::max(widest, type);
        ++dataIndex;
        const int spoil = o.badRecord && *o.badRecord == dataIndex ? 1 : 0;
        records.push_back({true, SRecord(type, *address, image.bytes.data() + chunk.offset, chunk.count, spoil)});
    }
    // The end record pairs with the widest data type used: S1 gets S9, S2 gets S8, S3 gets S7.
    records.push_back({false, SRecord(10 - widest, 0, nullptr, 0, 0)});
    return "";
}

} // namespace

// Maps a hardware code to the memory-map class that LayoutOf uses as the default layout.
int MemoryMapClass(std::uint32_t hardwareCode)
{
    if (hardwareCode >= 3000 && hardwareCode <= 3999)
        return 1;
    if (hardwareCode >= 1100 && hardwareCode <= 1999)
        return 2;
    if (hardwareCode == 10000)
        return 3;
    if (hardwareCode >= 11000 && hardwareCode <= 11999)
        return 4;
    return 0; // 1000-1099, and codes of no class
}

// An explicit --layout overrides the class of the hardware code.
int LayoutOf(const Options &options)
{
    return options.layout.value_or(MemoryMapClass(options.hardwareCode));
}

AddressRange DefaultApplicationRange(int layout)
{
    return layout == 0 ? AddressRange{0x00000, 0xDBFFF} : AddressRange{ApplicationWindowStart, ApplicationWindowEnd};
}

AddressRange DefaultBootRange(int layout)
{
    return layout == 0 ? AddressRange{0x00000, 0x1FFFF} : AddressRange{BootWindowStart, BootWindowEnd};
}

// Reads flags first, then options that take the next argument as their value. An argument that is
// neither a flag nor has a following argument gets the "needs a value" or "unexpected argument"
// message. An unknown option followed by another argument consumes that argument and ends in
// "unknown option".
std::string ParseOptions(const std::vector<std::string> &args, Options &options)
{
    // Everything goes into a local Options, and options is assigned only at the end. A failed
    // parse therefore leaves the caller's options unchanged.
    Options out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        auto value = [&](std::string &into) -> bool {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--crlf") {
            out.crlf = true;
        } else if (arg == "--blank-all") {
            out.dataLines = 0;
        } else if (arg == "--bad-header-checksum") {
            out.badHeaderChecksum = true;
        } else if (arg == "--truncate") {
            out.truncate = true;
        } else if (!value(v)) {
            return arg.rfind("-", 0) == 0 ? arg + " needs a value, or is unknown (see --help)"
                                          : "unexpected argument " + arg + " (see --help)";
        } else if (arg == "--layout") {
            const auto n = Number(v, 4);
            if (!n)
                return "--layout takes 0 to 4";
            out.layout = static_cast<int>(*n);
        } else if (arg == "--hc") {
            const auto n = Number(v, 0xFFFFFFFF);
            if (!n)
                return "--hc takes a 32-bit number";
            out.hardwareCode = static_cast<std::uint32_t>(*n);
        } else if (arg == "--kind") {
            if (v == "app" || v == "application")
                out.kind = ApplicationImageKind;
            else if (v == "boot")
                out.kind = BootImageKind;
            else if (v == "composite")
                out.kind = CompositeImageKind;
            else
                return "--kind takes app, boot or composite";
        } else if (arg == "--boot-range" || arg == "--app-range") {
            const auto range = ParseRange(v);
            if (!range)
                return arg + " takes START-END in hexadecimal, start not above end";
            (arg == "--boot-range" ? out.bootRange : out.appRange) = range;
        } else if (arg == "--texts") {
            const std::vector<std::string> words = Words(v);
            if (words.size() != 3)
                return "--texts takes three texts separated by blanks (--text-a/-b/-c for texts with blanks)";
            for (int t = 0; t < 3; ++t)
                out.texts[t] = words[static_cast<std::size_t>(t)];
        } else if (arg == "--text-a" || arg == "--text-b" || arg == "--text-c") {
            // arg.back() - 'a' turns --text-a, -b and -c into indexes 0, 1 and 2.
            out.texts[arg.back() - 'a'] = v;
        } else if (arg == "--lines") {
            const auto n = Number(v, 0xFFFFFFFF);
            if (!n)
                return "--lines takes a count of lines";
            out.dataLines = static_cast<std::uint32_t>(*n);
        } else if (arg == "--blank") {
            if (!ParseLineList(v, out.blankLines))
                return "--blank takes line indexes like 3,7,10-12";
        } else if (arg == "--seed") {
            const auto n = Number(v, 0xFFFFFFFF);
            if (!n)
                return "--seed takes a number";
            out.seed = static_cast<std::uint32_t>(*n);
        } else if (arg == "--format") {
            if (v == "hex")
                out.format = FileFormat::IntelHex;
            else if (v == "mot" || v == "srec")
                out.format = FileFormat::SRecord;
            else
                return "--format takes hex or mot";
        } else if (arg == "--srec") {
            const auto n = Number(v, 3);
            if (!n || *n == 0)
                return "--srec takes 1, 2 or 3";
            out.srecordType = static_cast<int>(*n);
        } else if (arg == "--record-bytes") {
            const auto n = Number(v, 250);
            if (!n || *n == 0)
                return "--record-bytes takes 1 to 250";
            out.recordBytes = static_cast<std::size_t>(*n);
        } else if (arg == "--bad-record") {
            const auto n = Number(v, 0xFFFFFFFF);
            if (!n || *n == 0)
                return "--bad-record takes the number of a data record, from 1";
            out.badRecord = static_cast<std::uint32_t>(*n);
        } else if (arg == "-o" || arg == "--output") {
            out.output = v;
        } else {
            return "unknown option " + arg + " (see --help)";
        }
    }
    // --help alone needs no output file. Any other call must name one.
    if (!out.help && out.output.empty())
        return "no output file (-o FILE, or -o - for standard output)";
    options = std::move(out);
    return "";
}

// Texts are checked before anything is built. Data goes in before the identity view and the
// header, so the header block overwrites any data line it shares, at 0x200 in layouts 0-1 and at 0
// in the others.
std::string BuildFirmwareFile(const Options &o, FirmwareFile &file)
{
    FirmwareFile out;
    const int layout = LayoutOf(o);
    const std::size_t size = layout == 0 ? SmallImage : LargeImage;
    // The header sits at 0x200 in layouts 0 and 1 and at offset 0 in the rest. Layouts 2 and 4 put
    // the second header text at 12 instead of 10.
    const std::size_t header = layout <= 1 ? 512 : 0;
    const std::size_t secondText = layout == 2 || layout == 4 ? 12 : 10;
    const AddressRange boot = o.bootRange.value_or(DefaultBootRange(layout));
    const AddressRange app = o.appRange.value_or(DefaultApplicationRange(layout));
    std::string texts[3];
    for (int t = 0; t < 3; ++t) {
        texts[t] = o.texts[t].value_or(DefaultText(o.kind, t));
        if (texts[t].size() > MaxTextLength[t])
            return std::string("text ") + static_cast<char>('A' + t) + " \"" + texts[t] + "\" is longer than " +
                   std::to_string(MaxTextLength[t]) + " bytes";
    }

    Image image(size);
    std::vector<AddressRange> ranges;
    // A composite image lists the boot range first and the application second. In layouts 1-4 both
    // start at offset 0, so the application's data overwrites the boot data.
    if (o.kind != ApplicationImageKind)
        ranges.push_back(boot);
    if (o.kind != BootImageKind)
        ranges.push_back(app);
    for (const AddressRange &r : ranges) {
        const std::uint64_t base = SourceOffset(layout, r.start);
        const std::uint64_t lines = ((std::uint64_t{r.end} - r.start) >> 10) + 1;
        for (std::uint64_t i = 0; i < lines; ++i) {
            if ((o.dataLines && i >= *o.dataLines) || o.blankLines.count(static_cast<std::uint32_t>(i)) != 0)
                continue;
            const std::uint64_t address = r.start + LineLength * i;
            // The last line is shorter when the range length is not a multiple of 1024.
            const std::uint64_t count = std::min<std::uint64_t>(LineLength, std::uint64_t{r.end} - address + 1);
            const std::uint64_t offset = base + LineLength * i;
            if (offset + count > size)
                return "line " + std::to_string(i) + " of the range 0x" + Hex(r.start, 8) + "-0x" + Hex(r.end, 8) +
                       " lies outside the image of layout " + std::to_string(layout) + " (" + std::to_string(size) +
                       " bytes); give fewer --lines";
            for (std::uint64_t k = 0; k < count; ++k)
                image.Put(static_cast<std::size_t>(offset + k), Pattern(address + k, o.seed));
        }
    }

    // Without the fixed identity the program's file list shows, for an application, the
    // identity record at H + BootStart, and for a boot image the one at H + AppStart.
    const bool fixedIdentity =
        (boot.start == 0 && app.start == 0) || (boot.start == BootWindowStart && app.start == ApplicationWindowStart);
    // Composite images and the fixed range pairs get no view record. Its offset is the header plus
    // the start of the other range, e.g. 0x200 + 0x20000 for an application with boot range
    // 0x20000-0x3FFFF in layout 0.
    if (!fixedIdentity && o.kind != CompositeImageKind) {
        const std::uint64_t view = header + std::uint64_t{o.kind == ApplicationImageKind ? boot.start : app.start};
        if (view + ViewBlock > size) {
            out.warnings.push_back("no identity record for the file list: image offset 0x" + Hex(view, 8) +
                                   " lies outside the image");
        } else if (view < header + HeaderBlock && view + ViewBlock > header) {
            out.warnings.push_back("no identity record for the file list: image offset 0x" + Hex(view, 8) +
                                   " is taken by the image header");
        } else {
            const auto at = static_cast<std::size_t>(view);
            image.Zero(at, ViewBlock);
            image.Text(at, texts[0]);
            image.Text(at + ViewSecondText, texts[1]);
            image.Text(at + ViewThirdText, texts[2]);
        }
    }

    // Zeroing marks the whole block as covered, which puts the header in the file even when every
    // data line is blank.
    image.Zero(header, HeaderBlock);
    PutBE(image.bytes, header + HeaderHardwareCode, o.hardwareCode);
    PutBE(image.bytes, header + HeaderBootStart, boot.start);
    PutBE(image.bytes, header + HeaderBootEnd, boot.end);
    PutBE(image.bytes, header + HeaderAppStart, app.start);
    PutBE(image.bytes, header + HeaderAppEnd, app.end);
    PutBE(image.bytes, header + HeaderMarkWord, 0x4657474E); // "FWGN"
    PutBE(image.bytes, header + HeaderSeedWord, o.seed);
    // Adds the first 15 words modulo 2^32. Apart from the seven words written above, they are
    // zero, so the sum covers the hardware code, the four range bounds, the mark and the seed.
    std::uint32_t sum = 0;
    for (std::size_t w = 0; w < HeaderWordsSummed; ++w)
        sum += GetBE(image.bytes, header + 4 * w);
    PutBE(image.bytes, header + HeaderChecksum, o.badHeaderChecksum ? sum + 1 : sum);
    PutBE(image.bytes, header + HeaderImageKind, o.kind);
    image.Text(header + HeaderIdentity, texts[0]);
    image.Text(header + HeaderIdentity + secondText, texts[1]);
    image.Text(header + HeaderIdentity + secondText + ThirdTextDistance, texts[2]);

    // An explicit --format wins; otherwise the name decides. A warning follows when the two
    // disagree, except for "-" (standard output).
    const FileFormat format = o.format.value_or(EndsWithHex(o.output) ? FileFormat::IntelHex : FileFormat::SRecord);
    if (o.output != "-" && (format == FileFormat::IntelHex) != EndsWithHex(o.output))
        out.warnings.push_back(format == FileFormat::IntelHex
                                   ? "the program reads a file not named *.hex as S-records"
                                   : "the program reads a file named *.hex as Intel HEX");
    std::vector<Record> records;
    const std::string error = format == FileFormat::IntelHex ? HexRecords(image, o, records)
                                                             : SRecords(image, o, layout, ranges, records);
    if (!error.empty())
        return error;
    const auto dataRecords = static_cast<std::uint32_t>(
        std::count_if(records.begin(), records.end(), [](const Record &r) { return r.data; }));
    // The data-record count is known only once the records are built, so an out-of-range
    // --bad-record is reported here, and no file is produced.
    if (o.badRecord && *o.badRecord > dataRecords)
        return "--bad-record " + std::to_string(*o.badRecord) + ": the file has " + std::to_string(dataRecords) +
               " data records";
    if (o.truncate) {
        // The file ends halfway through its last data record.
        const auto last = std::find_if(records.rbegin(), records.rend(), [](const Record &r) { return r.data; });
        if (last == records.rend())
            return "--truncate: the file has no data record";
        // Keeps the first half of the last data record's text. A 32-byte Intel HEX record has 75
        // characters, so 37 remain.
        last->text.resize(last->text.size() / 2);
        // base() points past the last data record, so this drops every record after it, including
        // the end record.
        records.erase(last.base(), records.end());
    }
    const char *newline = o.crlf ? "\r\n" : "\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.text += records[i].text;
        // The truncated last line gets no line end, so the file stops mid-record.
        if (!(o.truncate && i + 1 == records.size()))
            out.text += newline;
    }
    file = std::move(out);
    return "";
}

// Returns a string literal, so the pointer stays valid for the whole program.
const char *Usage()
{
    return R"(Usage: tarnlink-fwgen [OPTIONS] -o FILE

Writes a firmware image file (Intel HEX or S-records) for Tarnlink and its simulated
node: an image of the layout's size with the image header (hardware code, ranges,
checksum, kind, identity texts) and patterned data in the range of the image's kind.
With only --hc and --kind the file fits a simulated node of that hardware code with its
default ranges.

Image:
  --hc N                  hardware code in the header (default 1001)
  --layout N              image layout 0-4 (default: the memory-map class of --hc:
                          1000-1099 0, 3000-3999 1, 1100-1999 2, 10000 3, 11000-11999 4,
                          other codes 0). Layout 0: 1 MiB image, header at 0x200; 1: 4 MiB,
                          header at 0x200; 2, 3, 4: 4 MiB, header at 0. The second text of
                          the header's identity record lies 10 bytes after the first
                          (layouts 0, 1, 3) or 12 (2, 4); the third 6 after the second
  --kind app|boot|composite
                          image kind 0x22334411, 0x11223344 or 0x33441122 (default app);
                          the data fills the application range, the boot range, or both
                          (in layouts 1-4 both begin at image offset 0: the application's
                          data lies over the boot program's)
  --app-range START-END   application range in hexadecimal (default: layout 0
                          0x00000-0xDBFFF, others 0xFFF00000-0xFFFDBFFF)
  --boot-range START-END  boot range (default: layout 0 0x00000-0x1FFFF, others
                          0xFFFDC000-0xFFFFBFFF)
  --texts "A B C"         the three identity texts (defaults by kind: FWAPP V3.00 fwgen,
                          FWBOOT V2.00 fwgen, FWCOMP V1.00 fwgen); at most 9, 5 and 15
                          bytes
  --text-a T, --text-b T, --text-c T
                          one text, which may hold blanks
  Unless both range starts are 0, or the boot range starts at 0xFFFDC000 and the
  application range at 0xFFF00000, the program's file list shows the identity record at
  header + BootStart for an application and at header + AppStart for a boot image: the
  file then carries the texts there too (texts at +0, +10, +16), where that lies inside
  the image and clear of the header.

Data (line i of a range is image offset start + 1024 i in layout 0; in layouts 1-4 the
application range from 0xFFF00000 and the boot range from 0xFFFDC000 both begin at image
offset 0, as does any other range):
  --lines N               only lines 0 to N-1 of the range carry data, the rest are blank
                          (default: every line)
  --blank LIST            lines left blank, e.g. 3,7,10-12
  --blank-all             every line blank (the header is always written, so the line that
                          holds it is never blank)
  --seed N                varies the data pattern (default 1); each byte is a function of
                          its flash address and the seed, and no line of data is blank

File:
  -o FILE, --output FILE  the file to write; - for standard output
  --format hex|mot        Intel HEX (data records with type 02 segment records) or
                          S-records; default by the name: *.hex is Intel HEX (as the
                          program reads it), any other name S-records
  --srec 1|2|3            smallest S-record data type to use (default: the smallest that
                          holds the address). S-record addresses are the flash addresses
                          of the range (0xFFF0xxxx, 0xFFFDCxxx, ...) where the program's
                          reader places them right, else the image offset itself; image
                          offsets from 0xDC000 on cannot be reached by S-records
  --record-bytes N        data bytes per record, 1-250 (default 32)
  --crlf                  CR LF line ends (default LF)

Faults:
  --bad-header-checksum   header checksum one too high
  --bad-record N          data record N (from 1) with a wrong checksum
  --truncate              the file ends halfway through its last data record (no end
                          record)

  -h, --help              this text

Example: tarnlink-fwgen --layout 1 --hc 3001 --kind app --texts "A1 B2 C3" --lines 880
         -o app-3001.mot
)";
}

} // namespace tarnlink::fwgen
