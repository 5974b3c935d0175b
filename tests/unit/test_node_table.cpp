/*
 * Checks how identify replies become table entries. IdentifyReplyAcceptable gates a raw reply on
 * its length, checksum, marker and reply code, and RecordFromReply plus NodeTable::Merge turn it
 * into a stored record with host-order hardware code and port. Merge adds a new MAC in the lowest
 * empty slot and refreshes a known one in place. It replaces a record whose address or hardware
 * code changed, keeps one record per address while a clash is flagged, and drops newcomers once
 * every slot is taken. The node_details helpers are then checked for the list line, MAC texts,
 * version lines, key size index and hardware code classes.
 */
#include "discovery/wire/node_details.h"
#include "discovery/wire/node_table.h"
#include "transport/wire/message_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tarnlink;

namespace {

// A sealed identify reply of `length` bytes for the node with MAC ending `macTail`.
std::vector<std::uint8_t> Reply(std::uint8_t macTail, Ipv4Address ip, std::size_t length = 416,
                                std::uint32_t hardwareCode = 1001)
{
    // Built with the record's setters, so its bytes are in wire order, as a node would send them.
    NodeRecord r;
    r.SetMac({0x02, 0, 0, 0, 0, macTail});
    r.SetIp(ip);
    r.SetMask({255, 255, 255, 0});
    r.SetHardwareCodeWire(hardwareCode);
    r.SetPortWire(3001);
    r.SetUnitText(TextLine::First, "Front");
    // The buffer is at least one record long so the copy fits; resize then cuts it to the
    // requested length, and longer replies keep zeros after the record.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(length, NodeRecordLength), 0);
    std::copy(r.Bytes().begin(), r.Bytes().end(), bytes.begin());
    bytes.resize(length);
    // The header words are written after the copy so they override the record bytes there; sealing
    // comes last so the checksum covers them.
    StoreBE32(IdentifyMarker, bytes.data() + MarkerOffset);
    StoreBE32(static_cast<std::uint32_t>(length), bytes.data() + LengthOffset);
    StoreBE32(CmdIdentify, bytes.data() + CommandOffset);
    StoreBE32(18, bytes.data() + ReplyCodeOffset);
    SealMessage(bytes.data(), length);
    return bytes;
}

NodeTable::MergeResult MergeReply(NodeTable &table, const std::vector<std::uint8_t> &reply)
{
    // After RecordFromReply and Merge, the stored record reads its hardware code and port in host
    // order and has an age of 3, which the tests below check.
    return table.Merge(RecordFromReply(reply.data(), reply.size()));
}

} // namespace

TEST(IdentifyReply, AcceptanceChecks)
{
    // A well-formed 416-byte reply is accepted at its exact length.
    EXPECT_TRUE(IdentifyReplyAcceptable(Reply(1, {10, 0, 0, 9}).data(), 416));
    auto longReply = Reply(1, {10, 0, 0, 9}, 672);
    longReply[600] = 0x77; // the tail counts for the checksum too
    SealMessage(longReply.data(), longReply.size());
    EXPECT_TRUE(IdentifyReplyAcceptable(longReply.data(), 672));
    // The same buffer checked as 416 bytes is refused: its length field and checksum were made for
    // 672.
    EXPECT_FALSE(IdentifyReplyAcceptable(longReply.data(), 416));

    // Only 416 and 672 pass; lengths one off either side, a bare 28-byte header and an empty reply
    // all fail.
    for (std::size_t length : {415u, 417u, 671u, 28u, 0u}) {
        // The buffer keeps at least 28 bytes so the header words can be stored even when the
        // tested length is smaller.
        auto r = Reply(1, {10, 0, 0, 9}, std::max<std::size_t>(length, 28));
        EXPECT_FALSE(IdentifyReplyAcceptable(r.data(), length)) << length;
    }
    struct Corruption { const char *what; std::size_t offset; };
    // Offset 3 is the low byte of the checksum word, 5 a byte of the marker, and 31 the low byte
    // of reply code 18.
    for (Corruption c : {Corruption{"checksum", 3}, Corruption{"marker", 5}, Corruption{"reply code", 31}}) {
        auto r = Reply(1, {10, 0, 0, 9});
        r[c.offset] ^= 0x01;
        if (c.offset != 3)
            SealMessage(r.data(), r.size()); // the checksum is right, the field is not
        EXPECT_FALSE(IdentifyReplyAcceptable(r.data(), r.size())) << c.what;
    }
}

