// SHA-256 (FIPS 180-4): the host key fingerprints. A context is a plain
// record owned by the caller; sha256Final wipes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

constexpr size_t SHA256_DIGEST_SIZE = 32;

struct Sha256Context {
    uint32_t state[8];   // H0..H7
    uint64_t length;     // message bytes hashed so far
    uint8_t buffer[64];  // bytes of the block not yet compressed
};

// Starts a new digest in `context`.
void sha256Init(Sha256Context& context);
// Hashes `length` more bytes.
void sha256Update(Sha256Context& context, const uint8_t* bytes, size_t length);
// Writes the 32-byte digest and then clears the whole context to zero.
void sha256Final(uint8_t digest[SHA256_DIGEST_SIZE], Sha256Context& context);

// The digest of one buffer.
void sha256(const uint8_t* bytes, size_t length, uint8_t digest[SHA256_DIGEST_SIZE]);

}  // namespace crypto
