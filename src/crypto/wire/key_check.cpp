/*
 * Computes a key check value with OpenSSL: the key length picks AES-128, -192 or -256 in ECB mode,
 * one zero block is enciphered in a context freed on every return, and the first three output
 * bytes, with the key size, form the result the two text functions print.
 */
#include "crypto/wire/key_check.h"

#include <openssl/evp.h>

#include <memory>

namespace tarnlink {

namespace {

const EVP_CIPHER *CipherForLength(std::size_t length)
{
    switch (length) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

} // namespace

std::optional<KeyCheck> ComputeKeyCheck(std::span<const std::uint8_t> key)
{
    const EVP_CIPHER *cipher = CipherForLength(key.size());
    if (!cipher)
        return std::nullopt;
    // Freeing the context wipes the key schedule it holds.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return std::nullopt;
    const std::uint8_t zeros[16] = {};
    // EVP_EncryptUpdate may write more bytes than its input; with padding off, the 16-byte input
    // yields exactly 16, and any other count is refused.
    std::uint8_t out[32] = {};
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written, zeros, sizeof zeros) != 1 || written != 16)
        return std::nullopt;
    KeyCheck check;
    for (std::size_t i = 0; i < KeyCheckLength; ++i)
        check.value[i] = out[i];
    // 16 bytes give 128, 32 give 256.
    check.keyBits = static_cast<unsigned>(key.size() * 8);
    return check;
}

std::string KeyCheckHex(const KeyCheck &check)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : check.value) {
        text += Digits[b >> 4];
        text += Digits[b & 0x0F];
    }
    return text;
}

std::string KeyCheckText(const KeyCheck &check)
{
    return KeyCheckHex(check) + " (AES-" + std::to_string(check.keyBits) + ")";
}

} // namespace tarnlink
