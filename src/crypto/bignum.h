// Big numbers of 16-bit words and modular exponentiation: the public-key
// arithmetic of SSH-1 (schoolbook products, long-division remainders,
// left-to-right square and multiply). No private-key operation exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace crypto {

// A number on the heap: word 0 holds n, the count of value words; words 1 to
// n hold the value, word 1 least significant. n is fixed when it is made.
using BigNum = uint16_t*;

// Allocates a number of n value words (left to the caller) and sets word 0
// to n. Aborts the process if memory runs out.
BigNum newBigNum(int n);
// Overwrites the number with zeros and releases it; null is allowed.
void freeBigNum(BigNum number);

struct BigNumRelease {
    void operator()(uint16_t* number) const { freeBigNum(number); }
};
// A number owned by its holder: wiped and released when the holder lets it
// go. get() gives the BigNum the operations below take.
using OwnedBigNum = std::unique_ptr<uint16_t[], BigNumRelease>;

// newBigNum, owned.
inline OwnedBigNum makeBigNum(int n) { return OwnedBigNum(newBigNum(n)); }

// Sets `number` from k big-endian bytes; words the bytes do not reach are
// zero, bytes beyond the number's words are ignored.
void bigNumFromBytes(BigNum number, const uint8_t* bytes, int k);
// Writes the low k bytes of `number` big-endian (zero where it has no word).
void bigNumToBytes(const BigNum number, uint8_t* bytes, int k);

// result = base ^ exponent mod modulus. result has as many words as modulus.
// A zero exponent gives 1 mod modulus. Also sound where the callers' limits
// are not met: zero top words of the modulus are skipped, a base longer than
// the modulus is reduced first, and a zero modulus gives 0.
void modPow(const BigNum base, const BigNum exponent, const BigNum modulus, BigNum result);

// The working-array steps of modPow; their arrays hold words the other way
// round, index 0 most significant.
// r (2n words) = a * b (n words each).
void mulWords(const uint16_t* a, const uint16_t* b, uint16_t* r, int n);
// a (2n words) mod m (n words, top bit set), in place: afterwards a[0..n-1]
// are zero and a[n..2n-1] hold the remainder.
void modWords(uint16_t* a, const uint16_t* m, int n);

}  // namespace crypto