TEST(NodeTable, LongReplyKeepsItsFirst416BytesInHostOrder)
{
    NodeTable table;
    // A hardware code of 0x01020304 has four different bytes, so a record left in wire order or
    // swapped wrongly would read back as another number.
    const auto reply = Reply(4, {10, 0, 0, 4}, 672, 0x01020304);
    const auto m = MergeReply(table, reply);
    ASSERT_EQ(m.outcome, NodeTable::Outcome::Added);
    const NodeRecord *rec = table.At(m.slot);
    EXPECT_EQ(rec->HardwareCode(), 0x01020304u);
    EXPECT_EQ(rec->Port(), 3001);
    // Merge leaves the stored record with an age of 3.
    EXPECT_EQ(rec->Age(), 3);
}

TEST(NodeTable, MergeRefreshReplaceAndFill)
{
    NodeTable table;
    // Each new MAC takes the next slot in order: 0, 1, 2.
    EXPECT_EQ(MergeReply(table, Reply(1, {10, 0, 0, 1})).slot, 0);
    EXPECT_EQ(MergeReply(table, Reply(2, {10, 0, 0, 2})).slot, 1);
    EXPECT_EQ(MergeReply(table, Reply(3, {10, 0, 0, 3})).slot, 2);

    // A change after the addresses (firmware texts) refreshes in place.
    auto changed = Reply(3, {10, 0, 0, 3});
    // Overwrites the first application text and reseals; MAC, address, hardware code and port stay
    // the same.
    std::memcpy(changed.data() + RecordApplicationText1Offset, "NewApp", 6);
    SealMessage(changed.data(), changed.size());
    // Lowering the age first shows that a refresh sets it back to 3.
    table.At(2)->SetAge(1);
    auto m = MergeReply(table, changed);
    EXPECT_EQ(m.outcome, NodeTable::Outcome::Refreshed);
    EXPECT_EQ(m.slot, 2);
    EXPECT_EQ(table.At(2)->ApplicationText(TextLine::First), "NewApp");
    EXPECT_EQ(table.At(2)->Age(), 3);

    // A new address for a known MAC: one record, in the lowest empty slot.
    table.Free(0);
    m = MergeReply(table, Reply(3, {10, 0, 0, 33}));
    EXPECT_EQ(m.outcome, NodeTable::Outcome::Added);
    EXPECT_EQ(m.slot, 0);
    EXPECT_EQ(m.replacedSlot, 2);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_FALSE(table.Occupied(2));

    // Hardware code or port changes count as a replacement too.
    m = MergeReply(table, Reply(2, {10, 0, 0, 2}, 416, 3001));
    EXPECT_EQ(m.outcome, NodeTable::Outcome::Added);
    EXPECT_EQ(m.replacedSlot, 1);
    EXPECT_EQ(m.slot, 1);
}

