// SSH-1 RSA public keys: reading them from their wire form, encrypting a
// block with PKCS #1 v1.5 type 2 padding, and the text form kept in the host
// key cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"

namespace crypto {

// A public key. It owns its two numbers and releases them when destroyed or
// parsed into again.
struct RsaKey {
    uint32_t bits = 0;   // the key size announced before the numbers
    int bytes = 0;       // modulus length in bytes, from the modulus's bit count
    BigNum modulus = nullptr;
    BigNum exponent = nullptr;

    RsaKey() = default;
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;
    RsaKey(RsaKey&& other) noexcept;
    RsaKey& operator=(RsaKey&& other) noexcept;
    ~RsaKey();
};

// Releases the key's numbers and resets its fields.
void freeRsaKey(RsaKey& key);

// Reads a key: a 32-bit big-endian bit count, then the exponent and the
// modulus as SSH-1 multiple-precision integers (16-bit big-endian bit count,
// then (count + 7) / 8 bytes, most significant first). When modulusStart is
// given it receives the offset of the modulus's first value byte. Returns the
// number of bytes read. Reads as far as the counts say: the data must be
// trusted to hold the whole key.
int parseRsaKey(const uint8_t* data, RsaKey& key, int* modulusStart = nullptr);

// The same for untrusted data of `length` bytes: returns -1, leaving key
// empty, if the key would run past the end.
int parseRsaKey(const uint8_t* data, size_t length, RsaKey& key, int* modulusStart = nullptr);

// PKCS #1 v1.5 encryption block type 2 of the first `length` bytes of buffer
// (00 02, non-zero random bytes from the random pool, 00, the input), raised
// to the key's exponent mod its modulus and written back as key.bytes
// big-endian bytes. The buffer must hold key.bytes bytes. Returns false, with
// the buffer unchanged, when the key cannot hold the input with PKCS #1's
// minimum of 8 padding bytes (key.bytes < length + 11) or has no modulus.
bool rsaEncrypt(uint8_t* buffer, int length, const RsaKey& key);

// 4 x (exponent words + modulus words) + 10: the buffer size keyText needs.
int keyTextSize(const RsaKey& key);

// The key's text: the exponent's words from the least significant up, each
// as "%04x", then "/", then the modulus's words the same way, then NUL.
void keyText(char* buffer, const RsaKey& key);

}  // namespace crypto
