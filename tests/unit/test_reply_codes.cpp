/*
 * Checks that reply codes map to their text and string-table numbers, and that DispatchConfReply
 * sorts a received frame into a slot, the production path, ignored or dropped. The sort depends on
 * the command, the exact byte count, the family marker and the checksum. A local helper builds
 * sealed replies the way a node would. Those bytes go to the dispatcher directly and through
 * CTarnlinkDlg::OnConfReply, which keeps one text per reply slot and changes only the slot the
 * frame belongs to.
 */
#include "app/strings.h"
#include "app/tarnlink_dlg.h"
#include "control/wire/reply_codes.h"
#include "transport/wire/message_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnlink;

namespace {

// One expected mapping: a reply code, the string-table number for it and the exact text, so the
// three lookups can be checked against each other.
struct CodeRow {
    std::uint32_t code;
    int stringId;
    const char *text;
};

// The listed codes run 1 to 53 with gaps at 38–42 and 45. The unknown-response test probes those
// gaps, so listing a new code here means taking it out of that test.
const CodeRow Codes[] = {
    {1, 126, "Enquiry information."},
    {2, 125, "Flash mode has started."},
    {3, 124, "Line flashed OK."},
    {4, 114, "Incorrect data length in message."},
    {5, 115, "Incorrect start marker in message."},
    {6, 116, "Checksum failure."},
    {7, 117, "Incorrect hardware code."},
    {8, 227, "Incorrect port number"},
    {9, 118, "Wait"},
    {10, 119, "Line has not flashed correctly in upgrade process."},
    {11, 120, "Unknown mode of operation encountered."},
    {12, 121, "Unsupported mode of operation encountered."},
    {13, 122, "The netcore block has been sucessfully moved."},
    {14, 228, "Unknown command."},
    {15, 127, "The higher flash memory bank has not erased."},
    {16, 128, "The command received was not meaningful during this process."},
    {17, 123, "The main application block has been loaded."},
    {18, 226, "Identification"},
    {19, 112, "Configuration Accepted."},
    {20, 135, "Production Configuration Accepted."},
    {21, 210, "memory Information"},
    {22, 211, "Entering boot mode."},
    {23, 212, "Entering application mode."},
    {24, 215, "The line length is not a multiple of the smallest line that this flash memory supports."},
    {25, 225, "The line address is below the main boot area."},
    {26, 224, "The line address is above the main boot area."},
    {27, 230, "Cannot upgrade main boot from the main boot instance."},
    {28, 221, "Cannot erase main boot from the main boot instance."},
    {29, 223, "The line address is below the main application area."},
    {30, 222, "The line address is above the main application area."},
    {31, 229, "Cannot upgrade main application from the main Application instance."},
    {32, 220, "Cannot erase main application from the main Application instance."},
    {33, 216, "Block erased but more to go."},
    {34, 217, "All blocks now erased."},
    {35, 218, "Block NOT erased."},
    {36, 231, "Cannot enter boot mode."},
    {37, 232, "Cannot enter application mode."},
    {43, 245, "BGA Memory is OK"},
    {44, 246, "BGA Memory has FAILED"},
    {46, 247, "Warmstart has been scheduled"},
    {47, 248, "The node has been scheduled to coldstart"},
    {48, 249, "The IP configuration has been scheduled to initialise"},
    {49, 254, "Encryption command effected."},
    {50, 255, "Encryption command failed."},
    {51, 258, "Encryption initialisation has failed."},
    {52, 284, "Encryption command incorrect."},
    {53, 286, "The flash bank has been requested to alternate."},
};

// A reply as a node builds it: header, reply code, sealed.
std::vector<std::uint8_t> Reply(std::uint32_t command, std::size_t length, std::uint32_t marker,
                                std::uint32_t code)
{
    // The buffer has exactly the requested length, so a test can give a family the wrong byte
    // count while everything else stays well formed.
    std::vector<std::uint8_t> bytes(length);
    BuildHeader(bytes.data(), command, length, marker, 0x01020304, 77);
    // The reply code goes in big-endian right after the header, where ReplyCodeText and the
    // checkers read it.
    StoreBE32(code, bytes.data() + ReplyCodeOffset);
    // The rest is filled with a non-zero pattern so the checksum covers real data. For example,
    // byte 40 holds 40*7 = 280, truncated to 24.
    for (std::size_t i = ReplyCodeOffset + 4; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    // Sealing comes last so the checksum covers the header, the code and the payload. Any later
    // edit must reseal, as the lying-length case does, or the frame is dropped.
    SealMessage(bytes.data(), length);
    return bytes;
}

} // namespace

TEST(ReplyCodes, EveryListedCodeHasItsTextAndStringNumber)
{
    // Each row must agree three ways: the code's text, the code's string number, and the string
    // table's entry for that number.
    for (const CodeRow &row : Codes) {
        EXPECT_STREQ(ReplyCodeText(row.code), row.text) << "code " << row.code;
        EXPECT_EQ(ReplyCodeStringId(row.code), row.stringId) << "code " << row.code;
        // The same text through the program's string table.
        EXPECT_EQ(LoadString(row.stringId), QString::fromUtf8(row.text)) << "string " << row.stringId;
    }
}

TEST(ReplyCodes, UnlistedCodesAreUnknownResponse)
{
    // Probes zero, every gap in the table, the first value past the top, and large values up to
    // the 32-bit maximum. All of them fall back to string 113.
    for (std::uint32_t code : {0u, 38u, 39u, 40u, 41u, 42u, 45u, 54u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(ReplyCodeText(code), "Unknown response.") << "code " << code;
        EXPECT_EQ(ReplyCodeStringId(code), 113) << "code " << code;
    }
    EXPECT_EQ(LoadString(113), QStringLiteral("Unknown response."));
}

TEST(ReplyCheckers, EachFamilyFillsItsSlot)
{
    struct Row {
        std::uint32_t command;
        std::size_t length;
        std::uint32_t marker;
        ReplySlot slot;
    };
    // Each family needs its own marker and a fixed total length: 64 for flash and command replies,
    // 336 for IP config, 296 for production config, 1060 for memory and 224 for encryption. Every
    // reply carries code 19, so each slot should read "Configuration Accepted.".
    const Row rows[] = {
        {2, 64, FlashMarker, FlashReplyA},          {8, 64, FlashMarker, FlashReplyA},
        {10, 64, FlashMarker, FlashReplyA},         {11, 64, FlashMarker, FlashReplyA},
        {3, 64, FlashMarker, FlashReplyB},          {9, 64, FlashMarker, FlashReplyB},
        {5, 336, IpConfigMarker, ConfigReply},      {6, 296, ProdConfigMarker, ProdConfigReply},
        {7, 1060, EngineeringMarker, MemoryReply},  {15, 1060, EngineeringMarker, MemoryReply},
        {16, 64, FlashMarker, CommandReply},        {17, 64, FlashMarker, CommandReply},
        {18, 64, FlashMarker, CommandReply},        {21, 64, FlashMarker, CommandReply},
        {19, 224, EncryptionMarker, EncryptionReply}, {20, 224, EncryptionMarker, EncryptionReply},
    };
    for (const Row &row : rows) {
        const auto reply = Reply(row.command, row.length, row.marker, 19);
        const ConfDispatch d = DispatchConfReply(reply.data(), reply.size());
        // ASSERT ends the iteration before verdict is dereferenced when the frame was not routed
        // to a slot.
        ASSERT_EQ(d.route, ConfRoute::Slot) << "command " << row.command;
        EXPECT_EQ(d.verdict->slot, row.slot) << "command " << row.command;
        EXPECT_STREQ(d.verdict->text, "Configuration Accepted.") << "command " << row.command;
    }
}

TEST(ReplyCheckers, MemoryInformationIsOkOnlyForTheMemoryView)
{
    // Code 21 becomes "OK" only under command 7. Under command 15 it keeps its table text, and
    // other codes under command 7 are unchanged.
    const auto view = Reply(7, 1060, EngineeringMarker, 21);
    EXPECT_STREQ(DispatchConfReply(view.data(), view.size()).verdict->text, "OK");
    const auto memory = Reply(15, 1060, EngineeringMarker, 21);
    EXPECT_STREQ(DispatchConfReply(memory.data(), memory.size()).verdict->text, "memory Information");
    // Other codes of command 7 keep their text.
    const auto other = Reply(7, 1060, EngineeringMarker, 14);
    EXPECT_STREQ(DispatchConfReply(other.data(), other.size()).verdict->text, "Unknown command.");
}

TEST(ReplyCheckers, WrongLengthMarkerOrChecksumIsDropped)
{
    struct Row {
        const char *what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Row> rows;
    {
        // This frame is sealed over all 337 bytes, so only the count differs from the 336 that
        // command 5 requires.
        auto longer = Reply(5, 337, IpConfigMarker, 19); // sealed over 337 bytes: only the count is wrong
        rows.push_back({"command 5 with 337 bytes", longer});
        auto shorter = Reply(5, 336, IpConfigMarker, 19);
        // Removing the last byte breaks both the count and the checksum.
        shorter.pop_back();
        rows.push_back({"command 5 with 335 bytes", shorter});
        // Command 16 belongs to the flash family, so an IP-config marker alone is enough to drop
        // it.
        rows.push_back({"marker of another family", Reply(16, 64, IpConfigMarker, 46)});
        auto badSum = Reply(16, 64, FlashMarker, 46);
        // Flipping one bit after sealing leaves the length and marker valid, so only the checksum
        // fails.
        badSum[40] ^= 0x01;
        rows.push_back({"checksum", badSum});
        auto twoInOne = Reply(16, 64, FlashMarker, 46);
        const auto second = Reply(16, 64, FlashMarker, 47);
        // Two valid 64-byte replies read together give 128 bytes. They are not split apart, so the
        // whole read is dropped.
        twoInOne.insert(twoInOne.end(), second.begin(), second.end());
        rows.push_back({"two replies in one read", twoInOne});
    }
    for (const Row &row : rows) {
        const ConfDispatch d = DispatchConfReply(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(d.route, ConfRoute::Dropped) << row.what;
        EXPECT_FALSE(d.verdict) << row.what;
    }
    // A length field that lies does not matter: the count, marker and checksum decide.
    auto lying = Reply(16, 64, FlashMarker, 46);
    // The length field is overwritten and the frame resealed, so the field is the only thing
    // wrong, and it still reaches its slot.
    StoreBE32(9999, lying.data() + LengthOffset);
    SealMessage(lying.data(), lying.size());
    EXPECT_EQ(DispatchConfReply(lying.data(), lying.size()).route, ConfRoute::Slot);
}

TEST(ReplyCheckers, UnlistedFramesStartingWithTwoGoToProduction)
{
    // Command 4 is in no family, so even a well-formed frame with its own marker is ignored.
    auto identify = Reply(4, 416, IdentifyMarker, 18);
    EXPECT_EQ(DispatchConfReply(identify.data(), identify.size()).route, ConfRoute::Ignored);
    identify[0] = 0x02; // whatever its length and checksum
    EXPECT_EQ(DispatchConfReply(identify.data(), identify.size()).route, ConfRoute::Production);
    EXPECT_EQ(DispatchConfReply(identify.data(), 100).route, ConfRoute::Production);

    // A short text frame has no command word at all.
    const std::string frame = "\x02" "01ZZ\x05" "mt12";
    const auto *text = reinterpret_cast<const std::uint8_t *>(frame.data());
    EXPECT_EQ(DispatchConfReply(text, frame.size()).route, ConfRoute::Production);
    // Without the leading 0x02 the same text is ignored, so the first byte alone decides this
    // path.
    EXPECT_EQ(DispatchConfReply(text + 1, frame.size() - 1).route, ConfRoute::Ignored);

    // A listed command beginning with 2 stays with its family.
    auto flash = Reply(16, 64, FlashMarker, 46);
    // Command 16 is still checked as a flash reply. The changed byte no longer matches the seal,
    // so the result is Dropped instead of Production.
    flash[0] = 0x02;
    EXPECT_EQ(DispatchConfReply(flash.data(), flash.size()).route, ConfRoute::Dropped);
}

TEST(ReplyDispatch, OnConfReplyFillsOnlyItsOwnSlotAndKeepsItOnBadReplies)
{
    CTarnlinkDlg dlg;
    auto warm = Reply(16, 64, FlashMarker, 46);
    dlg.OnConfReply(warm.data(), static_cast<int>(warm.size()));
    // Only the CommandReply slot may hold text. Every other slot stays an empty QString.
    for (int slot = 0; slot < ReplySlotCount; ++slot)
        EXPECT_EQ(dlg.replyText[slot], slot == CommandReply ? QStringLiteral("Warmstart has been scheduled") : QString())
            << "slot " << slot;

    auto bad = Reply(16, 64, FlashMarker, 47);
    // Corrupting the last byte makes the checksum fail. The slot must keep the earlier warm-start
    // text instead of being cleared.
    bad[63] ^= 0x80;
    dlg.OnConfReply(bad.data(), static_cast<int>(bad.size()));
    EXPECT_EQ(dlg.replyText[CommandReply], QStringLiteral("Warmstart has been scheduled"));

    // Command 17 shares the CommandReply slot with 16, so its text replaces the previous one.
    auto cold = Reply(17, 64, FlashMarker, 47);
    dlg.OnConfReply(cold.data(), static_cast<int>(cold.size()));
    EXPECT_EQ(dlg.replyText[CommandReply], QStringLiteral("The node has been scheduled to coldstart"));

    auto config = Reply(5, 336, IpConfigMarker, 19);
    dlg.OnConfReply(config.data(), static_cast<int>(config.size()));
    EXPECT_EQ(dlg.replyText[ConfigReply], QStringLiteral("Configuration Accepted."));
    // A config reply fills its own slot and leaves the command slot untouched.
    EXPECT_EQ(dlg.replyText[CommandReply], QStringLiteral("The node has been scheduled to coldstart"));
}
