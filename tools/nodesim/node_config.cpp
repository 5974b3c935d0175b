/*
 * Turns text into simulated node settings and back: it parses the numbers, IPv4 and MAC addresses
 * and quoted words used by node keys, node files and control lines, applies each key to a
 * SimNode's record or its simulator fields, and describes a node as one line of key=value items.
 * SetNodeKey handles every key: it tries three member-pointer tables (addresses, texts, 32-bit
 * words), then the other keys by name, then SetProductionKey, and finally misbehave, which goes
 * through ApplyMisbehave. LoadNodeFile and the command line both end in SetNodeKey. DescribeNode
 * writes texts, addresses and words in the forms these parsers read. The parsing helpers report
 * failure as a non-empty error text or an empty optional, and they leave their output arguments
 * untouched when they fail.
 */
#include "nodesim/node_config.h"

#include "nodesim/node_flash.h"
#include "nodesim/node_production.h"
#include "nodesim/node_protocol.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>

namespace tarnlink::nodesim {

namespace {

// Largest byte count that the length and lengthfield faults accept.
constexpr std::size_t MaxFaultLength = 65536;
// Largest erase-block, 0x1000000 bytes; zero is refused separately.
constexpr std::uint64_t MaxEraseBlock = 0x1000000;
// Largest byte count for one flash control command, the 1 to 65536 of the usage text.
constexpr std::size_t MaxFlashDump = 65536;

// Strips leading and trailing whitespace. The cast to unsigned char stops a byte above 0x7F from
// reaching isspace as a negative value, which would be undefined.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Only these exact, case-sensitive spellings are accepted; "On" or "2" gives no value and the
// caller reports an error.
std::optional<bool> ParseFlag(std::string_view text)
{
    if (text == "1" || text == "on" || text == "yes" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "no" || text == "false")
        return false;
    return std::nullopt;
}

// Eight uppercase digits after 0x, so 255 gives "0x000000FF", a form ParseUnsigned reads back.
std::string Hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Returns 0 to 15 for a digit in either case, or -1, so a pair of digits can be tested with one
// comparison.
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

using TextSetter = bool (NodeRecord::*)(TextLine, std::string_view);
using TextGetter = std::string (NodeRecord::*)(TextLine) const;

// One row per text key: the key name, the record's getter and setter for that family of texts, and
// which of the three lines the row selects.
struct TextKey {
    const char *name;
    TextGetter get;
    TextSetter set;
    TextLine line;
};

// Nine rows, three lines each for application, boot and unit texts. SetNodeKey uses the setters
// and DescribeNode the getters, so a row added here is both settable and dumped.
const TextKey TextKeys[] = {
    {"app1", &NodeRecord::ApplicationText, &NodeRecord::SetApplicationText, TextLine::First},
    {"app2", &NodeRecord::ApplicationText, &NodeRecord::SetApplicationText, TextLine::Second},
    {"app3", &NodeRecord::ApplicationText, &NodeRecord::SetApplicationText, TextLine::Third},
    {"boot1", &NodeRecord::BootText, &NodeRecord::SetBootText, TextLine::First},
    {"boot2", &NodeRecord::BootText, &NodeRecord::SetBootText, TextLine::Second},
    {"boot3", &NodeRecord::BootText, &NodeRecord::SetBootText, TextLine::Third},
    {"unit1", &NodeRecord::UnitText, &NodeRecord::SetUnitText, TextLine::First},
    {"unit2", &NodeRecord::UnitText, &NodeRecord::SetUnitText, TextLine::Second},
    {"unit3", &NodeRecord::UnitText, &NodeRecord::SetUnitText, TextLine::Third},
};

// Keys stored as raw 32-bit words of the record, read and written through member pointers.
struct WordKey {
    const char *name;
    std::uint32_t (NodeRecord::*get)() const;
    void (NodeRecord::*set)(std::uint32_t);
};

// DescribeNode prints only the rows of this table whose names contain "check". It prints hc, mode
// and keysize with their own lines, and the tagged words in their readable forms.
const WordKey WordKeys[] = {
    {"hc", &NodeRecord::HardwareCodeWire, &NodeRecord::SetHardwareCodeWire},
    {"mode", &NodeRecord::RunningModeWord, &NodeRecord::SetRunningModeWord},
    {"keysize", &NodeRecord::KeySizeCode, &NodeRecord::SetKeySizeCode},
    {"boot-check-a", &NodeRecord::BootCheckWordA, &NodeRecord::SetBootCheckWordA},
    {"boot-check-b", &NodeRecord::BootCheckWordB, &NodeRecord::SetBootCheckWordB},
    {"app-check-a", &NodeRecord::AppCheckWordA, &NodeRecord::SetAppCheckWordA},
    {"app-check-b", &NodeRecord::AppCheckWordB, &NodeRecord::SetAppCheckWordB},
    {"remconn-word", &NodeRecord::RemoteConnectionWord, &NodeRecord::SetRemoteConnectionWord},
    {"options-word", &NodeRecord::OptionWord, &NodeRecord::SetOptionWord},
    {"host2-word", &NodeRecord::SecondaryHostWord, &NodeRecord::SetSecondaryHostWord},
};

struct AddressKey {
    const char *name;
    Ipv4Address (NodeRecord::*get)() const;
    void (NodeRecord::*set)(const Ipv4Address &);
};

// host2-address can be set through this table, but DescribeNode skips its row and prints the
// address as part of the host2 forms.
const AddressKey AddressKeys[] = {
    {"ip", &NodeRecord::Ip, &NodeRecord::SetIp},
    {"mask", &NodeRecord::Mask, &NodeRecord::SetMask},
    {"gateway", &NodeRecord::Gateway, &NodeRecord::SetGateway},
    {"host", &NodeRecord::PrimaryHost, &NodeRecord::SetPrimaryHost},
    {"host2-address", &NodeRecord::SecondaryHostAddress, &NodeRecord::SetSecondaryHostAddress},
};

// Name used in dumps; a value outside the three enumerators falls back to "lenient".
const char *HardwareCodeCheckName(HardwareCodeCheck check)
{
    switch (check) {
    case HardwareCodeCheck::Strict: return "strict";
    case HardwareCodeCheck::Lenient: return "lenient";
    case HardwareCodeCheck::Off: return "off";
    }
    return "lenient";
}

// Reverses ApplyMisbehave's mapping for the two named targets. Every command target, including the
// one "status" maps to, prints as its decimal number, which ApplyMisbehave also accepts.
std::string FaultTargetName(std::uint32_t target)
{
    if (target == FaultTargetIdentify)
        return "identify";
    if (target == FaultTargetAllTcp)
        return "all";
    return std::to_string(target);
}

// Tagged words given by value: a number sets the tag and the value, "none" clears the word.
std::string SetTaggedValue(std::string_view value, std::uint16_t tag, std::uint32_t &word)
{
    if (value == "none") {
        word = 0;
        return "";
    }
    // Numbers above 0xFFFF are refused. Otherwise TaggedWord builds the word from the tag and the
    // number, so options 1 stores TaggedWord(OptionFlagsTag, 1).
    const auto number = ParseUnsigned(value, 0xFFFF);
    if (!number)
        return "expected a number 0-65535 or none";
    word = TaggedWord(tag, static_cast<std::uint16_t>(*number));
    return "";
}

// Picks a form that can be read back: "key=none" for a zero word, "key=N" when TaggedValue finds
// the tag, and otherwise "key-word=0x..." with the raw word. For remconn and options that last
// form is itself a WordKeys name.
std::string DescribeTagged(std::uint32_t word, std::uint16_t tag, const char *key)
{
    if (word == 0)
        return std::string(key) + "=none";
    if (const auto value = TaggedValue(word, tag))
        return std::string(key) + "=" + std::to_string(*value);
    return std::string(key) + "-word=" + Hex32(word);
}

} // namespace

// Parses decimal, or hexadecimal after 0x or 0X, and refuses values above max: "0x10" gives 16.
// Signs, spaces and trailing characters all fail, because from_chars must consume the whole text.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max)
{
    int base = 10;
    // The text "0x" alone is not treated as hexadecimal; base 10 then stops at the x, and the end
    // check refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A value beyond 64 bits shows up as an error code, and a partly parsed value leaves end short
    // of the text, so both fail just like a value above max.
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<Ipv4Address> ParseIpv4(std::string_view text)
{
    Ipv4Address address{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The last part has no dot to find, so it must be the whole rest of the text; a trailing
        // dot or a fifth part leaves extra characters that fail the digit check.
        const std::size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || dot == 0 || dot > 3)
            return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        // The digit check refuses forms that ParseUnsigned alone would take, such as "0x1".
        if (part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        const auto value = ParseUnsigned(part, 255);
        if (!value)
            return std::nullopt;
        address[i] = static_cast<std::uint8_t>(*value);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return address;
}

// Needs exactly 17 characters: six two-digit hex pairs, with ':' or '-' after each of the first
// five. Separators may be mixed, so "00-1A:2b-3c:4d-5e" is accepted.
std::optional<MacAddress> ParseMac(std::string_view text)
{
    if (text.size() != 17)
        return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(text[3 * i]);
        const int low = HexDigit(text[3 * i + 1]);
        // For pair i, position 3*i holds the high digit, 3*i+1 the low digit and 3*i+2 the
        // separator; the sixth pair has no separator.
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':' && text[3 * i + 2] != '-'))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::string FormatIpv4(const Ipv4Address &ip)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

// Lowercase with colons, a form ParseMac reads back.
std::string FormatMac(const MacAddress &mac)
{
    char text[20];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string SplitWords(std::string_view line, std::vector<std::string> &words)
{
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (inWord)
                out.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // Any non-space character, even a lone quote, starts a word; this is how "" yields an
        // empty word.
        inWord = true;
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\') {
            if (i + 1 >= line.size())
                return "backslash at end of line";
            const char next = line[++i];
            if (next == 'x') {
                // Each index is checked against the line length before it is read, so a \x near
                // the end of the line gives an error instead of reading past it.
                const int high = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                const int low = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
                if (high < 0 || low < 0)
                    return "\\x needs two hexadecimal digits";
                // The decoded byte may be any value from 0 to 255, NUL included, since std::string
                // keeps it.
                word += static_cast<char>(high * 16 + low);
                i += 2;
            } else if (next == '"' || next == '\\') {
                word += next;
            } else {
                return std::string("unknown escape \\") + next;
            }
        } else {
            word += c;
        }
    }
    if (quoted)
        return "unterminated quote";
    if (inWord)
        out.push_back(std::move(word));
    words = std::move(out);
    return "";
}

// An unquoted value is taken as it stands after trimming, spaces and backslashes included, so "set
// 0 name My Net" gives "My Net". A value that starts with a quote goes through SplitWords, which
// decodes its escapes, and must make exactly one word.
std::string ParseValue(std::string_view raw, std::string &value)
{
    raw = Trim(raw);
    if (raw.empty() || raw.front() != '"') {
        value = std::string(raw);
        return "";
    }
    std::vector<std::string> words;
    if (std::string error = SplitWords(raw, words); !error.empty())
        return error;
    if (words.size() != 1)
        return "text after the closing quote";
    value = words.front();
    return "";
}

// Produces the quoted form that ParseValue and SplitWords decode. A quote or backslash gets a
// backslash, and control bytes and bytes from 0x7F up become \xNN with uppercase digits, which
// HexDigit also reads.
std::string QuoteText(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Tries the three tables first, then each remaining key by name; the first match decides and
// returns an empty string or an error text. Keys match exactly, so host2, host2-word and
// host2-address are three separate keys.
std::string SetNodeKey(SimNode &node, std::string_view key, std::string_view value)
{
    NodeRecord &r = node.record;
    // Address keys are parsed with ParseIpv4 and stored through the row's setter member pointer.
    for (const AddressKey &k : AddressKeys) {
        if (key != k.name)
            continue;
        const auto address = ParseIpv4(value);
        if (!address)
            return "expected an IPv4 address a.b.c.d";
        (r.*k.set)(*address);
        return "";
    }
    for (const TextKey &k : TextKeys) {
        if (key != k.name)
            continue;
        if (!(r.*k.set)(k.line, value))
            return "text longer than its 16-byte slot";
        return "";
    }
    for (const WordKey &k : WordKeys) {
        if (key != k.name)
            continue;
        // Word keys accept any 32-bit value, in decimal or 0x-hexadecimal.
        const auto number = ParseUnsigned(value, 0xFFFFFFFF);
        if (!number)
            return "expected a 32-bit number";
        (r.*k.set)(static_cast<std::uint32_t>(*number));
        return "";
    }
    if (key == "mac") {
        const auto mac = ParseMac(value);
        if (!mac)
            return "expected a MAC address xx:xx:xx:xx:xx:xx";
        r.SetMac(*mac);
        return "";
    }
    if (key == "name") {
        if (!r.SetNetworkName(value))
            return "network name longer than its 32-byte slot";
        return "";
    }
    if (key == "host2") {
        // none clears both the word and the address, the state DescribeNode prints as host2=none.
        if (value == "none") {
            r.SetSecondaryHostWord(0);
            r.SetSecondaryHostAddress({});
            return "";
        }
        const auto address = ParseIpv4(value);
        if (!address)
            return "expected an IPv4 address or none";
        // A tagged word holding value 0 is the state DescribeNode prints in the plain
        // host2=ADDRESS form.
        r.SetSecondaryHostWord(TaggedWord(SecondaryHostTag, 0));
        r.SetSecondaryHostAddress(*address);
        return "";
    }
    if (key == "remconn" || key == "options") {
        const bool remote = key == "remconn";
        std::uint32_t word = 0;
        if (std::string error = SetTaggedValue(value, remote ? RemoteConnectionTag : OptionFlagsTag, word);
            !error.empty())
            return error;
        remote ? r.SetRemoteConnectionWord(word) : r.SetOptionWord(word);
        return "";
    }
    if (key == "dist" || key == "port") {
        const bool dist = key == "dist";
        // dist allows 0 to 255 and port 0 to 65535; ParseUnsigned checks the range before the
        // narrowing casts.
        const auto number = ParseUnsigned(value, dist ? 0xFF : 0xFFFF);
        if (!number)
            return dist ? "expected a number 0-255" : "expected a number 0-65535";
        dist ? r.SetDistributorCode(static_cast<std::uint8_t>(*number))
             : r.SetPortWire(static_cast<std::uint16_t>(*number));
        return "";
    }
    if (key == "tick-offset" || key == "restart-seconds") {
        const auto number = ParseUnsigned(value, 0xFFFFFFFF);
        if (!number)
            return "expected a 32-bit number";
        (key == "tick-offset" ? node.tickOffset : node.restartSeconds) = static_cast<std::uint32_t>(*number);
        return "";
    }
    if (key == "long-reply" || key == "identify-filter" || key == "refuse") {
        // The three flag keys share ParseFlag, so each accepts 1/0, on/off, yes/no or true/false.
        const auto flag = ParseFlag(value);
        if (!flag)
            return "expected 1 or 0";
        (key == "long-reply" ? node.longReply : key == "refuse" ? node.refuse : node.identifyFilter) = *flag;
        return "";
    }
    if (key == "forge") {
        if (value == "none") {
            node.forge.reset();
            return "";
        }
        // The value must be MAC,a.b.c.d with nothing around the comma; a value with no comma fails
        // both parses.
        const std::size_t comma = value.find(',');
        const auto mac = comma == std::string_view::npos ? std::nullopt : ParseMac(value.substr(0, comma));
        const auto address = comma == std::string_view::npos ? std::nullopt : ParseIpv4(value.substr(comma + 1));
        if (!mac || !address)
            return "expected MAC,a.b.c.d or none";
        node.forge = std::make_pair(*mac, *address);
        return "";
    }
    if (key == "hostile") {
        const auto flag = ParseFlag(value);
        if (!flag)
            return "expected 1 or 0";
        // Setting hostile to 0 changes nothing: the texts and the flap count written here stay
        // until other keys change them.
        if (*flag) {
            // Everything a hostile or broken node may send at once: texts with terminal
            // escape sequences, control bytes and formulas, texts that fill their slot
            // without an end, and a record that keeps changing.
            r.SetUnitText(TextLine::First, "=HYPERLINK(\"x\")");
            r.SetUnitText(TextLine::Second, "\x1b]2;owned\x07\x1b[2J");
            r.SetUnitText(TextLine::Third, std::string(16, 'W'));
            r.SetNetworkName(("\x9b" "31m@SUM(A1)\r\n" + std::string(32, 'N')).substr(0, 32));
            r.SetApplicationText(TextLine::First, "+cmd\x1b[1;31m");
            r.SetApplicationText(TextLine::Second, std::string(16, 'V'));
            // A flap count that is already non-zero is kept; only 0 becomes 20.
            if (node.flap == 0)
                node.flap = 20;
        }
        return "";
    }
    if (key == "claim-ip") {
        if (value == "none") {
            node.claimIp.reset();
            return "";
        }
        const auto address = ParseIpv4(value);
        if (!address)
            return "expected an IPv4 address a.b.c.d or none";
        node.claimIp = *address;
        return "";
    }
    if (key == "listen") {
        // "any" sets listenAny and zeroes the stored address; an address value clears listenAny.
        node.listenAny = value == "any";
        if (node.listenAny) {
            node.listenAddress = {};
            return "";
        }
        const auto address = ParseIpv4(value);
        if (!address)
            return "expected an IPv4 address a.b.c.d";
        node.listenAddress = *address;
        return "";
    }
    if (key == "hc-check") {
        // The three values are case-sensitive.
        if (value == "strict")
            node.hardwareCodeCheck = HardwareCodeCheck::Strict;
        else if (value == "lenient")
            node.hardwareCodeCheck = HardwareCodeCheck::Lenient;
        else if (value == "off")
            node.hardwareCodeCheck = HardwareCodeCheck::Off;
        else
            return "expected strict, lenient or off";
        return "";
    }
    if (key == "app-range" || key == "boot-range") {
        FlashRange range;
        // The node's range is replaced only when ParseFlashRange reports no error.
        if (std::string error = ParseFlashRange(value, range); !error.empty())
            return error;
        (key == "app-range" ? node.flash.applicationRange : node.flash.bootRange) = range;
        return "";
    }
    if (key == "erase-block") {
        const auto number = ParseUnsigned(value, MaxEraseBlock);
        // The range is 1 to 0x1000000 bytes; 0 is refused.
        if (!number || *number == 0)
            return "expected a byte count from 1 to " + std::to_string(MaxEraseBlock);
        node.flash.eraseBlock = static_cast<std::uint32_t>(*number);
        return "";
    }
    if (key == "erase-ms" || key == "mode-restart-ms" || key == "restart-tcp-delay-ms") {
        // The three time keys share a range of 0 to 600000 milliseconds.
        const auto number = ParseUnsigned(value, 600000);
        if (!number)
            return "expected milliseconds up to 600000";
        (key == "erase-ms"          ? node.flash.eraseMs
         : key == "mode-restart-ms" ? node.flash.modeRestartMs
                                    : node.flash.restartTcpDelayMs) = static_cast<std::uint32_t>(*number);
        return "";
    }
    if (key == "flap") {
        // 0 to 1000 extra replies for each identify reply.
        const auto number = ParseUnsigned(value, 1000);
        if (!number)
            return "expected a count from 0 to 1000";
        node.flap = static_cast<std::uint32_t>(*number);
        return "";
    }
    if (key == "restart-stale-replies" || key == "identify-repeat") {
        const auto number = ParseUnsigned(value, 16);
        // restart-stale-replies allows 0 to 16 and identify-repeat 1 to 16, since the help gives
        // identify-repeat as the number of datagrams sent for each reply.
        if (!number || (key == "identify-repeat" && *number == 0))
            return key == "identify-repeat" ? "expected a count from 1 to 16" : "expected a count from 0 to 16";
        (key == "identify-repeat" ? node.identifyRepeat : node.flash.staleIdentifyReplies) =
            static_cast<std::uint32_t>(*number);
        return "";
    }
    if (key == "bga") {
        // Only "ok" and "fail" are accepted.
        if (value != "ok" && value != "fail")
            return "expected ok or fail";
        node.flash.bgaFail = value == "fail";
        return "";
    }
    // An engaged result from SetProductionKey is returned as the answer, with empty text meaning
    // success; an empty optional lets the lookup go on.
    if (auto error = SetProductionKey(node, key, value))
        return *error;
    // The value is split into words the same way as on the control line, so misbehave="7 delay 50"
    // gives command 7 a delayed reply. Repeating the key sets faults for further targets.
    if (key == "misbehave") {
        std::vector<std::string> words;
        if (std::string error = SplitWords(value, words); !error.empty())
            return error;
        return ApplyMisbehave(node, words);
    }
    return "unknown key " + std::string(key);
}

// The first word is the target, and the rest are fault words. refuse is applied at once; any other
// target becomes a key of node.faults, and the words build one Fault for it, or none removes it.
// For example, "7 length 100 delay 50 times 2" gives WrongLength with 100 bytes, a 50 ms delay and
// 2 remaining replies.
std::string ApplyMisbehave(SimNode &node, const std::vector<std::string> &words)
{
    if (words.empty())
        return "misbehave needs a target";
    const std::string &target = words[0];
    if (target == "refuse") {
        if (words.size() > 2)
            return "refuse takes on or off";
        // refuse alone means on; "refuse off" turns it off again.
        const auto flag = words.size() == 2 ? ParseFlag(words[1]) : std::optional<bool>(true);
        if (!flag)
            return "refuse takes on or off";
        node.refuse = *flag;
        return "";
    }

    std::uint32_t key = 0;
    // identify and all map to their fault-target constants and status to CmdIdentify; any other
    // target must be a number no higher than 0xFFFFFFF0.
    if (target == "identify")
        key = FaultTargetIdentify;
    else if (target == "all")
        key = FaultTargetAllTcp;
    else if (target == "status")
        key = CmdIdentify;
    else if (const auto command = ParseUnsigned(target, 0xFFFFFFF0))
        key = static_cast<std::uint32_t>(*command);
    else
        return "unknown target " + target + " (a command number, status, identify, all or refuse)";

    Fault fault;
    bool clear = false;
    bool kindGiven = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string &word = words[i];
        // Consumes the word after the current one as the argument and moves i past it; a missing
        // argument, or one above max, gives no value.
        auto number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
            if (i + 1 >= words.size())
                return std::nullopt;
            return ParseUnsigned(words[++i], max);
        };
        // Only one fault kind may be given per command; a second one, even a repeat of the same
        // word, is an error.
        auto setKind = [&](FaultKind kind) -> std::string {
            if (kindGiven)
                return "only one of noreply, checksum, marker, length, lengthfield, double, close";
            kindGiven = true;
            fault.kind = kind;
            return "";
        };
        std::string error;
        if (word == "none") {
            clear = true;
        } else if (word == "noreply" || word == "silent") {
            error = setKind(FaultKind::NoReply);
        } else if (word == "checksum") {
            error = setKind(FaultKind::BadChecksum);
        } else if (word == "marker") {
            error = setKind(FaultKind::BadMarker);
        } else if (word == "double") {
            error = setKind(FaultKind::DoubleReply);
        } else if (word == "close") {
            error = setKind(FaultKind::CloseConnection);
        } else if (word == "length" || word == "lengthfield") {
            error = setKind(word == "length" ? FaultKind::WrongLength : FaultKind::WrongLengthField);
            // Both length words need a byte count from 0 to 65536 after them.
            const auto length = number(MaxFaultLength);
            if (!length)
                return word + " needs a byte count up to " + std::to_string(MaxFaultLength);
            fault.length = static_cast<std::size_t>(*length);
        } else if (word == "delay") {
            const auto delay = number(600000);
            if (!delay)
                return "delay needs milliseconds (up to 600000)";
            fault.delayMs = static_cast<std::uint32_t>(*delay);
        } else if (word == "code") {
            const auto code = number(0xFFFFFFFF);
            if (!code)
                return "code needs a reply code";
            fault.replyCode = static_cast<std::uint32_t>(*code);
        } else if (word == "times") {
            // From 1 to 1000000 replies, stored as the fault's remaining count.
            const auto times = number(1000000);
            if (!times || *times == 0)
                return "times needs a count of at least 1";
            fault.remaining = static_cast<int>(*times);
        } else {
            return "unknown fault " + word;
        }
        if (!error.empty())
            return error;
    }
    if (clear) {
        // none must be the only word after the target.
        if (words.size() != 2)
            return "none stands alone";
        node.faults.erase(key);
        return "";
    }
    if (fault.Empty())
        return "no fault given";
    // Assignment replaces any earlier fault of the same target, so faults for different targets
    // add up, but each target holds one fault.
    node.faults[key] = fault;
    return "";
}

