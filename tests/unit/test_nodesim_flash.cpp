// The simulated node's flash upgrade: mode switches, erasing, lines, verifying, finishing,
// the memory view and the memory test, fed with requests laid out by hand.
#include "nodesim/node_config.h"
#include "nodesim/node_flash.h"
#include "nodesim/node_protocol.h"
#include "hand_made_flash.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace tarnlink;
using namespace tarnlink::nodesim;
using namespace handmade;

namespace {

// A fixed tick handed to HandleTcpRequest with every request, so replies do not vary with time.
constexpr std::uint32_t NodeTick = 0x0BADF00D;
// Set as the node's mode-restart time; replies that switch program or finish an upgrade must
// report this value as restartMs.
constexpr std::uint32_t RestartMs = 40;

// The first two values are the line command and area: 9 and 1 for the application range, and 3 and
// 2 for the boot range, the values the field-by-field boot lines below also set. The third is the
// range start that line addresses count from.
LineSender ApplicationSender(std::uint32_t start) { return {9, 1, start}; }
LineSender BootSender(std::uint32_t start) { return {3, 2, start}; }

// A range image: byte i belongs at range start + i. Lines not listed are blank.
struct RangeImage {
    std::uint32_t start = 0;
    Bytes bytes;

    // Returns line `index` padded with 0xFF, so a short last line of a range is sent as a full
    // 1024-byte line whose tail looks erased.
    Bytes Line(std::uint32_t index) const
    {
        Bytes line(1024, 0xFF);
        for (std::size_t i = 0; i < 1024 && index * 1024 + i < bytes.size(); ++i)
            line[i] = bytes[index * 1024 + i];
        return line;
    }
    // A line is blank when every byte is 0xFF, the erased state, so ProgramImage can leave it out.
    bool Blank(std::uint32_t index) const
    {
        const Bytes line = Line(index);
        return std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == 0xFF; });
    }
    // Rounds up: the application range's 0xDC000 bytes give 880 lines, 0 to 879.
    std::uint32_t LineCount() const { return static_cast<std::uint32_t>((bytes.size() + 1023) / 1024); }
};

// An image of a range with patterned data in `lines` and an image header at `header` (an
// offset in the range) whose identity record holds the three texts, the second `secondText`
// bytes after the first.
RangeImage MakeImage(FlashRange range, const std::set<std::uint32_t> &lines, std::uint32_t header,
                     std::uint32_t secondText, const std::string (&texts)[3])
{
    RangeImage image;
    image.start = range.start;
    // The size is computed in size_t so that end - start + 1 does not overflow 32 bits when a
    // range ends at 0xFFFFFFFF; every byte starts as 0xFF.
    image.bytes.assign(std::size_t{range.end} - range.start + 1, 0xFF);
    for (const std::uint32_t line : lines)
        for (std::size_t i = 0; i < 1024 && line * 1024 + i < image.bytes.size(); ++i)
            image.bytes[line * 1024 + i] = static_cast<std::uint8_t>(line * 7 + i * 13 + 1);
    std::fill_n(image.bytes.begin() + header, 192, 0);
    PutBE(image.bytes, header + 64, 0x22334411);
    // Texts go at +128, +128+secondText and 6 bytes further; each is copied without a NUL and ends
    // at the header's zeros.
    const std::size_t offsets[] = {header + 128, header + 128 + secondText, header + 128 + secondText + 6};
    for (int i = 0; i < 3; ++i)
        std::copy(texts[i].begin(), texts[i].end(), image.bytes.begin() + static_cast<long>(offsets[i]));
    return image;
}

// A node of memory-map class 1 with a boot program, running its application.
SimNode FlashNode(std::uint32_t hc = 3001)
{
    // The defaults later checked as unchanged come from this node: boot text "BOOT", boot check
    // word A 0x0B0070A1 and application text "APP".
    SimNode node = DefaultNode(0);
    node.record.SetIp({10, 0, 0, 20});
    // Hardware code 3001 puts the node in memory-map class 1, whose application range is
    // 0xFFF00000..0xFFFDBFFF and whose boot range starts at 0xFFFDC000.
    node.record.SetHardwareCodeWire(hc);
    node.flash.modeRestartMs = RestartMs;
    // The hand-made requests here carry hardware code 0; the node's check of the code has
    // tests of its own.
    node.hardwareCodeCheck = HardwareCodeCheck::Lenient;
    return node;
}

Response Send(SimNode &node, const Bytes &request)
{
    // Returns the whole response, so tests can check restartMs, delayMs and closeAfterReply as
    // well as the bytes.
    return HandleTcpRequest(node, request.data(), request.size(), NodeTick);
}

// The reply code of a flash reply, after checking the reply is a sealed 64-byte reply to the
// command sent.
std::uint32_t Code(const Response &response, const Bytes &request)
{
    // On any other size the checks below would read past the end, so the function reports the
    // failure and returns 0.
    EXPECT_EQ(response.bytes.size(), 64u);
    if (response.bytes.size() != 64)
        return 0;
    // Offset 4 holds the marker, 8 the length, 24 the command (which must echo the request's) and
    // 28 the reply code.
    EXPECT_EQ(GetBE(response.bytes, 4), Marker);
    EXPECT_EQ(GetBE(response.bytes, 8), 64u);
    EXPECT_EQ(GetBE(response.bytes, 24), GetBE(request, 24));
    // The checksum word at 0 must equal the unsigned sum of every byte from offset 4 to 63; the
    // sum starts after the checksum so that it does not include itself.
    std::uint32_t sum = 0;
    for (std::size_t i = 4; i < 64; ++i)
        sum += response.bytes[i];
    EXPECT_EQ(GetBE(response.bytes, 0), sum);
    return GetBE(response.bytes, 28);
}

// Sends a request and returns its reply code after the checks in Code().
std::uint32_t Exchange(SimNode &node, const Bytes &request)
{
    return Code(Send(node, request), request);
}

// Erases a range as the program does: sequence 0, 1, ... until "all blocks now erased".
std::vector<std::uint32_t> EraseAll(SimNode &node, std::uint32_t command)
{
    std::vector<std::uint32_t> codes;
    // 1000 only bounds the loop. It stops at the first code other than ReplyBlockErasedMoreToGo,
    // so the last code is either ReplyAllBlocksErased or a refusal.
    for (std::uint32_t sequence = 0; sequence < 1000; ++sequence) {
        // The sequence is the block number; the node expects 0, 1, 2, ... without gaps or repeats.
        codes.push_back(Exchange(node, FlashRequest(command, sequence)));
        if (codes.back() != ReplyBlockErasedMoreToGo)
            break;
    }
    return codes;
}

