#include "nodesim/node_flash.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tarnlink::nodesim {

namespace {

// FlashRequest (64 bytes): the sequence of an erase request.
constexpr std::size_t RequestSequenceOffset = 32; // big-endian

// LineMessage (1080 bytes).
constexpr std::size_t LineHeaderTickOffset = 16; // little-endian: programming start, same for every line
constexpr std::size_t LineIndexOffset = 32;      // little-endian, 0-based within the range
constexpr std::size_t LineAddressOffset = 36;    // big-endian
constexpr std::size_t LineAreaOffset = 40;       // little-endian: 1 application, 2 boot
constexpr std::size_t LineConstantAOffset = 44;  // little-endian
constexpr std::size_t LineConstantBOffset = 48;  // little-endian
constexpr std::size_t LineTickSumOffset = 52;    // little-endian
constexpr std::size_t LineDataOffset = 56;
constexpr std::size_t LineDataLength = 1024;
constexpr std::uint32_t LineConstantA = 0x12345678;
constexpr std::uint32_t LineConstantB = 0x00040000;

// The image header's own identity record lies 128 bytes after the header; its second text
// 10 or 12 bytes after the first (by memory-map class), the third 6 bytes after the second.
constexpr std::uint32_t IdentityRecordOffset = 128;
constexpr std::uint32_t ThirdTextDistance = 6;
constexpr std::size_t NodeTextLength = 16;

constexpr std::uint32_t FnvBasis = 0x811C9DC5;
constexpr std::uint32_t FnvPrime = 0x01000193;
constexpr std::uint64_t AddressSpaceEnd = 0xFFFFFFFF;

std::uint32_t Big32(const std::uint8_t *b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint32_t Little32(const std::uint8_t *b)
{
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
}

std::string Hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Calls `visit(first address, bytes, count)` for the part of every stored page that lies in
// the range, in address order.
template <typename Visit>
void ForEachPagePart(const FlashMemory &memory, FlashRange range, Visit visit)
{
    const std::uint32_t lastPage = range.end / FlashPageLength;
    for (auto it = memory.pages.lower_bound(range.start / FlashPageLength);
         it != memory.pages.end() && it->first <= lastPage; ++it) {
        const std::uint64_t pageStart = std::uint64_t{it->first} * FlashPageLength;
        const std::uint64_t from = std::max<std::uint64_t>(range.start, pageStart);
        const std::uint64_t to = std::min<std::uint64_t>(range.end, pageStart + FlashPageLength - 1);
        visit(static_cast<std::uint32_t>(from), it->second.data() + (from - pageStart),
              static_cast<std::size_t>(to - from + 1));
    }
}

bool Blank(const std::uint8_t *bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0xFF; });
}

// Every stored byte of `a` in the range equals the byte of `b` at its address.
bool Covers(const FlashMemory &a, const FlashMemory &b, FlashRange range)
{
    bool same = true;
    ForEachPagePart(a, range, [&](std::uint32_t address, const std::uint8_t *bytes, std::size_t count) {
        if (same)
            same = ReadFlash(b, address, count) == std::vector<std::uint8_t>(bytes, bytes + count);
    });
    return same;
}

FlashRange RangeOf(const SimNode &node, FlashArea area)
{
    return area == FlashArea::Boot ? BootRange(node) : ApplicationRange(node);
}

RangeUpgrade &RunOf(SimNode &node, FlashArea area)
{
    return area == FlashArea::Boot ? node.flash.boot : node.flash.application;
}

std::uint64_t BlockCount(FlashRange range, std::uint32_t block)
{
    const std::uint64_t size = std::uint64_t{range.end} - range.start + 1;
    return (size + block - 1) / block;
}

// Check words that say the program is valid: both words the digest of the range (never the
// word that marks a node without boot program).
std::uint32_t ValidCheckWord(std::uint32_t digest)
{
    return digest == NoBootProgramCheckWord ? digest ^ 1 : digest;
}

void SetCheckWords(SimNode &node, FlashArea area, std::uint32_t a, std::uint32_t b)
{
    NodeRecord &r = node.record;
    if (area == FlashArea::Boot) {
        r.SetBootCheckWordA(a);
        r.SetBootCheckWordB(b);
    } else {
        r.SetAppCheckWordA(a);
        r.SetAppCheckWordB(b);
    }
}

// An erased block leaves the program of the range broken: word A no longer matches word B.
// Word B stays, so that a node with a boot program still has one (damaged).
void InvalidateCheckWords(SimNode &node, FlashArea area)
{
    const NodeRecord &r = node.record;
    const std::uint32_t b = area == FlashArea::Boot ? r.BootCheckWordB() : r.AppCheckWordB();
    SetCheckWords(node, area, ~b, b);
}

