/*
 * Simulates a node's side of the production text protocol. TakeProductionFrames splits a
 * connection's received bytes into whole, malformed and cut frames. HandleProductionItem checks
 * each whole frame's checksum with the node's distributor code, carries its two-letter command out
 * against the node's ProductionState, and frames the reply; ProductionGreeting gives the frame
 * sent when a connection opens. That ProductionState is shared by every path: the prod- keys and
 * QueueMonitorEvent set verdicts, answer mode, delay and repeats, while commands change the clock
 * offset, the output bits and the event queue. Node time is local calendar seconds plus
 * clockOffsetSeconds, with no time zone involved.
 */
#include "nodesim/node_production.h"

#include "nodesim/node_config.h"

#include <algorithm>
#include <cstdio>

namespace tarnlink::nodesim {

namespace {

constexpr char FrameAddress[] = "01ZZ";
constexpr std::size_t FrameAddressLength = 4;
// Index of the length byte: after the start byte and the four address bytes.
constexpr std::size_t FrameLengthOffset = 5;
constexpr std::size_t MaxQueuedEvents = 1000;
// Seven digits at most, so the fixed count layout's "%07u" fields never grow wider than seven
// characters.
constexpr std::uint32_t MaxCount = 9999999;
constexpr std::uint32_t MaxRestartMs = 600000;
constexpr std::uint32_t MaxReplyMs = 60000;
constexpr std::uint32_t MaxRepeats = 9;
// The length byte is 32 plus the text length and must fit in one byte, so the text holds at most
// 255 - 32 = 223 characters.
constexpr std::size_t MaxFrameText = 255 - ProdFrameLengthBase;

// Hardware codes of the nodes whose count report has the fixed layout.
constexpr std::uint32_t FixedCountLayoutFirst = 11000;
constexpr std::uint32_t FixedCountLayoutLast = 11999;

// Only upper-case digits count, which matches the "%02X" written by BuildProductionFrame; 'a' to
// 'f' give -1, so a frame with lower-case checksum characters is reported as malformed.
int UpperHexDigit(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Two lower-case digits per byte, with no separators, for the hex= field of log lines.
std::string HexBytes(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Counts years from March so that a leap day falls at the end of the year. 146097 is the number of
// days in 400 Gregorian years. Worked case: 1970-01-01 gives year 1969, era 4, yearOfEra 369,
// dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Rounds toward minus infinity instead of toward zero: FloorDiv(-1, 86400) is -1, so the second
// before 1970 falls on 1969-12-31 and not on day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Expects a month from 1 to 12, because it indexes days[month - 1] without a check.
unsigned DaysInMonth(int year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A test with no entry passes. This is why SetVerdicts erases a pass instead of storing it.
ProductionVerdict VerdictOf(const ProductionState &p, const std::string &test)
{
    const auto it = p.verdicts.find(test);
    return it == p.verdicts.end() ? ProductionVerdict::Pass : it->second;
}

const char *VerdictName(ProductionVerdict verdict)
{
    switch (verdict) {
    case ProductionVerdict::Pass: return "pass";
    case ProductionVerdict::Fail: return "fail";
    case ProductionVerdict::Error: return "error";
    case ProductionVerdict::None: return "none";
    }
    // Reached only for a value outside the four enumerators.
    return "pass";
}

const char *AnswerName(ProductionAnswer answer)
{
    switch (answer) {
    case ProductionAnswer::Normal: return "normal";
    case ProductionAnswer::Mt: return "mt";
    case ProductionAnswer::Vk: return "vk";
    case ProductionAnswer::None: return "none";
    case ProductionAnswer::Mute: return "mute";
    }
    return "normal";
}

// A test command the verdicts may name: "Sc", or "Ts" and three digits.
bool IsTestName(std::string_view name)
{
    if (name == "Sc")
        return true;
    // The name must be exactly five characters, so "Ts13" and "Ts0130" are both rejected.
    return name.size() == 5 && name.substr(0, 2) == "Ts" && IsDigit(name[2]) && IsDigit(name[3]) && IsDigit(name[4]);
}

// The node's answer to a command: a reply code and data, or none.
struct Answer {
    // nullopt means no frame goes out. Otherwise HandleProductionItem sends code followed by data
    // as the frame text.
    std::optional<std::string> code;
    std::string data;
    // Set only when Ts002 passes. It becomes ProductionResponse::watchdogRestart.
    bool watchdog = false;
    // Copied into the log entry to say why nothing was sent.
    std::string note;
};

Answer Reply(std::string code, std::string data = {})
{
    Answer answer;
    answer.code = std::move(code);
    answer.data = std::move(data);
    return answer;
}

Answer NoAnswer(std::string note)
{
    Answer answer;
    answer.note = std::move(note);
    return answer;
}

// Produces the thirteen digits that ReadClockSetting reads. For example, Friday 2024-03-15
// 10:30:45 gives "2403156103045", where 6 is the node's Friday.
std::string ClockFields(std::int64_t nodeSeconds)
{
    const NodeClockTime t = NodeClockTimeOf(nodeSeconds);
    char text[32];
    // Applying % 100 twice with + 100 in between keeps the two-digit year non-negative for years
    // before year 0.
    std::snprintf(text, sizeof text, "%02u%02u%02u%1u%02u%02u%02u", static_cast<unsigned>(((t.year % 100) + 100) % 100),
                  t.month, t.day, NodeWeekday(nodeSeconds), t.hour, t.minute, t.second);
    return text;
}

// "Sc" and thirteen digits: year, month, day, day of week, hour, minute, second. The day of
// the week is not checked; the node works it out from the date.
std::optional<std::int64_t> ReadClockSetting(std::string_view fields)
{
    if (fields.size() != 13 || !std::all_of(fields.begin(), fields.end(), IsDigit))
        return std::nullopt;
    // Reads the two decimal digits at positions at and at + 1.
    auto two = [&](std::size_t at) { return static_cast<unsigned>((fields[at] - '0') * 10 + (fields[at + 1] - '0')); };
    const unsigned yy = two(0);
    NodeClockTime t;
    // Years 00 to 89 map to 2000-2089, and 90 to 99 map to 1990-1999.
    t.year = static_cast<int>(yy < 90 ? 2000 + yy : 1900 + yy);
    t.month = two(2);
    t.day = two(4);
    t.hour = two(7);
    t.minute = two(9);
    t.second = two(11);
    // The month test comes first, so the short-circuit keeps DaysInMonth from indexing its table
    // with a month outside 1 to 12.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    return LocalCalendarSeconds(t);
}

// Ts013 and Ts014 report a speed, not OK or FAIL: a pass on Ts013 reads FAST and a pass on Ts014
// reads NORMAL, and a failure gives the other word.
std::string TestWord(const std::string &test, bool pass)
{
    if (test == "Ts013")
        return pass ? "FAST" : "NORMAL";
    if (test == "Ts014")
        return pass ? "NORMAL" : "FAST";
    return pass ? "OK" : "FAIL";
}

Answer RunTest(ProductionState &p, const std::string &test)
{
    // The digits after "Ts", for example "013". The lower-case "ts" error reply carries only these
    // digits.
    const std::string number = test.substr(2);
    const ProductionVerdict verdict = VerdictOf(p, test);
    switch (verdict) {
    case ProductionVerdict::None: return NoAnswer("no-answer");
    case ProductionVerdict::Error: return Reply("ts", number);
    case ProductionVerdict::Fail: return Reply("Ts", number + " " + TestWord(test, false));
    case ProductionVerdict::Pass: break;
    }
    if (test == "Ts002") {
        // The watchdog resets the node: no answer now; the result comes on the next
        // connection, once the node is up again.
        p.watchdogPassed = true;
        Answer answer = NoAnswer("watchdog");
        answer.watchdog = true;
        return answer;
    }
    return Reply("Ts", number + " " + TestWord(test, true));
}

// An error or a fail verdict leaves the clock unchanged. A none verdict still sets the clock when
// the fields are valid, but answers nothing either way.
Answer SetClock(ProductionState &p, std::string_view fields, std::int64_t localSeconds)
{
    const ProductionVerdict verdict = VerdictOf(p, "Sc");
    if (verdict == ProductionVerdict::Error)
        return Reply("ts", "Sc");
    if (verdict == ProductionVerdict::Fail)
        return Reply("Sc", "FAIL");
    const auto nodeSeconds = ReadClockSetting(fields);
    if (!nodeSeconds)
        return verdict == ProductionVerdict::None ? NoAnswer("no-answer") : Reply("Sc", "BAD");
    // Only the difference is stored, so node time keeps running with the local clock. For example,
    // setting 10:30:00 when the local time is 10:00:00 stores +1800, and "Vk" and "Mt" then read
    // local time + 1800.
    p.clockOffsetSeconds = *nodeSeconds - localSeconds;
    return verdict == ProductionVerdict::None ? NoAnswer("no-answer") : Reply("Sc");
}

// "Mt": sequence number (8-9), selector (10), node time hh:mm (11-15), event (16-17).
Answer NextMonitorEvent(ProductionState &p, std::int64_t localSeconds)
{
    // With an empty queue the reply carries the "Zz" event on selector '0'.
    MonitorEvent event{"Zz", '0'};
    if (!p.events.empty()) {
        event = p.events.front();
        p.events.pop_front();
        // The sequence number counts only real events, so the "Zz" replies leave it unchanged.
        ++p.eventsSent;
    }
    const NodeClockTime now = NodeClockTimeOf(localSeconds + p.clockOffsetSeconds);
    char data[32];
    // For example, the third event "Dc" on selector '1' at 14:05 gives "03114:05Dc". The sequence
    // number wraps from 99 back to 00.
    std::snprintf(data, sizeof data, "%02u%c%02u:%02u%s", p.eventsSent % 100, event.selector, now.hour, now.minute,
                  event.event.c_str());
    return Reply("Mt", data);
}

// "Vy": a layout letter at 8, then the cards from 9. The fixed layout has seven-digit counts
// with the transactions at 17; the other puts at least five digits of cards before the ','
// that precedes the transactions, so that the ',' lies at 14 or beyond.
Answer CountReport(const SimNode &node)
{
    const ProductionState &p = node.production;
    const std::uint32_t code = node.record.HardwareCodeWire();
    char data[48];
    // For example, 42 cards and 7 transactions give "C0000042,0000007," in the fixed layout and
    // "C00042,7," in the other one.
    if (code >= FixedCountLayoutFirst && code <= FixedCountLayoutLast)
        std::snprintf(data, sizeof data, "C%07u,%07u,", p.cards, p.transactions);
    else
        std::snprintf(data, sizeof data, "C%05u,%u,", p.cards, p.transactions);
    return Reply("Vy", data);
}

// Dispatches on the first two characters of the command text and returns the node's answer. Only
// "Sc", "Mt", "On" and "Of" change the state.
Answer CarryOut(SimNode &node, std::string_view command, std::int64_t localSeconds)
{
    ProductionState &p = node.production;
    // A command shorter than two characters is echoed whole in the unknown-command reply.
    if (command.size() < 2)
        return Reply(ProdUnknownCode, std::string(command));
    const std::string code(command.substr(0, 2));
    const std::string_view rest = command.substr(2);
    // These commands are acknowledged with their own code and no data, and they change no state.
    if (code == "Qp" || code == "Fb" || code == "Sl" || code == "Dl" || code == "El" || code == "Sn" ||
        code == "Dn" || code == "En")
        return Reply(code);
    if (code == "Vy")
        return CountReport(node);
    if (code == "Mt")
        return NextMonitorEvent(p, localSeconds);
    if (code == "Vk")
        return Reply("Vk", ClockFields(localSeconds + p.clockOffsetSeconds));
    if (code == "Sc")
        return SetClock(p, rest, localSeconds);
    // The whole command is checked, not just its prefix, so "Ts013x" or "Ts1" falls through to the
    // unknown reply.
    if (code == "Ts" && IsTestName(command))
        return RunTest(p, std::string(command));
    // Accepts only "1" followed by a digit from 1 to 9. For example, "On13" sets bit 1 << 3 = 8 of
    // outputs and replies "On13". Bit 0 is never used.
    if ((code == "On" || code == "Of") && rest.size() == 2 && rest[0] == '1' && rest[1] >= '1' && rest[1] <= '9') {
        const auto bit = static_cast<std::uint16_t>(1u << (rest[1] - '0'));
        p.outputs = code == "On" ? static_cast<std::uint16_t>(p.outputs | bit)
                                 : static_cast<std::uint16_t>(p.outputs & ~bit);
        return Reply(code, std::string(rest));
    }
    // Unlike the short-command case, only the two-letter code is echoed back, not the rest of the
    // command.
    return Reply(ProdUnknownCode, code);
}

// Keeps at most ProductionLogDepth entries and drops the oldest first. frameCount still counts
// every item ever recorded, including the dropped ones.
void Record(ProductionState &p, ProductionLogEntry entry)
{
    p.log.push_back(std::move(entry));
    while (p.log.size() > ProductionLogDepth)
        p.log.pop_front();
    ++p.frameCount;
}

// Accepts four spellings of each value. Any other text gives nullopt, which the caller reports as
// an error.
std::optional<bool> Flag(std::string_view text)
{
    if (text == "1" || text == "on" || text == "yes" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "no" || text == "false")
        return false;
    return std::nullopt;
}

// Applies the comma-separated items in order onto a copy of the verdicts. The copy is stored only
// if every item parses, so a bad item leaves the verdicts as they were. For example,
// "reset,Ts013=fail" leaves only Ts013 failing.
std::string SetVerdicts(ProductionState &p, std::string_view value)
{
    std::map<std::string, ProductionVerdict> verdicts = p.verdicts;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        // The last item has no comma after it. A trailing comma just ends the loop.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (item == "reset") {
            verdicts.clear();
            continue;
        }
        const std::size_t equals = item.find('=');
        const std::string_view test = item.substr(0, equals);
        // An empty item, as in "Sc=fail,,Ts001=none", has no '=' and so fails here.
        if (equals == std::string_view::npos || !IsTestName(test))
            return "expected TEST=VERDICT items (TEST: Sc or Ts and three digits) or reset, separated by commas";
        const std::string_view name = item.substr(equals + 1);
        std::optional<ProductionVerdict> verdict;
        for (const ProductionVerdict v : {ProductionVerdict::Pass, ProductionVerdict::Fail, ProductionVerdict::Error,
                                          ProductionVerdict::None})
            if (name == VerdictName(v))
                verdict = v;
        if (!verdict)
            return "a verdict is pass, fail, error or none";
        // Pass is the default, so it is stored as the absence of an entry.
        if (*verdict == ProductionVerdict::Pass)
            verdicts.erase(std::string(test));
        else
            verdicts[std::string(test)] = *verdict;
    }
    p.verdicts = std::move(verdicts);
    return "";
}

} // namespace

// Scans left to right from pos and emits items in input order. At the end, only what lies before
// pos is erased, so a frame that is still arriving stays at the front of input for the next call.
std::vector<ProdFrameItem> TakeProductionFrames(std::vector<std::uint8_t> &input)
{
    std::vector<ProdFrameItem> items;
    const std::size_t size = input.size();
    auto giveUp = [&](ProdFrameItem::Kind kind, std::size_t from, std::size_t to, const char *note) {
        ProdFrameItem item;
        item.kind = kind;
        item.bytes.assign(input.begin() + static_cast<std::ptrdiff_t>(from),
                          input.begin() + static_cast<std::ptrdiff_t>(to));
        item.note = note;
        items.push_back(std::move(item));
    };

    std::size_t pos = 0;
    while (pos < size) {
        const auto found = std::find(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end(), ProdFrameStart);
        if (found == input.end()) {
            pos = size; // nothing but bytes outside a frame
            break;
        }
        const auto start = static_cast<std::size_t>(found - input.begin());
        // As far as it has arrived, the head must read "01ZZ" and a length byte of 32 or more;
        // a start byte inside a frame means that the frame before it was cut.
        std::size_t bad = 0;
        // Checks bytes 1 to 5 only as far as they have arrived and stops at the first byte that
        // does not fit. bad is the offset of that byte, or 0 if all bytes fit.
        for (std::size_t i = 1; i <= FrameLengthOffset && start + i < size && bad == 0; ++i) {
            const std::uint8_t b = input[start + i];
            const bool fits = i <= FrameAddressLength ? b == static_cast<std::uint8_t>(FrameAddress[i - 1])
                                                      : b >= ProdFrameLengthBase;
            if (!fits)
                bad = i;
        }
        if (bad != 0) {
            // If the bad byte is itself a start byte, the frame before it was cut short, and
            // scanning resumes at that start byte. Otherwise the bad byte is taken into the
            // malformed item and skipped.
            if (input[start + bad] == ProdFrameStart) {
                giveUp(ProdFrameItem::Kind::Cut, start, start + bad, "cut");
                pos = start + bad;
            } else {
                giveUp(ProdFrameItem::Kind::Malformed, start, start + bad + 1,
                       bad <= FrameAddressLength ? "bad-address" : "bad-length");
                pos = start + bad + 1;
            }
            continue;
        }
        if (start + ProdFrameHeadLength > size) {
            pos = start; // the head is still arriving
            break;
        }
        // For example, a length byte of 35 gives n = 3 and end = start + 6 + 3 + 2 = 11.
        const std::size_t n = input[start + FrameLengthOffset] - ProdFrameLengthBase;
        const std::size_t end = start + ProdFrameHeadLength + n + ProdFrameTailLength;
        const auto body = input.begin() + static_cast<std::ptrdiff_t>(start + ProdFrameHeadLength);
        const auto bodyEnd = input.begin() + static_cast<std::ptrdiff_t>(std::min(end, size));
        // The search covers the text and the checksum positions received so far. A start byte
        // anywhere there ends the frame as cut, even before the whole frame has arrived.
        if (const auto next = std::find(body, bodyEnd, ProdFrameStart); next != bodyEnd) {
            const auto at = static_cast<std::size_t>(next - input.begin());
            giveUp(ProdFrameItem::Kind::Cut, start, at, "cut");
            pos = at;
            continue;
        }
        if (end > size) {
            pos = start; // the rest of the frame is still arriving
            break;
        }
        // The last two bytes of the frame. Their value is compared with the distributor checksum
        // later, in HandleProductionItem.
        const int high = UpperHexDigit(input[end - 2]);
        const int low = UpperHexDigit(input[end - 1]);
        if (high < 0 || low < 0) {
            giveUp(ProdFrameItem::Kind::Malformed, start, end, "bad-checksum-characters");
            pos = end;
            continue;
        }
        ProdFrameItem item;
        item.kind = ProdFrameItem::Kind::Frame;
        item.bytes.assign(input.begin() + static_cast<std::ptrdiff_t>(start),
                          input.begin() + static_cast<std::ptrdiff_t>(end));
        item.command.assign(body, body + static_cast<std::ptrdiff_t>(n));
        item.checksum = static_cast<std::uint8_t>(high * 16 + low);
        items.push_back(std::move(item));
        pos = end;
    }
    // Drops whole items and any bytes before a start byte. Bytes from a frame still arriving are
    // kept.
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(pos));
    return items;
}

// Called when the connection ends. Whatever start byte and bytes remain become one cut item.
std::optional<ProdFrameItem> TakeCutFrame(std::vector<std::uint8_t> &input)
{
    // What TakeProductionFrames leaves begins with a start byte; anything else is dropped.
    if (input.empty() || input.front() != ProdFrameStart) {
        input.clear();
        return std::nullopt;
    }
    ProdFrameItem item;
    item.kind = ProdFrameItem::Kind::Cut;
    item.bytes = std::move(input);
    item.note = "cut";
    // A vector that has been moved from is valid but unspecified, so clearing it guarantees that
    // input ends up empty.
    input.clear();
    return item;
}

// For example, with distributor code 0x05 and bytes that sum to 0x1F0, the running sum is 0xF5 mod
// 256, so the result is 0x0B, and 0xF5 + 0x0B = 0x100 is 0 mod 256.
std::uint8_t ProdChecksum(const std::uint8_t *bytes, std::size_t count, std::uint8_t distributorCode)
{
    std::uint8_t sum = distributorCode;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(0u - sum);
}

std::vector<std::uint8_t> BuildProductionFrame(std::string_view text, std::uint8_t distributorCode)
{
    // The start byte and the four address bytes. The length byte comes next, so "Sc" gets a length
    // byte of 34.
    std::vector<std::uint8_t> frame(1 + FrameAddressLength);
    frame[0] = ProdFrameStart;
    std::copy(FrameAddress, FrameAddress + FrameAddressLength, frame.begin() + 1);
    frame.push_back(static_cast<std::uint8_t>(ProdFrameLengthBase + text.size()));
    frame.insert(frame.end(), text.begin(), text.end());
    char checksum[3];
    // The checksum covers the start byte, the address, the length byte and the text, but not its
    // own two characters.
    std::snprintf(checksum, sizeof checksum, "%02X", ProdChecksum(frame.data(), frame.size(), distributorCode));
    frame.push_back(static_cast<std::uint8_t>(checksum[0]));
    frame.push_back(static_cast<std::uint8_t>(checksum[1]));
    return frame;
}

// The inverse of NodeClockTimeOf. It does no range checking, so the fields must already be valid.
std::int64_t LocalCalendarSeconds(const NodeClockTime &time)
{
    return DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

NodeClockTime NodeClockTimeOf(std::int64_t localSeconds)
{
    // Floor division keeps secondOfDay within 0 to 86399, even for times before 1970.
    const std::int64_t days = FloorDiv(localSeconds, 86400);
    const std::int64_t secondOfDay = localSeconds - days * 86400;
    // The inverse of DaysFromCivil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // A month index counted from March: 0 is March and 11 is February.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    NodeClockTime t;
    t.day = dayOfYear - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year, because the year here is counted from
    // March.
    t.year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<unsigned>(secondOfDay / 3600);
    t.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
    t.second = static_cast<unsigned>(secondOfDay % 60);
    return t;
}

unsigned NodeWeekday(std::int64_t localSeconds)
{
    // 1970-01-01 was a Thursday, the node's 5.
    const std::int64_t days = FloorDiv(localSeconds, 86400);
    // For example, day 0 (Thursday) gives (4 + 1) % 7 = 5, and day 2 (Saturday) gives (6 + 1) % 7
    // = 0.
    return static_cast<unsigned>(((days + 4) % 7 + 7) % 7 + 1) % 7;
}

ProductionResponse HandleProductionItem(SimNode &node, const ProdFrameItem &item, std::int64_t localSeconds)
{
    ProductionState &p = node.production;
    ProductionLogEntry entry;
    entry.bytes = item.bytes;
    entry.command = item.command;
    ProductionResponse response;
    // A node that talks out of turn says its piece on every frame it reads, before any answer.
    if (!p.stray.empty() && p.answer != ProductionAnswer::Mute)
        response.stray = BuildProductionFrame(p.stray, node.record.DistributorCode());
    // A malformed or cut item is only logged. It can still trigger the stray frame above.
    if (item.kind != ProdFrameItem::Kind::Frame) {
        entry.note = item.note;
        Record(p, std::move(entry));
        return response;
    }

    const std::uint8_t distributor = node.record.DistributorCode();
    // A frame made with another distributor code is not for this node (or the node is
    // encrypted): it is ignored as if it had not come.
    if (ProdChecksum(item.bytes.data(), item.bytes.size() - ProdFrameTailLength, distributor) != item.checksum) {
        entry.note = "bad-checksum";
        Record(p, std::move(entry));
        return response;
    }
    Answer answer;
    // In the Mt and Vk modes, every valid frame gets a lower-case "mt" or "vk" reply with no data,
    // whatever the command was. In the None and Mute modes, nothing is sent.
    switch (p.answer) {
    case ProductionAnswer::None: answer = NoAnswer("answer-none"); break;
    case ProductionAnswer::Mute: answer = NoAnswer("mute"); break;
    case ProductionAnswer::Mt: answer = Reply("mt"); break;
    case ProductionAnswer::Vk: answer = Reply("vk"); break;
    case ProductionAnswer::Normal: answer = CarryOut(node, item.command, localSeconds); break;
    }
    if (answer.code) {
        const std::vector<std::uint8_t> frame = BuildProductionFrame(*answer.code + answer.data, distributor);
        // The frame is sent repeats + 1 times back to back, so prod-repeat=2 sends it three times.
        for (std::uint32_t copy = 0; copy <= p.repeats; ++copy)
            response.bytes.insert(response.bytes.end(), frame.begin(), frame.end());
        // The delay and the logged reply are set only when an answer is sent.
        response.delayMs = p.replyMs;
        entry.reply = *answer.code;
    }
    // Set only by a passing Ts002 under the Normal mode.
    response.watchdogRestart = answer.watchdog;
    entry.note = answer.note;
    Record(p, std::move(entry));
    return response;
}

// The watchdog result is sent once and then cleared. A mute node returns nothing and leaves
// watchdogPassed set, so the result is still waiting when the node stops being mute.
std::vector<std::uint8_t> ProductionGreeting(SimNode &node)
{
    ProductionState &p = node.production;
    if (p.answer == ProductionAnswer::Mute)
        return {};
    if (p.watchdogPassed) {
        p.watchdogPassed = false;
        // Sent even when greeting is turned off.
        return BuildProductionFrame("Ts002 OK", node.record.DistributorCode());
    }
    if (!p.greet)
        return {};
    return BuildProductionFrame(std::string(ProdGreetingCode) + "READY", node.record.DistributorCode());
}

std::string QueueMonitorEvent(SimNode &node, std::string_view event, std::string_view selector)
{
    // Space and control characters are rejected, so both the event and the selector stay printable
    // in the "Mt" reply.
    auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (event.size() != 2 || !printable(event[0]) || !printable(event[1]))
        return "an event is two characters (Dc, Df, Nn, Ns, Pc, Po, Pf, Pr, ...)";
    if (selector.size() > 1 || (selector.size() == 1 && !printable(selector[0])))
        return "the door or input is one character";
    if (node.production.events.size() >= MaxQueuedEvents)
        return "the event queue is full (" + std::to_string(MaxQueuedEvents) + " events)";
    // An empty selector is stored as '0', the same selector the "Zz" event uses.
    node.production.events.push_back({std::string(event), selector.empty() ? '0' : selector[0]});
    return "";
}

// Each key is checked against its own limit before the state changes, so a rejected value leaves
// ProductionState unchanged.
std::optional<std::string> SetProductionKey(SimNode &node, std::string_view key, std::string_view value)
{
    ProductionState &p = node.production;
    if (key == "prod-listen" || key == "prod-greet") {
        const auto flag = Flag(value);
        if (!flag)
            return std::string("expected 1 or 0");
        (key == "prod-listen" ? p.listen : p.greet) = *flag;
        return std::string();
    }
    if (key == "prod-answer") {
        for (const ProductionAnswer a : {ProductionAnswer::Normal, ProductionAnswer::Mt, ProductionAnswer::Vk,
                                         ProductionAnswer::None, ProductionAnswer::Mute}) {
            if (value == AnswerName(a)) {
                p.answer = a;
                return std::string();
            }
        }
        return std::string("expected normal, mt, vk, none or mute");
    }
    if (key == "prod-stray") {
        if (value == "none") {
            p.stray.clear();
            return std::string();
        }
        const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
        // The 223-character limit keeps the stray frame's length byte within one byte. The
        // two-character minimum leaves room for a reply code.
        if (value.size() < 2 || value.size() > MaxFrameText || !printable)
            return "expected none or a frame's text: a reply code and data, 2 to " + std::to_string(MaxFrameText) +
                   " printable characters";
        p.stray = std::string(value);
        return std::string();
    }
    if (key == "prod-reply-ms" || key == "prod-repeat") {
        const bool delay = key == "prod-reply-ms";
        // The upper bound is 60000 ms for the delay and 9 for repeats.
        const auto number = ParseUnsigned(value, delay ? MaxReplyMs : MaxRepeats);
        if (!number)
            return "expected a number up to " + std::to_string(delay ? MaxReplyMs : MaxRepeats);
        (delay ? p.replyMs : p.repeats) = static_cast<std::uint32_t>(*number);
        return std::string();
    }
    if (key == "prod-test")
        return SetVerdicts(p, value);
    if (key == "prod-cards" || key == "prod-transactions" || key == "prod-restart-ms") {
        const bool restart = key == "prod-restart-ms";
        const auto number = ParseUnsigned(value, restart ? MaxRestartMs : MaxCount);
        if (!number)
            return "expected a number up to " + std::to_string(restart ? MaxRestartMs : MaxCount);
        (key == "prod-cards" ? p.cards : key == "prod-transactions" ? p.transactions : p.restartMs) =
            static_cast<std::uint32_t>(*number);
        return std::string();
    }
    // Lets the caller try other key handlers for keys that are not production keys.
    return std::nullopt;
}

std::string DescribeProductionKeys(const SimNode &node)
{
    const ProductionState &p = node.production;
    std::string verdicts;
    for (const auto &[test, verdict] : p.verdicts)
        verdicts += (verdicts.empty() ? "" : ",") + test + "=" + VerdictName(verdict);
    // An empty verdict map is written as "reset", because reading an empty value back would change
    // nothing in SetVerdicts.
    return "prod-listen=" + std::string(p.listen ? "1" : "0") + " prod-greet=" + (p.greet ? "1" : "0") +
           " prod-answer=" + AnswerName(p.answer) + " prod-test=" + (verdicts.empty() ? "reset" : verdicts) +
           " prod-cards=" + std::to_string(p.cards) + " prod-transactions=" + std::to_string(p.transactions) +
           " prod-restart-ms=" + std::to_string(p.restartMs) + " prod-stray=" + (p.stray.empty() ? "none" : p.stray) +
           " prod-reply-ms=" + std::to_string(p.replyMs) + " prod-repeat=" + std::to_string(p.repeats);
}

std::string DescribeProductionState(const SimNode &node)
{
    const ProductionState &p = node.production;
    std::string outputs;
    // Only bits 1 to 9 are listed, matching what "On" and "Of" can set. For example, bits 3 and 7
    // give "3,7".
    for (unsigned d = 1; d <= 9; ++d)
        if (p.outputs & (1u << d))
            outputs += (outputs.empty() ? std::string() : std::string(1, ',')) + std::to_string(d);
    return "prod-events=" + std::to_string(p.events.size()) + " prod-clock-offset=" +
           std::to_string(p.clockOffsetSeconds) + " prod-outputs=" + (outputs.empty() ? "none" : outputs) +
           " prod-frames=" + std::to_string(p.frameCount);
}

std::string DescribeProductionLogEntry(std::size_t nodeIndex, const ProductionLogEntry &entry)
{
    // The reply shows only the reply code, not its data. "none" means no answer was sent.
    std::string line = "prodframe node=" + std::to_string(nodeIndex) + " cmd=" + QuoteText(entry.command) +
                       " reply=" + (entry.reply.empty() ? "none" : entry.reply);
    if (!entry.note.empty())
        line += " note=" + QuoteText(entry.note);
    return line + " hex=" + HexBytes(entry.bytes);
}

} // namespace tarnlink::nodesim
