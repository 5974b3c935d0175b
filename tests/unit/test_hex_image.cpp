/*
 * Tests how firmware images are read from Intel HEX and S-record text into a flat buffer, how
 * CTLNKHexImage loads and checks them, and how a loaded image is cut into 1024-byte flash lines.
 * Text comes either from the helpers of image_files.h or from srec_cat. ReadIntelHex or
 * ReadSRecords place record data into a buffer prefilled with 0xFF. CTLNKHexImage then checks the
 * header at the layout's offset and fills its fields, views and stamp. The line helpers work on
 * that result. Most tests are tables whose rows carry a label that is printed with any failing
 * expectation.
 */
#include "image_files.h"

#include "upgrade/wire/hex_image.h"
#include "upgrade/wire/intel_hex.h"
#include "upgrade/wire/s_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::test;

namespace {

// Bytes that look like firmware: a counter mixed so that no run of 0xFF is long, with a
// few erased stretches for the files to leave out.
std::vector<std::uint8_t> FirmwareBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // One linear congruential step. The top byte is kept because the low bits of such a
        // generator repeat with short periods, which would make the data look patterned.
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(x >> 24);
    }
    // Each erased stretch is 0x900 bytes, starting at 0x3000 and then every 0x9000 bytes, and only
    // where the whole stretch ends before the data does. For example, size 0xF000 gets stretches
    // at 0x3000 and 0xC000. At 0x900 bytes each is far longer than the 16-byte unfill limit used
    // below.
    for (std::size_t at = 0x3000; at + 0x900 < size; at += 0x9000)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 0x900, std::uint8_t{0xFF});
    return bytes;
}

// The text with its hexadecimal digits in lower case; record marks stay as they are.
std::string Lower(std::string text)
{
    // Only A to F are changed, so 'S', ':' and the record type digits keep their form and only the
    // case of the hex digits is tested.
    for (char &c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Hex32(std::uint32_t value)
{
    char text[16];
    // srec_cat takes numbers in 0x form; "0x" plus eight digits plus the terminator needs 11 of
    // the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

} // namespace

// ---- known-good files: written by srec_cat, compared with srec_cat's own binary

TEST(HexImageKnownGood, SrecCatFilesLoadByteForByte)
{
    // Without srec_cat there is no independent reference for these files, so the test is skipped
    // rather than failed.
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat (Debian package srecord, installed by scripts/setup) is missing";

    struct Row {
        const char *fileName;           // also chooses the reader
        std::vector<std::string> write; // srec_cat output options after "-o FILE"
        const char *readBack;           // srec_cat input format of the file
        std::size_t dataSize;           // bytes of the binary, placed at image offset 0
        std::uint32_t address;          // flash address of the binary's first byte
        // Index passed both to ImageLayoutOf and to the loader, naming the header offset and
        // buffer size the file is checked against.
        int layout;
        const char *mustHold;           // a record that proves the feature is in the file
    };
    const Row rows[] = {
        // Extended segment records: data across every 64 KiB page of the 1 MiB image.
        {"seg.hex", {"-Intel", "-address-length=3"}, "-Intel", 0x100000, 0, 0, ":020000021000EC"},
        {"SEG255.HEX", {"-Intel", "-address-length=3", "-Output_Block_Size=255"}, "-Intel", 0x30000, 0, 2, ":FF"},
        // Linear form with data below 64 KiB: one type 04 record with upper address 0.
        {"lin.hex", {"-Intel"}, "-Intel", 0xF000, 0, 3, ":020000040000FA"},
        {"s1.mot", {"-Motorola", "-address-length=2"}, "-Motorola", 0xC000, 0, 0, "S1"},
        {"s2.s19", {"-Motorola", "-address-length=3", "-Output_Block_Size=64"}, "-Motorola", 0xC8000, 0, 2, "S2"},
        // The application range of the standard flash map fills the image from offset 0.
        {"app.mot", {"-Motorola", "-address-length=4"}, "-Motorola", 0xDC000, 0xFFF00000, 1, "S3"},
        {"boot.hex.bak", {"-Motorola", "-address-length=4", "-Output_Block_Size=250"}, "-Motorola", 0x20000,
         0xFFFDC000, 4, "S3FF"},
    };
    // For each row: random firmware with a valid header goes into a binary, srec_cat writes it in
    // the row's format, srec_cat reads it back as a full-size binary, and the loader's image must
    // match that binary byte for byte.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fileName);
        const ImageLayout &l = ImageLayoutOf(row.layout);
        // Seeding with the data size gives each row different bytes.
        std::vector<std::uint8_t> binary = FirmwareBytes(row.dataSize, static_cast<std::uint32_t>(row.dataSize));
        HeaderSpec spec;
        spec.hardwareCode = 3001;
        // MakeImage supplies a header that loads, including the hardware code. Its 160 bytes at
        // the layout's header offset are copied over the random data so the random image passes
        // the header checks.
        std::vector<std::uint8_t> headed = MakeImage(row.layout, spec);
        std::copy_n(headed.begin() + static_cast<std::ptrdiff_t>(l.headerOffset), 160,
                    binary.begin() + static_cast<std::ptrdiff_t>(l.headerOffset));

        TempDir dir;
        const std::string bin = dir.File("in.bin"), file = dir.File(row.fileName), back = dir.File("back.bin");
        WriteFile(bin, binary.data(), binary.size());
        // Erased stretches of 16 bytes or more are left out of the file.
        std::vector<std::string> write = {bin, "-binary", "-unfill", "0xFF", "16", "-offset", Hex32(row.address),
                                          "-o", file};
        // The row's format options go after "-o FILE" because srec_cat applies them to the output
        // named before them.
        write.insert(write.end(), row.write.begin(), row.write.end());
        ASSERT_EQ(RunSrecCat(write), 0);
        // Adding 0u - address wraps modulo 2^32 and moves the data back to offset 0; for example,
        // 0xFFF00000 gives an offset of 0x00100000. The fill puts 0xFF in every gap over [0,
        // bufferSize), restoring the stretches that -unfill left out, so the reference binary
        // covers the whole buffer.
        ASSERT_EQ(RunSrecCat({file, row.readBack, "-offset", Hex32(0u - row.address), "-fill", "0xFF", "0",
                              Hex32(static_cast<std::uint32_t>(l.bufferSize)), "-o", back, "-binary"}),
                  0);
        const std::string text = ReadFile(file);
        // Checks that the file really uses the record kind or block size the row is about, so a
        // passing load proves the reader handles it.
        EXPECT_NE(text.find(row.mustHold), std::string::npos);
        const std::string expected = ReadFile(back);
        ASSERT_EQ(expected.size(), l.bufferSize);

        CTLNKHexImage image;
        ASSERT_TRUE(image.LoadImageFile(file, row.layout)) << image.ErrorText();
        EXPECT_EQ(image.Layout(), row.layout);
        EXPECT_EQ(image.HardwareCode, 3001u);
        ASSERT_EQ(image.Image().size(), l.bufferSize);
        // The reference was produced without this code, so a match shows that placement, segment
        // handling and erased gaps agree with srec_cat.
        EXPECT_TRUE(std::memcmp(image.Image().data(), expected.data(), l.bufferSize) == 0);
        // And as layout 5 would read it from the catalogue.
        ASSERT_TRUE(image.LoadImageFile(file, AnyImageLayout)) << image.ErrorText();
        // With AnyImageLayout the loader may settle on a lower-numbered layout that also accepts
        // the file. The test accepts that or the row's own layout, but not a higher one.
        EXPECT_LE(image.Layout(), row.layout);
    }
}

// ---- which reader a name chooses

TEST(HexImage, FormatOfFileName)
{
    struct Row {
        const char *name;
        ImageFormat format;
    };
    const Row rows[] = {{"fw.hex", ImageFormat::IntelHex},    {"FW.HEX", ImageFormat::IntelHex},
                        {"dir/a.HeX", ImageFormat::IntelHex}, {".hex", ImageFormat::IntelHex},
                        {"fw.mot", ImageFormat::SRecord},     {"fw.s19", ImageFormat::SRecord},
                        {"fw.hex.bak", ImageFormat::SRecord}, {"fw.hexx", ImageFormat::SRecord},
                        {"hex", ImageFormat::SRecord},        {"fwhex", ImageFormat::SRecord},
                        {"", ImageFormat::SRecord}};
    // By the rows, only a name ending in ".hex" in any case selects Intel HEX; ".hex" alone
    // counts. "hex" without the dot, ".hexx", ".hex.bak" and the empty name fall to S-records.
    for (const Row &row : rows)
        EXPECT_EQ(FormatOfFileName(row.name), row.format) << row.name;
}

TEST(HexImage, NameChoosesTheReader)
{
    // Layout 2 keeps its header at offset 0. The S3 records at 0xFFF00000 are placed by the
    // S-record reader from offset 0 as well, so both texts give the same image.
    const std::vector<std::uint8_t> image = MakeImage(2);
    const std::string intel = IntelHexOf(image);
    const std::string srec = SRecordsOf(image, '3', 0xFFF00000);
    struct Row {
        const char *name;
        const std::string *text;
        const char *error; // nullptr: loads
    };
    // Text read by the other reader holds no record that reader knows: no header.
    const Row rows[] = {{"FW.HEX", &intel, nullptr},           {"fw.hex", &intel, nullptr},
                        {"fw.mot", &srec, nullptr},            {"fw.s19", &srec, nullptr},
                        {"fw.hex.bak", &srec, nullptr},        {"fw.hex.bak", &intel, ImageFaultyChecksumText},
                        {"fw.HEX", &srec, ImageFaultyChecksumText}};
    // A failed load leaves its error text. A successful one leaves ErrorText empty and an image
    // equal to the source bytes.
    for (const Row &row : rows) {
        CTLNKHexImage loaded;
        const bool ok = loaded.LoadImageText(row.name, *row.text, 2);
        EXPECT_EQ(ok, row.error == nullptr) << row.name;
        EXPECT_EQ(loaded.ErrorText(), row.error ? row.error : "") << row.name;
        if (ok) {
            EXPECT_TRUE(loaded.Image() == image) << row.name;
        }
    }
}

// ---- the Intel HEX reader

TEST(IntelHexReader, RecordsAfterEndOfFileAreStored)
{
    // Each type 01 record is followed by more data. Both data records must be stored, so reading
    // goes on past an end-of-file record.
    const std::string text = IntelRecord(0, 0x0010, {1, 2}) + ":00000001FF\r\n" + IntelRecord(0, 0x0020, {3, 4}) +
                             ":00000001FF\r\n";
    std::vector<std::uint8_t> image(64, 0xFF);
    ASSERT_TRUE(ReadIntelHex(text, image));
    EXPECT_EQ(image[0x10], 1);
    EXPECT_EQ(image[0x11], 2);
    EXPECT_EQ(image[0x20], 3);
    EXPECT_EQ(image[0x21], 4);
    // 64 bytes less the 4 written: every other byte keeps its 0xFF.
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), 60);
}

