// Key check values: a short fingerprint of a traffic key that two people can read out and
// compare without either of them reading the key itself. It is the first three bytes of
// the AES encryption of one all-zero block under the key, the usual convention for key
// check values, so a value computed here matches one computed by any AES tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnlink {

constexpr std::size_t KeyCheckLength = 3;

struct KeyCheck {
    std::array<std::uint8_t, KeyCheckLength> value{};
    unsigned keyBits = 0; // 128, 192 or 256
};

// The check value of a 16-, 24- or 32-byte key; nothing for any other length or when the
// cipher fails. The key schedule lives in a cipher context that is wiped with it.
std::optional<KeyCheck> ComputeKeyCheck(std::span<const std::uint8_t> key);

// "1A2B3C": the value as six upper-case hexadecimal digits.
std::string KeyCheckHex(const KeyCheck &check);

// "1A2B3C (AES-128)": the value and the key size, as the window, the command line and the
// session log show it.
std::string KeyCheckText(const KeyCheck &check);

} // namespace tarnlink