// Sends every non-blank line of the image and returns the codes.
std::vector<std::uint32_t> ProgramImage(SimNode &node, LineSender &sender, const RangeImage &image)
{
    std::vector<std::uint32_t> codes;
    for (std::uint32_t index = 0; index < image.LineCount(); ++index) {
        // Blank lines are not sent, because an erased range already holds 0xFF there; the tests
        // check that such lines stay blank.
        if (!image.Blank(index))
            codes.push_back(Exchange(node, sender.Line(index, image.Line(index))));
    }
    return codes;
}

std::vector<std::uint32_t> Erased(std::size_t blocks)
{
    // blocks - 1 replies say "more to go" and the last says "all erased"; blocks must be at least
    // 1.
    std::vector<std::uint32_t> codes(blocks - 1, ReplyBlockErasedMoreToGo);
    codes.push_back(ReplyAllBlocksErased);
    return codes;
}

Bytes FlashAt(const SimNode &node, std::uint32_t address, std::size_t count)
{
    // Reads bytes straight from the node's flash memory model, outside the request protocol.
    return ReadFlash(node.flash.memory, address, count);
}

const std::string AppTexts[3] = {"NEWAPP", "V3.10", "2025-02-14"};
const std::string BootTexts[3] = {"NEWBOOT", "V1.20", "2025-01-30"};

} // namespace

TEST(NodesimFlash, HandMadeLineMessageHasTheDocumentedLayout)
{
    // The worked example of the line layout: index 5 of the range from 0xFFF00000.
    LineSender sender = ApplicationSender(0xFFF00000);
    // Header tick 0x01020304 has four different bytes, so its little-endian order at 16..19 is
    // visible.
    sender.headerTick = 0x01020304;
    // The sender's clock is set 17 below 0x10; this first line's tick sum then comes out as 0x10,
    // as bytes 52..55 show.
    sender.now = 0x10 - 17;
    const Bytes line = sender.Line(5, Bytes(1024, 0xC3));
    ASSERT_EQ(line.size(), 1080u);
    // Bytes 32..39 hold the index 5 little-endian, then the address big-endian: 0xFFF00000 + 5 ×
    // 1024 = 0xFFF01400.
    EXPECT_EQ(Bytes(line.begin() + 32, line.begin() + 40), (Bytes{0x05, 0, 0, 0, 0xFF, 0xF0, 0x14, 0x00}));
    // Bytes 40..55 hold the area 1 little-endian, constants A and B, and the tick sum 0x10
    // little-endian.
    EXPECT_EQ(Bytes(line.begin() + 40, line.begin() + 56),
              (Bytes{1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x04, 0x00, 0x10, 0, 0, 0}));
    // Bytes 16..27 hold the header tick, four zero bytes where the hardware code goes, and command
    // 9 big-endian, which the node echoes at 24 in its reply.
    EXPECT_EQ(Bytes(line.begin() + 16, line.begin() + 28), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 9}));
}

TEST(NodesimFlash, ApplicationUpgradeOfANodeWithBootProgram)
{
    SimNode node = FlashNode();
    const FlashRange range = ApplicationRange(node);
    ASSERT_EQ(range.start, 0xFFF00000u);
    // 0xFFFDBFFF - 0xFFF00000 + 1 = 0xDC000 bytes, which is 880 lines of 1 KiB.
    ASSERT_EQ(range.end, 0xFFFDBFFFu);

    // The switch to the boot program: answered, then the connection ends and the node
    // restarts running its boot program.
    const Bytes enter = FlashRequest(10);
    // Send rather than Exchange, because restartMs and closeAfterReply are checked besides the
    // code.
    const Response switched = Send(node, enter);
    EXPECT_EQ(Code(switched, enter), ReplyEnteringBootMode);
    EXPECT_EQ(switched.restartMs, RestartMs);
    EXPECT_TRUE(switched.closeAfterReply);
    // RunningModeWord 0 means the boot program runs and 1 the application, which the finish step
    // below sets again.
    EXPECT_EQ(node.record.RunningModeWord(), 0u);

    // 0xDC000 bytes are 14 blocks of 64 KiB, the last one short.
    EXPECT_EQ(EraseAll(node, 8), Erased(14));
    // Erasing leaves the application check words unequal until the finish step makes them match
    // again.
    EXPECT_NE(node.record.AppCheckWordA(), node.record.AppCheckWordB());

    // Lines with blank stretches between them, and the range's last line.
    std::set<std::uint32_t> lines = {0, 1, 2, 3, 879};
    for (std::uint32_t i = 40; i < 60; ++i)
        lines.insert(i);
    // Header at range offset 512, with the second text 10 bytes after the first: the layout class
    // 1 reads.
    const RangeImage image = MakeImage(range, lines, 512, 10, AppTexts);
    LineSender sender = ApplicationSender(range.start);
    EXPECT_EQ(ProgramImage(node, sender, image), std::vector<std::uint32_t>(lines.size(), ReplyLineFlashedOk));
    EXPECT_EQ(FlashAt(node, 0xFFF00000 + 3 * 1024, 1024), image.Line(3));
    EXPECT_EQ(FlashAt(node, 0xFFFDBC00, 1024), image.Line(879));
    EXPECT_EQ(FlashAt(node, 0xFFF00000 + 4 * 1024, 1024), Bytes(1024, 0xFF));

    // The memory view shows what was programmed.
    const Bytes view = EngineeringRequest(7, 0xFFF00000 + 41 * 1024);
    // Engineering command 7 returns 1024 bytes from the given address in a 1060-byte reply, with
    // the address at 32 and the data from 36.
    const Response memory = Send(node, view);
    ASSERT_EQ(memory.bytes.size(), 1060u);
    EXPECT_EQ(GetBE(memory.bytes, 28), ReplyMemoryInformation);
    EXPECT_EQ(GetBE(memory.bytes, 32), 0xFFF00000u + 41 * 1024);
    EXPECT_EQ(Bytes(memory.bytes.begin() + 36, memory.bytes.end()), image.Line(41));

    // Command 14 verifies the range, which must pass before command 12 can finish.
    EXPECT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);

    // Command 12 finishes: the node restarts into the application, takes its texts from the image
    // header and sets both check words from the range.
    const Bytes finish = FlashRequest(12);
    const Response finished = Send(node, finish);
    EXPECT_EQ(Code(finished, finish), ReplyMainApplicationLoaded);
    EXPECT_EQ(finished.restartMs, RestartMs);
    EXPECT_TRUE(finished.closeAfterReply);
    EXPECT_EQ(node.record.RunningModeWord(), 1u);
    EXPECT_EQ(node.record.ApplicationText(TextLine::First), "NEWAPP");
    EXPECT_EQ(node.record.ApplicationText(TextLine::Second), "V3.10");
    EXPECT_EQ(node.record.ApplicationText(TextLine::Third), "2025-02-14");
    EXPECT_EQ(node.record.AppCheckWordA(), node.record.AppCheckWordB());
    // Word A is the digest of the programmed range, and word B now matches it.
    EXPECT_EQ(node.record.AppCheckWordA(), RangeDigest(node.flash.memory, range));
    // The boot program is untouched.
    EXPECT_EQ(node.record.BootText(TextLine::First), "BOOT");
    // 0x0B0070A1 is the boot check word A the node started with.
    EXPECT_EQ(node.record.BootCheckWordA(), 0x0B0070A1u);

    // A finished upgrade is over: finishing again means nothing.
    EXPECT_EQ(Exchange(node, FlashRequest(12)), ReplyNotMeaningful);
}

