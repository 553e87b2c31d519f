// DES (FIPS 46) in CBC mode (FIPS 81), in place on whole 8-byte blocks, with
// the standard's byte order: the first byte of a block or key carries its
// bits 1 to 8. Parity bits of keys are ignored; weak keys are not special.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// The 16 round keys of one 8-byte key. Encryption and decryption use the
// same schedule, applied in opposite orders. Round i's 48 bits are held as
// two words laid out for the round function (see des.cpp).
struct DesKeySchedule {
    uint32_t k[32];
};

// Builds the schedule of the 8-byte `key`.
void desKey(DesKeySchedule& schedule, const uint8_t key[8]);

// Encrypts one block (ECB): the bare DES function, for known-answer checks.
void desEncryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);
// Decrypts one block (ECB).
void desDecryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);

// CBC over `length` bytes in place: blocks start at 0, 8, 16, ... below
// `length` (a length that is not a multiple of 8 is rounded up, so the buffer
// must reach the next multiple). `iv` is read first and holds the last
// ciphertext block afterwards; a length of 0 changes nothing.
void desCbcEncrypt(const DesKeySchedule& schedule, uint8_t iv[8], uint8_t* buffer, size_t length);
void desCbcDecrypt(const DesKeySchedule& schedule, uint8_t iv[8], uint8_t* buffer, size_t length);

// The inner-CBC triple DES of SSH-1: a CBC encryption with k1 and iv1, a CBC
// decryption with k2 and iv2 and a CBC encryption with k3 and iv3, each a
// complete pass over the buffer with its own chaining value.
void des3CbcEncrypt(const DesKeySchedule keys[3], uint8_t ivs[3][8], uint8_t* buffer, size_t length);
// The inverse: CBC decryption with k3/iv3, encryption with k2/iv2, decryption
// with k1/iv1.
void des3CbcDecrypt(const DesKeySchedule keys[3], uint8_t ivs[3][8], uint8_t* buffer, size_t length);

}  // namespace crypto
