/*
 * Pins the byte layout of the flash upgrade messages and the rule that accepts or rejects a flash
 * reply. Flash and engineering requests are 64 bytes and sealed at once. A 1080-byte line message
 * is started once with its checksum left zero. Each PrepareNextLine call then writes one line's
 * index, address, running tick sum and 1024 data bytes, and reseals. Checksums are compared with
 * SumOf, a sum taken here over bytes 4 onward. The reply table shows which fault CheckFlashReply
 * reports first.
 */
#include "upgrade/wire/flash_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

using namespace tarnlink;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the half-open range [from, to), not a count of bytes from an offset.
template <std::size_t N> Bytes Slice(const std::array<std::uint8_t, N> &m, std::size_t from, std::size_t to)
{
    return Bytes(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to));
}

// The sum of bytes 4..N-1 as a big-endian word, added up here rather than by the code
// under test.
template <std::size_t N> Bytes SumOf(const std::array<std::uint8_t, N> &m)
{
    // Each byte is added into a 32-bit total, so the sum wraps modulo 2^32; a 64-byte request can
    // reach at most 60 * 255 = 15300.
    const std::uint32_t sum = std::accumulate(m.begin() + 4, m.end(), std::uint32_t{0});
    return {static_cast<std::uint8_t>(sum >> 24), static_cast<std::uint8_t>(sum >> 16),
            static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};
}

} // namespace