TEST(NodesimFlash, BootUpgrade)
{
    SimNode node = FlashNode();
    // Starts in the boot program (mode 0); the refusal rows show the boot range cannot be erased
    // or written while it runs.
    node.record.SetRunningModeWord(0);
    const FlashRange range = BootRange(node);
    ASSERT_EQ(range.start, 0xFFFDC000u);

    // Command 11 switches to the application and is answered with ReplyEnteringApplicationMode and
    // the same restart time.
    const Bytes enter = FlashRequest(11);
    const Response switched = Send(node, enter);
    EXPECT_EQ(Code(switched, enter), ReplyEnteringApplicationMode);
    EXPECT_EQ(switched.restartMs, RestartMs);
    EXPECT_EQ(node.record.RunningModeWord(), 1u);

    // Boot erase is command 2; the boot range is two 64 KiB blocks, from 0xFFFDC000 to 0xFFFFBFFF.
    EXPECT_EQ(EraseAll(node, 2), Erased(2));
    EXPECT_NE(node.record.BootCheckWordA(), node.record.BootCheckWordB());
    EXPECT_TRUE(HasBootProgram(node)); // damaged, but there

    // Lines 0 to 127, the last one included.
    const RangeImage image = MakeImage(range, {0, 1, 100, 127}, 512, 10, BootTexts);
    LineSender sender = BootSender(range.start);
    EXPECT_EQ(ProgramImage(node, sender, image), std::vector<std::uint32_t>(4, ReplyLineFlashedOk));
    // A boot range verifies with ReplyBootVerified, and finishing still answers
    // ReplyMainApplicationLoaded.
    EXPECT_EQ(Exchange(node, FlashRequest(14)), ReplyBootVerified);
    EXPECT_EQ(Exchange(node, FlashRequest(12)), ReplyMainApplicationLoaded);
    EXPECT_EQ(node.record.BootText(TextLine::First), "NEWBOOT");
    EXPECT_EQ(node.record.BootText(TextLine::Second), "V1.20");
    EXPECT_EQ(node.record.BootText(TextLine::Third), "2025-01-30");
    EXPECT_EQ(node.record.BootCheckWordA(), node.record.BootCheckWordB());
    // The application text keeps the node's default, so finishing a boot upgrade leaves the
    // application texts alone.
    EXPECT_EQ(node.record.ApplicationText(TextLine::First), "APP");
    EXPECT_EQ(node.record.RunningModeWord(), 1u);
}

TEST(NodesimFlash, NodeWithoutBootProgramUpgradesTheApplicationItRuns)
{
    SimNode node = FlashNode();
    // 0x55555555 is NoBootProgramCheckWord (the record test reads it at offset 176), so this node
    // has no boot program.
    node.record.SetBootCheckWordB(0x55555555);
    // Neither program switch is possible, and boot erase has nothing to act on.
    EXPECT_EQ(Exchange(node, FlashRequest(10)), ReplyCannotEnterBootMode);
    EXPECT_EQ(Exchange(node, FlashRequest(11)), ReplyCannotEnterApplicationMode);
    EXPECT_EQ(Exchange(node, FlashRequest(2)), ReplyNotMeaningful);

    const FlashRange range = ApplicationRange(node);
    // Unlike a node with a boot program, this one erases the application range while running it.
    EXPECT_EQ(EraseAll(node, 8), Erased(14));
    const RangeImage image = MakeImage(range, {0, 7}, 512, 10, AppTexts);
    LineSender sender = ApplicationSender(range.start);
    EXPECT_EQ(ProgramImage(node, sender, image), std::vector<std::uint32_t>(2, ReplyLineFlashedOk));
    EXPECT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);
    EXPECT_EQ(Exchange(node, FlashRequest(12)), ReplyMainApplicationLoaded);
    EXPECT_EQ(node.record.ApplicationText(TextLine::Second), "V3.10");
    EXPECT_EQ(node.record.AppCheckWordA(), node.record.AppCheckWordB());
    // Word B keeps NoBootProgramCheckWord through the upgrade.
    EXPECT_EQ(node.record.BootCheckWordB(), 0x55555555u);
}

TEST(NodesimFlash, AllBlankRangeVerifiesAfterErasing)
{
    SimNode node = FlashNode();
    node.record.SetRunningModeWord(0);
    // Only erase and verify: a range left all 0xFF verifies.
    EXPECT_EQ(EraseAll(node, 8), Erased(14));
    EXPECT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);
}

