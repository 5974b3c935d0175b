// The cipher library: AES with a 128-, 192- or 256-bit key, one 16-byte block per call.
// It is built as a shared object of its own and loaded by the program at run time; only
// the two entry points below are exported.
#include "orvrijndael.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>

namespace {

constexpr int BlockLength = 16;

// The key last set, and its length. No key schedule is kept between calls: each block
// builds one in a cipher context of its own and wipes it with the context. A failed
// initialisation wipes the key.
unsigned char Key[32] = {};
const EVP_CIPHER *KeyCipher = nullptr;

void ForgetKey()
{
    OPENSSL_cleanse(Key, sizeof Key);
    KeyCipher = nullptr;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

const EVP_CIPHER *CipherFor(int keyBits)
{
    switch (keyBits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int InitialiseOrvRijnDael(const char *keyText,
                                                                             int keyBits)
{
    ForgetKey();
    const EVP_CIPHER *cipher = CipherFor(keyBits);
    if (keyText == nullptr || cipher == nullptr)
        return 0;

    // Exactly keyBits / 4 digits and then the terminating NUL; the scan stops at the first
    // byte that is not a digit, so it never reads past the caller's text.
    const int keyLength = keyBits / 8;
    unsigned char key[32] = {};
    for (int i = 0; i < 2 * keyLength; ++i) {
        const int digit = HexValue(keyText[i]);
        if (digit < 0) {
            OPENSSL_cleanse(key, sizeof key);
            return 0;
        }
        key[i / 2] = static_cast<unsigned char>((key[i / 2] << 4) | digit);
    }
    if (keyText[2 * keyLength] != '\0') {
        OPENSSL_cleanse(key, sizeof key);
        return 0;
    }
    for (std::size_t i = 0; i < sizeof key; ++i)
        Key[i] = key[i];
    OPENSSL_cleanse(key, sizeof key);
    KeyCipher = cipher;
    return 1;
}

extern "C" __attribute__((visibility("default"))) int OrvRijnDaelBlockEncrypt(unsigned char *block)
{
    if (KeyCipher == nullptr || block == nullptr)
        return 0;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    unsigned char out[BlockLength];
    int outLength = 0;
    // A single block in ECB mode is the bare block cipher; padding would add a block.
    const bool ok = context != nullptr && EVP_EncryptInit_ex(context, KeyCipher, nullptr, Key, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                    EVP_EncryptUpdate(context, out, &outLength, block, BlockLength) == 1 && outLength == BlockLength;
    // Freeing the context wipes the key schedule it held.
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        OPENSSL_cleanse(out, sizeof out);
        return 0;
    }
    for (int i = 0; i < BlockLength; ++i)
        block[i] = out[i];
    OPENSSL_cleanse(out, sizeof out);
    return 1;
}