// Worked checksum: marker bytes 0xAB+0x5E+0x14+0xC2 = 479, length 64, tick bytes 170, hardware
// code bytes 3+233 = 236, command 8 and sequence bytes 10 add up to 967 = 0x3C7.
TEST(FlashMessages, FlashRequestBytes)
{
    // The second argument lands big-endian at byte 32 and the third little-endian at byte 16, as
    // the expected bytes show.
    const FlashRequest r = BuildFlashRequest(CmdEraseApplication, 0x01020304, 0x11223344, 1001);
    const Bytes expected = {
        0x00, 0x00, 0x03, 0xC7, // checksum of bytes 4..63
        0xAB, 0x5E, 0x14, 0xC2, // marker
        0x00, 0x00, 0x00, 0x40, // length 64
        0x00, 0x00, 0x00, 0x00, //
        0x44, 0x33, 0x22, 0x11, // tick, little-endian
        0x00, 0x00, 0x03, 0xE9, // hardware code 1001
        0x00, 0x00, 0x00, 0x08, // command
        0x00, 0x00, 0x00, 0x00, //
        0x01, 0x02, 0x03, 0x04, // sequence, big-endian
    };
    EXPECT_EQ(Slice(r, 0, 36), expected);
    EXPECT_TRUE(std::all_of(r.begin() + 36, r.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(FlashMessages, FlashRequestCommands)
{
    struct Row {
        std::uint32_t command;
        std::uint32_t sequence;
    };
    // The 0xFFFFFFFF row checks that the largest sequence is stored whole.
    const Row rows[] = {{CmdEnterBootMode, 0},     {CmdEnterApplicationMode, 0}, {CmdEraseBoot, 7},
                        {CmdEraseApplication, 0},  {CmdTerminateAndVerify, 0},   {CmdFinishUpgrade, 0},
                        {CmdEraseBoot, 0xFFFFFFFF}};
    for (const Row &row : rows) {
        const FlashRequest r = BuildFlashRequest(row.command, row.sequence, 0x80000001, 3001);
        // The expected word is three zero bytes and the command's low byte, so a row only passes
        // for a command below 256.
        EXPECT_EQ(Slice(r, 24, 28), (Bytes{0, 0, 0, static_cast<std::uint8_t>(row.command)})) << row.command;
        EXPECT_EQ(Slice(r, 32, 36),
                  (Bytes{static_cast<std::uint8_t>(row.sequence >> 24), static_cast<std::uint8_t>(row.sequence >> 16),
                         static_cast<std::uint8_t>(row.sequence >> 8), static_cast<std::uint8_t>(row.sequence)}))
            << row.command;
        // The stored checksum must equal the sum taken here, whatever the command and sequence.
        EXPECT_EQ(Slice(r, 0, 4), SumOf(r)) << row.command;
    }
}

TEST(FlashMessages, LineMessageBytes)
{
    // The third argument, 0x0A0B0C0D, is stored little-endian at byte 16, and the fourth is
    // hardware code 11001 = 0x2AF9.
    LineMessage m = StartLineMessage(CmdProgramApplicationLine, LineAreaApplication, 0x0A0B0C0D, 11001);
    // Built but not sealed: the checksum is written per line.
    EXPECT_EQ(Slice(m, 0, 4), (Bytes{0, 0, 0, 0}));
    // Line index, address and tick sum start at zero, and the area and two constants follow
    // little-endian from byte 40.
    EXPECT_EQ(Slice(m, 4, 56), (Bytes{
                                   0xAB, 0x5E, 0x14, 0xC2, // marker
                                   0x00, 0x00, 0x04, 0x38, // length 1080
                                   0x00, 0x00, 0x00, 0x00, //
                                   0x0D, 0x0C, 0x0B, 0x0A, // tick, little-endian
                                   0x00, 0x00, 0x2A, 0xF9, // hardware code 11001
                                   0x00, 0x00, 0x00, 0x09, // command
                                   0x00, 0x00, 0x00, 0x00, //
                                   0x00, 0x00, 0x00, 0x00, // line index 0
                                   0x00, 0x00, 0x00, 0x00, // line address
                                   0x01, 0x00, 0x00, 0x00, // area 1, little-endian
                                   0x78, 0x56, 0x34, 0x12, // 0x12345678, little-endian
                                   0x00, 0x00, 0x04, 0x00, // 0x00040000, little-endian
                                   0x00, 0x00, 0x00, 0x00, // tick sum
                               }));

    // Line 5 of the application range: the worked example of the line index and address.
    Bytes data(LineDataLength);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    PrepareNextLine(m, 5, 0xFFF00000 + 5 * 1024, data.data(), 0x00000102);
    EXPECT_EQ(Slice(m, 32, 40), (Bytes{0x05, 0x00, 0x00, 0x00, 0xFF, 0xF0, 0x14, 0x00}));
    EXPECT_EQ(Slice(m, 40, 56), (Bytes{0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x04, 0x00,
                                       0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Slice(m, 56, 1080), data);
    // PrepareNextLine reseals, so the checksum now covers the new fields and data.
    EXPECT_EQ(Slice(m, 0, 4), SumOf(m));
    // The header stays as built.
    EXPECT_EQ(Slice(m, 16, 32), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0x00, 0x00, 0x2A, 0xF9, 0, 0, 0, 9, 0, 0, 0, 0}));
}

TEST(FlashMessages, BootLineAndTickSumOverLines)
{
    // Boot lines carry command 3 and area 2, where application lines carry 9 and 1.
    LineMessage m = StartLineMessage(CmdProgramBootLine, LineAreaBoot, 0, 1101);
    EXPECT_EQ(Slice(m, 24, 28), (Bytes{0, 0, 0, 3}));
    EXPECT_EQ(Slice(m, 40, 44), (Bytes{2, 0, 0, 0}));

    Bytes first(LineDataLength, 0x11), second(LineDataLength, 0x22);
    // After the first line the tick sum is just that tick, 0xFFFFFFF0.
    PrepareNextLine(m, 0, 0xFFFDC000, first.data(), 0xFFFFFFF0);
    EXPECT_EQ(Slice(m, 52, 56), (Bytes{0xF0, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Slice(m, 0, 4), SumOf(m));
    // The second tick is added to the first; the sum wraps past 2^32.
    PrepareNextLine(m, 0x01020304, 0xFFFDC000 + 0x400, second.data(), 0x00000120);
    // 0xFFFFFFF0 + 0x120 = 0x100000110, which wraps to 0x110 and is stored little-endian as 10 01
    // 00 00.
    EXPECT_EQ(Slice(m, 52, 56), (Bytes{0x10, 0x01, 0x00, 0x00}));
    // Index 0x01020304 is stored little-endian, and address 0xFFFDC000 + 0x400 = 0xFFFDC400
    // big-endian.
    EXPECT_EQ(Slice(m, 32, 40), (Bytes{0x04, 0x03, 0x02, 0x01, 0xFF, 0xFD, 0xC4, 0x00}));
    // The second line's data replaces the first's entirely.
    EXPECT_EQ(Slice(m, 56, 1080), second);
    EXPECT_EQ(Slice(m, 0, 4), SumOf(m));
}

TEST(FlashMessages, TestLineBytes)
{
    // Worked checksum: 1024 bytes of 'C' (67) give 68608, and header bytes 4..55 give 1705 (marker
    // 479, length 60, tick 10, hardware code 81, command 3, index 1020, address 48, constant 4).
    // That is 70313 = 0x112A9 in all.
    const LineMessage m = BuildTestLine(CmdProgramBootLine, 0x3000, 0x01020304, 1101);
    EXPECT_EQ(Slice(m, 0, 56), (Bytes{
                                   0x00, 0x01, 0x12, 0xA9, // checksum of bytes 4..1079
                                   0xAB, 0x5E, 0x14, 0xC2, // marker
                                   0x00, 0x00, 0x04, 0x38, // length 1080
                                   0x00, 0x00, 0x00, 0x00, //
                                   0x04, 0x03, 0x02, 0x01, // tick, little-endian
                                   0x00, 0x00, 0x04, 0x4D, // hardware code 1101
                                   0x00, 0x00, 0x00, 0x03, // command
                                   0x00, 0x00, 0x00, 0x00, //
                                   0xFF, 0xFF, 0xFF, 0xFF, // line index 0xFFFFFFFF
                                   0x00, 0x00, 0x30, 0x00, // line address
                                   0x00, 0x00, 0x00, 0x00, // area 0
                                   0x00, 0x00, 0x00, 0x00, // constant A 0
                                   0x00, 0x00, 0x04, 0x00, // 0x00040000, little-endian
                                   0x00, 0x00, 0x00, 0x00, // tick sum
                               }));
    EXPECT_EQ(Slice(m, 56, 1080), Bytes(1024, 'C'));

    // An application test line has command 9 and puts address 0x20000 big-endian at byte 36, still
    // sealed.
    const LineMessage app = BuildTestLine(CmdProgramApplicationLine, 0x20000, 0, 0);
    EXPECT_EQ(Slice(app, 24, 28), (Bytes{0, 0, 0, 9}));
    EXPECT_EQ(Slice(app, 36, 40), (Bytes{0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(Slice(app, 0, 4), SumOf(app));
}

TEST(FlashMessages, EngineeringRequestBytes)
{
    // Engineering requests have a marker of their own. Worked checksum: marker bytes 724, length
    // 64, hardware code 236, command 7 and address bytes 255+255+252+32 = 794 give 1825 = 0x721.
    const EngineeringRequest show = BuildEngineeringRequest(CmdShowMemory, 0xFFFFFC20, 0, 1001);
    EXPECT_EQ(Slice(show, 0, 36), (Bytes{
                                      0x00, 0x00, 0x07, 0x21, // checksum
                                      0x9F, 0x91, 0xDC, 0xC8, // marker
                                      0x00, 0x00, 0x00, 0x40, // length 64
                                      0x00, 0x00, 0x00, 0x00, //
                                      0x00, 0x00, 0x00, 0x00, // tick
                                      0x00, 0x00, 0x03, 0xE9, // hardware code
                                      0x00, 0x00, 0x00, 0x07, // command
                                      0x00, 0x00, 0x00, 0x00, //
                                      0xFF, 0xFF, 0xFC, 0x20, // address, big-endian
                                  }));
    EXPECT_TRUE(std::all_of(show.begin() + 36, show.end(), [](std::uint8_t b) { return b == 0; }));

    // The third argument 0x100 is the tick, stored little-endian as 00 01 00 00 at byte 16;
    // command 15 and a zero address follow.
    const EngineeringRequest bga = BuildEngineeringRequest(CmdTestBGA, 0, 0x00000100, 1001);
    EXPECT_EQ(Slice(bga, 16, 36), (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE9, 0, 0, 0, 15, 0, 0, 0, 0, 0,
                                         0, 0, 0}));
    EXPECT_EQ(Slice(bga, 0, 4), SumOf(bga));
}

// ---- the reply acceptance rule

namespace {

// A well-formed flash reply of `count` bytes (length field `count`, FlashMarker, reply
// code `code`, sealed over bytes 4..63), with `tail` in every byte from 64 on.
Bytes Reply(std::size_t count, std::uint32_t code, std::uint8_t tail = 0x5A)
{
    // At least 64 bytes are built so that the header, reply code and checksum fit even when count
    // is smaller; the resize at the end then cuts the reply to count.
    Bytes r(std::max<std::size_t>(count, 64), 0);
    BuildHeader(r.data(), 0, 64, FlashMarker, 0x1234, 1001);
    // The length field is overwritten with count, so it agrees with the number of bytes the reply
    // ends with.
    StoreBE32(static_cast<std::uint32_t>(count), r.data() + LengthOffset);
    StoreBE32(code, r.data() + ReplyCodeOffset);
    std::fill(r.begin() + 64, r.end(), tail);
    // Only bytes 4..63 are summed, so the tail bytes from 64 on never change the checksum.
    StoreBE32(Checksum(r.data() + 4, 60), r.data());
    r.resize(count);
    return r;
}

Bytes Prefix(Bytes r, std::size_t count)
{
    // Truncates without touching the length field, so the field no longer matches the byte count.
    r.resize(count);
    return r;
}

Bytes Resealed(Bytes r)
{
    // Recomputes the checksum over bytes 4..63 after a field was edited, so only the edited fault
    // remains.
    StoreBE32(Checksum(r.data() + 4, 60), r.data());
    return r;
}

} // namespace

TEST(FlashMessages, CheckFlashReplyTable)
{
    // Length field 60 with 64 bytes present and a valid checksum: only the length is wrong.
    Bytes lengthSixty = Resealed([] {
        Bytes r = Reply(64, AllBlocksErased);
        StoreBE32(60, r.data() + LengthOffset);
        return r;
    }());
    // Two well-formed 64-byte replies back to back: 128 bytes against a length field of 64.
    Bytes twoReplies = Reply(64, LineFlashedOK);
    const Bytes second = Reply(64, LineFlashedOK);
    twoReplies.insert(twoReplies.end(), second.begin(), second.end());
    Bytes wrongMarker = Resealed([] {
        Bytes r = Reply(64, LineFlashedOK);
        r[MarkerOffset + 3] ^= 1;
        return r;
    }());
    // Zeroing a marker byte without resealing breaks the marker and the checksum together; the
    // verdict shows which is checked first.
    Bytes wrongMarkerAndSum = Reply(64, LineFlashedOK);
    wrongMarkerAndSum[MarkerOffset] = 0;
    Bytes wrongSum = Reply(64, LineFlashedOK);
    wrongSum[3] ^= 0x80;
    Bytes bodyChanged = Reply(64, LineFlashedOK);
    bodyChanged[63] = 1;
    // Length 63 and a wrong marker, not resealed: the length fault must be the one reported.
    Bytes wrongLengthAndMarker = Reply(64, LineFlashedOK);
    StoreBE32(63, wrongLengthAndMarker.data() + LengthOffset);
    wrongLengthAndMarker[MarkerOffset] = 0;
    // A long reply checksummed over all its bytes: the checksum is only ever taken over
    // bytes 4..63, so this is wrong.
    Bytes longSummedWhole = Reply(1080, VerificationOK);
    // With a tail of 0x5A, summing through byte 1079 gives a value other than the 4..63 sum that
    // the check uses.
    StoreBE32(Checksum(longSummedWhole.data() + 4, 1076), longSummedWhole.data());
    // 64 bytes of 0xEE with reply code 0: marker, length and checksum are all wrong, yet the row
    // expects Ignored, so code 0 is looked at before them.
    Bytes codeZeroJunk(64, 0xEE);
    StoreBE32(0, codeZeroJunk.data() + ReplyCodeOffset);
    // Length field and byte count agree at 40, but a reply shorter than 64 bytes is still refused.
    Bytes shortButConsistent = Reply(64, LineFlashedOK);
    StoreBE32(40, shortButConsistent.data() + LengthOffset);
    shortButConsistent.resize(40);

    struct Row {
        const char *what;
        Bytes bytes;
        FlashReplyVerdict verdict;
        std::uint32_t code;
    };
    // The rows fix the order of the checks: reply code 0 gives Ignored ahead of the length, marker
    // and checksum checks. Then come length, marker and checksum in that order. Any nonzero code
    // is accepted once all three pass.
    const Row rows[] = {
        {"accepted", Reply(64, AllBlocksErased), FlashReplyVerdict::Accepted, AllBlocksErased},
        {"accepted, any code", Reply(64, 0xDEADBEEF), FlashReplyVerdict::Accepted, 0xDEADBEEF},
        {"code 0, all else wrong", codeZeroJunk, FlashReplyVerdict::Ignored, 0},
        {"code 0 in a 32-byte read", Slice(std::array<std::uint8_t, 32>{}, 0, 32), FlashReplyVerdict::Ignored, 0},
        {"code 0 in a well-formed reply", Reply(64, 0), FlashReplyVerdict::Ignored, 0},
        {"length field 60 in 64 bytes", lengthSixty, FlashReplyVerdict::BadLength, 0},
        {"two replies in one read", twoReplies, FlashReplyVerdict::BadLength, 0},
        {"1080 bytes, length 1080", Reply(1080, VerificationOKAlt), FlashReplyVerdict::Accepted, VerificationOKAlt},
        {"1080 bytes summed whole", longSummedWhole, FlashReplyVerdict::BadChecksum, 0},
        {"wrong marker", wrongMarker, FlashReplyVerdict::BadMarker, 0},
        {"marker before checksum", wrongMarkerAndSum, FlashReplyVerdict::BadMarker, 0},
        {"length before marker", wrongLengthAndMarker, FlashReplyVerdict::BadLength, 0},
        {"wrong checksum", wrongSum, FlashReplyVerdict::BadChecksum, 0},
        {"body changed after sealing", bodyChanged, FlashReplyVerdict::BadChecksum, 0},
        {"empty read", Bytes{}, FlashReplyVerdict::BadLength, 0},
        {"31 bytes", Prefix(Reply(64, LineFlashedOK), 31), FlashReplyVerdict::BadLength, 0},
        {"32 bytes of a reply", Prefix(Reply(64, LineFlashedOK), 32), FlashReplyVerdict::BadLength, 0},
        {"63 bytes of a reply", Prefix(Reply(64, LineFlashedOK), 63), FlashReplyVerdict::BadLength, 0},
        {"40 bytes, length field 40", shortButConsistent, FlashReplyVerdict::BadLength, 0},
    };
    for (const Row &row : rows) {
        // Exactly the received bytes, so that AddressSanitizer sees any read beyond them.
        auto exact = std::make_unique<std::uint8_t[]>(row.bytes.size());
        std::copy(row.bytes.begin(), row.bytes.end(), exact.get());
        const FlashReplyCheck check = CheckFlashReply(exact.get(), row.bytes.size());
        EXPECT_EQ(check.verdict, row.verdict) << row.what;
        // The reply code is compared only for rows that are accepted.
        if (row.verdict == FlashReplyVerdict::Accepted) {
            EXPECT_EQ(check.code, row.code) << row.what;
        }
    }
}

TEST(FlashMessages, RejectionStrings)
{
    // Each rejection verdict has its own string number, while Ignored and Accepted both map to 0.
    EXPECT_EQ(RejectionStringId(FlashReplyVerdict::BadLength), 104);
    EXPECT_EQ(RejectionStringId(FlashReplyVerdict::BadMarker), 105);
    EXPECT_EQ(RejectionStringId(FlashReplyVerdict::BadChecksum), 106);
    EXPECT_EQ(RejectionStringId(FlashReplyVerdict::Ignored), 0);
    EXPECT_EQ(RejectionStringId(FlashReplyVerdict::Accepted), 0);
}
