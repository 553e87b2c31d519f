// Two ways to the same register value: slicing by 8 (eight table lookups per
// eight bytes) everywhere, and on x86 processors with carry-less
// multiplication, folding 64 bytes at a time with PCLMULQDQ.
//
// The SSH-1 form (initial value 0, no final inversion) makes the register a
// pure polynomial remainder: crc(M) = M(x) * x^32 mod P, in bit-reflected
// order. Folding keeps a 128-bit value congruent to the message read so far,
// and the table finishes the job on those 16 bytes and the short tail.
#include "crypto/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DOVREL_CRC_CLMUL 1
#endif

namespace crypto {

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the standard byte-at-a-time table; tables[k][b] is the
// register after byte b followed by k zero bytes.
constexpr CrcTables makeTables() {
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int i = 0; i < 8; ++i) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
        t[0][b] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr CrcTables TABLES = makeTables();

uint32_t crcTables(uint32_t crc, const uint8_t* bytes, size_t length) {
    const auto& t = TABLES;
    if constexpr (std::endian::native == std::endian::little) {
        while (length >= 8) {
            uint32_t lo, hi;
            std::memcpy(&lo, bytes, 4);
            std::memcpy(&hi, bytes + 4, 4);
            lo ^= crc;
            crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                  t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
            bytes += 8;
            length -= 8;
        }
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF];
    return crc;
}

#ifdef DOVREL_CRC_CLMUL

// x^n mod P (P = x^32 + 0x04C11DB7), as a polynomial of degree below 32.
constexpr uint32_t xPowerModP(int n) {
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0);
    return r;
}

// A polynomial of degree below 64 in the reflected 64-bit form of a lane
// half: coefficient of x^d at bit 63 - d.
constexpr uint64_t reflect64(uint32_t poly) {
    uint64_t v = 0;
    for (int d = 0; d < 32; ++d)
        if (poly >> d & 1) v |= uint64_t(1) << (63 - d);
    return v;
}

// A 128-bit lane holds the coefficients of x^127 (bit 0) down to x^0, so its
// low half H and high half L stand for H * x^64 + L. Moving the lane D bits
// further on multiplies it by x^D: H by x^(64+D) and L by x^D, each reduced
// mod P. A carry-less product of two reflected halves comes out one degree
// short of the lane's layout, so the constants carry one power of x less.
struct FoldConstants {
    uint64_t high, low;
};

constexpr FoldConstants foldBy(int distance) {
    return {reflect64(xPowerModP(distance + 63)), reflect64(xPowerModP(distance - 1))};
}

constexpr FoldConstants FOLD_512 = foldBy(512);
constexpr FoldConstants FOLD_384 = foldBy(384);
constexpr FoldConstants FOLD_256 = foldBy(256);
constexpr FoldConstants FOLD_128 = foldBy(128);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i constants(FoldConstants c) {
    return _mm_set_epi64x(static_cast<long long>(c.low), static_cast<long long>(c.high));
}

// Needs length >= 64.
__attribute__((target("pclmul,sse2"))) uint32_t crcClmul(uint32_t crc, const uint8_t* p, size_t length) {
    auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    length -= 64;
    const __m128i k512 = constants(FOLD_512);
    while (length >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
        p += 64;
        length -= 64;
    }
    __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constants(FOLD_384)), fold(x1, constants(FOLD_256))),
                              _mm_xor_si128(fold(x2, constants(FOLD_128)), x3));
    const __m128i k128 = constants(FOLD_128);
    while (length >= 16) {
        x = _mm_xor_si128(fold(x, k128), load(p));
        p += 16;
        length -= 16;
    }
    alignas(16) uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
    return crcTables(crcTables(0, folded, 16), p, length);
}

bool haveClmul() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return have;
}

#endif

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t length) {
#ifdef DOVREL_CRC_CLMUL
    if (length >= 64 && haveClmul()) return crcClmul(crc, bytes, length);
#endif
    return crcTables(crc, bytes, length);
}

uint32_t crc32(const uint8_t* bytes, uint32_t length) { return crc32Update(0, bytes, length); }

}  // namespace crypto
