#include "crypto/blowfish.h"

#include <bit>
#include <cstring>

#include "crypto/blowfish_tables.h"
#include "crypto/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DOVREL_BLOWFISH_BMI 1
#endif

namespace crypto {

namespace {

// The round function; `byte2` extracts bits 16 to 23 of x.
#define BLOWFISH_F(s, x, byte2) \
    ((((s)[0][(x) >> 24] + (s)[1][byte2(x)]) ^ (s)[2][((x) >> 8) & 0xFF]) + (s)[3][(x)&0xFF])
#define BLOWFISH_BYTE2(x) (((x) >> 16) & 0xFF)

// The 16 rounds, two per step; each step also applies the next subkey so the
// XOR with it stays off the chain from one round to the next.
#define BLOWFISH_ENCRYPT_ROUNDS(c, l, r, byte2)               \
    l ^= (c).P[0];                                            \
    _Pragma("GCC unroll 8") for (int i = 1; i < 17; i += 2) { \
        r ^= BLOWFISH_F((c).S, l, byte2) ^ (c).P[i];          \
        l ^= BLOWFISH_F((c).S, r, byte2) ^ (c).P[i + 1];      \
    }

inline uint32_t f(const uint32_t (&s)[4][256], uint32_t x) { return BLOWFISH_F(s, x, BLOWFISH_BYTE2); }

inline void encryptBlock(const BlowfishContext& c, uint32_t& left, uint32_t& right) {
    uint32_t l = left, r = right;
    BLOWFISH_ENCRYPT_ROUNDS(c, l, r, BLOWFISH_BYTE2)
    left = r ^ c.P[17];
    right = l;
}

// CBC encryption: each block's rounds wait for the previous block, so the
// speed is the latency of 16 rounds. Written out twice, for the BMI1 build.
#define BLOWFISH_CBC_ENCRYPT_LOOP(buffer, length, context, byte2) \
    uint32_t l = (context).iv[0], r = (context).iv[1];            \
    for (size_t off = 0; off < (length); off += 8) {              \
        uint8_t* p = (buffer) + off;                              \
        l ^= loadLittle32(p);                                     \
        r ^= loadLittle32(p + 4);                                 \
        BLOWFISH_ENCRYPT_ROUNDS(context, l, r, byte2)             \
        const uint32_t left = r ^ (context).P[17];                \
        r = l;                                                    \
        l = left;                                                 \
        storeLittle32(p, l);                                      \
        storeLittle32(p + 4, r);                                  \
    }                                                             \
    (context).iv[0] = l;                                          \
    (context).iv[1] = r;

void cbcEncryptPlain(uint8_t* buffer, size_t length, BlowfishContext& context) {
    BLOWFISH_CBC_ENCRYPT_LOOP(buffer, length, context, BLOWFISH_BYTE2)
}

#ifdef DOVREL_BLOWFISH_BMI
// BEXTR takes the middle byte in one step where a shift and a zero-extension
// take two, and that byte feeds the first addition of every round.
#define BLOWFISH_BYTE2_BEXTR(x) _bextr_u32((x), 16, 8)

__attribute__((target("bmi"))) void cbcEncryptBmi(uint8_t* buffer, size_t length, BlowfishContext& context) {
    BLOWFISH_CBC_ENCRYPT_LOOP(buffer, length, context, BLOWFISH_BYTE2_BEXTR)
}

bool haveBmi() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi") != 0;
    }();
    return have;
}
#endif

inline void decryptBlock(const BlowfishContext& c, uint32_t& left, uint32_t& right) {
    uint32_t l = left ^ c.P[17], r = right;
#pragma GCC unroll 8
    for (int i = 16; i > 0; i -= 2) {
        r ^= f(c.S, l) ^ c.P[i];
        l ^= f(c.S, r) ^ c.P[i - 1];
    }
    left = r ^ c.P[0];
    right = l;
}

