// The cipher library as the program uses it: loaded with dlopen, keyed with a hex text,
// one block enciphered in place per call.
#include "crypto/orvrijndael/orvrijndael.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// Holds the library handle and the two entry points looked up in it; each field stays null when
// dlopen or dlsym fails, so tests check it before calling through it.
struct LoadedCipher {
    void *handle = nullptr;
    InitialiseOrvRijnDaelFn initialise = nullptr;
    OrvRijnDaelBlockEncryptFn blockEncrypt = nullptr;
};

const LoadedCipher &Library()
{
    // The function-local static loads the library once, on first use, and all tests share that one
    // handle and its keyed state, so each test sets a key before enciphering.
    static const LoadedCipher cipher = [] {
        LoadedCipher c;
        // RTLD_NOW resolves every symbol at load time, so a missing dependency shows up here as a
        // null handle rather than as a later crash.
        c.handle = dlopen(TARNLINK_CIPHER_DIR "/libOrvRijnDael.so", RTLD_NOW | RTLD_LOCAL);
        if (c.handle != nullptr) {
            c.initialise = reinterpret_cast<InitialiseOrvRijnDaelFn>(dlsym(c.handle, "InitialiseOrvRijnDael"));
            c.blockEncrypt = reinterpret_cast<OrvRijnDaelBlockEncryptFn>(dlsym(c.handle, "OrvRijnDaelBlockEncrypt"));
        }
        return c;
    }();
    return cipher;
}

using Block = std::array<unsigned char, 16>;

// Reads two hex digits per byte, so "0011…" gives 0x00, 0x11 and so on; a text shorter than 32
// digits or one with non-hex characters makes substr or stoul throw.
Block FromHex(const std::string &hex)
{
    Block b{};
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

const Block Plaintext = FromHex("00112233445566778899aabbccddeeff");

} // namespace

TEST(OrvRijnDael, ExportsBothEntryPoints)
{
    // The dlerror text is streamed only when the assertion fails, so it explains why the load went
    // wrong.
    ASSERT_NE(Library().handle, nullptr) << dlerror();
    EXPECT_NE(Library().initialise, nullptr);
    EXPECT_NE(Library().blockEncrypt, nullptr);
}

// Known answers of the block cipher for the three key lengths; the program uses 256.
TEST(OrvRijnDael, KnownAnswers)
{
    ASSERT_NE(Library().blockEncrypt, nullptr);
    const struct {
        const char *key;
        int bits;
        const char *cipherText;
    } cases[] = {
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", 256,
         "8ea2b7ca516745bfeafc49904b496089"},
        // Lower-case digits are read the same.
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 256,
         "8ea2b7ca516745bfeafc49904b496089"},
        {"000102030405060708090A0B0C0D0E0F1011121314151617", 192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090A0B0C0D0E0F", 128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Every case keys the library afresh, so the cases do not depend on their order; 1 means
        // the key was accepted.
        ASSERT_EQ(Library().initialise(c.key, c.bits), 1);
        Block block = Plaintext;
        EXPECT_EQ(Library().blockEncrypt(block.data()), 1);
        EXPECT_EQ(block, FromHex(c.cipherText));
        // Each call enciphers the block it is given: the register of a feedback mode.
        Block again = Plaintext;
        Library().blockEncrypt(again.data());
        EXPECT_EQ(again, block);
    }
}

TEST(OrvRijnDael, RefusesMalformedKeysAndForgetsTheOldOne)
{
    ASSERT_NE(Library().initialise, nullptr);
    const std::string good = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    const struct {
        const char *key;
        int bits;
    } cases[] = {
        {nullptr, 256},
        {"", 256},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1", 256},   // 63 digits
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F0", 256}, // 65 digits
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1G", 256},  // not hex
        {"000102030405060708090A0B0C0D0E0F1011121314151617 8191A1B1C1D1E1F", 256},  // a space
        {good.c_str(), 255},
        {good.c_str(), 0},
        {good.c_str(), 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        SCOPED_TRACE(c.bits);
        // Keying with the good key first shows that a rejected key also drops the one already set:
        // encryption then returns 0 and leaves the block as it was.
        ASSERT_EQ(Library().initialise(good.c_str(), 256), 1);
        EXPECT_EQ(Library().initialise(c.key, c.bits), 0);
        Block block = Plaintext;
        EXPECT_EQ(Library().blockEncrypt(block.data()), 0);
        EXPECT_EQ(block, Plaintext);
    }
    ASSERT_EQ(Library().initialise(good.c_str(), 256), 1);
    // Even with a valid key in place, a null block pointer is refused with 0.
    EXPECT_EQ(Library().blockEncrypt(nullptr), 0);
}
