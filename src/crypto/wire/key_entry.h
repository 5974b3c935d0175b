// The key the user types for the encryption command: the chosen key size and the hex
// digits of the masked key edit, checked and turned into the key area of the request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnlink {

// Item data of the key-size list; NoKeySizeChosen stands for "no entry selected".
constexpr int NoKeySizeChosen = -1;
constexpr int KeySizeNone = 0;

// The key edit has 64 hexadecimal positions; the key area holds the bytes read from them.
constexpr std::size_t KeyEditPositions = 64;
constexpr std::size_t KeyAreaLength = 40;

enum class KeyEntryVerdict {
    Accepted,
    NoKeySize,  // no size chosen (message 251 "Please select the number of encryption bits.")
    TooShort,   // fewer digits than the size needs (250 "The encryption key is not long enough.")
    TooLong,    // more digits than the size takes (252 "The encryption key is too long.")
    // The right number of digits, but the positions that make up the key are not all
    // filled (digits typed after an empty position). Reading such a text would put a key
    // on the node other than the one on screen, so it is refused like a short key (250).
    Incomplete,
};

struct KeyEntry {
    KeyEntry() = default;
    KeyEntry(const KeyEntry &) = default;
    KeyEntry &operator=(const KeyEntry &) = default;
    // Every copy of the key bytes is overwritten when it goes.
    ~KeyEntry();

    KeyEntryVerdict verdict = KeyEntryVerdict::NoKeySize;
    std::uint32_t command = 0;  // CmdEncryptionSet (19) or CmdEncryptionAlt (20, remove)
    std::uint32_t keyBits = 0;  // 0 (remove), 128, 192 or 256
    std::size_t keyLength = 0;  // bytes taken from the text into the key area
    std::array<std::uint8_t, KeyAreaLength> keyArea{};
};

// Checks the typed key against the chosen size and, when it is acceptable, fills the key
// area: byte i is the two digits at positions 2i and 2i+1. `keySizeBits` is the chosen
// entry's number (0, 128, 192, 256) or NoKeySizeChosen; `enteredText` is the text of the
// key edit's positions in order, an empty position read as a space. A set (128, 192, 256)
// needs exactly bits/4 digits. A remove (0) takes as many whole bytes as there are digits
// (a last odd digit is ignored); the dialog shows its notice (253) before sending it.
KeyEntry ParseKeyEntry(int keySizeBits, std::string_view enteredText);

} // namespace tarnlink
