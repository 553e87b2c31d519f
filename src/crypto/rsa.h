// SSH-1 RSA public keys: reading them from their wire form, encrypting a
// block with PKCS #1 v1.5 type 2 padding, and the text form kept in the host
// key cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/bignum.h"
#include "crypto/wire_reader.h"

namespace crypto {

// A public key. It owns its two numbers, which are wiped and released when
// it is destroyed or parsed into again.
struct RsaKey {
    uint32_t bits = 0;  // the key size announced before the numbers
    int bytes = 0;      // modulus length in bytes, from the modulus's bit count
    OwnedBigNum modulus;
    OwnedBigNum exponent;
};

// Releases the key's numbers and resets its fields.
void freeRsaKey(RsaKey& key);

// Where the numbers of a key lie in the data it was read from.
struct RsaKeySpans {
    ByteSpan exponent;
    ByteSpan modulus;
};

// Reads a key from `reader`: a 32-bit big-endian bit count, then the
// exponent and the modulus as SSH-1 multiple-precision integers (16-bit
// big-endian bit count, then (count + 7) / 8 bytes, most significant first).
// Returns false, with key empty and the reader failed, when the key runs
// past the reader's end. `spans`, when given, receives the value bytes of
// both numbers.
[[nodiscard]] bool readRsaKey(WireReader& reader, RsaKey& key, RsaKeySpans* spans = nullptr);

// The same over `length` bytes at `data`: returns the number of bytes read,
// or -1 (key empty) if the key would run past the end. When modulusStart is
// given it receives the offset of the modulus's first value byte.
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