// N independent blocks at once, so their rounds overlap in the pipeline: one
// block's 16 rounds are a chain of dependent S-box lookups that leaves the
// load and arithmetic units idle most of the time; eight chains keep them
// busy and still fit the registers.
template <int N>
inline void decryptBlocks(const BlowfishContext& c, uint32_t (&left)[N], uint32_t (&right)[N]) {
    uint32_t a[N], b[N];
    for (int k = 0; k < N; ++k) {
        a[k] = left[k] ^ c.P[17];
        b[k] = right[k];
    }
#pragma GCC unroll 8
    for (int i = 16; i > 0; i -= 2) {
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) b[k] ^= f(c.S, a[k]) ^ c.P[i];
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) a[k] ^= f(c.S, b[k]) ^ c.P[i - 1];
    }
    for (int k = 0; k < N; ++k) {
        left[k] = b[k] ^ c.P[0];
        right[k] = a[k];
    }
}

// CBC decryption of N blocks at `p`; chainL/chainR hold the ciphertext
// block before them and are left holding the last of them.
template <int N>
inline void cbcDecryptBlocks(uint8_t* p, const BlowfishContext& c, uint32_t& chainL, uint32_t& chainR) {
    uint32_t cipherL[N], cipherR[N], l[N], r[N];
    for (int k = 0; k < N; ++k) {
        cipherL[k] = l[k] = loadLittle32(p + 8 * k);
        cipherR[k] = r[k] = loadLittle32(p + 8 * k + 4);
    }
    decryptBlocks<N>(c, l, r);
    for (int k = 0; k < N; ++k) {
        storeLittle32(p + 8 * k, l[k] ^ (k ? cipherL[k - 1] : chainL));
        storeLittle32(p + 8 * k + 4, r[k] ^ (k ? cipherR[k - 1] : chainR));
    }
    chainL = cipherL[N - 1];
    chainR = cipherR[N - 1];
}

}  // namespace

void blowfishKey(BlowfishContext& context, const uint8_t* key, size_t length) {
    std::memcpy(context.P, BLOWFISH_INITIAL_P, sizeof context.P);
    std::memcpy(context.S, BLOWFISH_INITIAL_S, sizeof context.S);
    if (length) {
        size_t j = 0;
        for (uint32_t& p : context.P) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = word << 8 | key[j];
                j = (j + 1) % length;
            }
            p ^= word;
        }
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encryptBlock(context, l, r);
        context.P[i] = l;
        context.P[i + 1] = r;
    }
    for (auto& box : context.S) {
        for (int i = 0; i < 256; i += 2) {
            encryptBlock(context, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void blowfishEncryptWords(const BlowfishContext& context, uint32_t& left, uint32_t& right) {
    encryptBlock(context, left, right);
}

void blowfishDecryptWords(const BlowfishContext& context, uint32_t& left, uint32_t& right) {
    decryptBlock(context, left, right);
}

void blowfishCbcEncrypt(uint8_t* buffer, size_t length, BlowfishContext& context) {
#ifdef DOVREL_BLOWFISH_BMI
    if (haveBmi()) {
        cbcEncryptBmi(buffer, length, context);
        return;
    }
#endif
    cbcEncryptPlain(buffer, length, context);
}

void blowfishCbcDecrypt(uint8_t* buffer, size_t length, BlowfishContext& context) {
    // Unlike encryption, every block's rounds depend only on its own
    // ciphertext, so blocks are decrypted side by side.
    uint32_t chainL = context.iv[0], chainR = context.iv[1];
    const size_t blocks = (length + 7) / 8;
    size_t i = 0;
    for (; i + 8 <= blocks; i += 8) cbcDecryptBlocks<8>(buffer + 8 * i, context, chainL, chainR);
    for (; i + 2 <= blocks; i += 2) cbcDecryptBlocks<2>(buffer + 8 * i, context, chainL, chainR);
    if (i < blocks) cbcDecryptBlocks<1>(buffer + 8 * i, context, chainL, chainR);
    context.iv[0] = chainL;
    context.iv[1] = chainR;
}

}  // namespace crypto