// A MAC that answers from two addresses in one round (a cloned or forged node): each
// address keeps a record of its own while the clash lasts; the first reply after it frees
// the other address's record, and the table holds one record per MAC again.
TEST(NodeTable, AClashingMacKeepsOneRecordPerAddressUntilTheClashEnds)
{
    NodeTable table;
    ASSERT_EQ(MergeReply(table, Reply(7, {10, 0, 0, 7})).slot, 0);
    // Passing true as Merge's second argument marks the reply as part of a clash round, which lets
    // one MAC hold a record for each address.
    auto clash = [&](const std::vector<std::uint8_t> &r) { return table.Merge(RecordFromReply(r.data(), r.size()), true); };
    NodeTable::MergeResult second = clash(Reply(7, {10, 0, 0, 8}));
    EXPECT_EQ(second.outcome, NodeTable::Outcome::Added);
    EXPECT_EQ(second.slot, 1);
    EXPECT_EQ(second.replacedSlot, -1);
    EXPECT_EQ(table.Count(), 2);
    // Both refresh in place while the clash lasts.
    EXPECT_EQ(clash(Reply(7, {10, 0, 0, 7})).outcome, NodeTable::Outcome::Refreshed);
    EXPECT_EQ(clash(Reply(7, {10, 0, 0, 8})).slot, 1);
    EXPECT_EQ(table.Count(), 2);

    // Over: the address that still answers keeps its record, the other goes.
    const NodeTable::MergeResult after = MergeReply(table, Reply(7, {10, 0, 0, 8}));
    EXPECT_EQ(after.outcome, NodeTable::Outcome::Refreshed);
    EXPECT_EQ(after.slot, 1);
    EXPECT_EQ(after.pruned, 1);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.At(1)->Ip(), (Ipv4Address{10, 0, 0, 8}));
}

TEST(NodeTable, FullTableDropsTheNewNode)
{
    NodeTable table;
    // NodeTableSlots is 256, as the count check below shows; each MAC differs in its last byte and
    // lands in slot i.
    for (int i = 0; i < NodeTableSlots; ++i)
        ASSERT_EQ(MergeReply(table, Reply(static_cast<std::uint8_t>(i), {10, 0, 1, static_cast<std::uint8_t>(i)})).slot, i);
    auto outsider = Reply(0, {10, 0, 2, 0});
    // Byte 36 is the fifth MAC byte (the MAC starts at 32), so the outsider's MAC
    // 02-00-00-00-AA-00 matches none of the 256 already stored.
    outsider[36] = 0xAA; // a 257th MAC
    SealMessage(outsider.data(), outsider.size());
    EXPECT_EQ(MergeReply(table, outsider).outcome, NodeTable::Outcome::Dropped);
    EXPECT_EQ(table.Count(), 256);
    // A known node still refreshes.
    EXPECT_EQ(MergeReply(table, Reply(7, {10, 0, 1, 7})).outcome, NodeTable::Outcome::Refreshed);
}

TEST(NodeDetails, ListLineAndMacTexts)
{
    NodeTable table;
    auto reply = Reply(0xAB, {10, 0, 0, 9});
    NodeRecord rec = RecordFromReply(reply.data(), reply.size());
    rec.SetUnitText(TextLine::Second, "Door");
    rec.SetUnitText(TextLine::Third, "Lobby");
    // HOST shows the primary host address with each octet padded by spaces to three places, unlike
    // the zero-padded IP.
    rec.SetPrimaryHost({192, 168, 1, 5});
    // Field order: IP zero-padded, MAC in lowercase hex with hyphens, hardware code in decimal,
    // then unit texts one and two joined by a space and the third after a comma.
    EXPECT_EQ(LocatedListLine(rec),
              "IP=010.000.000.009,  MAC=02-00-00-00-00-ab,  HC=1001, Front Door, Lobby,  HOST=192.168.  1.  5");
    EXPECT_LT(LocatedListLine(rec), [] {
        auto r2 = Reply(1, {10, 0, 0, 10});
        return LocatedListLine(RecordFromReply(r2.data(), r2.size()));
    }()) << "zero padding orders 10.0.0.9 before 10.0.0.10";
    EXPECT_EQ(MacText(rec), "02-00-00-00-00-ab");
    // MacDisplayText uses uppercase hex with " - " between the bytes.
    EXPECT_EQ(MacDisplayText(rec), "02 - 00 - 00 - 00 - 00 - AB");

    // Unit texts without a NUL stay within their own 16 bytes.
    std::memset(rec.Data() + RecordUnitText1Offset, 'X', 48);
    EXPECT_EQ(LocatedListLine(rec).find("XXXXXXXXXXXXXXXX XXXXXXXXXXXXXXXX, XXXXXXXXXXXXXXXX,"), 54u);
}