bool ProgramValid(const SimNode &node, FlashArea area)
{
    const NodeRecord &r = node.record;
    return area == FlashArea::Boot ? r.BootCheckWordA() == r.BootCheckWordB()
                                   : r.AppCheckWordA() == r.AppCheckWordB();
}

// The node stops, answers, and starts again after its restart time running `mode`.
void Restart(SimNode &node, std::uint32_t mode, Response &response)
{
    node.record.SetRunningModeWord(mode);
    ForgetUpgrade(node);
    response.restartMs = node.flash.modeRestartMs;
    response.closeAfterReply = true;
}

std::uint32_t EnterMode(SimNode &node, bool application, Response &response)
{
    const std::uint32_t refusal = application ? ReplyCannotEnterApplicationMode : ReplyCannotEnterBootMode;
    // A node without boot program has nothing to switch to; a node cannot switch to the
    // program it runs already, nor start a program that is damaged or erased.
    if (!HasBootProgram(node) || RunsApplication(node) == application ||
        !ProgramValid(node, application ? FlashArea::Application : FlashArea::Boot))
        return refusal;
    Restart(node, application ? 1 : 0, response);
    return application ? ReplyEnteringApplicationMode : ReplyEnteringBootMode;
}

// A node with a boot program cannot rewrite the program it runs; one without a boot program
// has no boot range at all.
std::optional<std::uint32_t> RangeRefusal(const SimNode &node, FlashArea area, std::uint32_t whileRunning)
{
    if (!HasBootProgram(node))
        return area == FlashArea::Boot ? std::optional<std::uint32_t>(ReplyNotMeaningful) : std::nullopt;
    if (RunsApplication(node) == (area == FlashArea::Application))
        return whileRunning;
    return std::nullopt;
}

