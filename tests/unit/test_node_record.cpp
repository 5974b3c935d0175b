/*
 * Checks NodeRecord, the fixed-size record carried in a node's identify reply, against a reply
 * laid out byte by byte. Every getter must read its field from the right offset and every setter
 * must write the same bytes back. Text slots are read up to their NUL or slot end, and too-long
 * texts are refused. Tagged words yield a value only under their own tag, and ConvertToHostOrder
 * and SetAge change only the hardware code, port and age bytes. FromBytes copies at most one
 * record, and BuildIdentifyRequest is compared with a literal byte image.
 */
#include "discovery/wire/identify.h"
#include "discovery/wire/node_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tarnlink;

namespace {

// A reply as a node sends it, laid out by hand with literal offsets so that a wrong offset
// constant in the record cannot go unnoticed.
std::vector<std::uint8_t> HandMadeReply()
{
    // Zero-filled so that every slot not written below reads as an empty text or a zero word; 416
    // is the record length the other tests compare against.
    std::vector<std::uint8_t> r(416, 0);
    // Writes the bytes exactly in the order listed, so each multi-byte field below appears in its
    // wire byte order: offsets 20..23 hold 0x000003E9, the big-endian form of 1001.
    auto put = [&r](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<long>(at));
    };
    // Copies the characters without a terminating NUL; the zeros already in the buffer end each
    // shorter text, and the record's reader must stop there.
    auto text = [&r](std::size_t at, const char *s) { std::memcpy(r.data() + at, s, std::strlen(s)); };
    // The sender tick is four raw bytes that SenderTickBytes returns unchanged as an array, not as
    // a number, so no byte order is applied to them.
    put(16, {0x78, 0x56, 0x34, 0x12});
    put(20, {0x00, 0x00, 0x03, 0xE9});
    put(28, {0, 0, 0, 18});
    // MAC at 32..37, then four IPv4 addresses of four bytes each at 38, 42, 46 and 50, in dotted
    // order.
    put(32, {0x02, 0x54, 0x4C, 0x0A, 0x0B, 0x0C});
    put(38, {10, 99, 0, 7});
    put(42, {255, 255, 255, 0});
    put(46, {10, 99, 0, 1});
    put(50, {10, 99, 0, 200});
    // Application texts sit in three 16-byte slots at 54, 70 and 86; the network name at 118 has a
    // 32-byte slot ending at 149.
    text(54, "App");
    text(70, "V1.12");
    text(86, "2024-01-05");
    text(118, "OrvNetTessarin");
    // The distributor code is a single byte at 150; byte 151 stays zero.
    r[150] = 7;
    // Port 3001 big-endian (0x0BB9) in 152..153; 154..155 stay zero here and later hold the age.
    put(152, {0x0B, 0xB9});
    // A big-endian 4 at 156 is what KeySizeCode192 must equal for the test to pass.
    put(156, {0, 0, 0, 4});
    put(164, {0, 0, 0, 1});
    // Boot check word A at 168 and application word A at 172; 176 holds NoBootProgramCheckWord and
    // 180 application word B.
    put(168, {0x11, 0x22, 0x33, 0x1E});
    put(172, {0xA1, 0xA2, 0xA3, 0xA4});
    put(176, {0x55, 0x55, 0x55, 0x55});
    put(180, {0xB1, 0xB2, 0xB3, 0xB4});
    // Boot texts at 204, 220 and 236, unit texts at 332, 348 and 364, each slot 16 bytes wide.
    text(204, "Boot");
    text(220, "V0.9");
    text(236, "2023-11-30");
    text(332, "Front");
    text(348, "Door");
    text(364, "Lobby");
    // Three tagged words: the high 16 bits are a tag and the low 16 a value, e.g. 0xF071 with
    // 0x0078 gives a remote connection value of 120; the word at 412 is the secondary host address
    // itself.
    put(400, {0xF0, 0x71, 0x00, 0x78});
    put(404, {0x92, 0x3D, 0x00, 0x01});
    put(408, {0x23, 0x76, 0x00, 0x00});
    put(412, {10, 99, 0, 201});
    return r;
}

} // namespace

