// MD5 (RFC 1321): the session identifier and the console lock's password
// digest. A context is a plain record owned by the caller; md5Final wipes it.
#pragma once

#include <cstdint>

namespace crypto {

struct Md5Context {
    uint32_t state[4];     // chaining values A, B, C, D
    uint32_t bitCount[2];  // message bits hashed so far, low word first
    uint8_t buffer[64];    // bytes of the block not yet compressed
};

// Starts a new digest in `context`.
void md5Init(Md5Context& context);
// Hashes `length` more bytes.
void md5Update(Md5Context& context, const uint8_t* bytes, uint32_t length);
// Writes the 16-byte digest and then clears the whole context to zero.
void md5Final(uint8_t digest[16], Md5Context& context);

}  // namespace crypto