std::uint32_t Erase(SimNode &node, FlashArea area, const std::uint8_t *request, Response &response)
{
    const bool boot = area == FlashArea::Boot;
    if (const auto refusal = RangeRefusal(node, area, boot ? ReplyCannotEraseBoot : ReplyCannotEraseApplication))
        return *refusal;
    RangeUpgrade &run = RunOf(node, area);
    const FlashRange range = RangeOf(node, area);
    const std::uint32_t sequence = Big32(request + RequestSequenceOffset);
    const std::uint32_t block = node.flash.eraseBlock;
    // Sequence 0 begins an erase run; every later request must name the next block.
    if (sequence == 0)
        run = RangeUpgrade{};
    if (sequence != run.blocksErased || sequence >= BlockCount(range, block))
        return ReplyBlockNotErased;

    const std::uint64_t first = range.start + std::uint64_t{sequence} * block;
    const std::uint64_t last = std::min<std::uint64_t>(first + block - 1, range.end);
    EraseFlash(node.flash.memory, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
    InvalidateCheckWords(node, area);
    ++run.blocksErased;
    run.verified = false;
    node.flash.lastArea = area;
    response.delayMs = node.flash.eraseMs;
    if (run.blocksErased < BlockCount(range, block))
        return ReplyBlockErasedMoreToGo;
    run.erased = true;
    return ReplyAllBlocksErased;
}

// The tick sum starts at 0 and grows, before every send, by the sender's tick at that moment,
// which is the header tick (taken when programming began) plus the time since. So since the
// last accepted line (or the start) the sum has grown by the header tick once per send plus the
// time elapsed at each send. The node counts the sends: the line itself and every line it
// answered "try again" in between (those are sent again with the sum grown once more). All of
// it is modulo 2^32, so a tick counter that wraps during programming does no harm. What is left
// after taking away the header ticks must be a plausible sum of elapsed times: not negative
// (read as 2^32 minus a little), and under a day per send. A sum that was not added to, was
// replaced instead of added to, or had the tick added in the wrong byte order leaves something
// else, and the line is refused.
constexpr std::uint64_t MaxSendDelayMs = 24ull * 60 * 60 * 1000;

bool TickSumPlausible(const RangeUpgrade &run, std::uint32_t headerTick, std::uint32_t tickSum)
{
    const std::uint32_t previous = run.programming ? run.tickSum : 0;
    const std::uint32_t sends = run.repeatsAsked + 1;
    const std::uint32_t elapsed = tickSum - previous - sends * headerTick;
    return elapsed < sends * MaxSendDelayMs;
}

std::uint32_t ProgramLine(SimNode &node, FlashArea area, const std::uint8_t *request)
{
    const bool boot = area == FlashArea::Boot;
    if (const auto refusal = RangeRefusal(node, area, boot ? ReplyCannotUpgradeBoot : ReplyCannotUpgradeApplication))
        return *refusal;
    RangeUpgrade &run = RunOf(node, area);
    const FlashRange range = RangeOf(node, area);
    const std::uint32_t index = Little32(request + LineIndexOffset);
    const std::uint32_t address = Big32(request + LineAddressOffset);
    const std::uint32_t headerTick = Little32(request + LineHeaderTickOffset);
    const std::uint32_t tickSum = Little32(request + LineTickSumOffset);

    if (Little32(request + LineAreaOffset) != static_cast<std::uint32_t>(area) ||
        Little32(request + LineConstantAOffset) != LineConstantA ||
        Little32(request + LineConstantBOffset) != LineConstantB)
        return ReplyLineNotFlashed;
    if (address < range.start)
        return boot ? ReplyBootLineBelow : ReplyApplicationLineBelow;
    if (address > range.end)
        return boot ? ReplyBootLineAbove : ReplyApplicationLineAbove;
    // The index and the address say the same thing twice; a line whose two disagree (or that
    // was laid out for another range start) is not written anywhere.
    if (std::uint64_t{range.start} + std::uint64_t{index} * LineDataLength != address)
        return ReplyLineNotFlashed;
    if (!run.erased)
        return ReplyLineNotFlashed;
    // Every line of a programming run carries the tick of its start, and lines come in address
    // order, each once.
    if (run.programming && (headerTick != run.headerTick || address <= run.lastLineAddress.value_or(0)))
        return ReplyLineNotFlashed;
    if (!TickSumPlausible(run, headerTick, tickSum))
        return ReplyLineNotFlashed;

    // Bytes beyond the end of the range are not written.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(LineDataLength, std::uint64_t{range.end} - address + 1));
    WriteFlash(node.flash.memory, address, request + LineDataOffset, count);
    WriteFlash(run.written, address, request + LineDataOffset, count);
    run.programming = true;
    run.headerTick = headerTick;
    run.tickSum = tickSum;
    run.repeatsAsked = 0;
    run.lastLineAddress = address;
    ++run.linesWritten;
    run.verified = false;
    node.flash.lastArea = area;
    return ReplyLineFlashedOk;
}

// Verify acts on the range erased or programmed last: its flash must hold exactly the lines
// of the run and be erased everywhere else.
std::uint32_t Verify(SimNode &node)
{
    const FlashArea area = node.flash.lastArea;
    if (area == FlashArea::None || !RunOf(node, area).erased)
        return ReplyNotMeaningful;
    RangeUpgrade &run = RunOf(node, area);
    if (!RangesEqual(node.flash.memory, run.written, RangeOf(node, area)))
        return ReplyLineNotFlashed;
    run.verified = true;
    return area == FlashArea::Boot ? ReplyBootVerified : ReplyApplicationVerified;
}

std::string TextAt(const FlashMemory &memory, std::uint32_t address)
{
    const std::vector<std::uint8_t> bytes = ReadFlash(memory, address, NodeTextLength);
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), end);
}

// The texts of the new program come from the identity record of the image header it was sent
// with. Where the header lies in the image depends on the memory-map class; where an image
// offset lies in flash too: class 0 images hold every byte at its flash address, the others
// begin at the start of the range. A record that does not lie wholly in the range was not
// part of the upgrade, and the texts stay as they were.
void TakeIdentity(SimNode &node, FlashArea area)
{
    const int mapClass = MemoryMapClass(node.record.HardwareCodeWire());
    const std::uint32_t header = mapClass <= 1 ? 512 : 0;
    const std::uint32_t secondText = mapClass == 2 || mapClass == 4 ? 12 : 10;
    const FlashRange range = RangeOf(node, area);
    const std::uint64_t base = mapClass == 0 ? 0 : range.start;
    const std::uint64_t first = base + header + IdentityRecordOffset;
    const std::uint64_t last = first + secondText + ThirdTextDistance + NodeTextLength - 1;
    if (first < range.start || last > range.end)
        return;
    const auto at = static_cast<std::uint32_t>(first);
    const std::string texts[] = {TextAt(node.flash.memory, at), TextAt(node.flash.memory, at + secondText),
                                 TextAt(node.flash.memory, at + secondText + ThirdTextDistance)};
    const TextLine lines[] = {TextLine::First, TextLine::Second, TextLine::Third};
    for (int i = 0; i < 3; ++i) {
        if (area == FlashArea::Boot)
            node.record.SetBootText(lines[i], texts[i]);
        else
            node.record.SetApplicationText(lines[i], texts[i]);
    }
}

