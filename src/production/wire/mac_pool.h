// The MAC pool of a production line: the setting MacPool names the ranges of addresses the
// line may give its units ("02-54-4C-0A-00-00..02-54-4C-0A-FF-FF", several separated by
// commas, a single address standing for a range of one). An address is handled as its
// 48-bit number, the first byte highest, so that a range is two numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

struct MacRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const MacRange &) const = default;
};

// A MAC address: six pairs of hexadecimal digits, all joined by '-' or all by ':', or all
// twelve digits together. False for anything else.
bool ParseMacAddress(std::string_view text, std::uint64_t &address);

// "02-54-4C-0A-00-00": the spelling the pool, the database and the reports use.
std::string MacAddressText(std::uint64_t address);

// The ranges of a MacPool value, in the order given; blanks around a range or an address
// are allowed. An empty value is no pool (no ranges, no error). Returns "" or a sentence
// saying what is wrong and how the value is written: an address that is not one, a range
// that ends before it starts, a multicast address (a unit needs an individual one), ranges
// that overlap (an address would be counted twice), an empty range.
std::string ParseMacPool(std::string_view text, std::vector<MacRange> &ranges);

// How many addresses the ranges hold.
std::uint64_t MacPoolSize(const std::vector<MacRange> &ranges);

// The setting's value written back, ranges joined by commas: what status reports print.
std::string MacPoolText(const std::vector<MacRange> &ranges);

} // namespace tarnlink