// Reads nodes from text in one of two forms. In the section form, each [node] line starts a node
// and KEY=VALUE lines set its keys; in the other form, each line is one node made of KEY=VALUE
// words. Blank lines and lines starting with # are skipped in both. Nodes are built apart and
// appended only when the whole text has parsed, so after an error nodes is unchanged and the error
// names the line.
std::string LoadNodeFile(std::string_view content, std::vector<SimNode> &nodes)
{
    std::vector<SimNode> added;
    const std::size_t base = nodes.size();
    // The search covers the whole text, so [node] inside a comment or a value also switches to the
    // section form.
    const bool sections = content.find("[node]") != std::string_view::npos;
    std::size_t lineNumber = 0;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string_view line = Trim(content.substr(0, end));
        // A last line without a newline is taken whole. Line numbers start at 1 and count every
        // line, blank and comment lines included.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty() || line.front() == '#')
            continue;
        if (sections) {
            if (line == "[node]") {
                // Each node's defaults are built with the index it will have once appended: base
                // plus the nodes added so far.
                added.push_back(DefaultNode(base + added.size()));
                continue;
            }
            if (added.empty())
                return where + "key before the first [node]";
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos)
                return where + "expected key=value";
            std::string value;
            // In sections, the value after the first = is trimmed and may be quoted, while the key
            // before it is trimmed and must match exactly.
            if (std::string error = ParseValue(line.substr(equals + 1), value); !error.empty())
                return where + error;
            if (std::string error = SetNodeKey(added.back(), Trim(line.substr(0, equals)), value); !error.empty())
                return where + error;
            continue;
        }
        std::vector<std::string> words;
        // The line is split as on the control line, so a value with spaces must be quoted, as in
        // name="My Net". The word is then cut at its first =, giving key name and value My Net.
        if (std::string error = SplitWords(line, words); !error.empty())
            return where + error;
        added.push_back(DefaultNode(base + added.size()));
        for (const std::string &word : words) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos)
                return where + "expected key=value, got " + word;
            if (std::string error = SetNodeKey(added.back(), word.substr(0, equals), word.substr(equals + 1));
                !error.empty())
                return where + error;
        }
    }
    for (SimNode &node : added)
        nodes.push_back(std::move(node));
    return "";
}