std::uint32_t Finish(SimNode &node, Response &response)
{
    const FlashArea area = node.flash.lastArea;
    if (area == FlashArea::None || !RunOf(node, area).verified)
        return ReplyNotMeaningful;
    const std::uint32_t word = ValidCheckWord(RangeDigest(node.flash.memory, RangeOf(node, area)));
    SetCheckWords(node, area, word, word);
    TakeIdentity(node, area);
    Restart(node, 1, response);
    return ReplyMainApplicationLoaded;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> ParseHexAddress(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

int MemoryMapClass(std::uint32_t hardwareCode)
{
    if (hardwareCode >= 1000 && hardwareCode <= 1099)
        return 0;
    if (hardwareCode >= 3000 && hardwareCode <= 3999)
        return 1;
    if (hardwareCode >= 1100 && hardwareCode <= 1999)
        return 2;
    if (hardwareCode == 10000)
        return 3;
    if (hardwareCode >= 11000 && hardwareCode <= 11999)
        return 4;
    return 0;
}

FlashRange DefaultApplicationRange(std::uint32_t hardwareCode)
{
    return MemoryMapClass(hardwareCode) == 0 ? FlashRange{0x00000, 0xDBFFF} : FlashRange{0xFFF00000, 0xFFFDBFFF};
}

FlashRange DefaultBootRange(std::uint32_t hardwareCode)
{
    return MemoryMapClass(hardwareCode) == 0 ? FlashRange{0x00000, 0x1FFFF} : FlashRange{0xFFFDC000, 0xFFFFBFFF};
}

FlashRange ApplicationRange(const SimNode &node)
{
    return node.flash.applicationRange.value_or(DefaultApplicationRange(node.record.HardwareCodeWire()));
}

FlashRange BootRange(const SimNode &node)
{
    return node.flash.bootRange.value_or(DefaultBootRange(node.record.HardwareCodeWire()));
}

bool HasBootProgram(const SimNode &node)
{
    return node.record.BootCheckWordB() != NoBootProgramCheckWord;
}

bool RunsApplication(const SimNode &node)
{
    return !HasBootProgram(node) || node.record.RunningModeWord() != 0;
}

std::vector<std::uint8_t> ReadFlash(const FlashMemory &memory, std::uint32_t address, std::size_t count)
{
    std::vector<std::uint8_t> out(count, 0xFF);
    std::size_t done = 0;
    while (done < count) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done); // wraps
        const std::size_t offset = at % FlashPageLength;
        const std::size_t n = std::min(FlashPageLength - offset, count - done);
        if (const auto it = memory.pages.find(at / FlashPageLength); it != memory.pages.end())
            std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    return out;
}

void WriteFlash(FlashMemory &memory, std::uint32_t address, const std::uint8_t *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count && address + std::uint64_t{done} <= AddressSpaceEnd) {
        const auto at = static_cast<std::uint32_t>(address + done);
        const std::size_t offset = at % FlashPageLength;
        const std::size_t n = std::min(FlashPageLength - offset, count - done);
        auto [it, added] = memory.pages.try_emplace(at / FlashPageLength);
        if (added)
            it->second.fill(0xFF);
        std::copy_n(bytes + done, n, it->second.begin() + static_cast<std::ptrdiff_t>(offset));
        done += n;
    }
}

void EraseFlash(FlashMemory &memory, std::uint32_t first, std::uint32_t last)
{
    const std::uint32_t lastPage = last / FlashPageLength;
    for (auto it = memory.pages.lower_bound(first / FlashPageLength);
         it != memory.pages.end() && it->first <= lastPage;) {
        const std::uint64_t pageStart = std::uint64_t{it->first} * FlashPageLength;
        const std::uint64_t from = std::max<std::uint64_t>(first, pageStart);
        const std::uint64_t to = std::min<std::uint64_t>(last, pageStart + FlashPageLength - 1);
        if (from == pageStart && to == pageStart + FlashPageLength - 1) {
            it = memory.pages.erase(it);
        } else {
            std::fill(it->second.begin() + static_cast<std::ptrdiff_t>(from - pageStart),
                      it->second.begin() + static_cast<std::ptrdiff_t>(to - pageStart + 1), 0xFF);
            ++it;
        }
    }
}