TEST(NodeRecord, ReadsEveryFieldOfAReply)
{
    const auto reply = HandMadeReply();
    const NodeRecord rec = NodeRecord::FromBytes(reply.data(), reply.size());
    // FromBytes keeps wire order, so the getters ending in Wire decode the big-endian numbers:
    // 0x000003E9 reads as 1001 and 0x0BB9 as 3001.
    EXPECT_EQ(rec.SenderTickBytes(), (std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(rec.HardwareCodeWire(), 1001u);
    EXPECT_EQ(rec.ReplyCode(), 18u);
    EXPECT_EQ(rec.Mac(), (MacAddress{0x02, 0x54, 0x4C, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(rec.Ip(), (Ipv4Address{10, 99, 0, 7}));
    EXPECT_EQ(rec.Mask(), (Ipv4Address{255, 255, 255, 0}));
    EXPECT_EQ(rec.Gateway(), (Ipv4Address{10, 99, 0, 1}));
    EXPECT_EQ(rec.PrimaryHost(), (Ipv4Address{10, 99, 0, 200}));
    EXPECT_EQ(rec.ApplicationText(TextLine::First), "App");
    EXPECT_EQ(rec.ApplicationText(TextLine::Second), "V1.12");
    EXPECT_EQ(rec.ApplicationText(TextLine::Third), "2024-01-05");
    EXPECT_EQ(rec.NetworkName(), "OrvNetTessarin");
    EXPECT_EQ(rec.DistributorCode(), 7);
    EXPECT_EQ(rec.PortWire(), 3001);
    EXPECT_EQ(rec.KeySizeCode(), KeySizeCode192);
    EXPECT_EQ(rec.RunningModeWord(), 1u);
    EXPECT_EQ(rec.BootCheckWordA(), 0x1122331Eu);
    EXPECT_EQ(rec.AppCheckWordA(), 0xA1A2A3A4u);
    EXPECT_EQ(rec.BootCheckWordB(), NoBootProgramCheckWord);
    EXPECT_EQ(rec.AppCheckWordB(), 0xB1B2B3B4u);
    EXPECT_EQ(rec.BootText(TextLine::First), "Boot");
    EXPECT_EQ(rec.BootText(TextLine::Second), "V0.9");
    EXPECT_EQ(rec.BootText(TextLine::Third), "2023-11-30");
    EXPECT_EQ(rec.UnitText(TextLine::First), "Front");
    EXPECT_EQ(rec.UnitText(TextLine::Second), "Door");
    EXPECT_EQ(rec.UnitText(TextLine::Third), "Lobby");
    EXPECT_EQ(rec.RemoteConnectionWord(), 0xF0710078u);
    // Each tagged getter returns the low half only when the high half matches its tag; all three
    // match here.
    EXPECT_EQ(rec.RemoteConnectionValue(), std::optional<std::uint16_t>(120));
    EXPECT_EQ(rec.OptionWord(), 0x923D0001u);
    EXPECT_EQ(rec.OptionFlags(), std::optional<std::uint16_t>(OptionFlagDhcp));
    EXPECT_EQ(rec.SecondaryHostWord(), 0x23760000u);
    // SecondaryHost is built from the address at 412 and is present because the word at 408
    // carries SecondaryHostTag.
    EXPECT_EQ(rec.SecondaryHost(), std::optional<Ipv4Address>(Ipv4Address{10, 99, 0, 201}));
}

TEST(NodeRecord, SettersWriteTheSameBytesAsTheWire)
{
    const auto reply = HandMadeReply();
    NodeRecord rec;
    rec.SetSenderTickBytes({0x78, 0x56, 0x34, 0x12});
    rec.SetHardwareCodeWire(1001);
    // Writing the last byte of the big-endian reply-code word directly gives 0,0,0,18 at offsets
    // 28..31, the same as the hand-made reply.
    rec.Data()[RecordReplyCodeOffset + 3] = 18;
    rec.SetMac({0x02, 0x54, 0x4C, 0x0A, 0x0B, 0x0C});
    rec.SetIp({10, 99, 0, 7});
    rec.SetMask({255, 255, 255, 0});
    rec.SetGateway({10, 99, 0, 1});
    rec.SetPrimaryHost({10, 99, 0, 200});
    EXPECT_TRUE(rec.SetApplicationText(TextLine::First, "App"));
    EXPECT_TRUE(rec.SetApplicationText(TextLine::Second, "V1.12"));
    EXPECT_TRUE(rec.SetApplicationText(TextLine::Third, "2024-01-05"));
    EXPECT_TRUE(rec.SetNetworkName("OrvNetTessarin"));
    rec.SetDistributorCode(7);
    rec.SetPortWire(3001);
    rec.SetKeySizeCode(KeySizeCode192);
    rec.SetRunningModeWord(1);
    rec.SetBootCheckWordA(0x1122331E);
    rec.SetAppCheckWordA(0xA1A2A3A4);
    rec.SetBootCheckWordB(NoBootProgramCheckWord);
    rec.SetAppCheckWordB(0xB1B2B3B4);
    EXPECT_TRUE(rec.SetBootText(TextLine::First, "Boot"));
    EXPECT_TRUE(rec.SetBootText(TextLine::Second, "V0.9"));
    EXPECT_TRUE(rec.SetBootText(TextLine::Third, "2023-11-30"));
    EXPECT_TRUE(rec.SetUnitText(TextLine::First, "Front"));
    EXPECT_TRUE(rec.SetUnitText(TextLine::Second, "Door"));
    EXPECT_TRUE(rec.SetUnitText(TextLine::Third, "Lobby"));
    // TaggedWord(RemoteConnectionTag, 120) must build 0xF0710078, the word at 400, so the tag goes
    // into the high half and the value into the low half.
    rec.SetRemoteConnectionWord(TaggedWord(RemoteConnectionTag, 120));
    rec.SetOptionWord(TaggedWord(OptionFlagsTag, OptionFlagDhcp));
    // The secondary host word and its address are two separate fields and are set separately; the
    // word's low half is 0, as in the reply.
    rec.SetSecondaryHostWord(TaggedWord(SecondaryHostTag, 0));
    rec.SetSecondaryHostAddress({10, 99, 0, 201});
    // Byte-for-byte equality with HandMadeReply proves that each setter uses the same offset and
    // byte order that the matching getter reads.
    EXPECT_EQ(std::vector<std::uint8_t>(rec.Bytes().begin(), rec.Bytes().end()), reply);
}

TEST(NodeRecord, TextsStopAtTheirSlotWithoutNul)
{
    NodeRecord rec;
    // Every text slot and its neighbour filled completely: no NUL anywhere.
    std::memset(rec.Data(), 'x', NodeRecordLength);
    std::memset(rec.Data() + 54, 'A', 16);
    std::memset(rec.Data() + 86, 'C', 16);
    std::memset(rec.Data() + 118, 'N', 32);
    std::memset(rec.Data() + 364, 'U', 16);
    EXPECT_EQ(rec.ApplicationText(TextLine::First), std::string(16, 'A'));
    EXPECT_EQ(rec.ApplicationText(TextLine::Third), std::string(16, 'C'));
    EXPECT_EQ(rec.NetworkName(), std::string(32, 'N'));
    EXPECT_EQ(rec.UnitText(TextLine::Third), std::string(16, 'U'));
    // Boot text 2 at 220..235 keeps the background 'x' and still reads as exactly 16 characters.
    EXPECT_EQ(rec.BootText(TextLine::Second), std::string(16, 'x'));

    // A text that fills its slot exactly is stored without NUL; a longer one is refused and
    // leaves the slot and its neighbours alone.
    NodeRecord fresh;
    // Sixteen characters fill 348..363 with no room for a NUL; byte 364, the first of the next
    // slot, stays 0 in a fresh record.
    EXPECT_TRUE(fresh.SetUnitText(TextLine::Second, "0123456789ABCDEF"));
    EXPECT_EQ(fresh.Bytes()[363], 'F');
    EXPECT_EQ(fresh.Bytes()[364], 0);
    // Seventeen characters are refused, and the earlier value stays readable unchanged.
    EXPECT_FALSE(fresh.SetUnitText(TextLine::Second, "0123456789ABCDEFG"));
    EXPECT_EQ(fresh.UnitText(TextLine::Second), "0123456789ABCDEF");
    EXPECT_TRUE(fresh.SetNetworkName(std::string(32, 'n')));
    EXPECT_FALSE(fresh.SetNetworkName(std::string(33, 'n')));
    // A shorter text clears what a longer one left behind.
    EXPECT_TRUE(fresh.SetUnitText(TextLine::Second, "ab"));
    EXPECT_EQ(fresh.Bytes()[348 + 2], 0);
    EXPECT_EQ(fresh.Bytes()[363], 0);
}

TEST(NodeRecord, TaggedWordsNeedTheirExactTag)
{
    // remote and options are the expected getter results; secondary is only whether SecondaryHost
    // has a value.
    struct Row { std::uint32_t word; std::optional<std::uint16_t> remote, options; bool secondary; };
    // Rows cover both ends of the 16-bit value, the three tags, a tag differing in its lowest bit
    // (0xF070), a zero tag and the remote tag with its two bytes swapped (0x71F0).
    const Row rows[] = {
        {0xF0710000, 0, std::nullopt, false},
        {0xF071FFFF, 65535, std::nullopt, false},
        {0x923D0001, std::nullopt, 1, false},
        {0x23760000, std::nullopt, std::nullopt, true},
        {0x2376FFFF, std::nullopt, std::nullopt, true},
        {0xF0700078, std::nullopt, std::nullopt, false},
        {0x00000078, std::nullopt, std::nullopt, false},
        {0x71F00000, std::nullopt, std::nullopt, false},
    };
    for (const Row &row : rows) {
        NodeRecord rec;
        // The same word goes into all three fields, so each row checks that only the getter whose
        // tag matches answers.
        rec.SetRemoteConnectionWord(row.word);
        rec.SetOptionWord(row.word);
        rec.SetSecondaryHostWord(row.word);
        rec.SetSecondaryHostAddress({1, 2, 3, 4});
        EXPECT_EQ(rec.RemoteConnectionValue(), row.remote) << std::hex << row.word;
        EXPECT_EQ(rec.OptionFlags(), row.options) << std::hex << row.word;
        EXPECT_EQ(rec.SecondaryHost().has_value(), row.secondary) << std::hex << row.word;
        // The raw address at 412 comes back whatever the tag; only SecondaryHost depends on the
        // tag.
        EXPECT_EQ(rec.SecondaryHostAddress(), (Ipv4Address{1, 2, 3, 4}));
    }
}

TEST(NodeRecord, AcceptanceConvertsHardwareCodeAndPortOnly)
{
    const auto reply = HandMadeReply();
    NodeRecord rec = NodeRecord::FromBytes(reply.data(), reply.size());
    // ConvertToHostOrder rewrites the hardware code and port in place; the expected bytes below
    // assume a little-endian host, where 1001 becomes E9 03 00 00 and 3001 becomes B9 0B.
    rec.ConvertToHostOrder();
    // The age is stored at 154..155 low byte first, so 3 becomes 03 00.
    rec.SetAge(3);
    EXPECT_EQ(rec.HardwareCode(), 1001u);
    EXPECT_EQ(rec.Port(), 3001);
    EXPECT_EQ(rec.Age(), 3);
    // Every other byte must stay in wire order: MAC, addresses, texts and tagged words are not
    // converted.
    auto expected = reply;
    expected[20] = 0xE9; expected[21] = 0x03; expected[22] = 0; expected[23] = 0;
    expected[152] = 0xB9; expected[153] = 0x0B;
    expected[154] = 3; expected[155] = 0;
    EXPECT_EQ(std::vector<std::uint8_t>(rec.Bytes().begin(), rec.Bytes().end()), expected);
}

TEST(NodeRecord, FromBytesTakesAtMostTheRecord)
{
    // With 672 bytes of 0xAA, only the first 416 are copied, so the last record byte reads 0xAA.
    std::vector<std::uint8_t> longReply(672, 0xAA);
    const NodeRecord full = NodeRecord::FromBytes(longReply.data(), longReply.size());
    EXPECT_EQ(full.Bytes()[415], 0xAA);
    // With a length of 40, offsets 0..39 are copied and the rest of the record stays zero.
    const NodeRecord part = NodeRecord::FromBytes(longReply.data(), 40);
    EXPECT_EQ(part.Bytes()[39], 0xAA);
    EXPECT_EQ(part.Bytes()[40], 0);
    // A null source gives an all-zero record, even with a nonzero length.
    EXPECT_EQ(NodeRecord::FromBytes(nullptr, 416).Bytes()[0], 0);
}

TEST(IdentifyRequest, BuiltByteForByte)
{
    // The arguments are the scope (1), the sender tick 0x11223344 and the hardware code 1001, as
    // the expected image shows at 28, 16 and 20.
    const IdentifyRequest req = BuildIdentifyRequest(1, 0x11223344, 1001);
    std::vector<std::uint8_t> expected(416, 0);
    // Only the head is nonzero: a checksum word, the marker, length 0x1A0 (416), a zero word, the
    // tick stored little-endian at 16, the hardware code big-endian at 20, 4 at 24 and the scope
    // at 28.
    const std::uint8_t head[] = {0x00, 0x00, 0x04, 0x71, 0xAB, 0x99, 0x13, 0xDE, 0x00, 0x00, 0x01, 0xA0,
                                 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x03, 0xE9,
                                 0, 0, 0, 4, 0, 0, 0, 1};
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(std::vector<std::uint8_t>(req.begin(), req.end()), expected);

    const IdentifyRequest scope0 = BuildIdentifyRequest(0, 0x11223344, 1001);
    // Lowering the scope byte from 1 to 0 lowers the first word from 0x471 to 0x470, so the
    // checksum follows the byte change, and ChecksumMatches still accepts the message.
    EXPECT_EQ(LoadBE32(scope0.data()), 0x470u);
    EXPECT_EQ(LoadBE32(scope0.data() + 28), 0u);
    EXPECT_TRUE(ChecksumMatches(scope0.data(), scope0.size()));
}