TEST(IntelHexReader, PlacementTable)
{
    struct Row {
        const char *what;
        std::string text;
        std::size_t offset; // where the first data byte lands
    };
    // An extended segment address counts in 16-byte units and is added to the record address. For
    // example, segment 0x1000 and address 0x0234 give 0x10000 + 0x234 = 0x10234, and segment
    // 0xF000 with 0xABCD gives 0xFABCD.
    const Row rows[] = {
        {"segment 0x1000", ":020000021000EC\r\n" + IntelRecord(0, 0x0234, {0xA5, 0x5A}), 0x10234},
        {"segment persists", IntelSegment(0x2000) + ":00000001FF\r\n" + IntelRecord(0, 0x10, {0xA5, 0x5A}),
         0x20010},
        {"segment set back", IntelSegment(0x2000) + IntelSegment(0) + IntelRecord(0, 0x10, {0xA5, 0x5A}), 0x10},
        // No wrap at 64 KiB: a record running over a page end goes on into the next page.
        {"no 64 KiB wrap", IntelRecord(0, 0xFFFF, {0xA5, 0x5A}), 0xFFFF},
        {"lower case", Lower(IntelSegment(0xF000) + IntelRecord(0, 0xABCD, {0xA5, 0x5A})), 0xFABCD},
        {"upper address 0", IntelRecord(4, 0, {0, 0}) + IntelRecord(0, 0x40, {0xA5, 0x5A}), 0x40},
        // Start addresses and unknown types change nothing, not even the segment base.
        {"types 03 05 06", IntelSegment(0x1000) + IntelRecord(3, 0, {0x12, 0x34, 0x56, 0x78}) +
                               IntelRecord(5, 0, {0x00, 0x01, 0x00, 0x00}) + IntelRecord(6, 0x5555, {9}) +
                               IntelRecord(0, 0x80, {0xA5, 0x5A}),
         0x10080},
        // A type 02 record is read at its fixed positions whatever its byte count says.
        {"segment count ignored", ":040000021000EA\r\n" + IntelRecord(0, 0x30, {0xA5, 0x5A}), 0x10030},
    };
    for (const Row &row : rows) {
        // The 1 MiB buffer holds every offset in the table. The count below proves that exactly
        // the two data bytes were written and nothing else moved.
        std::vector<std::uint8_t> image(0x100000, 0xFF);
        ASSERT_TRUE(ReadIntelHex(row.text, image)) << row.what;
        EXPECT_EQ(image[row.offset], 0xA5) << row.what;
        EXPECT_EQ(image[row.offset + 1], 0x5A) << row.what;
        EXPECT_EQ(static_cast<std::size_t>(std::count(image.begin(), image.end(), 0xFF)), image.size() - 2)
            << row.what;
    }
}

