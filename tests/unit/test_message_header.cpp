/*
 * Tests for message framing. BuildHeader writes the header fields at fixed offsets and clears the
 * rest of the buffer. SealMessage stores a checksum of everything after the first four bytes,
 * big-endian, in those four bytes, and ChecksumMatches checks it over a given length.
 * FamilyOfCommand maps a command number to a marker and a reply length.
 */
#include "transport/wire/message_header.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace tarnlink;

TEST(MessageHeader, ChecksumWorkedExample)
{
    // The first four bytes are the checksum slot. The body sums to 1+2+3+4 = 10, which sealing
    // writes as 00 00 00 0A.
    std::array<std::uint8_t, 8> msg{0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(Checksum(msg.data() + 4, 4), 10u);
    SealMessage(msg.data(), msg.size());
    EXPECT_EQ(msg, (std::array<std::uint8_t, 8>{0, 0, 0, 0x0A, 1, 2, 3, 4}));
}

TEST(MessageHeader, IdentifyRequestHeaderBytes)
{
    // The 0xEE fill makes any byte that BuildHeader leaves unwritten fail the zero checks below.
    std::vector<std::uint8_t> buf(416, 0xEE);
    BuildHeader(buf.data(), CmdIdentify, buf.size(), IdentifyMarker, 0x11223344, 1001);
    const std::vector<std::uint8_t> head(buf.begin() + 4, buf.begin() + 12);
    // Bytes 8..11 hold the length passed in, big-endian: 0x000001A0 is 416. Bytes 20..23 hold the
    // last argument, 0x3E9 = 1001, and bytes 24..27 hold the command word.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0xAB, 0x99, 0x13, 0xDE, 0x00, 0x00, 0x01, 0xA0}));
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 20, buf.begin() + 24),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0xE9}));
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 24, buf.begin() + 28),
              (std::vector<std::uint8_t>{0, 0, 0, 4}));
    // Sender tick little-endian, checksum and reserved word zero, body cleared.
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 16, buf.begin() + 20),
              (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
    for (std::size_t i : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 15u, 28u, 415u})
        EXPECT_EQ(buf[i], 0) << "offset " << i;
}

TEST(MessageHeader, TwoRequestsBuiltApartDifferInTickAndChecksum)
{
    std::vector<std::uint8_t> a(416), b(416);
    BuildHeader(a.data(), CmdIdentify, a.size(), IdentifyMarker, 1000, 0);
    BuildHeader(b.data(), CmdIdentify, b.size(), IdentifyMarker, 1016, 0);
    SealMessage(a.data(), a.size());
    SealMessage(b.data(), b.size());
    // Only the tick differs (1000 against 1016), yet the sealed checksums differ too, so the
    // checksum covers the tick.
    EXPECT_NE(LoadLE32(a.data() + 16), LoadLE32(b.data() + 16));
    EXPECT_NE(LoadBE32(a.data()), LoadBE32(b.data()));
    EXPECT_TRUE(ChecksumMatches(a.data(), a.size()));
    // Flipping one bit at offset 300 breaks the match, so the check reaches into the body.
    a[300] ^= 1;
    EXPECT_FALSE(ChecksumMatches(a.data(), a.size()));
}

TEST(MessageHeader, LongIdentifyReplyCheckedOverWholeLength)
{
    std::vector<std::uint8_t> r(672);
    BuildHeader(r.data(), CmdIdentify, r.size(), IdentifyMarker, 0, 0);
    r[671] = 0x5A;
    SealMessage(r.data(), r.size());
    EXPECT_TRUE(ChecksumMatches(r.data(), 672));
    // Byte 671 is nonzero, so a check that stops at the 416 bytes of an identify request misses it
    // and fails.
    EXPECT_FALSE(ChecksumMatches(r.data(), 416));
}

TEST(MessageHeader, FamilyTable)
{
    struct Row { std::uint32_t cmd; std::uint32_t marker; std::size_t reply; };
    const Row rows[] = {{4, IdentifyMarker, 416}, {5, IpConfigMarker, 336}, {6, ProdConfigMarker, 296},
                        {16, FlashMarker, 64},    {21, FlashMarker, 64},     {7, EngineeringMarker, 1060},
                        {15, EngineeringMarker, 1060}, {19, EncryptionMarker, 224}, {20, EncryptionMarker, 224}};
    for (const Row &row : rows) {
        const MessageFamily *f = FamilyOfCommand(row.cmd);
        ASSERT_NE(f, nullptr) << row.cmd;
        EXPECT_EQ(f->marker, row.marker) << row.cmd;
        EXPECT_EQ(f->replyLength, row.reply) << row.cmd;
    }
    EXPECT_EQ(FamilyOfCommand(1), nullptr);
    EXPECT_EQ(FamilyOfCommand(13), nullptr);
}