TEST(NodeDetails, VersionLines)
{
    // state is the expected nodeBootState, and bootAllowed the expected bootUpgradeAllowed.
    struct Row { std::uint32_t bootA, bootB; const char *line; int state; bool bootAllowed; };
    // Equal check words give the boot texts as "first second - third". With B set to
    // NoBootProgramCheckWord, word A selects one of three fixed lines. Any other unequal pair
    // reads as corrupted.
    const Row rows[] = {
        {0x1234, 0x1234, "Boot V0.9 - 2023", 2, true},
        {0x1100001E, NoBootProgramCheckWord, "Single application detected - External Bank selected", 1, false},
        {0x11000061, NoBootProgramCheckWord, "Single application detected - PSD Bank selected", 1, false},
        {0x11000062, NoBootProgramCheckWord, "Not present.", 1, false},
        {0x1234, 0x4321, "Corrupted boot.", 2, true},
    };
    for (const Row &row : rows) {
        NodeRecord rec;
        rec.SetBootText(TextLine::First, "Boot");
        rec.SetBootText(TextLine::Second, "V0.9");
        rec.SetBootText(TextLine::Third, "2023");
        rec.SetBootCheckWordA(row.bootA);
        rec.SetBootCheckWordB(row.bootB);
        const BootVersion v = BootVersionLine(rec);
        EXPECT_EQ(v.line, row.line);
        EXPECT_EQ(v.nodeBootState, row.state) << row.line;
        EXPECT_EQ(v.bootUpgradeAllowed, row.bootAllowed) << row.line;
        // resetTargetToApplication is true exactly when the two boot check words differ, in every
        // row, including the rows without a boot program.
        EXPECT_EQ(v.resetTargetToApplication, row.bootA != row.bootB) << row.line;
    }
    NodeRecord app;
    app.SetApplicationText(TextLine::First, "App");
    app.SetApplicationText(TextLine::Second, "V1.12");
    app.SetApplicationText(TextLine::Third, "2024");
    app.SetAppCheckWordA(1);
    app.SetAppCheckWordB(2);
    // Unequal application check words give "Not present." unless the second argument is true,
    // which forces the version line.
    EXPECT_EQ(ApplicationVersionLine(app, false), "Not present.");
    EXPECT_EQ(ApplicationVersionLine(app, true), "App V1.12 - 2024");
    app.SetAppCheckWordB(1);
    EXPECT_EQ(ApplicationVersionLine(app, false), "App V1.12 - 2024");
}

TEST(NodeDetails, KeySizeAndHardwareClasses)
{
    // Key size codes 2, 4 and 8 map to list positions 1 to 3; other codes, 0 and 1 included, fall
    // back to 0.
    EXPECT_EQ(KeySizeListIndex(2), 1);
    EXPECT_EQ(KeySizeListIndex(4), 2);
    EXPECT_EQ(KeySizeListIndex(8), 3);
    EXPECT_EQ(KeySizeListIndex(1), 0);
    EXPECT_EQ(KeySizeListIndex(0), 0);

    struct Row { std::uint32_t code; int product; int memoryMap; };
    // Each row gives a code with its product class first and memory map second: 1000 and 1099 give
    // (0,0), 1100 and 1999 (3,2), 3000 and 3999 (1,1), 10000 (2,3), 11000 and 11999 (4,4).
    const Row rows[] = {{1000, 0, 0}, {1099, 0, 0}, {3000, 1, 1}, {3999, 1, 1}, {1100, 3, 2},
                        {1999, 3, 2}, {10000, 2, 3}, {11000, 4, 4}, {11999, 4, 4}};
    for (const Row &row : rows) {
        // Both outputs start at 99, so a row passes only if the function writes each of them.
        int product = 99, memoryMap = 99;
        ClassifyHardwareCode(row.code, product, memoryMap);
        EXPECT_EQ(product, row.product) << row.code;
        EXPECT_EQ(memoryMap, row.memoryMap) << row.code;
    }
    // An unknown code keeps the previous node's memory map.
    int product = 0, memoryMap = 1;
    // 10500 is in none of the listed classes: product becomes -1, and memoryMap keeps its 1.
    ClassifyHardwareCode(10500, product, memoryMap);
    EXPECT_EQ(product, -1);
    EXPECT_EQ(memoryMap, 1);
}