TEST(IntelHexReader, FaultyFilesTable)
{
    // A valid four-byte record, placed before a faulty one in the last row so a good start does
    // not mask a later fault.
    const std::string good = IntelRecord(0, 0x10, {1, 2, 3, 4});
    // Sixteen data bytes give the cut rows room to end inside the data, before the checksum, or in
    // the middle of it.
    const std::string data16 = IntelRecord(0, 0, std::vector<std::uint8_t>(16, 0x11));
    struct Row {
        const char *what;
        std::string text;
    };
    const Row rows[] = {
        {"bad data checksum", IntelRecord(0, 0x10, {1, 2, 3, 4}, 1)},
        {"bad end-of-file checksum", ":00000001FE\r\n"},
        {"bad segment checksum", ":020000021000ED\r\n"},
        {"bad checksum of type 05", IntelRecord(5, 0, {0, 0, 1, 0}, -1)},
        {"upper address not 0", IntelRecord(4, 0, {0x00, 0x01})},
        {"upper address FFFF", ":02000004FFFFFC\r\n"},
        {"G in data", ":02001000G1020000\r\n"},
        // The digit error still stands when the checksum, read with G as 0, would match.
        {"G with matching sum", ":01000000G0FF\r\n"},
        {"bad digit in count", ":x100000001FF\r\n"},
        {"bad digit in type", ":000000z1FF\r\n"},
        // '?' read as 0 would give the right checksum 0F.
        {"bad digit in checksum", ":0000F001?F\r\n"},
        {"space inside", ":0000 001FF\r\n"},
        {"cut in fixed fields", ":1000000"},
        {"cut in data", data16.substr(0, 20)},
        {"cut before checksum", data16.substr(0, data16.size() - 4)},
        {"checksum half there", data16.substr(0, data16.size() - 3)},
        {"huge byte count", ":FF00000001020304\r\n"},
        {"segment record cut", ":0200000210"},
        {"end-of-file cut", ":00000001F"},
        {"junk with colon", std::string("\x00\xFF\x7F:\x01\x02\x03", 7)},
        {"lone colon", ":"},
        {"faulty after good", good + IntelRecord(0, 0x20, {5}, 3)},
    };
    // Each text must make the reader return false. What it may have stored before failing is
    // covered by FaultyRecordStoresNothingOfItsOwn.
    for (const Row &row : rows) {
        std::vector<std::uint8_t> image(256, 0xFF);
        EXPECT_FALSE(ReadIntelHex(row.text, image)) << row.what;
    }
}

// A faulty file says where and what, for whoever has to find the fault in it: the line of
// the faulty record and its fault, the checksum beside the one computed.
TEST(HexReaders, FaultSaysLineAndWhat)
{
    // Each row names the file only to pick the reader. The reader fills the string passed as third
    // argument with the line and the fault.
    const struct {
        const char *name;
        std::string text;
        const char *fault;
    } rows[] = {
        {"a.hex", ":0400000001020304F2\r\n:0400000001020304F0\r\n", "line 2: checksum 0xF0, computed 0xF2"},
        {"a.hex", "\n\n:02001000G1020000\r\n",
         "line 3: a character that is not a hexadecimal digit in the record's data or checksum"},
        {"a.hex", ":x100000001FF\r\n",
         "line 1: a character that is not a hexadecimal digit in the record's length, address or type"},
        {"a.hex", ":1000000", "line 1: the record ends before its type"},
        {"a.hex", ":0400000001", "line 1: the record is cut short by the end of the file"},
        {"a.hex", ":020000040001F9\r\n",
         "line 1: an extended linear address (type 04) other than 0: addresses above 1 MiB cannot be placed"},
        {"a.hex", ":02010000AABB98\r\n", "line 1: data for image offset 256 falls outside the 256-byte image of this layout"},
        {"a.mot", "S00600004844521B\nS1050000AABB00\n", "line 2: checksum 0x00, computed 0x95"},
        {"a.mot", "S1020000FD\n", "line 1: a length of 2 leaves no room for the address and the checksum"},
        {"a.mot", "S10500", "line 1: the record is cut short by the end of the file"},
        {"a.mot", "S1G5", "line 1: a character that is not a hexadecimal digit in the record's length"},
    };
    for (const auto &row : rows) {
        std::vector<std::uint8_t> image(256, 0xFF);
        std::string fault;
        // The reader is picked here by a case-sensitive suffix; every row uses lower case.
        const bool hex = std::string_view(row.name).ends_with(".hex");
        EXPECT_FALSE(hex ? ReadIntelHex(row.text, image, &fault) : ReadSRecords(row.text, image, &fault)) << row.fault;
        EXPECT_EQ(fault, row.fault);
    }
    // The image says it too, and a message box puts it in a paragraph of its own.
    CTLNKHexImage loaded;
    // At the CTLNKHexImage level the fault gives the general faulty-data text, while the reader's
    // detail is kept apart in FaultDetail.
    ASSERT_FALSE(loaded.LoadImageText("a.hex", ":0400000001020304F0\r\n", 0));
    EXPECT_EQ(loaded.ErrorText(), ImageFaultyDataText);
    EXPECT_EQ(loaded.FaultDetail(), "line 1: checksum 0xF0, computed 0xF2");
    // ImageFaultText joins the two with a blank line, starts the detail with a capital letter and
    // ends it with a full stop.
    EXPECT_EQ(ImageFaultText(loaded), "The data in the file is faulty.\n\nLine 1: checksum 0xF0, computed 0xF2.");
}

TEST(IntelHexReader, NothingOutsideTheBuffer)
{
    struct Row {
        const char *what;
        std::string text;
        std::size_t bufferSize;
        bool ok;
    };
    // A record at 0xFE with two bytes ends exactly at 256. At 0xFF it needs byte 256 and fails. An
    // empty record at 0x100 writes nothing and so passes.
    const Row rows[] = {
        {"last bytes of the buffer", IntelRecord(0, 0xFE, {1, 2}), 256, true},
        {"one byte past", IntelRecord(0, 0xFF, {1, 2}), 256, false},
        {"starts past", IntelRecord(0, 0x100, {1}), 256, false},
        {"empty record at the end", IntelRecord(0, 0x100, {}), 256, true},
        {"segment beyond 1 MiB", IntelSegment(0xFFFF) + IntelRecord(0, 0x0010, {1}), 0x100000, false},
        {"highest segment, 4 MiB", IntelSegment(0xFFFF) + IntelRecord(0, 0xFFF0, std::vector<std::uint8_t>(255, 7)),
         0x400000, true},
        {"1 MiB segment in layout 0", IntelSegment(0xF000) + IntelRecord(0, 0xFFF0, std::vector<std::uint8_t>(32, 7)),
         0x100000, false},
    };
    for (const Row &row : rows) {
        // The buffer is exactly its size, so that AddressSanitizer sees any write beyond it.
        std::vector<std::uint8_t> image(row.bufferSize, 0xFF);
        EXPECT_EQ(ReadIntelHex(row.text, image), row.ok) << row.what;
    }
}

TEST(IntelHexReader, FaultyRecordStoresNothingOfItsOwn)
{
    // The records are good, bad checksum, good. The bad one stores nothing, and the test checks
    // that reading does not go on to store the third.
    const std::string text = IntelRecord(0, 0x00, {1, 2}) + IntelRecord(0, 0x10, {3, 4}, 1) + IntelRecord(0, 0x20, {5});
    std::vector<std::uint8_t> image(64, 0xFF);
    EXPECT_FALSE(ReadIntelHex(text, image));
    EXPECT_EQ(image[0], 1);
    EXPECT_EQ(image[1], 2);
    EXPECT_EQ(image[0x10], 0xFF);
    EXPECT_EQ(image[0x20], 0xFF);
}

