// The SHA-1 compression function as the random pool uses it: FIPS 180-1's
// 80 steps, but the 16 block words are read little-endian. There is no
// complete SHA-1 hash (padding, length, output bytes) here.
#pragma once

#include <cstdint>

namespace crypto {

// Compresses the 64-byte `block` into the five state words. The block is
// only read; the state words are plain numbers (no byte conversion).
void sha1Compress(uint32_t state[5], const uint8_t block[64]);

}  // namespace crypto
