/*
 * Parses and prints the MacPool setting: ParseMacAddress turns one address text into a 48-bit
 * number, and MacAddressText writes one back in dashed uppercase form. ParseMacPool splits the
 * value at commas and reads each item as one address or a ".." pair. It checks order, multicast
 * first bytes and overlap with earlier ranges, and stops with a sentence at the first bad item. It
 * fills its output only when the whole value is good, so a caller gets every range or none.
 * MacPoolSize and MacPoolText work on those ranges, counting the addresses and printing the value
 * in the canonical spelling.
 */
#include "production/wire/mac_pool.h"

#include "transport/wire/printable_text.h"

namespace tarnlink {

namespace {

constexpr const char *HowToWrite =
    "Write MacPool as ranges like 02-54-4C-0A-00-00..02-54-4C-0A-FF-FF, separated by commas.";

// Value of one hexadecimal digit of either case, or -1 so that ParseMacAddress rejects the whole
// address.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips only spaces and tabs from both ends; an all-blank view comes back empty, which
// ParseMacPool reads as no value or as an empty item.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool ParseMacAddress(std::string_view text, std::uint64_t &address)
{
    // Twelve digits alone, or six pairs with one kind of separator between every two.
    const bool joined = text.size() == 12;
    if (!joined && text.size() != 17)
        return false;
    // In the 17-character form the character after the first pair fixes the separator, and every
    // later gap must match it, so a mixed spelling such as "02-54:4C-0A-00-01" fails.
    const char separator = joined ? 0 : text[2];
    if (!joined && separator != '-' && separator != ':')
        return false;
    std::uint64_t value = 0;
    for (std::size_t pair = 0; pair < 6; ++pair) {
        const std::size_t at = joined ? pair * 2 : pair * 3;
        if (!joined && pair > 0 && text[at - 1] != separator)
            return false;
        const int high = HexValue(text[at]);
        const int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        // Each pair shifts in as the next lower byte: "02-54-4C-0A-00-01" ends as 0x02544C0A0001.
        value = value << 8 | static_cast<std::uint64_t>(high << 4 | low);
    }
    address = value;
    return true;
}

std::string MacAddressText(std::uint64_t address)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    // Shifts from 40 down to 0 take the six low bytes, highest first; any bits above 48 are not
    // written.
    for (int shift = 40; shift >= 0; shift -= 8) {
        if (!text.empty())
            text += '-';
        const unsigned byte = static_cast<unsigned>(address >> shift) & 0xFF;
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

std::string ParseMacPool(std::string_view text, std::vector<MacRange> &ranges)
{
    // Cleared first and assigned only after every item passed, so any error leaves `ranges` empty.
    ranges.clear();
    if (Trimmed(text).empty())
        return {};
    std::vector<MacRange> found;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            Trimmed(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item.empty())
            return std::string("The setting MacPool has an empty range (two commas together, or one at either end). ") +
                   HowToWrite;
        const std::size_t dots = item.find("..");
        const std::string_view firstText = Trimmed(item.substr(0, dots));
        // An item without ".." is read as both ends, giving a range of one address.
        const std::string_view lastText =
            dots == std::string_view::npos ? firstText : Trimmed(item.substr(dots + 2));
        MacRange range;
        for (const auto &[part, into] : {std::pair{firstText, &range.first}, std::pair{lastText, &range.last}})
            if (!ParseMacAddress(part, *into))
                return "The setting MacPool holds \"" + PrintableUtf8(part) + "\", which is not a MAC address. " +
                       HowToWrite;
        const std::string name = MacAddressText(range.first) + ".." + MacAddressText(range.last);
        if (range.last < range.first)
            return "The range " + name + " of the setting MacPool ends before it starts. Write the lower address first.";
        // A range that crosses from one first byte into another may hold multicast addresses
        // between its ends, so each end and each first byte in between is looked at.
        for (std::uint64_t high = range.first >> 40; high <= range.last >> 40; ++high)
            if (high & 1)
                return "The range " + name +
                       " of the setting MacPool holds multicast addresses (an odd first byte). A unit needs an "
                       "individual address: use first bytes such as 02.";
        // Each new range is checked against every earlier one: ranges that only touch, one ending
        // at ...00-05 and the next starting at ...00-06, pass, while sharing even one address
        // fails.
        for (const MacRange &other : found)
            if (range.first <= other.last && other.first <= range.last)
                return "The ranges " + MacAddressText(other.first) + ".." + MacAddressText(other.last) + " and " + name +
                       " of the setting MacPool overlap. Give each address once.";
        found.push_back(range);
        if (comma == std::string_view::npos)
            break;
        // A comma at the very end makes `start` equal the text's size, so the next item is empty
        // and is reported.
        start = comma + 1;
    }
    ranges = std::move(found);
    return {};
}

std::uint64_t MacPoolSize(const std::vector<MacRange> &ranges)
{
    std::uint64_t size = 0;
    // Both ends count, so a range of one address adds 1; ranges from ParseMacPool are disjoint
    // 48-bit spans, so their sum stays within 2^48.
    for (const MacRange &range : ranges)
        size += range.last - range.first + 1;
    return size;
}

// Written in MacAddressText's spelling with no blanks, so ParseMacPool reads the result back as
// the same ranges.
std::string MacPoolText(const std::vector<MacRange> &ranges)
{
    std::string text;
    for (const MacRange &range : ranges) {
        if (!text.empty())
            text += ',';
        text += MacAddressText(range.first) + ".." + MacAddressText(range.last);
    }
    return text;
}

} // namespace tarnlink