std::uint32_t RangeDigest(const FlashMemory &memory, FlashRange range)
{
    std::uint32_t hash = FnvBasis;
    auto add = [&hash](std::uint8_t b) { hash = (hash ^ b) * FnvPrime; };
    ForEachPagePart(memory, range, [&](std::uint32_t address, const std::uint8_t *bytes, std::size_t count) {
        if (Blank(bytes, count))
            return;
        for (int shift = 24; shift >= 0; shift -= 8)
            add(static_cast<std::uint8_t>(address >> shift));
        for (std::size_t i = 0; i < count; ++i)
            add(bytes[i]);
    });
    return hash;
}

bool RangesEqual(const FlashMemory &a, const FlashMemory &b, FlashRange range)
{
    return Covers(a, b, range) && Covers(b, a, range);
}

std::uint32_t HandleFlashCommand(SimNode &node, std::uint32_t command, const std::uint8_t *request,
                                 Response &response)
{
    switch (command) {
    case CmdEnterBootMode: return EnterMode(node, false, response);
    case CmdEnterApplicationMode: return EnterMode(node, true, response);
    case CmdEraseApplication: return Erase(node, FlashArea::Application, request, response);
    case CmdEraseBoot: return Erase(node, FlashArea::Boot, request, response);
    case CmdProgramApplicationLine: return ProgramLine(node, FlashArea::Application, request);
    case CmdProgramBootLine: return ProgramLine(node, FlashArea::Boot, request);
    case CmdTerminateAndVerify: return Verify(node);
    case CmdFinishUpgrade: return Finish(node, response);
    default: return ReplyUnknownCommand;
    }
}

void NoteLineRepeatAsked(SimNode &node, std::uint32_t command)
{
    if (command == CmdProgramApplicationLine)
        ++node.flash.application.repeatsAsked;
    else if (command == CmdProgramBootLine)
        ++node.flash.boot.repeatsAsked;
}

std::vector<std::uint8_t> MemoryView(const SimNode &node, std::uint32_t address)
{
    return ReadFlash(node.flash.memory, address, LineDataLength);
}

std::uint32_t MemoryTest(const SimNode &node)
{
    return node.flash.bgaFail ? ReplyBgaMemoryFailed : ReplyBgaMemoryOk;
}

void ForgetUpgrade(SimNode &node)
{
    node.flash.application = RangeUpgrade{};
    node.flash.boot = RangeUpgrade{};
    node.flash.lastArea = FlashArea::None;
}

std::string ParseFlashRange(std::string_view text, FlashRange &range)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return "expected START-END in hexadecimal";
    const auto start = ParseHexAddress(text.substr(0, dash));
    const auto end = ParseHexAddress(text.substr(dash + 1));
    if (!start || !end)
        return "expected START-END in hexadecimal";
    if (*start > *end)
        return "range start above its end";
    range = {*start, *end};
    return "";
}

std::string FormatFlashRange(FlashRange range)
{
    return Hex32(range.start) + "-" + Hex32(range.end);
}

std::string DescribeFlashState(const SimNode &node)
{
    const NodeFlash &f = node.flash;
    auto areaName = [](FlashArea area) {
        return area == FlashArea::Application ? "app" : area == FlashArea::Boot ? "boot" : "none";
    };
    FlashArea verified = FlashArea::None;
    if (f.application.verified)
        verified = FlashArea::Application;
    else if (f.boot.verified)
        verified = FlashArea::Boot;
    const FlashRange app = ApplicationRange(node);
    const FlashRange boot = BootRange(node);
    return std::string("flash-run=") + areaName(f.lastArea) +
           " app-erased=" + std::to_string(f.application.blocksErased) + "/" +
           std::to_string(BlockCount(app, f.eraseBlock)) +
           " boot-erased=" + std::to_string(f.boot.blocksErased) + "/" + std::to_string(BlockCount(boot, f.eraseBlock)) +
           " app-lines=" + std::to_string(f.application.linesWritten) +
           " boot-lines=" + std::to_string(f.boot.linesWritten) + " verified=" + areaName(verified) +
           " app-digest=" + Hex32(RangeDigest(f.memory, app)) + " boot-digest=" + Hex32(RangeDigest(f.memory, boot));
}

std::string FlashHex(const SimNode &node, std::uint32_t address, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : ReadFlash(node.flash.memory, address, count)) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string PokeFlash(SimNode &node, std::uint32_t address, std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return "expected bytes as pairs of hexadecimal digits";
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return "expected bytes as pairs of hexadecimal digits";
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (address + std::uint64_t{bytes.size()} - 1 > AddressSpaceEnd)
        return "bytes beyond the end of the address space";
    WriteFlash(node.flash.memory, address, bytes.data(), bytes.size());
    return "";
}

} // namespace tarnlink::nodesim
