#include "fieldlog/wire/neigh_journal_text.h"

#include <charconv>
#include <linux/neighbour.h>

namespace tarnlink {

namespace {

constexpr std::size_t FieldCount = 9;

std::vector<std::string_view> SplitBlanks(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos)
            blank = line.size();
        words.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

// "key=digits" with a value that fits; digits only, no sign, no leading zero.
template <class T>
std::optional<T> KeyedNumber(std::string_view word, std::string_view key)
{
    if (word.substr(0, key.size()) != key || word.size() == key.size())
        return std::nullopt;
    const std::string_view digits = word.substr(key.size());
    if (digits.size() > 1 && digits[0] == '0')
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The kernel's boot id: hexadecimal digits and dashes.
bool IsBootId(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ"
bool IsUtcTime(std::string_view text)
{
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i])
            return false;
    return true;
}

} // namespace

std::string FormatJournalLine(JournalWord word, const JournalEntry &entry)
{
    return std::string(word == JournalWord::Add ? "add " : "del ") + DottedText(entry.ip) + " " + ColonMacText(entry.mac) +
           " " + entry.interfaceName + " net=" + std::to_string(entry.owner.netns) + " boot=" + entry.owner.bootId +
           " pid=" + std::to_string(entry.owner.pid) + " start=" + std::to_string(entry.owner.start) + " at=" +
           entry.at + "\n";
}

std::optional<std::pair<JournalWord, JournalEntry>> ParseJournalLine(std::string_view line, std::string &reason)
{
    const std::vector<std::string_view> words = SplitBlanks(line);
    auto fail = [&](std::string why) -> std::optional<std::pair<JournalWord, JournalEntry>> {
        reason = std::move(why);
        return std::nullopt;
    };
    if (words[0] != "add" && words[0] != "del")
        return fail("it begins with neither add nor del");
    if (words.size() != FieldCount)
        return fail("it has " + std::to_string(words.size()) + " fields, not " + std::to_string(FieldCount));
    JournalEntry entry;
    const std::optional<NeighIpv4> ip = ParseDottedQuad(words[1]);
    if (!ip)
        return fail("the address is malformed");
    const std::optional<MacBytes> mac = ParseMacAddress(words[2]);
    if (!mac)
        return fail("the MAC address is malformed");
    if (!IsInterfaceName(words[3]))
        return fail("the interface name is malformed");
    const auto netns = KeyedNumber<std::uint64_t>(words[4], "net=");
    if (!netns)
        return fail("the net= field is malformed");
    if (words[5].substr(0, 5) != "boot=" || !IsBootId(words[5].substr(5)))
        return fail("the boot= field is malformed");
    const auto pid = KeyedNumber<int>(words[6], "pid=");
    if (!pid || *pid <= 0)
        return fail("the pid= field is malformed");
    const auto start = KeyedNumber<std::uint64_t>(words[7], "start=");
    if (!start)
        return fail("the start= field is malformed");
    if (words[8].substr(0, 3) != "at=" || !IsUtcTime(words[8].substr(3)))
        return fail("the at= field is malformed");
    entry.ip = *ip;
    entry.mac = *mac;
    entry.interfaceName = std::string(words[3]);
    entry.owner = {*netns, std::string(words[5].substr(5)), *pid, *start};
    entry.at = std::string(words[8].substr(3));
    return std::make_pair(words[0] == "add" ? JournalWord::Add : JournalWord::Delete, entry);
}

JournalReading ReadJournalText(std::string_view text)
{
    JournalReading reading;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.empty())
            continue;
        std::string reason;
        const auto parsed = ParseJournalLine(line, reason);
        if (!parsed) {
            reading.unreadable.push_back({number, reason});
            continue;
        }
        const auto &[word, entry] = *parsed;
        if (word == JournalWord::Add) {
            reading.open.push_back({number, entry});
            continue;
        }
        for (auto it = reading.open.begin(); it != reading.open.end(); ++it) {
            if (it->entry.SameEntry(entry)) {
                reading.open.erase(it);
                break;
            }
        }
    }
    return reading;
}

std::optional<std::uint64_t> StartTimeFromStat(std::string_view stat)
{
    const std::size_t name = stat.rfind(')');
    if (name == std::string_view::npos)
        return std::nullopt;
    // After the name: field 3 (the state) onwards; the start time is field 22.
    std::size_t pos = name + 1;
    for (int field = 3; field <= 22; ++field) {
        while (pos < stat.size() && stat[pos] == ' ')
            ++pos;
        std::size_t end = pos;
        while (end < stat.size() && stat[end] != ' ' && stat[end] != '\n')
            ++end;
        if (end == pos)
            return std::nullopt;
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [last, error] = std::from_chars(stat.data() + pos, stat.data() + end, value);
            if (error != std::errc() || last != stat.data() + end)
                return std::nullopt;
            return value;
        }
        pos = end;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> NamespaceInode(std::string_view link)
{
    const std::size_t open = link.find(":[");
    if (open == std::string_view::npos || link.size() < open + 4 || link.back() != ']')
        return std::nullopt;
    const std::string_view digits = link.substr(open + 2, link.size() - open - 3);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

LeftEntryVerdict JudgeLeftEntry(const JournalEntry &entry, const ProcessIdentity &self, bool ownerRunning,
                                const std::optional<NeighEntry> &current)
{
    if (entry.owner.bootId != self.bootId)
        return LeftEntryVerdict::EarlierBoot;
    if (entry.owner.netns != self.netns)
        return LeftEntryVerdict::OtherNamespace;
    if (ownerRunning)
        return LeftEntryVerdict::InUse;
    // An unresolved entry is the system's own lookup of the address (after ours went, the
    // address was used again): ours is gone.
    if (!current || (!current->mac && (current->state & (NUD_PERMANENT | NUD_NOARP)) == 0))
        return LeftEntryVerdict::Gone;
    return IsOurEntry(*current, entry.mac) ? LeftEntryVerdict::Remove : LeftEntryVerdict::Changed;
}

} // namespace tarnlink
