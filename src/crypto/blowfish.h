// Blowfish in CBC mode with the SSH-1 byte order: a block's left word is its
// bytes 0-3 read as a little-endian number, its right word bytes 4-7 read the
// same way, and both are stored back the same way. (Standard Blowfish reads
// them big-endian: the same bytes result from reversing each 4-byte group
// around a standard implementation.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

struct BlowfishContext {
    uint32_t S[4][256];  // the four S-boxes after keying
    uint32_t P[18];      // the P-array after keying
    uint32_t iv[2];      // chaining value: the last ciphertext block's left and right words
};

// Standard Blowfish keying from `length` key bytes (521 block encryptions).
// The chaining value is left as it was.
void blowfishKey(BlowfishContext& context, const uint8_t* key, size_t length);

// Encrypts or decrypts the words of one block in place (no chaining).
void blowfishEncryptWords(const BlowfishContext& context, uint32_t& left, uint32_t& right);
void blowfishDecryptWords(const BlowfishContext& context, uint32_t& left, uint32_t& right);

// CBC over `length` bytes in place, continuing from and updating context.iv.
// Blocks start at 0, 8, 16, ... below `length` (a length that is not a
// multiple of 8 is rounded up, so the buffer must reach the next multiple).
void blowfishCbcEncrypt(uint8_t* buffer, size_t length, BlowfishContext& context);
void blowfishCbcDecrypt(uint8_t* buffer, size_t length, BlowfishContext& context);

}  // namespace crypto