TEST(NodesimFlash, TextsComeFromTheImageHeaderOfEachMemoryMapClass)
{
    struct Row {
        std::uint32_t hc;
        std::uint32_t rangeStart;
        std::uint32_t header;     // header offset in the range
        std::uint32_t secondText; // distance of the second text from the first
    };
    // The class 0 row uses the flash address as the image offset, so its range starts at 0; the
    // other classes share 0xFFF00000 and differ in header offset and text spacing.
    const Row rows[] = {
        {1001, 0x00000, 512, 10},      // class 0: image offset = flash address
        {3001, 0xFFF00000, 512, 10},   // class 1
        {1100, 0xFFF00000, 0, 12},     // class 2
        {10000, 0xFFF00000, 0, 10},    // class 3
        {11500, 0xFFF00000, 0, 12},    // class 4
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hc);
        // Each hardware code selects a different memory-map class, as in the classes of the
        // node-details test.
        SimNode node = FlashNode(row.hc);
        node.record.SetRunningModeWord(0);
        const FlashRange range = ApplicationRange(node);
        ASSERT_EQ(range.start, row.rangeStart);
        // A node that looked for a text where another class keeps it would read something else
        // ("10" or "" for the second text).
        const RangeImage image = MakeImage(range, {0}, row.header, row.secondText, AppTexts);
        // Only the last erase code is checked, so the number of blocks per class does not matter
        // here.
        ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
        LineSender sender = ApplicationSender(range.start);
        ASSERT_EQ(ProgramImage(node, sender, image), std::vector<std::uint32_t>{ReplyLineFlashedOk});
        ASSERT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);
        ASSERT_EQ(Exchange(node, FlashRequest(12)), ReplyMainApplicationLoaded);
        EXPECT_EQ(node.record.ApplicationText(TextLine::First), "NEWAPP");
        EXPECT_EQ(node.record.ApplicationText(TextLine::Third), "2025-02-14");
        EXPECT_EQ(node.record.ApplicationText(TextLine::Second), "V3.10");
    }
}

TEST(NodesimFlash, TextsStayWhenTheHeaderWasNotPartOfTheRange)
{
    // A class 0 node whose application range leaves out the header at 0x200.
    SimNode node = FlashNode(1001);
    // Range 0x20000..0xFFFFF is 0xE0000 bytes, 14 blocks of 64 KiB, and does not contain 0x200.
    node.flash.applicationRange = FlashRange{0x20000, 0xFFFFF};
    node.record.SetRunningModeWord(0);
    ASSERT_EQ(EraseAll(node, 8), Erased(14));
    LineSender sender = ApplicationSender(0x20000);
    ASSERT_EQ(Exchange(node, sender.Line(0, Bytes(1024, 'A'))), ReplyLineFlashedOk);
    ASSERT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);
    ASSERT_EQ(Exchange(node, FlashRequest(12)), ReplyMainApplicationLoaded);
    // The texts keep their defaults because the header lies outside the programmed range, while
    // the check words still come out equal.
    EXPECT_EQ(node.record.ApplicationText(TextLine::First), "APP");
    EXPECT_EQ(node.record.ApplicationText(TextLine::Second), "V2.04");
    EXPECT_EQ(node.record.AppCheckWordA(), node.record.AppCheckWordB());
}

