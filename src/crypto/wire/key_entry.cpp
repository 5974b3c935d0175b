/*
 * Turns the key size and the key edit's text into a KeyEntry: the size picks set or remove and the
 * digit count, the non-space characters are counted against it, then digit pairs are read from the
 * start of the text; each KeyEntry's destructor wipes its own key area.
 */
#include "crypto/wire/key_entry.h"
#include "crypto/wire/secure_wipe.h"

#include "transport/wire/message_header.h"

#include <algorithm>

namespace tarnlink {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

KeyEntry::~KeyEntry()
{
    SecureWipe(keyArea);
}

KeyEntry ParseKeyEntry(int keySizeBits, std::string_view enteredText)
{
    KeyEntry entry;
    if (keySizeBits != KeySizeNone && keySizeBits != 128 && keySizeBits != 192 &&
        keySizeBits != 256) {
        entry.verdict = KeyEntryVerdict::NoKeySize;
        return entry;
    }

    // Counts every non-space character, hex or not; a stray letter passes here and is refused when
    // the digits are read.
    std::size_t filled = 0;
    for (char c : enteredText)
        if (c != ' ')
            ++filled;

    entry.keyBits = static_cast<std::uint32_t>(keySizeBits);
    const std::size_t digitsNeeded = static_cast<std::size_t>(keySizeBits) / 4;
    if (digitsNeeded == 0) {
        entry.command = CmdEncryptionAlt;
        // Never more than the key edit can hold, whatever the caller passes.
        entry.keyLength = std::min(filled, KeyEditPositions) / 2;
    } else {
        entry.command = CmdEncryptionSet;
        if (filled < digitsNeeded) {
            entry.verdict = KeyEntryVerdict::TooShort;
            return entry;
        }
        if (filled > digitsNeeded) {
            entry.verdict = KeyEntryVerdict::TooLong;
            return entry;
        }
        entry.keyLength = digitsNeeded / 2;
    }

    for (std::size_t i = 0; i < entry.keyLength; ++i) {
        const std::size_t at = 2 * i;
        // Digits are read by position, not by count: a 128-bit key typed as 31 digits, a space at
        // position 5 and one more digit at position 32 has the right count but ends here as
        // Incomplete.
        const int high = at < enteredText.size() ? HexDigitValue(enteredText[at]) : -1;
        const int low = at + 1 < enteredText.size() ? HexDigitValue(enteredText[at + 1]) : -1;
        if (high < 0 || low < 0) {
            entry.keyArea.fill(0);
            entry.keyLength = 0;
            entry.verdict = KeyEntryVerdict::Incomplete;
            return entry;
        }
        entry.keyArea[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    entry.verdict = KeyEntryVerdict::Accepted;
    return entry;
}

} // namespace tarnlink