// Builds one line of space-separated key=value items, in a fixed order, writing texts through
// QuoteText and addresses and words in the forms the parsers above read.
std::string DescribeNode(const SimNode &node)
{
    const NodeRecord &r = node.record;
    std::string out;
    // Puts a single space before every item except the first.
    auto add = [&out](const std::string &item) { out += out.empty() ? item : " " + item; };
    for (const AddressKey &k : AddressKeys) {
        if (std::string_view(k.name) != "host2-address")
            add(std::string(k.name) + "=" + FormatIpv4((r.*k.get)()));
    }
    // There are three cases. A secondary host whose word holds value 0 prints as host2=ADDRESS,
    // and a zero word with a zero address prints as host2=none. Anything else prints the raw word
    // and the raw address as two items.
    if (const auto secondary = r.SecondaryHost(); secondary && (r.SecondaryHostWord() & 0xFFFF) == 0)
        add("host2=" + FormatIpv4(*secondary));
    else if (r.SecondaryHostWord() == 0 && r.SecondaryHostAddress() == Ipv4Address{})
        add("host2=none");
    else
        add("host2-word=" + Hex32(r.SecondaryHostWord()) + " host2-address=" + FormatIpv4(r.SecondaryHostAddress()));
    add("mac=" + FormatMac(r.Mac()));
    add("name=" + QuoteText(r.NetworkName()));
    add("hc=" + std::to_string(r.HardwareCodeWire()));
    add("dist=" + std::to_string(r.DistributorCode()));
    add("port=" + std::to_string(r.PortWire()));
    add("mode=" + std::to_string(r.RunningModeWord()));
    add("keysize=" + std::to_string(r.KeySizeCode()));
    add(DescribeTagged(r.RemoteConnectionWord(), RemoteConnectionTag, "remconn"));
    add(DescribeTagged(r.OptionWord(), OptionFlagsTag, "options"));
    for (const WordKey &k : WordKeys) {
        const std::string_view name = k.name;
        if (name.find("check") != std::string_view::npos)
            add(std::string(k.name) + "=" + Hex32((r.*k.get)()));
    }
    for (const TextKey &k : TextKeys)
        add(std::string(k.name) + "=" + QuoteText((r.*k.get)(k.line)));
    add("long-reply=" + std::string(node.longReply ? "1" : "0"));
    add("listen=" + (node.listenAny ? std::string("any") : FormatIpv4(node.listenAddress)));
    add("claim-ip=" + (node.claimIp ? FormatIpv4(*node.claimIp) : std::string("none")));
    add("forge=" + (node.forge ? FormatMac(node.forge->first) + "," + FormatIpv4(node.forge->second) : std::string("none")));
    add("hc-check=" + std::string(HardwareCodeCheckName(node.hardwareCodeCheck)));
    add("identify-filter=" + std::string(node.identifyFilter ? "1" : "0"));
    add("refuse=" + std::string(node.refuse ? "1" : "0"));
    add("restart-seconds=" + std::to_string(node.restartSeconds));
    add("tick-offset=" + std::to_string(node.tickOffset));
    add("app-range=" + FormatFlashRange(ApplicationRange(node)));
    add("boot-range=" + FormatFlashRange(BootRange(node)));
    add("erase-block=" + std::to_string(node.flash.eraseBlock));
    add("erase-ms=" + std::to_string(node.flash.eraseMs));
    add("mode-restart-ms=" + std::to_string(node.flash.modeRestartMs));
    add("restart-stale-replies=" + std::to_string(node.flash.staleIdentifyReplies));
    add("restart-tcp-delay-ms=" + std::to_string(node.flash.restartTcpDelayMs));
    add("identify-repeat=" + std::to_string(node.identifyRepeat));
    add("flap=" + std::to_string(node.flap));
    add(std::string("bga=") + (node.flash.bgaFail ? "fail" : "ok"));
    add(DescribeProductionKeys(node));
    // Each fault becomes one quoted misbehave item in the TARGET FAULT form that ApplyMisbehave
    // parses.
    for (const auto &[target, fault] : node.faults)
        add("misbehave=" + QuoteText(FaultTargetName(target) + " " + DescribeFault(fault)));
    return out;
}