TEST(NodesimFlash, RefusalsNameWhatIsWrong)
{
    // Node states to start from.
    auto runningApplication = [](SimNode &) {};
    auto runningBoot = [](SimNode &node) { node.record.SetRunningModeWord(0); };
    auto withoutBoot = [](SimNode &node) { node.record.SetBootCheckWordB(0x55555555); };
    // Running the boot program and a full erase leave the application range ready for lines.
    auto applicationErased = [](SimNode &node) {
        node.record.SetRunningModeWord(0);
        ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
    };
    auto bootErased = [](SimNode &node) { ASSERT_EQ(EraseAll(node, 2).back(), ReplyAllBlocksErased); };
    // Blocks 0 and 1 of 14 are erased, so the erase run is incomplete.
    auto applicationHalfErased = [](SimNode &node) {
        node.record.SetRunningModeWord(0);
        ASSERT_EQ(Exchange(node, FlashRequest(8, 0)), ReplyBlockErasedMoreToGo);
        ASSERT_EQ(Exchange(node, FlashRequest(8, 1)), ReplyBlockErasedMoreToGo);
    };
    // Check word A set to 1 makes the words unequal, which the rows below treat as a damaged
    // application.
    auto applicationDamaged = [](SimNode &node) {
        node.record.SetRunningModeWord(0);
        node.record.SetAppCheckWordA(1);
    };
    auto bootDamaged = [](SimNode &node) { node.record.SetBootCheckWordA(1); };
    // A first line already accepted (address 0xFFF00000, header tick 1000, tick sum 1100).
    auto oneLineWritten = [applicationErased](SimNode &node) {
        applicationErased(node);
        LineFields f;
        f.address = 0xFFF00000;
        f.headerTick = 1000;
        f.tickSum = 1100;
        ASSERT_EQ(Exchange(node, LineMessage(f)), ReplyLineFlashedOk);
    };

    // Default line: index 2 at its matching address 0xFFF00800 = 0xFFF00000 + 2 × 1024, header
    // tick 1000 and sum 1200; each row changes one field.
    auto line = [](std::function<void(LineFields &)> change) {
        LineFields f;
        f.index = 2;
        f.address = 0xFFF00800;
        f.headerTick = 1000;
        f.tickSum = 1200;
        change(f);
        return LineMessage(f);
    };
    // Boot line: index 1 at 0xFFFDC400 = 0xFFFDC000 + 1024, with command 3 and area 2.
    auto bootLine = [](std::function<void(LineFields &)> change) {
        LineFields f;
        f.command = 3;
        f.area = 2;
        f.index = 1;
        f.address = 0xFFFDC400;
        f.headerTick = 1000;
        f.tickSum = 1200;
        change(f);
        return LineMessage(f);
    };
    auto same = [](LineFields &) {};

    struct Row {
        const char *what;
        std::function<void(SimNode &)> setup;
        Bytes request;
        std::uint32_t code;
    };
    // Codes are plain numbers. The index 0x02000000 row is index 2 in the wrong byte order; tick
    // sum 999 is below the header tick 1000; sums 1050 and 1099 fall below the previous sum of
    // 1100.
    const Row rows[] = {
        {"erase the running application", runningApplication, FlashRequest(8), 32},
        {"erase the running boot program", runningBoot, FlashRequest(2), 28},
        {"application line while running it", runningApplication, line(same), 31},
        {"boot line while running it", runningBoot, bootLine(same), 27},
        {"boot erase without boot program", withoutBoot, FlashRequest(2), 16},
        {"boot line without boot program", withoutBoot, bootLine(same), 16},
        {"boot mode while in it", runningBoot, FlashRequest(10), 36},
        {"application mode while in it", runningApplication, FlashRequest(11), 37},
        {"boot mode without boot program", withoutBoot, FlashRequest(10), 36},
        {"application mode into an erased application", applicationErased, FlashRequest(11), 37},
        {"application mode into a damaged application", applicationDamaged, FlashRequest(11), 37},
        {"boot mode into a damaged boot program", bootDamaged, FlashRequest(10), 36},
        {"erase run not started at 0", runningBoot, FlashRequest(8, 1), 35},
        {"erase block skipped", applicationHalfErased, FlashRequest(8, 3), 35},
        {"erase block repeated", applicationHalfErased, FlashRequest(8, 1), 35},
        {"erase beyond the last block", applicationErased, FlashRequest(8, 14), 35},
        {"application line below the range", applicationErased, line([](LineFields &f) { f.address = 0xFFEFFC00; }), 29},
        {"application line above the range", applicationErased, line([](LineFields &f) { f.address = 0xFFFDC000; }), 30},
        {"boot line below the range", bootErased, bootLine([](LineFields &f) { f.address = 0xFFFDBC00; }), 25},
        {"boot line above the range", bootErased, bootLine([](LineFields &f) { f.address = 0xFFFFC000; }), 26},
        {"area of the other range", applicationErased, line([](LineFields &f) { f.area = 2; }), 10},
        {"constant A wrong", applicationErased, line([](LineFields &f) { f.constantA = 0x78563412; }), 10},
        {"constant B wrong", applicationErased, line([](LineFields &f) { f.constantB = 0x00000400; }), 10},
        {"index and address disagree", applicationErased, line([](LineFields &f) { f.index = 3; }), 10},
        {"index big-endian", applicationErased, line([](LineFields &f) { f.index = 0x02000000; }), 10},
        {"line before the erase is complete", applicationHalfErased, line(same), 10},
        {"line before any erase", runningBoot, line(same), 10},
        {"first tick sum below the header tick", applicationErased, line([](LineFields &f) { f.tickSum = 999; }), 10},
        {"tick sum not carried over", oneLineWritten, line([](LineFields &f) { f.tickSum = 1050; }), 10},
        {"tick sum went backwards", oneLineWritten, line([](LineFields &f) { f.tickSum = 1099; }), 10},
        {"header tick changed in the run", oneLineWritten, line([](LineFields &f) { f.headerTick = 1001; f.tickSum = 3000; }), 10},
        {"line sent twice", oneLineWritten, line([](LineFields &f) { f.index = 0; f.address = 0xFFF00000; f.tickSum = 3000; }), 10},
        {"engineering test line", applicationErased,
         line([](LineFields &f) { f.index = 0xFFFFFFFF; f.address = 0x20000; f.area = 0; f.constantA = 0;
                                  f.tickSum = 0; f.data = Bytes(1024, 'C'); }), 10},
        {"verify before erasing", runningBoot, FlashRequest(14), 16},
        {"verify a half-erased range", applicationHalfErased, FlashRequest(14), 16},
        {"finish before verifying", oneLineWritten, FlashRequest(12), 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh node for each row, so no refusal depends on an earlier row.
        SimNode node = FlashNode();
        row.setup(node);
        // Flash and mode are copied before the request to show that a refusal writes nothing.
        const FlashMemory before = node.flash.memory;
        const std::uint32_t mode = node.record.RunningModeWord();
        const Response response = Send(node, row.request);
        EXPECT_EQ(Code(response, row.request), row.code);
        // A refused request changes nothing: no flash written, no restart.
        EXPECT_TRUE(RangesEqual(before, node.flash.memory, FlashRange{0, 0xFFFFFFFF}));
        EXPECT_EQ(node.record.RunningModeWord(), mode);
        EXPECT_EQ(response.restartMs, 0u);
        EXPECT_FALSE(response.closeAfterReply);
    }
}

TEST(NodesimFlash, TickSumAccumulatesAcrossRepeatsAndWraps)
{
    struct Row {
        const char *what;
        std::uint32_t headerTick;
        std::uint32_t firstNow;
        std::uint32_t step;
    };
    // The wrap row passes 0xFFFFFFFF within its eight steps of 0x40 from 0xFFFFFF00, and the 2^31
    // row uses ticks with the top bit set.
    const Row rows[] = {
        {"small ticks", 1000, 1000, 20},
        {"the tick counter wraps during programming", 0xFFFFFF00, 0xFFFFFF00, 0x40},
        {"ticks above 2^31", 0x90000000, 0x90000010, 3000},
        {"a line sent a long hour after the start", 1000, 1000 + 4000000, 10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SimNode node = FlashNode();
        node.record.SetRunningModeWord(0);
        ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
        LineSender sender = ApplicationSender(0xFFF00000);
        sender.headerTick = row.headerTick;
        // 17 below the first tick, as in the layout test, so each line's tick is the start plus
        // the steps taken so far.
        sender.now = row.firstNow - 17;
        // Eight consecutive lines must all be accepted.
        for (std::uint32_t index = 0; index < 8; ++index) {
            sender.now += row.step;
            EXPECT_EQ(Exchange(node, sender.Line(index, Bytes(1024, static_cast<std::uint8_t>(index)))),
                      ReplyLineFlashedOk);
        }
    }
}

TEST(NodesimFlash, SendersThatMishandleTheTickSumAreRefused)
{
    struct Row {
        const char *what;
        // Given the previous sum and the current tick, returns the tick sum that the faulty sender
        // puts in the line.
        std::function<std::uint32_t(std::uint32_t previousSum, std::uint32_t now)> sum;
    };
    const Row rows[] = {
        {"sum never added to", [](std::uint32_t, std::uint32_t) { return 0u; }},
        {"sum replaced instead of added to", [](std::uint32_t, std::uint32_t now) { return now; }},
        {"tick added big-endian", [](std::uint32_t previous, std::uint32_t now) {
             // Adds the tick with its four bytes reversed.
             return previous + ((now >> 24) | ((now >> 8) & 0xFF00) | ((now << 8) & 0xFF0000) | (now << 24));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SimNode node = FlashNode();
        node.record.SetRunningModeWord(0);
        ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
        std::vector<std::uint32_t> codes;
        // Each row starts from a sum of 0; ticks are 5000000, 5000020 and 5000040, against header
        // tick 5000000.
        std::uint32_t sum = 0;
        for (std::uint32_t index = 0; index < 3; ++index) {
            const std::uint32_t now = 5000000 + 20 * index;
            sum = row.sum(sum, now);
            LineFields f;
            f.index = index;
            f.address = 0xFFF00000 + 1024 * index;
            f.headerTick = 5000000;
            f.tickSum = sum;
            codes.push_back(Exchange(node, LineMessage(f)));
        }
        // Some earlier lines may still pass, depending on the fault, so the test requires only
        // that not every line passes and that the last one is refused.
        EXPECT_NE(codes, std::vector<std::uint32_t>(3, ReplyLineFlashedOk));
        EXPECT_EQ(codes.back(), ReplyLineNotFlashed);
    }
}

TEST(NodesimFlash, LineAnsweredTryAgainIsNotWrittenAndTakenWhenSentAgain)
{
    SimNode node = FlashNode();
    node.record.SetRunningModeWord(0);
    ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
    // Makes the node answer command 9 with code 45 three times; the loop below expects
    // ReplyLineTryAgain and blank flash for those answers.
    ASSERT_EQ(ApplyMisbehave(node, {"9", "code", "45", "times", "3"}), "");

    LineSender sender = ApplicationSender(0xFFF00000);
    const Bytes data(1024, 0x3C);
    // Every resend goes through the same sender, whose tick sum grows with each call to Line.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Exchange(node, sender.Line(0, data)), ReplyLineTryAgain);
        EXPECT_EQ(FlashAt(node, 0xFFF00000, 1024), Bytes(1024, 0xFF));
    }
    // The fourth send carries a tick sum grown four times; the node takes it.
    EXPECT_EQ(Exchange(node, sender.Line(0, data)), ReplyLineFlashedOk);
    EXPECT_EQ(FlashAt(node, 0xFFF00000, 1024), data);
    EXPECT_EQ(Exchange(node, sender.Line(1, data)), ReplyLineFlashedOk);
    EXPECT_EQ(Exchange(node, FlashRequest(14)), ReplyApplicationVerified);
}

TEST(NodesimFlash, VerifyFindsASpoiledByte)
{
    struct Row {
        const char *what;
        std::uint32_t address;
        const char *bytes;
        std::uint32_t code;
    };
    // Code 38 is the passing verify and 10 the failing one; a byte outside the range is not
    // examined.
    const Row rows[] = {
        {"nothing spoiled", 0, "", 38},
        {"a byte of a written line", 0xFFF00000 + 1024 + 77, "00", 10},
        {"a byte of a line left blank", 0xFFF00000 + 5 * 1024, "FE", 10},
        {"the last byte of the range", 0xFFFDBFFF, "7F", 10},
        {"a byte outside the range", 0xFFFDC000, "00", 38},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SimNode node = FlashNode();
        node.record.SetRunningModeWord(0);
        ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
        LineSender sender = ApplicationSender(0xFFF00000);
        for (std::uint32_t index : {0u, 1u, 2u}) {
            ASSERT_EQ(Exchange(node, sender.Line(index, Bytes(1024, 0x11))), ReplyLineFlashedOk);
        }
        if (*row.bytes != '\0') {
            // PokeFlash changes flash directly, outside the upgrade protocol, as damage that
            // verify must catch.
            ASSERT_EQ(PokeFlash(node, row.address, row.bytes), "");
        }
        EXPECT_EQ(Exchange(node, FlashRequest(14)), row.code);
        // Finishing is accepted only after a passing verify; otherwise it answers
        // ReplyNotMeaningful.
        EXPECT_EQ(Exchange(node, FlashRequest(12)), row.code == 38 ? ReplyMainApplicationLoaded : ReplyNotMeaningful);
    }
}

TEST(NodesimFlash, EachEraseRequestErasesItsOwnBlock)
{
    SimNode node = FlashNode();
    node.record.SetRunningModeWord(0);
    // Blocks of 0x8000 and an erase time of 250, which each erase reply reports as delayMs.
    node.flash.eraseBlock = 0x8000;
    node.flash.eraseMs = 250;
    // Marks at both ends of block 0, the start of block 1, the last byte of the range, and one
    // byte on either side outside it.
    const std::uint32_t marks[] = {0xFFF00000, 0xFFF07FFF, 0xFFF08000, 0xFFFDBFFF, 0xFFFDC000, 0xFFEFFFFF};
    for (const std::uint32_t at : marks) {
        ASSERT_EQ(PokeFlash(node, at, "00"), "");
    }

    const Bytes first = FlashRequest(8, 0);
    const Response response = Send(node, first);
    EXPECT_EQ(Code(response, first), ReplyBlockErasedMoreToGo);
    EXPECT_EQ(response.delayMs, 250u);
    // Request 0 erased exactly block 0: both of its marks are 0xFF, and the mark at the start of
    // block 1 is still 0x00.
    EXPECT_EQ(FlashAt(node, 0xFFF00000, 1), Bytes{0xFF});
    EXPECT_EQ(FlashAt(node, 0xFFF07FFF, 1), Bytes{0xFF});
    EXPECT_EQ(FlashAt(node, 0xFFF08000, 1), Bytes{0x00});
    EXPECT_NE(node.record.AppCheckWordA(), node.record.AppCheckWordB());

    // 0xDC000 bytes in blocks of 0x8000: 28 blocks, the last one reaching the range end.
    for (std::uint32_t sequence = 1; sequence < 27; ++sequence) {
        ASSERT_EQ(Exchange(node, FlashRequest(8, sequence)), ReplyBlockErasedMoreToGo);
    }
    // Block 27, from 0xFFFD8000, is the short last block that ends at 0xFFFDBFFF.
    EXPECT_EQ(Exchange(node, FlashRequest(8, 27)), ReplyAllBlocksErased);
    EXPECT_EQ(FlashAt(node, 0xFFF08000, 1), Bytes{0xFF});
    EXPECT_EQ(FlashAt(node, 0xFFFDBFFF, 1), Bytes{0xFF});
    // Outside the range nothing changes.
    EXPECT_EQ(FlashAt(node, 0xFFFDC000, 1), Bytes{0x00});
    EXPECT_EQ(FlashAt(node, 0xFFEFFFFF, 1), Bytes{0x00});

    // A new run starts at 0 again.
    EXPECT_EQ(Exchange(node, FlashRequest(8, 0)), ReplyBlockErasedMoreToGo);
    // Skipping block 1 in the new run is refused.
    EXPECT_EQ(Exchange(node, FlashRequest(8, 2)), ReplyBlockNotErased);
}

TEST(NodesimFlash, MemoryViewAndMemoryTest)
{
    SimNode node = FlashNode();
    // Two bytes at the very top of the address space, and one each at 0 and 0x3FF.
    ASSERT_EQ(PokeFlash(node, 0xFFFFFFFE, "A1A2"), "");
    ASSERT_EQ(PokeFlash(node, 0x00000000, "B1"), "");
    ASSERT_EQ(PokeFlash(node, 0x000003FF, "C1"), "");

    // A view across the end of the address space wraps to its start.
    const Bytes view = EngineeringRequest(7, 0xFFFFFFFE);
    const Response memory = Send(node, view);
    ASSERT_EQ(memory.bytes.size(), 1060u);
    EXPECT_EQ(GetBE(memory.bytes, 24), 7u);
    EXPECT_EQ(GetBE(memory.bytes, 28), ReplyMemoryInformation);
    Bytes expected(1024, 0xFF);
    // Offsets 0 and 1 are 0xFFFFFFFE and 0xFFFFFFFF; offset 2 wraps to address 0; offset 1023 is
    // 0xFFFFFFFE + 1023 − 2^32 = 0x3FD, two short of the poke at 0x3FF.
    expected[0] = 0xA1;
    expected[1] = 0xA2;
    expected[2] = 0xB1;
    expected[1023] = 0xFF; // 0x3FD: not poked
    EXPECT_EQ(Bytes(memory.bytes.begin() + 36, memory.bytes.end()), expected);
    // FlashHex prints lowercase hex; 0x3FE and 0x400 are unwritten and read 0xFF.
    EXPECT_EQ(FlashHex(node, 0x000003FE, 3), "ffc1ff");

    const Bytes test = EngineeringRequest(15, 0);
    // Engineering command 15 answers 43 normally, and ReplyBgaMemoryFailed in a 1060-byte reply
    // once bgaFail is set.
    EXPECT_EQ(GetBE(Send(node, test).bytes, 28), 43u);
    node.flash.bgaFail = true;
    const Response failed = Send(node, test);
    ASSERT_EQ(failed.bytes.size(), 1060u);
    EXPECT_EQ(GetBE(failed.bytes, 28), ReplyBgaMemoryFailed);
}

TEST(NodesimFlash, FaultsApplyToFlashReplies)
{
    struct Row {
        const char *what;
        std::vector<std::string> fault;
        bool carriedOut;
        std::size_t replyLength;
        std::uint32_t delayMs;
    };
    // A fault names its command (or all), its kind and any argument. carriedOut says whether block
    // 0 was erased; replyLength is 0 for no reply and 128 for a doubled one.
    const Row rows[] = {
        {"checksum", {"8", "checksum"}, true, 64, 0},
        {"no reply", {"8", "noreply"}, true, 0, 0},
        {"closed", {"8", "close"}, false, 0, 0},
        {"refused with a code", {"8", "code", "35"}, false, 64, 0},
        {"the last block's code early", {"8", "code", "34"}, true, 64, 0},
        {"delayed on top of the erase time", {"all", "delay", "300"}, true, 64, 400},
        {"double", {"8", "double"}, true, 128, 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SimNode node = FlashNode();
        node.record.SetRunningModeWord(0);
        // The erase time is 100 only in rows that expect a delay, so the delay row's 400 is its
        // own 300 plus the 100 of the erase, and the doubled reply's 100 is the erase alone.
        node.flash.eraseMs = row.delayMs == 0 ? 0 : 100;
        ASSERT_EQ(ApplyMisbehave(node, row.fault), "");
        const Response response = Send(node, FlashRequest(8, 0));
        // A closed connection and a replaced refusal code stop the erase; a bad checksum, no
        // reply, an early last-block code, extra delay and doubling all still erase.
        EXPECT_EQ(node.flash.application.blocksErased, row.carriedOut ? 1u : 0u);
        EXPECT_EQ(response.bytes.size(), row.replyLength);
        EXPECT_EQ(response.delayMs, row.delayMs);
    }

    // A switch of program that is not answered still restarts the node.
    SimNode node = FlashNode();
    // Command 10 gets no reply, but the switch and restart still happen.
    ASSERT_EQ(ApplyMisbehave(node, {"10", "noreply"}), "");
    const Response silent = Send(node, FlashRequest(10));
    EXPECT_TRUE(silent.bytes.empty());
    EXPECT_EQ(silent.restartMs, RestartMs);
    EXPECT_EQ(node.record.RunningModeWord(), 0u);
}

TEST(NodesimFlash, RestartsForgetTheUpgradeInProgress)
{
    SimNode node = FlashNode();
    node.record.SetRunningModeWord(0);
    ASSERT_EQ(EraseAll(node, 8).back(), ReplyAllBlocksErased);
    // A warm start in the middle: the erase run is gone, lines are refused until erased anew.
    ASSERT_EQ(Exchange(node, FlashRequest(16)), ReplyWarmstartScheduled);
    LineSender sender = ApplicationSender(0xFFF00000);
    // After the warm start (command 16), a line is refused, and so is continuing the old erase run
    // at block 1: the run state was not kept.
    EXPECT_EQ(Exchange(node, sender.Line(0, Bytes(1024, 1))), ReplyLineNotFlashed);
    EXPECT_EQ(Exchange(node, FlashRequest(8, 1)), ReplyBlockNotErased);
}

TEST(NodesimConfig, FlashKeysAndControlLines)
{
    SimNode node = DefaultNode(0);
    node.record.SetHardwareCodeWire(3001);
    struct KeyRow {
        const char *key;
        const char *value;
        bool ok;
    };
    // Ranges take hex with or without 0x but need both ends, and a start above the end is refused.
    // Numbers take decimal or 0x hex. mode-restart-ms 700000 and restart-stale-replies 17 are
    // refused, and erase-block and identify-repeat refuse 0.
    const KeyRow keys[] = {
        {"app-range", "0xFFF00000-0xFFF3FFFF", true}, {"boot-range", "FFFDC000-FFFDFFFF", true},
        {"app-range", "0x2000-0x1000", false},        {"app-range", "0x1000", false},
        {"boot-range", "0x1000-0xG000", false},       {"erase-block", "4096", true},
        {"erase-block", "0", false},                  {"erase-ms", "20", true},
        {"mode-restart-ms", "0x64", true},            {"mode-restart-ms", "700000", false},
        {"bga", "fail", true},                        {"bga", "maybe", false},
        {"restart-stale-replies", "1", true},         {"restart-stale-replies", "17", false},
        {"restart-tcp-delay-ms", "1000", true},       {"restart-tcp-delay-ms", "x", false},
        {"identify-repeat", "2", true},               {"identify-repeat", "0", false},
    };
    for (const KeyRow &row : keys) {
        SCOPED_TRACE(std::string(row.key) + " " + row.value);
        EXPECT_EQ(SetNodeKey(node, row.key, row.value).empty(), row.ok);
    }
    // Once set, ApplicationRange and BootRange return the configured ranges instead of the
    // hardware-code defaults.
    EXPECT_EQ(ApplicationRange(node).end, 0xFFF3FFFFu);
    EXPECT_EQ(BootRange(node).start, 0xFFFDC000u);
    EXPECT_EQ(node.flash.eraseBlock, 4096u);
    EXPECT_EQ(node.flash.eraseMs, 20u);
    EXPECT_EQ(node.flash.modeRestartMs, 100u);
    EXPECT_TRUE(node.flash.bgaFail);
    EXPECT_EQ(node.flash.staleIdentifyReplies, 1u);
    EXPECT_EQ(node.flash.restartTcpDelayMs, 1000u);
    EXPECT_EQ(node.identifyRepeat, 2u);

    // DescribeNode writes each key back in one form: boot-range given as FFFDC000-FFFDFFFF comes
    // out as 0xFFFDC000-0xFFFDFFFF, and 0x64 as 100.
    const std::string described = DescribeNode(node);
    for (const char *word : {"app-range=0xFFF00000-0xFFF3FFFF", "boot-range=0xFFFDC000-0xFFFDFFFF",
                             "erase-block=4096", "erase-ms=20", "mode-restart-ms=100", "bga=fail",
                             "restart-stale-replies=1", "restart-tcp-delay-ms=1000", "identify-repeat=2"}) {
        EXPECT_NE(described.find(word), std::string::npos) << word;
    }
    std::vector<SimNode> nodes;
    // Loading the description and describing again must give the same text, so every key
    // round-trips.
    ASSERT_EQ(LoadNodeFile(described, nodes), "");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(DescribeNode(nodes[0]), described);

    // Default ranges follow the hardware code until set.
    SimNode plain = DefaultNode(0);
    // With no range keys, the default node's application range is 0..0xDBFFF and its boot range
    // 0..0x1FFFF.
    EXPECT_NE(DescribeNode(plain).find("app-range=0x00000000-0x000DBFFF boot-range=0x00000000-0x0001FFFF"),
              std::string::npos);

    // The flash state of a dump line.
    SimNode busy = DefaultNode(0);
    busy.record.SetHardwareCodeWire(3001);
    busy.record.SetRunningModeWord(0);
    // busy comes from DefaultNode, not FlashNode, so these requests carry the node's hardware code
    // 3001 instead of 0.
    ASSERT_EQ(Exchange(busy, FlashRequest(8, 0, 3001)), ReplyBlockErasedMoreToGo);
    ASSERT_EQ(Exchange(busy, FlashRequest(8, 1, 3001)), ReplyBlockErasedMoreToGo);
    // Two of 14 application blocks are erased, with no lines and nothing verified; both ranges
    // still read all 0xFF and show the same digest, 0x811C9DC5.
    EXPECT_EQ(DescribeFlashState(busy), "flash-run=app app-erased=2/14 boot-erased=0/2 app-lines=0 boot-lines=0 "
                                        "verified=none app-digest=0x811C9DC5 boot-digest=0x811C9DC5");
    // One poked byte in the boot range changes the boot digest.
    ASSERT_EQ(PokeFlash(busy, 0xFFFDC000, "00"), "");
    EXPECT_EQ(DescribeFlashState(busy).find("boot-digest=0x811C9DC5"), std::string::npos);

    struct LineRow {
        const char *line;
        bool ok;
    };
    // flash takes a selector, an address within 32 bits and a count from 1 to 65536; poke needs an
    // address and hex bytes.
    const LineRow lines[] = {
        {"flash 0 0xFFF00000 16", true}, {"flash all 0 65536", true},   {"flash 0 0xFFF00000 0", false},
        {"flash 0 0xFFF00000 65537", false}, {"flash 0 0x100000000 1", false}, {"flash 0 0", false},
        {"poke 0 0xFFF00000 00ff", true}, {"poke 0 0xFFF00000", false}, {"poke 0", false},
    };
    for (const LineRow &row : lines) {
        SCOPED_TRACE(row.line);
        ControlLine parsed;
        EXPECT_EQ(ParseControlLine(row.line, parsed).empty(), row.ok);
    }
    ControlLine poke;
    // The verb, the selector and the remaining words come back as text, with the rest kept in
    // args.
    ASSERT_EQ(ParseControlLine("poke 2 0x10 a1b2", poke), "");
    EXPECT_EQ(poke.verb, "poke");
    EXPECT_EQ(poke.selector, "2");
    EXPECT_EQ(poke.args, (std::vector<std::string>{"0x10", "a1b2"}));

    struct PokeRow {
        std::uint32_t address;
        const char *hex;
        bool ok;
    };
    // Hex must have an even, nonzero number of digits in either case; a poke may end at 0xFFFFFFFF
    // but not run past it.
    const PokeRow pokes[] = {
        {0x10, "a1B2", true}, {0x10, "a1b", false}, {0x10, "zz", false}, {0x10, "", false},
        {0xFFFFFFFF, "01", true}, {0xFFFFFFFF, "0102", false},
    };
    for (const PokeRow &row : pokes) {
        SCOPED_TRACE(row.hex);
        SimNode target = DefaultNode(0);
        EXPECT_EQ(PokeFlash(target, row.address, row.hex).empty(), row.ok);
        // A refused poke writes nothing, so the page map stays empty, as on a fresh node; an
        // accepted one fills it.
        EXPECT_EQ(target.flash.memory.pages.empty(), !row.ok);
    }
    SimNode poked = DefaultNode(0);
    // Two bytes across 0x3FF and 0x400 are both written, and read back between unwritten
    // neighbours as ffa1b2ff.
    ASSERT_EQ(PokeFlash(poked, 0x3FF, "a1B2"), "");
    EXPECT_EQ(FlashHex(poked, 0x3FE, 4), "ffa1b2ff");
}
