// tarnlink-fwgen: the files it writes, read back with a small reader of this test that places
// the records the way the program's image loader does, and taken by a simulated node.
#include "fwgen/fwgen.h"
#include "hand_made_flash.h"
#include "nodesim/node_flash.h"
#include "nodesim/node_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::fwgen;
using handmade::Bytes;

namespace {

constexpr std::size_t Mib = 0x100000;

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte written as two digits at `at`; none past the end or for a non-digit.
std::optional<std::uint32_t> ByteAt(const std::string &text, std::size_t at)
{
    // Gives up when the second digit would lie at or past the end. For text "0A" (size 2),
    // position 0 gives 10, and position 1 gives nothing, because 1 + 1 >= 2.
    if (at + 1 >= text.size() || Digit(text[at]) < 0 || Digit(text[at + 1]) < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(Digit(text[at]) * 16 + Digit(text[at + 1]));
}

// The reader's result. `image` starts all 0xFF, so bytes that no record writes read as blank.
// `faulty` stops the reading at the first record that is broken.
struct Loaded {
    Bytes image;
    bool faulty = false;
    std::size_t dataRecords = 0; // data records read, the faulty one included
};

// Intel HEX: data at segment base + address; type 02 sets the base; the record's bytes and
// its checksum add up to 0.
Loaded ReadIntelHex(const std::string &text, std::size_t size)
{
    Loaded out;
    out.image.assign(size, 0xFF);
    // The base added to each data record's 16-bit address. It stays 0 until a type 02 record sets
    // it.
    std::uint64_t segment = 0;
    // Jumps from one ':' to the next, so whatever separates the records (LF, or CR LF under
    // --crlf) is never read. Reading ends at the first faulty record.
    for (std::size_t p = text.find(':'); p != std::string::npos && !out.faulty; p = text.find(':', p + 1)) {
        const auto n = ByteAt(text, p + 1);
        const auto high = ByteAt(text, p + 3);
        const auto low = ByteAt(text, p + 5);
        const auto type = ByteAt(text, p + 7);
        if (!n || !high || !low || !type) {
            out.faulty = true;
            break;
        }
        // The count, both address bytes and the type all enter the checksum, along with every data
        // byte.
        std::uint32_t sum = *n + *high + *low + *type;
        Bytes data;
        for (std::uint32_t i = 0; i < *n; ++i) {
            const auto b = ByteAt(text, p + 9 + 2 * i);
            if (!b) {
                out.faulty = true;
                break;
            }
            data.push_back(static_cast<std::uint8_t>(*b));
            sum += *b;
        }
        // The checksum follows the n data bytes. For n = 2, the data sit at p+9 and p+11 and the
        // checksum at p+13.
        const auto checksum = ByteAt(text, p + 9 + 2 * *n);
        // Counted before the checksum test, so a broken data record is included in the count. The
        // test of --bad-record relies on this.
        if (*type == 0)
            ++out.dataRecords;
        // The low byte of all bytes plus the checksum must be 0. For ":020000021000EC":
        // 02+00+00+02+10+00 = 0x14, and 0x14 + 0xEC = 0x100, whose low byte is 0.
        if (out.faulty || !checksum || ((sum + *checksum) & 0xFF) != 0) {
            out.faulty = true;
            break;
        }
        if (*type == 2)
            segment = ((std::uint64_t{data.at(0)} << 8) | data.at(1)) * 16;
        if (*type == 0) {
            // `image.at` throws for an address past the image size, so a record outside the layout
            // fails the test instead of writing out of bounds. Types other than 0 and 2, such as
            // the end record, are checked and then ignored.
            const std::uint64_t at = segment + (*high << 8) + *low;
            for (std::size_t i = 0; i < data.size(); ++i)
                out.image.at(at + i) = data[i];
        }
    }
    return out;
}

// S-records: types 1, 2, 3 with 2, 3, 4 address bytes; the image offset is the address's low
// 20 bits, lowered by 0xDC000 from 0xDC000 on; the checksum is the complement of the sum.
Loaded ReadSRecords(const std::string &text, std::size_t size)
{
    Loaded out;
    out.image.assign(size, 0xFF);
    // 'S' is never a hex digit, so each 'S' found starts a record.
    for (std::size_t p = text.find('S'); p != std::string::npos && !out.faulty; p = text.find('S', p + 1)) {
        if (p + 1 >= text.size()) {
            out.faulty = true;
            break;
        }
        const char type = text[p + 1];
        const auto n = ByteAt(text, p + 2);
        if (!n) {
            out.faulty = true;
            break;
        }
        // S0, S5 to S9 and any other type are skipped. Only their count byte is read, and their
        // checksum is never tested.
        if (type != '1' && type != '2' && type != '3')
            continue;
        // Counted before any check, as in the HEX reader, so a broken data record is included in
        // the count.
        ++out.dataRecords;
        // Type '1' gives 2 address bytes, '2' gives 3 and '3' gives 4.
        const std::uint32_t addressBytes = static_cast<std::uint32_t>(type - '0') + 1;
        std::uint32_t sum = *n;
        std::uint64_t address = 0;
        Bytes data;
        // The count covers the address, the data and the checksum, so n - 1 bytes precede the
        // checksum. For an S1 record with count 0x13, there are 2 address bytes, then 16 data
        // bytes, then the checksum.
        for (std::uint32_t i = 0; i + 1 < *n; ++i) {
            const auto b = ByteAt(text, p + 4 + 2 * i);
            if (!b) {
                out.faulty = true;
                break;
            }
            sum += *b;
            if (i < addressBytes)
                address = (address << 8) | *b;
            else
                data.push_back(static_cast<std::uint8_t>(*b));
        }
        const auto checksum = ByteAt(text, p + 4 + 2 * (*n - 1));
        // The checksum is the ones' complement of the low byte of the sum. For "S9030000FC",
        // 03+00+00 = 3 and ~3 & 0xFF = 0xFC.
        if (out.faulty || !checksum || ((~sum) & 0xFF) != *checksum) {
            out.faulty = true;
            break;
        }
        // 0xFFF00000 maps to offset 0 and 0xFFFDC000 to 0xDC000 - 0xDC000 = 0. A small image's
        // address 0x20000 stays 0x20000. Offsets 0xDC000 and up fold down, so the S-records cannot
        // reach them.
        std::uint64_t at = address & 0xFFFFF;
        if (at >= 0xDC000)
            at -= 0xDC000;
        for (std::size_t i = 0; i < data.size(); ++i)
            out.image.at(at + i) = data[i];
    }
    return out;
}

// A big-endian 32-bit word. There is no bounds check; callers read header fields near the start of
// the image.
std::uint32_t Word(const Bytes &image, std::size_t at)
{
    return (std::uint32_t{image[at]} << 24) | (std::uint32_t{image[at + 1]} << 16) |
           (std::uint32_t{image[at + 2]} << 8) | image[at + 3];
}

// A NUL-ended text. It also stops at the image end when no NUL follows.
std::string Text(const Bytes &image, std::size_t at)
{
    std::string text;
    for (; at < image.size() && image[at] != 0; ++at)
        text += static_cast<char>(image[at]);
    return text;
}

// One 1024-byte line. The caller must keep offset + 1024 within the image, which is why the test
// of the line after the last checks the size first.
Bytes LineOf(const Bytes &image, std::size_t offset)
{
    return Bytes(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + 1024));
}

// A line is blank when every byte is still 0xFF. The readers fill the image with 0xFF, so a line
// that no record wrote reads as blank.
bool Blank(const Bytes &line)
{
    return std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The EXPECTs do not stop the test, so a failed parse or build still returns whatever `file`
// holds.
FirmwareFile Build(const std::vector<std::string> &args)
{
    Options options;
    EXPECT_EQ(ParseOptions(args, options), "");
    FirmwareFile file;
    EXPECT_EQ(BuildFirmwareFile(options, file), "");
    return file;
}

// The format is judged only by the name after "-o" ending in lower-case ".hex". The arguments must
// contain "-o" followed by a value.
bool HexName(const std::vector<std::string> &args)
{
    const std::string &name = *(std::find(args.begin(), args.end(), "-o") + 1);
    return name.size() >= 4 && name.substr(name.size() - 4) == ".hex";
}

Loaded Read(const std::vector<std::string> &args, const FirmwareFile &file, int layout)
{
    // Layout 0 images are 1 MiB and all others 4 MiB. The reader is chosen by the output name, not
    // by --format.
    const std::size_t size = layout == 0 ? Mib : 4 * Mib;
    return HexName(args) ? ReadIntelHex(file.text, size) : ReadSRecords(file.text, size);
}

// The same options, written in the other format.
std::vector<std::string> OtherFormat(std::vector<std::string> args)
{
    // The output name and any --format value are swapped together, so the two never disagree.
    // "app-3001.mot" with "--format mot" becomes "other.hex" with "hex".
    const bool hex = HexName(args);
    *(std::find(args.begin(), args.end(), "-o") + 1) = hex ? "other.mot" : "other.hex";
    if (const auto format = std::find(args.begin(), args.end(), "--format"); format != args.end())
        *(format + 1) = hex ? "mot" : "hex";
    return args;
}

} // namespace

TEST(Fwgen, FilesFitTheirLayout)
{
    // `header` is the offset of the header in the image (512 or 0). `secondText` is the distance
    // from the first text to the second. `kind` is the kind word expected in the header.
    struct Row {
        std::vector<std::string> args;
        int layout;
        std::size_t header;
        std::size_t secondText;
        std::uint32_t kind;
        std::uint32_t rangeStart; // the range of the kind; line 0 lies at image offset `source`
        std::uint32_t rangeEnd;
        std::size_t source;
        std::string texts[3];
        std::uint32_t dataLines = 0; // lines with data from line 0 (--lines); 0: all
    };
    const Row rows[] = {
        {{"--hc", "3001", "--kind", "app", "-o", "a.mot"}, 1, 512, 10, 0x22334411, 0xFFF00000, 0xFFFDBFFF, 0,
         {"FWAPP", "V3.00", "fwgen"}},
        {{"--hc", "3001", "--kind", "boot", "-o", "b.hex"}, 1, 512, 10, 0x11223344, 0xFFFDC000, 0xFFFFBFFF, 0,
         {"FWBOOT", "V2.00", "fwgen"}},
        {{"--hc", "1001", "--kind", "app", "-o", "a.hex"}, 0, 512, 10, 0x22334411, 0x00000, 0xDBFFF, 0,
         {"FWAPP", "V3.00", "fwgen"}},
        {{"--hc", "1050", "--kind", "boot", "-o", "b.mot", "--record-bytes", "250"}, 0, 512, 10, 0x11223344, 0x00000,
         0x1FFFF, 0, {"FWBOOT", "V2.00", "fwgen"}},
        {{"--hc", "1100", "--kind", "app", "-o", "a.mot", "--texts", "Alpha Beta Gamma", "--lines", "40"}, 2, 0, 12,
         0x22334411, 0xFFF00000, 0xFFFDBFFF, 0, {"Alpha", "Beta", "Gamma"}, 40},
        {{"--hc", "10000", "--kind", "boot", "-o", "b.hex", "--crlf"}, 3, 0, 10, 0x11223344, 0xFFFDC000, 0xFFFFBFFF,
         0, {"FWBOOT", "V2.00", "fwgen"}},
        {{"--hc", "11000", "--kind", "app", "-o", "a.mot", "--srec", "3", "--text-c", "with blanks", "--lines", "40"},
         4, 0, 12, 0x22334411, 0xFFF00000, 0xFFFDBFFF, 0, {"FWAPP", "V3.00", "with blanks"}, 40},
        {{"--layout", "1", "--hc", "3001", "--kind", "app", "--texts", "A1 B2 C3", "--lines", "880", "--format",
          "mot", "-o", "app-3001.mot"},
         1, 512, 10, 0x22334411, 0xFFF00000, 0xFFFDBFFF, 0, {"A1", "B2", "C3"}},
        // Another layout than the code's class, and a range of neither usual window: it begins
        // at image offset 0 all the same.
        {{"--layout", "2", "--hc", "3001", "--kind", "app", "--app-range", "0x40000-0x7FFFF", "--boot-range",
          "0x80000-0xBFFFF", "-o", "x.mot", "--lines", "40"},
         2, 0, 12, 0x22334411, 0x40000, 0x7FFFF, 0, {"FWAPP", "V3.00", "fwgen"}, 40},
        {{"--layout", "0", "--kind", "app", "--app-range", "0x20000-0x3FFFF", "--boot-range", "0x10000-0x1FFFF",
          "-o", "x.hex"},
         0, 512, 10, 0x22334411, 0x20000, 0x3FFFF, 0x20000, {"FWAPP", "V3.00", "fwgen"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.back() + " layout " + std::to_string(row.layout));
        Options options;
        ASSERT_EQ(ParseOptions(row.args, options), "");
        EXPECT_EQ(LayoutOf(options), row.layout);
        const FirmwareFile file = Build(row.args);
        EXPECT_TRUE(file.warnings.empty());
        const Loaded loaded = Read(row.args, file, row.layout);
        ASSERT_FALSE(loaded.faulty);
        const Bytes &image = loaded.image;

        // Header words: hardware code at +0, words 0 to 14 summed (wrapping at 32 bits) into +60,
        // kind at +64, texts from +128.
        const std::size_t h = row.header;
        EXPECT_EQ(Word(image, h), options.hardwareCode);
        std::uint32_t sum = 0;
        for (std::size_t w = 0; w < 15; ++w)
            sum += Word(image, h + 4 * w);
        EXPECT_EQ(Word(image, h + 60), sum);
        EXPECT_EQ(Word(image, h + 64), row.kind);
        // Rows with the boot kind value read their range at +4/+8; the others read it at +12/+16.
        const std::uint32_t start = Word(image, h + (row.kind == 0x11223344 ? 4 : 12));
        const std::uint32_t end = Word(image, h + (row.kind == 0x11223344 ? 8 : 16));
        EXPECT_EQ(start, row.rangeStart);
        EXPECT_EQ(end, row.rangeEnd);
        EXPECT_EQ(Text(image, h + 128), row.texts[0]);
        EXPECT_EQ(Text(image, h + 128 + row.secondText), row.texts[1]);
        // The third text lies 6 bytes past the second.
        EXPECT_EQ(Text(image, h + 128 + row.secondText + 6), row.texts[2]);

        // Every line of the range with data carries it where the program takes it from, and
        // no two neighbours are alike; nothing follows.
        const std::uint32_t lines = row.dataLines != 0 ? row.dataLines : ((end - start) >> 10) + 1;
        Bytes previous;
        for (std::uint32_t i = 0; i < lines; ++i) {
            const Bytes line = LineOf(image, row.source + 1024 * i);
            ASSERT_FALSE(Blank(line)) << "line " << i;
            EXPECT_NE(line, previous);
            previous = line;
        }
        if (row.source + 1024 * lines + 1024 <= image.size()) {
            EXPECT_TRUE(Blank(LineOf(image, row.source + 1024 * lines)));
        }

        // The other format holds the same image.
        const std::vector<std::string> other = OtherFormat(row.args);
        // Rebuilding in the other format must give a byte-identical image, header and data lines
        // alike.
        const Loaded again = Read(other, Build(other), row.layout);
        ASSERT_FALSE(again.faulty);
        EXPECT_TRUE(again.image == image);
    }
}

TEST(Fwgen, DataLinesBlankLinesAndSeed)
{
    struct Row {
        std::vector<std::string> extra;
        std::vector<bool> data; // lines 0-11
    };
    const Row rows[] = {
        {{"--lines", "10", "--blank", "2,5-6"}, {1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0}},
        {{"--blank", "0-3,11"}, {1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}}, // line 0 holds the header
        {{"--blank-all"}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{"--lines", "0"}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"--hc", "3001", "-o", "a.mot"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        // The first of the extra options names the row in failures.
        SCOPED_TRACE(args[4]);
        const Loaded loaded = Read(args, Build(args), 1);
        ASSERT_FALSE(loaded.faulty);
        for (std::size_t i = 0; i < row.data.size(); ++i)
            EXPECT_EQ(!Blank(LineOf(loaded.image, 1024 * i)), row.data[i]) << "line " << i;
    }

    // A wholly blank range: layout 0 with a range clear of the header.
    const std::vector<std::string> blank = {"--hc", "1001", "--app-range", "0x20000-0x3FFFF", "--blank-all",
                                            "-o", "a.hex"};
    // The range 0x20000 to 0x3FFFF is 0x20000 / 1024 = 128 lines. The header at 512 lies outside
    // it, so every one of them must be blank.
    const Loaded empty = Read(blank, Build(blank), 0);
    ASSERT_FALSE(empty.faulty);
    for (std::size_t i = 0; i < 128; ++i)
        EXPECT_TRUE(Blank(LineOf(empty.image, 0x20000 + 1024 * i))) << "line " << i;

    // The seed changes the data, not its place; the same options give the same file.
    const std::vector<std::string> one = {"--hc", "3001", "--lines", "4", "-o", "a.mot"};
    std::vector<std::string> two = one;
    two.insert(two.end(), {"--seed", "2"});
    // Two builds with the same options must give the same text.
    EXPECT_EQ(Build(one).text, Build(one).text);
    const Loaded first = Read(one, Build(one), 1);
    const Loaded second = Read(two, Build(two), 1);
    EXPECT_NE(LineOf(first.image, 1024), LineOf(second.image, 1024));
    EXPECT_FALSE(Blank(LineOf(second.image, 3 * 1024)));
    EXPECT_TRUE(Blank(LineOf(second.image, 4 * 1024)));
}

TEST(Fwgen, SRecordAddressesAreTheFlashAddressesWherePossible)
{
    struct Row {
        std::vector<std::string> args;
        std::string firstData; // start of the first data record
        std::string end;       // the end record
    };
    const Row rows[] = {
        {{"--hc", "3001", "--kind", "app", "-o", "a.mot"}, "S325FFF00000", "S70500000000FA"},
        {{"--hc", "3001", "--kind", "boot", "-o", "b.mot"}, "S325FFFDC000", "S70500000000FA"},
        {{"--hc", "1001", "--kind", "boot", "-o", "b.mot"}, "S1230000", "S804000000FB"},
        {{"--hc", "1001", "--kind", "boot", "-o", "b.mot", "--srec", "3"}, "S32500000000", "S70500000000FA"},
        {{"--hc", "1001", "--kind", "boot", "-o", "b.mot", "--lines", "1", "--record-bytes", "16"}, "S1130000",
         "S9030000FC"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.firstData);
        const std::string text = Build(row.args).text;
        // Every file starts with an S0 record of count 0x11.
        EXPECT_EQ(text.substr(0, 4), "S011");
        // The first data record is the record after S0, found at the first "\nS".
        const std::size_t data = text.find("\nS", 0) + 1;
        EXPECT_EQ(text.substr(data, row.firstData.size()), row.firstData);
        // The file ends with the end record and one newline. For "S804000000FB", 04 sums to 4 and
        // ~4 & 0xFF = 0xFB.
        EXPECT_EQ(text.substr(text.size() - row.end.size() - 1), row.end + "\n");
    }

    // Image offsets from 0xDC000 on are out of the S-records' reach; HEX reaches them.
    Options options;
    // A range up to 0xFFFFF on layout 0 reaches offsets that the S-record address folding maps
    // back onto lower offsets. The build refuses it, naming 0x0DC000.
    ASSERT_EQ(ParseOptions({"--hc", "1001", "--app-range", "0-0xFFFFF", "-o", "a.mot"}, options), "");
    FirmwareFile file;
    EXPECT_NE(BuildFirmwareFile(options, file).find("0x0DC000"), std::string::npos);
    const std::vector<std::string> hex = {"--hc", "1001", "--app-range", "0-0xFFFFF", "-o", "a.hex"};
    // HEX reaches the last line at 0xFFC00 through segment records. ":020000021000EC" sets the
    // base to 0x1000 * 16 = 0x10000.
    const Loaded loaded = Read(hex, Build(hex), 0);
    ASSERT_FALSE(loaded.faulty);
    EXPECT_FALSE(Blank(LineOf(loaded.image, 0xFFC00)));
    // A segment record moves the base at every 64 KiB.
    EXPECT_NE(Build(hex).text.find(":020000021000EC\n"), std::string::npos);
}

TEST(Fwgen, IdentityRecordsForTheFileList)
{
    // Ranges other than the fixed pairs: the file list reads the application's texts at
    // H + BootStart and the boot image's at H + AppStart.
    struct Row {
        std::vector<std::string> args;
        // Where the identity texts are expected, which is H plus the other image's range start.
        // For layout 2 (H = 0) this is 0x10000 and 0x20000; for layout 0 (H = 512) it is 0x10000 +
        // 512 = 0x10200.
        std::size_t view;
    };
    const Row rows[] = {
        {{"--hc", "1100", "--kind", "app", "--boot-range", "0x10000-0x1FFFF", "--app-range", "0x20000-0x7FFFF",
          "-o", "a.mot"},
         0x10000},
        {{"--hc", "1100", "--kind", "boot", "--boot-range", "0x10000-0x1FFFF", "--app-range", "0x20000-0x7FFFF",
          "-o", "b.hex"},
         0x20000},
        {{"--hc", "1001", "--kind", "app", "--boot-range", "0x10000-0x1FFFF", "--app-range", "0x20000-0xDBFFF",
          "-o", "a.hex"},
         0x10200},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.view);
        const FirmwareFile file = Build(row.args);
        EXPECT_TRUE(file.warnings.empty());
        Options options;
        ASSERT_EQ(ParseOptions(row.args, options), "");
        const Loaded loaded = Read(row.args, file, LayoutOf(options));
        ASSERT_FALSE(loaded.faulty);
        const std::string kind = options.kind == BootImageKind ? "FWBOOT" : "FWAPP";
        // The identity record uses the header texts' spacing: the kind text, the version 10 bytes
        // on, then "fwgen" 6 bytes further.
        EXPECT_EQ(Text(loaded.image, row.view), kind);
        EXPECT_EQ(Text(loaded.image, row.view + 10), options.kind == BootImageKind ? "V2.00" : "V3.00");
        EXPECT_EQ(Text(loaded.image, row.view + 16), "fwgen");
    }

    // Where the record would lie on the header or outside the image, the file has none and says so.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--hc", "1001", "--boot-range", "0-0x1FFFF", "--app-range", "0x20000-0xDBFFF",
                                   "-o", "a.hex"},
          std::vector<std::string>{"--hc", "3001", "--boot-range", "0xFFFC0000-0xFFFDBFFF", "-o", "a.mot"}}) {
        // Each of these builds still succeeds but carries exactly one warning naming the missing
        // record.
        const FirmwareFile file = Build(args);
        ASSERT_EQ(file.warnings.size(), 1u);
        EXPECT_NE(file.warnings[0].find("no identity record"), std::string::npos);
    }
}