// Tries the selector as all, then as an IPv4 address, then as a MAC address, then as an index. A
// plain number like 3 is never an address, since ParseIpv4 needs three dots. An address may select
// several nodes, and an index selects one node only when it is in range. No match is an error, and
// selected keeps its old contents.
std::string SelectNodes(const std::vector<SimNode> &nodes, std::string_view selector,
                        std::vector<std::size_t> &selected)
{
    std::vector<std::size_t> out;
    if (selector == "all") {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            out.push_back(i);
    } else if (const auto ip = ParseIpv4(selector)) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].record.Ip() == *ip)
                out.push_back(i);
        }
    } else if (const auto mac = ParseMac(selector)) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].record.Mac() == *mac)
                out.push_back(i);
        }
    } else if (const auto index = ParseUnsigned(selector, 0xFFFFFFFF)) {
        // The index is checked against the node count; 0xFFFFFFFF is only ParseUnsigned's bound.
        if (*index < nodes.size())
            out.push_back(static_cast<std::size_t>(*index));
    } else {
        return "bad node selector " + std::string(selector) + " (an index, an IP address, a MAC address or all)";
    }
    if (out.empty())
        return "no node matches " + std::string(selector);
    selected = std::move(out);
    return "";
}

// Splits a line of standard input into a verb, a selector and arguments, and checks each verb's
// argument count. Of the values themselves, only silent's seconds, the flash and poke addresses
// and the flash count are checked here.
std::string ParseControlLine(std::string_view line, ControlLine &parsed)
{
    line = Trim(line);
    ControlLine out;
    const std::size_t verbEnd = line.find_first_of(" \t");
    out.verb = std::string(line.substr(0, verbEnd));
    std::string_view rest = verbEnd == std::string_view::npos ? std::string_view() : Trim(line.substr(verbEnd));

    // Takes the word up to the next space or tab and trims what follows. With nothing left it
    // returns an empty word, which each verb treats as a missing argument.
    auto takeWord = [&rest]() {
        const std::size_t end = rest.find_first_of(" \t");
        std::string word(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : Trim(rest.substr(end));
        return word;
    };

    if (out.verb == "quit") {
        // quit refuses any argument.
        if (!rest.empty())
            return "quit takes no arguments";
    } else if (out.verb == "dump") {
        // dump's selector may be empty, meaning no node was named.
        out.selector = takeWord();
        if (!rest.empty())
            return "dump takes at most a node";
    } else if (out.verb == "requests" || out.verb == "prodlog") {
        out.selector = takeWord();
        // requests and prodlog need exactly one node.
        if (out.selector.empty() || !rest.empty())
            return "usage: " + out.verb + " <node>";
    } else if (out.verb == "event") {
        out.selector = takeWord();
        if (std::string error = SplitWords(rest, out.args); !error.empty())
            return error;
        // event takes a node, an event and at most one more word.
        if (out.selector.empty() || out.args.empty() || out.args.size() > 2)
            return "usage: event <node> <event> [<door or input>]";
    } else if (out.verb == "set") {
        out.selector = takeWord();
        out.key = takeWord();
        if (out.selector.empty() || out.key.empty())
            return "usage: set <node> <key> <value>";
        // The whole rest of the line is the value, so an unquoted value may contain spaces.
        if (std::string error = ParseValue(rest, out.value); !error.empty())
            return error;
    } else if (out.verb == "misbehave" || out.verb == "silent") {
        out.selector = takeWord();
        if (std::string error = SplitWords(rest, out.args); !error.empty())
            return error;
        if (out.selector.empty() || out.args.empty())
            return out.verb == "silent" ? "usage: silent <node> <seconds>"
                                        : "usage: misbehave <node> <target> <fault...>";
        // silent takes exactly one number, 0 to 86400 seconds.
        if (out.verb == "silent" && (out.args.size() != 1 || !ParseUnsigned(out.args[0], 86400)))
            return "usage: silent <node> <seconds> (0 to 86400)";
    } else if (out.verb == "flash" || out.verb == "poke") {
        out.selector = takeWord();
        if (std::string error = SplitWords(rest, out.args); !error.empty())
            return error;
        const bool flash = out.verb == "flash";
        const char *usage = flash ? "usage: flash <node> <address> <count> (count 1 to 65536)"
                                  : "usage: poke <node> <address> <hex bytes>";
        // Both verbs need exactly two words after the node, with an address that fits in 32 bits.
        // flash's count must be 1 to 65536, while poke's hex bytes are not checked here.
        if (out.selector.empty() || out.args.size() != 2 || !ParseUnsigned(out.args[0], 0xFFFFFFFF))
            return usage;
        if (flash) {
            const auto count = ParseUnsigned(out.args[1], MaxFlashDump);
            if (!count || *count == 0)
                return usage;
        }
    } else if (out.verb.empty()) {
        // A blank line gives an empty verb.
        return "empty command";
    } else {
        return "unknown command " + out.verb;
    }
    parsed = std::move(out);
    return "";
}

const char *NodeKeyHelp()
{
    return R"(Node keys (command-line --KEY VALUE, node files KEY=VALUE, control "set NODE KEY VALUE"):
  ip, mask, gateway, host   IPv4 addresses a.b.c.d (host: primary host)
  host2                     secondary host address (tag 0x2376 set), or none (word cleared)
  host2-word, host2-address the secondary host word and address, raw
  mac                       MAC address xx:xx:xx:xx:xx:xx (or with dashes)
  name                      network name, up to 32 bytes (32 bytes: no NUL)
  app1 app2 app3            application texts, up to 16 bytes each (16: no NUL)
  boot1 boot2 boot3         boot texts
  unit1 unit2 unit3         unit texts
  hc                        hardware code (32-bit)
  dist                      distributor code (0-255)
  port                      port (0-65535)
  mode                      running-mode word (0: running the boot program, else the
                            application; default 1)
  keysize                   key-size code (2: 128, 4: 192, 8: 256 bits, other: none)
  boot-check-a boot-check-b app-check-a app-check-b
                            check words (32-bit; boot-check-b 0x55555555: no boot program)
  remconn                   remote connection value 0-65535 with tag 0xF071, or none
  options                   option flags 0-65535 with tag 0x923D (bit 0: DHCP), or none
  remconn-word options-word the tagged words, raw 32-bit
  long-reply                1: identify replies of 672 bytes, 0: 416 (default 0)
  listen                    TCP listener address while the node's IP is 0.0.0.0
  claim-ip                  an address identify replies claim while they come from the
                            node's own (a host answering for another), or none
  forge                     MAC,a.b.c.d: every identify request is also answered with a
                            reply claiming that MAC and address, from the node's own
                            address; none: not
  hostile                   1: texts with escape sequences, control bytes and formulas,
                            texts that fill their slots, and a record that flaps (20)
  hc-check                  hardware code of TCP requests other than status: strict
                            (own only, default), lenient (own or 0), off
  identify-filter           1: identify requests of scope 0 with another non-zero
                            hardware code go unanswered (default 0: answer all)
  refuse                    1: no TCP listener, connections are refused
  restart-seconds           silence after warm or cold start (default 3)
  prod-listen               1: listen on TCP port 3001 of the node's address (default),
                            0: no production listener
  prod-greet                1: send "Rd" on each new production connection (default)
  prod-answer               normal (default), mt or vk (answer every production frame
                            with that code), none (answer nothing), mute (send nothing
                            at all: no greeting, no answer, no watchdog result)
  prod-test                 self-test verdicts TEST=pass|fail|error|none, comma-separated
                            (TEST: Ts and three digits, or Sc); reset clears them all;
                            unlisted tests pass
  prod-cards, prod-transactions
                            the counts that "Vy" reports (0-9999999)
  prod-restart-ms           how long port 3001 stays closed after the watchdog test
                            (default 1000)
  prod-stray                none (default) or a frame's text (reply code and data) that
                            the node sends at once on every production frame it reads,
                            before its answer
  prod-reply-ms             the node answers production frames this long after they
                            came (default 0)
  prod-repeat               the node sends each production answer this many times more
                            (default 0)
  tick-offset               added to the simulator clock for this node's tick count
  app-range, boot-range     flash ranges START-END in hexadecimal (defaults by hardware
                            code: 1000-1099 application 0x0-0xDBFFF, boot 0x0-0x1FFFF;
                            others application 0xFFF00000-0xFFFDBFFF, boot
                            0xFFFDC000-0xFFFFBFFF)
  erase-block               bytes one erase request erases (default 65536)
  erase-ms                  time an erase request takes before its reply (default 0)
  mode-restart-ms           silence after a switch of program or a finished upgrade
                            (default 1500)
  restart-stale-replies     identify requests still answered in the old program after a
                            switch of program, before the silence (default 0)
  restart-tcp-delay-ms      after such a restart, connections are refused until this long
                            after the first identify reply (default 0)
  identify-repeat           datagrams sent for each identify reply (default 1)
  flap                      each identify reply goes out this many times more, each
                            claiming another port: a record that keeps changing (default 0)
  bga                       ok or fail: outcome of the memory test (default ok)
  misbehave                 a fault, "TARGET FAULT..." as below (repeatable)
Numbers are decimal or 0x-hexadecimal. Values may be double-quoted; inside a value
\" \\ and \xNN stand for the character.
)";
}

const char *FaultHelp()
{
    return R"(Faults (misbehave TARGET FAULT... ; a new fault for a target replaces the old one):
  TARGET  a command number (4 status, 5 configuration, 6 production configuration,
          7 and 15 engineering, 16 warm start, 17 cold start, 18 reset IP, 19 and 20
          encryption, 21 flash bank, ...), status (= 4 over TCP), identify (UDP
          identify replies), all (every TCP reply without a fault of its own),
          refuse [on|off] (no TCP listener)
  FAULT   one of:
            noreply          carry the request out, send nothing (alias: silent)
            checksum         checksum word off by one
            marker           wrong marker, checksum correct
            length N         send N bytes (cut or zero-padded), length field as usual
            lengthfield N    length field says N, all bytes sent
            double           two replies in one packet
            close            close the connection on receipt, request not carried out
          and any of:
            delay MS         send the reply MS milliseconds late
            code N           reply code N instead of the usual one; a node answering
                             other than its success code does not carry the request out
            times N          only the next N replies, then answer normally
          or: none           clear the target's fault
)";
}

} // namespace tarnlink::nodesim
