// The cipher library's C interface. The program does not link against the library: it
// loads it at run time and looks the two entry points up by name, so callers use the
// function-pointer types below.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets the key for the following block operations. `keyText` is a NUL-terminated text of
// keyBits / 4 hexadecimal digits (the program always passes 64 upper-case digits and
// 256). Returns 1 on success and 0 on failure: a null or malformed text, or a key length
// other than 128, 192 or 256. A failed call also forgets (wipes) the key set before, so
// that no block is ever enciphered under a key the caller did not mean; a caller that is
// done with a key calls it with a null text to wipe it. The library keeps no key schedule
// between calls.
int InitialiseOrvRijnDael(const char *keyText, int keyBits);

// Enciphers the 16 bytes at `block` in place under the key last set. Returns 1 when the
// block was enciphered, 0 (block unchanged) when no key is set or `block` is null.
int OrvRijnDaelBlockEncrypt(unsigned char *block);

typedef int (*InitialiseOrvRijnDaelFn)(const char *keyText, int keyBits);
typedef int (*OrvRijnDaelBlockEncryptFn)(unsigned char *block);

#ifdef __cplusplus
}
#endif