// ---- the S-record reader

TEST(SRecordReader, ImageOffsetOfAddress)
{
    struct Row {
        std::uint32_t address;
        std::uint32_t offset;
    };
    // By the rows, addresses from 0xFFFDC000 up count from there, so 0xFFFFC000 gives 0x20000.
    // Other addresses keep their low 20 bits, so 0x12345678 gives 0x45678, and those low values
    // from 0xDC000 up count from 0xDC000, so 0x000DC000 gives 0.
    const Row rows[] = {{0xFFFDC000, 0},       {0xFFF00010, 0x10},     {0x0200, 0x200},       {0xFFF00000, 0},
                        {0xFFFDBFFF, 0xDBFFF}, {0xFFFFBFFF, 0x1FFFF},  {0xFFFFC000, 0x20000}, {0xFFFFFFFF, 0x23FFF},
                        {0x000DC000, 0},       {0x000DBFFF, 0xDBFFF},  {0x12345678, 0x45678}, {0x00100000, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(SRecordImageOffset(row.address), row.offset) << std::hex << row.address;
}

TEST(SRecordReader, PlacementTable)
{
    struct Row {
        const char *what;
        std::string text;
        std::size_t offset;
    };
    // S1, S2 and S3 differ only in address width. Each row's address goes through
    // SRecordImageOffset, so the S2 address 0x0DC004 lands at 4.
    const Row rows[] = {
        {"S3 boot start", SRecord('3', 0xFFFDC000, {0xA5, 0x5A}), 0},
        {"S3 application + 0x10", SRecord('3', 0xFFF00010, {0xA5, 0x5A}), 0x10},
        {"S3 above the boot range", SRecord('3', 0xFFFFC000, {0xA5, 0x5A}), 0x20000},
        {"S1 at 0x0200", SRecord('1', 0x0200, {0xA5, 0x5A}), 0x200},
        {"S2 at 0x0DC004", SRecord('2', 0x0DC004, {0xA5, 0x5A}), 4},
        {"lower case", Lower(SRecord('3', 0xFFF0ABCD, {0xA5, 0x5A})), 0xABCD},
        // Header, count and start records are passed over, right or wrong.
        {"S0 S5 S9 with wrong checksums", SRecord('0', 0, {'h', 'd', 'r'}, 1) + SRecord('1', 0x40, {0xA5, 0x5A}) +
                                              SRecord('5', 1, {}, 7) + SRecord('9', 0, {}, -1),
         0x40},
        {"S7 S8 and unknown types", SRecord('7', 0xFFF00000, {}, 2) + SRecord('8', 0, {}, 3) + "S40300FFFD\r\n" +
                                        SRecord('1', 0x50, {0xA5, 0x5A}),
         0x50},
        // A skipped record's body is not read: not even for digits.
        {"S0 body not digits", "S005ZZZZZZZZ\r\n" + SRecord('1', 0x60, {0xA5, 0x5A}), 0x60},
        {"skipped record at the end, cut", SRecord('1', 0x70, {0xA5, 0x5A}) + "S9030000", 0x70},
    };
    for (const Row &row : rows) {
        // As in the Intel table, the count shows that nothing but the two data bytes changed in
        // the 1 MiB buffer.
        std::vector<std::uint8_t> image(0x100000, 0xFF);
        ASSERT_TRUE(ReadSRecords(row.text, image)) << row.what;
        EXPECT_EQ(image[row.offset], 0xA5) << row.what;
        EXPECT_EQ(image[row.offset + 1], 0x5A) << row.what;
        EXPECT_EQ(static_cast<std::size_t>(std::count(image.begin(), image.end(), 0xFF)), image.size() - 2)
            << row.what;
    }
}

TEST(SRecordReader, FaultyFilesTable)
{
    // A sixteen-byte S3 record gives room to cut inside the data or the checksum.
    const std::string s3 = SRecord('3', 0xFFF00000, std::vector<std::uint8_t>(16, 0x22));
    struct Row {
        const char *what;
        std::string text;
    };
    // Digit faults fail even where reading the bad digit as 0 would give a matching checksum. A
    // length below the address size plus one fails before any data is read.
    const Row rows[] = {
        {"bad S1 checksum", SRecord('1', 0x10, {1, 2}, 1)},
        {"bad S2 checksum", SRecord('2', 0x10, {1, 2}, -1)},
        {"bad S3 checksum", SRecord('3', 0xFFF00010, {1, 2}, 0x80)},
        {"bad digit in data", "S1050010G1020000\r\n"},
        {"bad digit with matching sum", "S1040010G0EB\r\n"},
        {"bad digit in address", "S104001Z00EB\r\n"},
        {"bad digit in S1 count", "S1Z50010010200\r\n"},
        {"bad digit in S5 count", "S5ZZ\r\n"},
        {"S1 count too small", "S10200FD\r\n"},
        {"S3 count too small", "S304FFF000\r\n"},
        {"cut in data", s3.substr(0, 20)},
        {"cut before checksum", s3.substr(0, s3.size() - 4)},
        {"checksum half there", s3.substr(0, s3.size() - 3)},
        {"huge byte count", "S3FFFFF0000001020304\r\n"},
        {"lone S", "S"},
        {"S and type only", "S1"},
        {"S with one count digit", "S10"},
        {"junk with S", std::string("\x01\xFESQ\x00", 5)},
        {"faulty after good", SRecord('1', 0, {1}) + SRecord('1', 1, {2}, 5)},
    };
    for (const Row &row : rows) {
        std::vector<std::uint8_t> image(256, 0xFF);
        EXPECT_FALSE(ReadSRecords(row.text, image)) << row.what;
    }
}

TEST(SRecordReader, NothingOutsideTheBuffer)
{
    struct Row {
        const char *what;
        std::string text;
        std::size_t bufferSize;
        bool ok;
    };
    // Only a record's start address is mapped, so the 250-byte record from 0xDBFFF runs on
    // linearly to 0xDC0F8 instead of being split at 0xDC000. Boot data at 0xFFFFC000 maps to
    // 0x20000, exactly one past a 0x20000 buffer.
    const Row rows[] = {
        {"last bytes of the buffer", SRecord('1', 0xFE, {1, 2}), 256, true},
        {"one byte past", SRecord('1', 0xFF, {1, 2}), 256, false},
        {"starts past", SRecord('3', 0xFFF00100, {1}), 256, false},
        {"boot data beyond a small buffer", SRecord('3', 0xFFFFC000, {1}), 0x20000, false},
        {"offset 0xDBFFF, 250 bytes", SRecord('3', 0x000DBFFF, std::vector<std::uint8_t>(250, 3)), 0x100000, true},
    };
    for (const Row &row : rows) {
        std::vector<std::uint8_t> image(row.bufferSize, 0xFF);
        EXPECT_EQ(ReadSRecords(row.text, image), row.ok) << row.what;
    }
}

TEST(SRecordReader, FaultyRecordStoresNothingOfItsOwn)
{
    const std::string text = SRecord('1', 0x00, {1, 2}) + SRecord('1', 0x10, {3, 4}, 1) + SRecord('1', 0x20, {5});
    std::vector<std::uint8_t> image(64, 0xFF);
    EXPECT_FALSE(ReadSRecords(text, image));
    EXPECT_EQ(image[0], 1);
    EXPECT_EQ(image[1], 2);
    EXPECT_EQ(image[0x10], 0xFF);
    EXPECT_EQ(image[0x20], 0xFF);
}

// ---- loading: outcome, header and views

TEST(HexImage, LoadOutcomeTable)
{
    // Zero boot and application starts load as fixed identity, as the IdentityViews rows show, so
    // this second header is accepted without identity records.
    HeaderSpec noRanges;
    noRanges.bootStart = noRanges.appStart = 0;
    std::vector<std::uint8_t> layout2 = MakeImage(2);
    std::vector<std::uint8_t> layout0 = MakeImage(0);
    // Header at 0 for layout 2 and at 512 for layout 0 in one file: layout 5 keeps layout 0.
    std::vector<std::uint8_t> both = MakeImage(0);
    PutHeader(both, 0, noRanges);
    // A header at 512 but data above 1 MiB: layout 0 cannot hold it, layout 1 can.
    std::vector<std::uint8_t> beyond = MakeImage(1);
    // Offset 0x100010 lies past 1 MiB, so the image no longer fits a layout whose buffer is 1 MiB.
    beyond[0x100010] = 0x42;
    // A correct header whose identity records lie beyond the buffer.
    HeaderSpec far;
    // Boot start 0x100000 plus the header offset of 512 points past the 1 MiB buffer, so the
    // identity texts cannot be read.
    far.bootStart = 0x00100000;
    far.appStart = 0x00000400;
    std::vector<std::uint8_t> farImage = MakeImage(0, far);
    // Without FixedIdentity and with a wrong header checksum: the checksum is reported.
    std::vector<std::uint8_t> farBadSum = farImage;
    // One bit of the header checksum word is flipped, so the checksum is reported before the
    // identity records are looked at.
    farBadSum[512 + HeaderChecksumOffset + 3] ^= 1;
    HeaderSpec halfA;
    halfA.appStart = 0x1000;
    HeaderSpec halfB;
    halfB.bootStart = 0x1000;
    const std::vector<std::uint8_t> halfStandardA = MakeImage(2, halfA);
    const std::vector<std::uint8_t> halfStandardB = MakeImage(2, halfB);
    // No header at all: every header word reads 0xFFFFFFFF.
    std::vector<std::uint8_t> headless(0x1000, 0xFF);
    // A single non-erased byte keeps the file from being empty while leaving the header all 0xFF.
    headless[0x800] = 0x12;

    struct Row {
        const char *what;
        std::string name;
        std::string text;
        int layout;
        const char *error; // nullptr: loads
        int resultLayout;
    };
    // resultLayout is -1 for every failed load; with AnyImageLayout it is the layout the loader
    // settled on.
    const Row rows[] = {
        {"layout 2 file as layout 2", "a.hex", IntelHexOf(layout2), 2, nullptr, 2},
        {"layout 2 file as layout 5", "a.hex", IntelHexOf(layout2), AnyImageLayout, nullptr, 2},
        {"layout 2 file as layout 0", "a.hex", IntelHexOf(layout2), 0, ImageFaultyChecksumText, -1},
        {"layout 2 file as layout 1", "a.mot", SRecordsOf(layout2, '3', 0xFFF00000), 1, ImageFaultyChecksumText, -1},
        {"layout 2 file as layout 3", "a.mot", SRecordsOf(layout2, '3', 0xFFF00000), 3, nullptr, 3},
        {"layout 0 file as layout 5", "a.mot", SRecordsOf(layout0, '1', 0), AnyImageLayout, nullptr, 0},
        {"two headers as layout 5", "a.hex", IntelHexOf(both), AnyImageLayout, nullptr, 0},
        {"data above 1 MiB as layout 0", "a.hex", IntelHexOf(beyond), 0, ImageFaultyDataText, -1},
        {"data above 1 MiB as layout 5", "a.hex", IntelHexOf(beyond), AnyImageLayout, nullptr, 1},
        {"lower-case digits", "a.hex", Lower(IntelHexOf(layout2)), 2, nullptr, 2},
        {"lower-case S-records", "a.mot", Lower(SRecordsOf(layout2, '2', 0)), AnyImageLayout, nullptr, 2},
        {"no header", "a.hex", IntelHexOf(headless), 0, ImageFaultyChecksumText, -1},
        {"no header as layout 5", "a.mot", SRecordsOf(headless, '3', 0xFFF00000), AnyImageLayout,
         ImageFaultyChecksumText, -1},
        {"identity beyond the buffer", "a.hex", IntelHexOf(farImage), 0, ImageFaultyDataText, -1},
        {"identity beyond, bad checksum", "a.hex", IntelHexOf(farBadSum), 0, ImageFaultyChecksumText, -1},
        // Half the standard map is not the standard map: the views are looked for at H +
        // 0xFFFDC000 or H + 0xFFF00000, outside every buffer.
        {"standard boot start only", "a.hex", IntelHexOf(halfStandardA), 2, ImageFaultyDataText, -1},
        {"standard application start only", "a.hex", IntelHexOf(halfStandardB), 2, ImageFaultyDataText, -1},
        {"faulty record", "a.hex", IntelHexOf(layout2) + IntelRecord(0, 0, {1}, 1), AnyImageLayout,
         ImageFaultyDataText, -1},
        {"no records at all", "a.mot", "just some text\n", 2, ImageFaultyChecksumText, -1},
        {"empty name", "", IntelHexOf(layout2), 2, ImageNoNameText, -1},
        {"empty text", "a.hex", "", 2, ImageNotFoundText, -1},
        {"layout 6", "a.hex", IntelHexOf(layout2), 6, ImageFaultyDataText, -1},
        {"layout -1", "a.hex", IntelHexOf(layout2), -1, ImageFaultyDataText, -1},
    };
    // A fresh object per row, so no row sees state left by another.
    for (const Row &row : rows) {
        CTLNKHexImage image;
        const bool ok = image.LoadImageText(row.name, row.text, row.layout);
        EXPECT_EQ(ok, row.error == nullptr) << row.what;
        EXPECT_EQ(image.ErrorText(), row.error ? row.error : "") << row.what;
        EXPECT_EQ(image.Layout(), row.resultLayout) << row.what;
    }
}

TEST(HexImage, HeaderFieldsAndKind)
{
    HeaderSpec spec;
    spec.hardwareCode = 11042;
    spec.bootStart = 0xFFFDC000;
    spec.bootEnd = 0xFFFFBFFF;
    spec.appStart = 0xFFF00000;
    spec.appEnd = 0xFFFDBFFF;
    spec.kind = BootImage;
    CTLNKHexImage image;
    // The S3 records at 0xFFF00000 land at offset 0, and with layout 4 the header fields read back
    // as written, along with the format chosen by the ".mot" name.
    ASSERT_TRUE(image.LoadImageText("k.mot", SRecordsOf(MakeImage(4, spec), '3', 0xFFF00000), 4));
    EXPECT_EQ(image.HardwareCode, 11042u);
    EXPECT_EQ(image.BootStart, 0xFFFDC000u);
    EXPECT_EQ(image.BootEnd, 0xFFFFBFFFu);
    EXPECT_EQ(image.AppStart, 0xFFF00000u);
    EXPECT_EQ(image.AppEnd, 0xFFFDBFFFu);
    EXPECT_EQ(image.ImageKind, BootImage);
    EXPECT_EQ(image.Format(), ImageFormat::SRecord);

    struct Row {
        std::uint32_t kind;
        const char *name;
    };
    // Unknown kinds are named with their value as eight upper-case hex digits.
    const Row rows[] = {{ApplicationImage, "application"},
                        {BootImage, "boot"},
                        {CompositeImage, "composite"},
                        {0, "unknown kind 0x00000000"},
                        {0xDEADBEEF, "unknown kind 0xDEADBEEF"}};
    for (const Row &row : rows)
        EXPECT_EQ(ImageKindName(row.kind), row.name);
}

TEST(HexImage, ChecksumCoversEveryHeaderWord)
{
    // Changing any of the fifteen words spoils the checksum; the checksum word itself and
    // the image kind are not in the sum.
    for (std::size_t offset = 0; offset < HeaderImageKindOffset + 4; offset += 4) {
        std::vector<std::uint8_t> bytes = MakeImage(2);
        // Flipping bit 0x40 of the second byte changes the word's value whatever the byte order,
        // so the checksum no longer matches unless the word is left out of the sum.
        bytes[offset + 1] ^= 0x40;
        CTLNKHexImage image;
        const bool ok = image.LoadImageText("w.hex", IntelHexOf(bytes), 2);
        // Only the image-kind word, the last one the loop touches, may change without spoiling the
        // load.
        EXPECT_EQ(ok, offset == HeaderImageKindOffset) << "word at " << offset;
        if (offset < HeaderImageKindOffset) {
            EXPECT_EQ(image.ErrorText(), ImageFaultyChecksumText) << "word at " << offset;
        }
    }
}

TEST(HexImage, IdentityViews)
{
    struct Row {
        const char *what;
        int layout;
        std::uint32_t bootStart;
        std::uint32_t appStart;
        bool fixed;
    };
    const Row rows[] = {
        {"standard map, layout 1", 1, 0xFFFDC000, 0xFFF00000, true},
        {"standard map, layout 4", 4, 0xFFFDC000, 0xFFF00000, true},
        {"no ranges, layout 0", 0, 0, 0, true},
        {"own records, layout 0", 0, 0x2000, 0x6000, false},
        {"own records, layout 2", 2, 0x2000, 0x6000, false},
        {"own records, layout 3", 3, 0x2000, 0x6000, false},
        {"own records, layout 4", 4, 0x8000, 0xF000, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        HeaderSpec spec;
        spec.bootStart = row.bootStart;
        spec.appStart = row.appStart;
        std::vector<std::uint8_t> bytes = MakeImage(row.layout, spec);
        // h is the header offset of this layout; identity records sit at h plus the range start
        // named in the header.
        const std::size_t h = ImageLayoutOf(row.layout).headerOffset;
        // The two standard starts, or both starts 0, give fixed identity and no records are
        // written. Otherwise each record has TextA at +0, TextB at +10 and TextC at +16.
        if (!row.fixed) {
            // The application's texts are found from BootStart, the boot program's from
            // AppStart.
            PutText(bytes, h + row.bootStart, "APP-A");
            PutText(bytes, h + row.bootStart + 10, "APP-B");
            PutText(bytes, h + row.bootStart + 16, "APP-C");
            PutText(bytes, h + row.appStart, "BT-A");
            PutText(bytes, h + row.appStart + 10, "BT-B");
            PutText(bytes, h + row.appStart + 16, "BT-C");
        }
        CTLNKHexImage image;
        ASSERT_TRUE(image.LoadImageText("v.hex", IntelHexOf(bytes), row.layout)) << image.ErrorText();
        EXPECT_EQ(image.FixedIdentity, row.fixed);
        const IdentityView own{"OWN-A", "OWN-B", "OWN-C"};
        // With fixed identity, all three views show the same own texts.
        const IdentityView app = row.fixed ? own : IdentityView{"APP-A", "APP-B", "APP-C"};
        const IdentityView boot = row.fixed ? own : IdentityView{"BT-A", "BT-B", "BT-C"};
        // Each pair points at a view of the image and the texts it must show.
        for (auto [view, want] : {std::pair{&image.CompositeView, &own}, std::pair{&image.ApplicationView, &app},
                                  std::pair{&image.BootView, &boot}}) {
            EXPECT_EQ(view->TextA, want->TextA);
            EXPECT_EQ(view->TextB, want->TextB);
            EXPECT_EQ(view->TextC, want->TextC);
        }
    }
}

TEST(HexImage, OwnTextBWhereTheLayoutPutsIt)
{
    // One image whose header at 0 carries a text at both H + 138 and H + 140: layouts 2
    // and 4 read TextB at 140, layout 3 at 138; TextC six bytes after TextB.
    std::vector<std::uint8_t> bytes = MakeImage(2);
    // The bytes land from 128: "ABCDEFGHI" at 128 to 136, a zero at 137, then 'a' at 138 and 'c'
    // at 140. sizeof includes the final zero, so every text ends inside the copy.
    const char own[] = "ABCDEFGHI\0abcdefghijklmn";
    std::copy(own, own + sizeof own, bytes.begin() + 128);
    struct Row {
        int layout;
        const char *textB;
        const char *textC;
    };
    // TextB at 140 is "cdefghijklmn" and TextC at 146 is "ijklmn". For layout 3, TextB at 138 is
    // "abcdefghijklmn" and TextC at 144 is "ghijklmn".
    const Row rows[] = {{2, "cdefghijklmn", "ijklmn"}, {3, "abcdefghijklmn", "ghijklmn"}, {4, "cdefghijklmn", "ijklmn"}};
    for (const Row &row : rows) {
        CTLNKHexImage image;
        ASSERT_TRUE(image.LoadImageText("t.hex", IntelHexOf(bytes), row.layout));
        EXPECT_EQ(image.CompositeView.TextA, "ABCDEFGHI") << row.layout;
        EXPECT_EQ(image.CompositeView.TextB, row.textB) << row.layout;
        EXPECT_EQ(image.CompositeView.TextC, row.textC) << row.layout;
    }
}

TEST(HexImage, IdentityTextsStopAtTheBufferEnd)
{
    // Identity records at the very end of the 1 MiB buffer: TextA runs to the end without
    // a zero; TextB and TextC would start beyond the end and are empty.
    HeaderSpec spec;
    // The 512-byte header offset of layout 0 plus BootStart gives 0xFFFFD, so the application
    // record starts at the last three bytes.
    spec.bootStart = 0x100000 - 512 - 3; // H + BootStart = last three bytes
    // The boot record starts at 0xFFFF4, its TextB at 0xFFFFE and its TextC at 0x100004, past the
    // end.
    spec.appStart = 0x100000 - 512 - 12; // TextB of this record in the last two bytes
    std::vector<std::uint8_t> bytes = MakeImage(0, spec);
    bytes[0xFFFFD] = 'X';
    bytes[0xFFFFE] = 'Y';
    bytes[0xFFFFF] = 'Z';
    bytes[0xFFFF4] = 'Q';
    bytes[0xFFFF5] = 0;
    CTLNKHexImage image;
    ASSERT_TRUE(image.LoadImageText("e.hex", IntelHexOf(bytes), 0)) << image.ErrorText();
    EXPECT_FALSE(image.FixedIdentity);
    EXPECT_EQ(image.ApplicationView.TextA, "XYZ");
    EXPECT_EQ(image.ApplicationView.TextB, "");
    EXPECT_EQ(image.ApplicationView.TextC, "");
    // 'Q' ends at the zero at 0xFFFF5, while the boot TextB "YZ" stops at the buffer end without a
    // zero.
    EXPECT_EQ(image.BootView.TextA, "Q");
    EXPECT_EQ(image.BootView.TextB, "YZ");
    EXPECT_EQ(image.BootView.TextC, "");
}

// ---- loading files

TEST(HexImage, LoadImageFileErrorsAndSuccess)
{
    TempDir dir;
    const std::string intel = IntelHexOf(MakeImage(2));
    WriteFile(dir.File("good.hex"), intel);
    WriteFile(dir.File("empty.hex"), "");
    std::filesystem::create_directory(dir.Path() / "folder.hex");
    // A FIFO would hold a blocking reader for ever; a huge file would fill the memory.
    ASSERT_EQ(::mkfifo(dir.File("pipe.hex").c_str(), 0600), 0);
    WriteFile(dir.File("huge.hex"), "");
    // A sparse file one byte over 64 MiB takes no real disk space but passes the size limit.
    std::filesystem::resize_file(dir.File("huge.hex"), (64u << 20) + 1); // sparse
    const std::string notRegular =
        "The file cannot be used: not a regular file (a firmware file is an ordinary file).";
    const std::string tooLarge = "The file cannot be used: larger than 64 MiB, which no firmware file is.";

    struct Row {
        std::string name;
        const char *error;
    };
    const Row rows[] = {
        {"", ImageNoNameText},
        {dir.File("missing.hex"), ImageNotFoundText},
        {dir.File("empty.hex"), ImageNotFoundText},
        {dir.File("folder.hex"), notRegular.c_str()},
        {dir.File("pipe.hex"), notRegular.c_str()},
        {dir.File("huge.hex"), tooLarge.c_str()},
        {dir.File("good.hex"), nullptr},
    };
    // The same outcomes are expected whether a layout is given or any layout is accepted, since
    // these checks come before the layout is looked at.
    for (int layout : {2, AnyImageLayout}) {
        for (const Row &row : rows) {
            CTLNKHexImage image;
            EXPECT_EQ(image.LoadImageFile(row.name, layout), row.error == nullptr) << row.name;
            EXPECT_EQ(image.ErrorText(), row.error ? row.error : "") << row.name;
            // A stamp is present only after a successful load.
            EXPECT_EQ(image.Stamp().has_value(), row.error == nullptr) << row.name;
        }
    }

    // The stamp: size, modification time and SHA-256 of the bytes read; a change of one
    // byte shows.
    CTLNKHexImage first;
    ASSERT_TRUE(first.LoadImageFile(dir.File("good.hex"), 2));
    EXPECT_EQ(first.Stamp()->size, intel.size());
    EXPECT_EQ(Sha256Hex(first.Stamp()->sha256).size(), 64u);
    std::string changed = intel;
    // One digit in the middle of the text is flipped, so the file keeps its size but not its hash.
    changed[changed.size() / 2] = changed[changed.size() / 2] == '0' ? '1' : '0';
    WriteFile(dir.File("good.hex"), changed);
    CTLNKHexImage second;
    second.LoadImageFile(dir.File("good.hex"), 2);
    ASSERT_TRUE(second.Stamp().has_value());
    EXPECT_NE(second.Stamp()->sha256, first.Stamp()->sha256);
    // The good text is written back for the bare-name load below.
    WriteFile(dir.File("good.hex"), intel);

    // A bare name is found in the current directory.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CTLNKHexImage image;
    const bool ok = image.LoadImageFile("good.hex", 2);
    // The working directory is restored before the result is checked, so later tests run where
    // they started even if the load failed.
    std::filesystem::current_path(before);
    EXPECT_TRUE(ok) << image.ErrorText();
}

TEST(HexImage, EveryLoadStartsAfresh)
{
    CTLNKHexImage image;
    ASSERT_TRUE(image.LoadImageText("a.hex", IntelHexOf(MakeImage(2)), 2));
    // A bad record after a good load clears the old result: the layout goes back to -1.
    ASSERT_FALSE(image.LoadImageText("a.hex", IntelRecord(0, 0, {1}, 1), 2));
    EXPECT_EQ(image.ErrorText(), ImageFaultyDataText);
    EXPECT_EQ(image.Layout(), -1);
    // The next load neither keeps the old error text nor old image bytes.
    std::vector<std::uint8_t> other = MakeImage(0);
    ASSERT_TRUE(image.LoadImageText("b.mot", SRecordsOf(other, '1', 0), 0));
    EXPECT_EQ(image.ErrorText(), "");
    EXPECT_TRUE(image.Image() == other);
}

// ---- the image cut into lines

namespace {

// An image of `layout` with the standard flash map, loaded from S3 records; `marks` are
// image offsets given a byte other than 0xFF.
CTLNKHexImage LoadedImage(int layout, const HeaderSpec &spec, std::initializer_list<std::size_t> marks = {})
{
    std::vector<std::uint8_t> bytes = MakeImage(layout, spec);
    // The mark byte is derived from the offset; for example, offset 3071 gets 0xFA and offset 5120
    // gets 0x01.
    for (std::size_t at : marks)
        bytes[at] = static_cast<std::uint8_t>(at * 7 + 1 == 0xFF ? 0 : at * 7 + 1);
    CTLNKHexImage image;
    // S2 records at address 0 make the record address equal to the source offset for the offsets
    // these tests mark.
    EXPECT_TRUE(image.LoadImageText("l.mot", SRecordsOf(bytes, '2', 0), layout)) << image.ErrorText();
    return image;
}

} // namespace

TEST(HexImageLines, RangesOfTheTargets)
{
    struct Row {
        std::uint32_t start;
        std::uint32_t end;
        std::uint32_t lastLine;
    };
    // lastLineIndex is (end - start) >> 10. For example, 0xFFFFBFFF - 0xFFFDC000 = 0x1FFFF gives
    // 127, 0xDBFFF gives 879, and 0x400 gives 1 because the end byte opens a second line.
    const Row rows[] = {
        {0xFFFDC000, 0xFFFFBFFF, 127}, {0xFFF00000, 0xFFFDBFFF, 879}, {0x20000, 0x20000, 0},
        {0x20000, 0x203FF, 0},         {0x20000, 0x20400, 1},          {0, 0xFFFFFFFF, 0x3FFFFF},
    };
    for (const Row &row : rows) {
        CTLNKHexImage image;
        image.AppStart = row.start;
        image.AppEnd = row.end;
        // XOR with 0x5000 makes the boot bounds differ from the application bounds, so taking the
        // wrong pair would show.
        image.BootStart = row.start ^ 0x5000;
        image.BootEnd = row.end ^ 0x5000;
        const FlashRange app = RangeOfTarget(image, 0);
        EXPECT_EQ(app.start, row.start);
        EXPECT_EQ(app.end, row.end);
        EXPECT_EQ(app.lastLineIndex, row.lastLine) << std::hex << row.start;
        const FlashRange boot = RangeOfTarget(image, 1);
        EXPECT_EQ(boot.start, row.start ^ 0x5000);
        EXPECT_EQ(boot.end, row.end ^ 0x5000);
    }
}

TEST(HexImageLines, LineSourceOffsetTable)
{
    struct Row {
        int layout;
        std::uint32_t start;
        std::uint32_t index;
        std::uint64_t offset;
    };
    const Row rows[] = {
        {0, 0x20000, 0, 0x20000},
        {0, 0x20000, 3, 0x20C00},
        // Layout 0 takes the flash address itself, without wrapping.
        {0, 0xFFF00000, 5, 0xFFF01400},
        {0, 0xFFFFFC00, 0xFFFFFFFF, 0xFFFFFC00ull + 0x3FFFFFFFC00ull},
        {1, 0xFFF00000, 0, 0},
        {1, 0xFFF00000, 879, 879 * 1024},
        {2, 0xFFF00010, 1, 0x410},
        {3, 0xFFFDBFFF, 0, 0xDBFFF},
        {4, 0xFFFDC000, 127, 127 * 1024},
        {1, 0xFFFFBFFF, 0, 0x1FFFF},
        // Any other start maps to 0.
        {2, 0xFFFFC000, 2, 2048},
        {3, 0x00020000, 0, 0},
        {4, 0xFFEFFFFF, 1, 1024},
        {1, 0xFFF00000, 0xFFFFFFFF, 0x3FFFFFFFC00ull},
        // A layout no load succeeds with has no place for any line.
        {-1, 0, 0, ~std::uint64_t{0}},
        {5, 0xFFF00000, 0, ~std::uint64_t{0}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LineSourceOffset(row.layout, row.start, row.index), row.offset)
            << row.layout << " " << std::hex << row.start << " " << row.index;
}

TEST(HexImageLines, RangeFitsTheImage)
{
    const CTLNKHexImage layout1 = LoadedImage(1, {});
    HeaderSpec small;
    small.bootStart = 0x3000;
    small.bootEnd = 0x1FFFF;
    small.appStart = 0x20000;
    small.appEnd = 0xFFFFF;
    const CTLNKHexImage layout0 = LoadedImage(0, small);
    // Never loaded, so it has no buffer and no layout.
    const CTLNKHexImage failed;

    struct Row {
        const char *what;
        const CTLNKHexImage *image;
        std::uint32_t start;
        std::uint32_t end;
        bool fits;
    };
    // The whole last line must fit. For example, 0xFFC00 plus 1024 ends exactly at 0x100000 and
    // fits, while one byte later it does not.
    const Row rows[] = {
        {"application range, layout 1", &layout1, 0xFFF00000, 0xFFFDBFFF, true},
        {"boot range, layout 1", &layout1, 0xFFFDC000, 0xFFFFBFFF, true},
        {"end below start", &layout1, 0xFFF00400, 0xFFF003FF, false},
        {"a single byte", &layout1, 0xFFF00000, 0xFFF00000, true},
        {"range beyond 1 MiB, layout 0", &layout0, 0xFFF00000, 0xFFFDBFFF, false},
        {"application range, layout 0", &layout0, 0x20000, 0xFFFFF, true},
        {"last line ends at the buffer end", &layout0, 0xFFC00, 0xFFC00, true},
        // The whole last line is sent even where the range ends inside it.
        {"last line one byte past", &layout0, 0xFFC01, 0xFFC01, false},
        {"range end one past the buffer", &layout0, 0x20000, 0x100000, false},
        {"4 MiB range from 0 in layout 1", &layout1, 0x00000000, 0x3FFFFF, true},
        {"one line more in layout 1", &layout1, 0x00000000, 0x400000, false},
        {"nothing fits a failed load", &failed, 0x20000, 0x20000, false},
    };
    for (const Row &row : rows) {
        // The last line index is computed as RangeOfTarget does, so the range can be built from
        // bare bounds.
        FlashRange range{row.start, row.end, (row.end - row.start) >> 10};
        EXPECT_EQ(RangeFitsImage(*row.image, range), row.fits) << row.what;
        if (row.fits) {
            // A range that fits gives data for its last line.
            EXPECT_NE(LineData(*row.image, row.start, range.lastLineIndex), nullptr) << row.what;
        } else {
            // A range that does not fit counts no lines at all rather than a partial count.
            EXPECT_EQ(CountNonBlankLines(*row.image, range), 0u) << row.what;
        }
    }
}

TEST(HexImageLines, BlankLinesAndTheirData)
{
    // Application range from 0xFFF00000 in layout 2: line n is image offset 1024 n. The
    // header fills line 0; line 2 holds one byte at its very end, line 5 one at its start.
    const CTLNKHexImage image = LoadedImage(2, {}, {3 * 1024 - 1, 5 * 1024});
    const FlashRange app = RangeOfTarget(image, 0);
    ASSERT_TRUE(RangeFitsImage(image, app));
    struct Row {
        std::uint32_t index;
        bool blank;
    };
    const Row rows[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}, {6, true}, {879, true}};
    for (const Row &row : rows) {
        EXPECT_EQ(LineIsBlank(image, app.start, row.index), row.blank) << row.index;
        const std::uint8_t *data = LineData(image, app.start, row.index);
        ASSERT_NE(data, nullptr);
        // In layout 2 the application start maps to offset 0, so line n's data begins 1024 n bytes
        // into the image.
        EXPECT_EQ(data, image.Image().data() + 1024 * std::size_t{row.index});
    }
    EXPECT_EQ(CountNonBlankLines(image, app), 3u);
    // A line beyond the buffer counts as blank and has no data.
    EXPECT_TRUE(LineIsBlank(image, app.start, 0x1000));
    EXPECT_EQ(LineData(image, app.start, 0x1000), nullptr);
    // The boot range starts at offset 0 too: the same lines.
    EXPECT_EQ(CountNonBlankLines(image, RangeOfTarget(image, 1)), 3u);
}
