// Checking the typed key against the chosen key size and reading it into the key area.
#include "crypto/wire/key_entry.h"
#include "transport/wire/message_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnlink;

namespace {

// The key edit's 64 positions with `digits` typed from position `at`, the rest empty.
std::string Typed(const std::string &digits, std::size_t at = 0)
{
    std::string text(KeyEditPositions, ' ');
    text.replace(at, digits.size(), digits);
    return text;
}

std::string Digits(std::size_t count)
{
    static const std::string pattern = "0123456789ABCDEFfedcba9876543210";
    std::string s;
    while (s.size() < count)
        s += pattern;
    return s.substr(0, count);
}

std::vector<std::uint8_t> KeyBytes(const KeyEntry &entry)
{
    return {entry.keyArea.begin(), entry.keyArea.begin() + entry.keyLength};
}

} // namespace

TEST(KeyEntry, Verdicts)
{
    const struct {
        const char *name;
        int bits;
        std::string text;
        KeyEntryVerdict verdict;
        std::size_t keyLength;
    } cases[] = {
        {"no size chosen", NoKeySizeChosen, Typed(Digits(32)), KeyEntryVerdict::NoKeySize, 0},
        {"size not in the list", 64, Typed(Digits(16)), KeyEntryVerdict::NoKeySize, 0},
        {"128, 31 digits", 128, Typed(Digits(31)), KeyEntryVerdict::TooShort, 0},
        {"128, 32 digits", 128, Typed(Digits(32)), KeyEntryVerdict::Accepted, 16},
        {"128, 33 digits", 128, Typed(Digits(33)), KeyEntryVerdict::TooLong, 0},
        {"192, 47 digits", 192, Typed(Digits(47)), KeyEntryVerdict::TooShort, 0},
        {"192, 48 digits", 192, Typed(Digits(48)), KeyEntryVerdict::Accepted, 24},
        {"192, 49 digits", 192, Typed(Digits(49)), KeyEntryVerdict::TooLong, 0},
        {"256, empty", 256, Typed(""), KeyEntryVerdict::TooShort, 0},
        {"256, all 64 positions", 256, Typed(Digits(64)), KeyEntryVerdict::Accepted, 32},
        {"None, empty", KeySizeNone, Typed(""), KeyEntryVerdict::Accepted, 0},
        {"None, 7 digits", KeySizeNone, Typed(Digits(7)), KeyEntryVerdict::Accepted, 3},
        {"None, 64 digits", KeySizeNone, Typed(Digits(64)), KeyEntryVerdict::Accepted, 32},
        // Digits typed after empty positions: the count is right but the key on screen
        // does not start where it is read.
        {"128, 32 digits after a gap", 128, Typed(Digits(32), 9), KeyEntryVerdict::Incomplete, 0},
        {"128, gap inside", 128, Typed(Digits(16)) .replace(20, 16, Digits(16)),
         KeyEntryVerdict::Incomplete, 0},
        {"None, gap among the bytes taken", KeySizeNone, Typed("1234").replace(8, 3, "567"),
         KeyEntryVerdict::Incomplete, 0},
        // The odd last digit is not read, so a gap before it does not matter.
        {"None, gap before the ignored digit", KeySizeNone, Typed("123456").replace(10, 1, "7"),
         KeyEntryVerdict::Accepted, 3},
        // Text shorter than the edit (never from the edit, but must not be over-read).
        {"None, short text", KeySizeNone, "ABC", KeyEntryVerdict::Accepted, 1},
        {"256, short text", 256, "ABCD", KeyEntryVerdict::TooShort, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const KeyEntry entry = ParseKeyEntry(c.bits, c.text);
        EXPECT_EQ(entry.verdict, c.verdict);
        EXPECT_EQ(entry.keyLength, c.keyLength);
        if (c.verdict == KeyEntryVerdict::Accepted) {
            EXPECT_EQ(entry.keyBits, static_cast<std::uint32_t>(c.bits));
            EXPECT_EQ(entry.command, c.bits == KeySizeNone ? CmdEncryptionAlt : CmdEncryptionSet);
        }
        // Nothing beyond the bytes taken is ever set.
        for (std::size_t i = entry.keyLength; i < KeyAreaLength; ++i)
            ASSERT_EQ(entry.keyArea[i], 0) << "key area byte " << i;
    }
}

TEST(KeyEntry, DigitsBecomeKeyBytes)
{
    const KeyEntry set = ParseKeyEntry(128, Typed("0123456789ABCDEFfedcba9876543210"));
    ASSERT_EQ(set.verdict, KeyEntryVerdict::Accepted);
    EXPECT_EQ(KeyBytes(set), (std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                                        0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54,
                                                        0x32, 0x10}));

    const KeyEntry full = ParseKeyEntry(256, Typed(Digits(64)));
    ASSERT_EQ(full.verdict, KeyEntryVerdict::Accepted);
    EXPECT_EQ(full.keyArea[31], 0x10);
    EXPECT_EQ(full.keyArea[16], 0x01);

    // "None" with seven digits: three bytes, the seventh digit ignored.
    const KeyEntry remove = ParseKeyEntry(KeySizeNone, Typed("a1B2c3D"));
    ASSERT_EQ(remove.verdict, KeyEntryVerdict::Accepted);
    EXPECT_EQ(KeyBytes(remove), (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(remove.keyBits, 0u);
}