TEST(Fwgen, FaultsMakeFilesTheProgramRefuses)
{
    for (const char *name : {"a.hex", "a.mot"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> base = {"--hc", "3001", "--lines", "3", "-o", name};
        const Loaded good = Read(base, Build(base), 1);
        ASSERT_FALSE(good.faulty);
        // The number of data records in the clean file, compared with the truncated one below.
        const std::size_t records = good.dataRecords;

        std::vector<std::string> args = base;
        args.push_back("--bad-header-checksum");
        const Loaded header = Read(args, Build(args), 1);
        ASSERT_FALSE(header.faulty);
        std::uint32_t sum = 0;
        for (std::size_t w = 0; w < 15; ++w)
            sum += Word(header.image, 512 + 4 * w);
        // The header's checksum is one more than the sum of its 15 words, yet every record still
        // passes the reader.
        EXPECT_EQ(Word(header.image, 512 + 60), sum + 1);

        args = base;
        args.insert(args.end(), {"--bad-record", "5"});
        const Loaded record = Read(args, Build(args), 1);
        // The fifth data record breaks, and reading stops there with five counted.
        EXPECT_TRUE(record.faulty);
        EXPECT_EQ(record.dataRecords, 5u);

        args = base;
        args.push_back("--truncate");
        const std::string text = Build(args).text;
        EXPECT_NE(text.back(), '\n');
        const Loaded truncated = Read(args, Build(args), 1);
        EXPECT_TRUE(truncated.faulty);
        // Every data record of the clean file is still read, yet the file reads as faulty.
        EXPECT_EQ(truncated.dataRecords, records);
    }
}

TEST(Fwgen, OptionsAndErrors)
{
    struct Row {
        std::vector<std::string> args;
        const char *error; // part of the error text; "" for none
    };
    const Row rows[] = {
        {{"-o", "a.mot"}, ""},
        {{"--help"}, ""},
        {{"--hc", "3001"}, "no output file"},
        {{"--layout", "5", "-o", "a"}, "--layout takes 0 to 4"},
        {{"--kind", "rom", "-o", "a"}, "--kind takes"},
        {{"--app-range", "0x2000-0x1000", "-o", "a"}, "--app-range takes"},
        {{"--texts", "A B", "-o", "a"}, "--texts takes three texts"},
        {{"--blank", "3-1", "-o", "a"}, "--blank takes"},
        {{"--srec", "4", "-o", "a"}, "--srec takes"},
        {{"--record-bytes", "251", "-o", "a"}, "--record-bytes takes"},
        {{"--bad-record", "0", "-o", "a"}, "--bad-record takes"},
        {{"--format", "bin", "-o", "a"}, "--format takes"},
        {{"--frobnicate", "1", "-o", "a"}, "unknown option --frobnicate"},
        {{"-o"}, "-o needs a value"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0]);
        Options options;
        const std::string error = ParseOptions(row.args, options);
        // An empty expected error means the parse must succeed. A bare "-o a.mot" and "--help"
        // both parse cleanly.
        if (*row.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }

    // These parse but fail in the build. "TENLETTERS" has 10 bytes against 9, "V10.00" has 6
    // against 5 and "SIXTEEN LETTERS!" has 16 against 15. 0x17FFFF passes layout 0's 1 MiB image,
    // and 9999 is past the data records of a single line.
    const Row build[] = {
        {{"--text-a", "TENLETTERS", "-o", "a.mot"}, "longer than 9 bytes"},
        {{"--text-b", "V10.00", "-o", "a.mot"}, "longer than 5 bytes"},
        {{"--text-c", "SIXTEEN LETTERS!", "-o", "a.mot"}, "longer than 15 bytes"},
        {{"--layout", "0", "--app-range", "0x80000-0x17FFFF", "-o", "a.hex"}, "lies outside the image of layout 0"},
        {{"--bad-record", "9999", "--lines", "1", "-o", "a.mot"}, "data records"},
    };
    for (const Row &row : build) {
        SCOPED_TRACE(row.error);
        Options options;
        ASSERT_EQ(ParseOptions(row.args, options), "");
        FirmwareFile file;
        EXPECT_NE(BuildFirmwareFile(options, file).find(row.error), std::string::npos);
    }

    // A HEX file under another name would be read as S-records.
    EXPECT_EQ(Build({"--format", "hex", "-o", "a.mot"}).warnings.size(), 1u);
    // The generator gives no warning for "A.HEX", so its own name check ignores case.
    EXPECT_TRUE(Build({"--format", "hex", "-o", "A.HEX"}).warnings.empty());
    EXPECT_NE(std::string(Usage()).find("--bad-record N"), std::string::npos);
}

TEST(Fwgen, DefaultsFitTheSimulatedNode)
{
    // The codes include the edges of each class and two codes, 5 and 20000, that lie outside every
    // listed class.
    for (const std::uint32_t hc : {1000u, 1099u, 1100u, 1999u, 3000u, 3999u, 10000u, 11000u, 11999u, 5u, 20000u}) {
        SCOPED_TRACE(hc);
        const int layout = fwgen::MemoryMapClass(hc);
        EXPECT_EQ(layout, nodesim::MemoryMapClass(hc));
        // fwgen keys its default ranges by layout and nodesim keys them by hardware code. Each
        // pair must agree.
        EXPECT_EQ(DefaultApplicationRange(layout).start, nodesim::DefaultApplicationRange(hc).start);
        EXPECT_EQ(DefaultApplicationRange(layout).end, nodesim::DefaultApplicationRange(hc).end);
        EXPECT_EQ(DefaultBootRange(layout).start, nodesim::DefaultBootRange(hc).start);
        EXPECT_EQ(DefaultBootRange(layout).end, nodesim::DefaultBootRange(hc).end);
    }
}

TEST(Fwgen, SimulatedNodeTakesAGeneratedFile)
{
    struct Row {
        std::vector<std::string> args;
        std::uint32_t hc;
        bool boot;
    };
    const Row rows[] = {
        {{"--hc", "3001", "--kind", "app", "--texts", "NEW V9.99 2031-12-31", "-o", "a.mot"}, 3001, false},
        {{"--hc", "3500", "--kind", "boot", "--texts", "NEWB V8.88 boot", "-o", "b.hex"}, 3500, true},
        {{"--hc", "1001", "--kind", "app", "--texts", "SMALL V1.11 c0", "--lines", "40", "-o", "a.hex"}, 1001, false},
        {{"--hc", "1100", "--kind", "boot", "--texts", "B2 V2.22 c2", "--blank", "1-100", "-o", "b.mot"}, 1100, true},
        {{"--hc", "10000", "--kind", "app", "--texts", "C3 V3.33 c3", "--lines", "30", "-o", "a.mot"}, 10000, false},
        {{"--hc", "11000", "--kind", "app", "--texts", "C4 V4.44 c4", "--blank", "3,5-800", "-o", "a.hex"}, 11000,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hc);
        Options options;
        ASSERT_EQ(ParseOptions(row.args, options), "");
        const int layout = LayoutOf(options);
        const Loaded loaded = Read(row.args, Build(row.args), layout);
        ASSERT_FALSE(loaded.faulty);

        // Node 0 is given the row's hardware code, so the header's code matches the node's.
        nodesim::SimNode node = nodesim::DefaultNode(0);
        node.record.SetHardwareCodeWire(row.hc);
        node.flash.modeRestartMs = 0;
        node.hardwareCodeCheck = nodesim::HardwareCodeCheck::Lenient; // the requests carry code 0
        // Returns the big-endian word at byte 28 of the answer, or 0 for an answer shorter than 32
        // bytes.
        auto exchange = [&node](const Bytes &request) {
            const nodesim::Response response =
                nodesim::HandleTcpRequest(node, request.data(), request.size(), 1234);
            return response.bytes.size() >= 32 ? handmade::GetBE(response.bytes, 28) : 0u;
        };
        // The switch into the other program, then the erase run.
        ASSERT_EQ(exchange(handmade::FlashRequest(row.boot ? 11 : 10)), row.boot ? 37u : 22u);
        // For a boot image, the running mode word is cleared and the switch request is sent again,
        // with a different code expected.
        if (row.boot) {
            node.record.SetRunningModeWord(0);
            ASSERT_EQ(exchange(handmade::FlashRequest(11)), 23u);
        }
        std::uint32_t code = 0;
        // The erase request is repeated with a rising sequence number until code 34 comes back.
        // Any code other than 33 or 34 fails, and 100 tries is the limit.
        for (std::uint32_t sequence = 0; sequence < 100 && code != 34; ++sequence) {
            code = exchange(handmade::FlashRequest(row.boot ? 2 : 8, sequence));
            ASSERT_TRUE(code == 33 || code == 34) << code;
        }

        // The lines as the program cuts them from the image: from the range's source offset,
        // blank lines skipped.
        const std::size_t h = layout <= 1 ? 512 : 0;
        const std::uint32_t start = Word(loaded.image, h + (row.boot ? 4 : 12));
        const std::uint32_t end = Word(loaded.image, h + (row.boot ? 8 : 16));
        std::size_t source = start;
        // Layout 0 uses the flash address as the image offset. Otherwise 0xFFFDC000 gives 0xDC000
        // - 0xDC000 = 0, 0xFFF00000 gives 0, and any other range begins at offset 0.
        if (layout != 0)
            source = start >= 0xFFFDC000 ? (start & 0xFFFFF) - 0xDC000 : start >= 0xFFF00000 ? start & 0xFFFFF : 0;
        handmade::LineSender sender{row.boot ? 3u : 9u, row.boot ? 2u : 1u, start};
        std::size_t sent = 0;
        // The line count is (end - start) >> 10 inclusive. Blank lines are skipped, as the program
        // skips them.
        for (std::uint32_t i = 0; i <= (end - start) >> 10; ++i) {
            const Bytes line = LineOf(loaded.image, source + 1024 * i);
            if (Blank(line))
                continue;
            ASSERT_EQ(exchange(sender.Line(i, line)), 3u) << "line " << i;
            ++sent;
        }
        EXPECT_GT(sent, 0u);
        EXPECT_EQ(exchange(handmade::FlashRequest(14)), row.boot ? 40u : 38u);
        EXPECT_EQ(exchange(handmade::FlashRequest(12)), 17u);
        // The node's stored texts must equal the three given with --texts.
        const std::string texts[3] = {*options.texts[0], *options.texts[1], *options.texts[2]};
        const TextLine lines[] = {TextLine::First, TextLine::Second, TextLine::Third};
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(row.boot ? node.record.BootText(lines[t]) : node.record.ApplicationText(lines[t]), texts[t]);
    }
}

TEST(Fwgen, SrecCatReadsTheSameImage)
{
    // srec_cat (Debian's srecord, installed by scripts/setup) is a reader of long standing:
    // it must accept every record and find each byte where this test's reader puts it. An
    // S-record file is cut to the window of its range and moved down to image offset 0, as the
    // program's reader does with it.
    struct Row {
        std::vector<std::string> args;
        std::string window; // srec_cat arguments that bring the records to image offsets
        std::size_t length; // bytes compared from image offset 0
    };
    const Row rows[] = {
        {{"--hc", "3001", "--kind", "app", "-o", "a.mot"}, "-crop 0xFFF00000 0xFFFDC000 -offset -0xFFF00000", 0xDC000},
        {{"--hc", "3001", "--kind", "boot", "-o", "b.mot", "--record-bytes", "17"},
         "-crop 0xFFFDC000 0xFFFFC000 -offset -0xFFFDC000", 0x20000},
        {{"--hc", "1001", "--kind", "app", "-o", "a.hex", "--blank", "5-30"}, "-intel", 0xDC000},
        {{"--hc", "11000", "--kind", "boot", "-o", "b.hex", "--crlf"}, "-intel", 0x20000},
        {{"--hc", "1001", "--kind", "boot", "-o", "b.mot", "--srec", "2"}, "", 0x20000},
    };
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tarnlink-fwgen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    for (const Row &row : rows) {
        // The output name is the sixth argument in every row.
        SCOPED_TRACE(row.args[5]);
        Options options;
        ASSERT_EQ(ParseOptions(row.args, options), "");
        const FirmwareFile file = Build(row.args);
        const std::filesystem::path input = dir / row.args[5];
        const std::filesystem::path output = dir / "image.bin";
        std::ofstream(input, std::ios::binary) << file.text;
        // srec_cat reads the file, applies the row's window, fills gaps with 0xFF over [0,
        // length), crops to that length and writes raw bytes. An empty window is for S2 records
        // whose addresses already are image offsets.
        const std::string command = "srec_cat " + input.string() + " " + row.window + " -fill 0xFF 0 " +
                                    std::to_string(row.length) + " -crop 0 " + std::to_string(row.length) + " -o " +
                                    output.string() + " -binary";
        // A zero return means srec_cat ran and accepted every record. It must be on the PATH.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(output, std::ios::binary);
        const Bytes known((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Loaded loaded = Read(row.args, file, LayoutOf(options));
        ASSERT_FALSE(loaded.faulty);
        ASSERT_EQ(known.size(), row.length);
        // Only the first `length` bytes are compared. The reader's image (1 or 4 MiB) is never
        // shorter than the largest length used here, 0xDC000.
        EXPECT_TRUE(std::equal(known.begin(), known.end(), loaded.image.begin()));
    }
    std::filesystem::remove_all(dir);
}
