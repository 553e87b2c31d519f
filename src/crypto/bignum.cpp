#include "crypto/bignum.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/wipe.h"

namespace crypto {

namespace {

uint16_t* allocateWords(size_t count) {
    void* p = std::malloc((count ? count : 1) * sizeof(uint16_t));
    if (!p) std::abort();
    return static_cast<uint16_t*>(p);
}

void releaseWords(uint16_t* words, size_t count) {
    secureWipe(words, count * sizeof(uint16_t));
    std::free(words);
}

// Number of value words up to the most significant non-zero one.
int significantWords(const BigNum number) {
    int n = number[0];
    while (n > 0 && number[n] == 0) --n;
    return n;
}

int leadingZeros16(uint16_t w) {
    int s = 0;
    while (s < 16 && !(w & (0x8000 >> s))) ++s;
    return s;
}

// Shifts `count` words (index 0 most significant) left by s bits, 0 < s < 16.
void shiftLeft(uint16_t* a, int count, int s) {
    for (int i = 0; i < count - 1; ++i) a[i] = uint16_t(a[i] << s | a[i + 1] >> (16 - s));
    a[count - 1] = uint16_t(a[count - 1] << s);
}

// Shifts `count` words right by s bits, 0 < s < 16.
void shiftRight(uint16_t* a, int count, int s) {
    for (int i = count - 1; i > 0; --i) a[i] = uint16_t(a[i] >> s | a[i - 1] << (16 - s));
    a[0] = uint16_t(a[0] >> s);
}

}  // namespace

BigNum newBigNum(int n) {
    if (n < 0) n = 0;
    BigNum b = allocateWords(size_t(n) + 1);
    b[0] = uint16_t(n);
    return b;
}

void freeBigNum(BigNum number) {
    if (number) releaseWords(number, size_t(number[0]) + 1);
}

void bigNumFromBytes(BigNum number, const uint8_t* bytes, int k) {
    const int n = number[0];
    for (int w = 1; w <= n; ++w) number[w] = 0;
    for (int i = 0; i < k; ++i) {
        const int weight = k - 1 - i;
        const int word = 1 + weight / 2;
        if (word > n) continue;
        number[word] |= uint16_t(bytes[i] << ((weight & 1) ? 8 : 0));
    }
}

void bigNumToBytes(const BigNum number, uint8_t* bytes, int k) {
    const int n = number[0];
    for (int i = 0; i < k; ++i) {
        const int weight = k - 1 - i;
        const int word = 1 + weight / 2;
        bytes[i] = word > n ? 0 : uint8_t(number[word] >> ((weight & 1) ? 8 : 0));
    }
}

void mulWords(const uint16_t* a, const uint16_t* b, uint16_t* r, int n) {
    for (int i = n; i < 2 * n; ++i) r[i] = 0;
    for (int i = n - 1; i >= 0; --i) {
        uint32_t carry = 0;
        for (int j = n - 1; j >= 0; --j) {
            const uint32_t t = uint32_t(a[i]) * b[j] + r[i + j + 1] + carry;
            r[i + j + 1] = uint16_t(t);
            carry = t >> 16;
        }
        r[i] = uint16_t(carry);
    }
}

void modWords(uint16_t* a, const uint16_t* m, int n) {
    if (n == 1) {
        a[1] = uint16_t((uint32_t(a[0]) << 16 | a[1]) % m[0]);
        a[0] = 0;
        return;
    }
    // Knuth's Algorithm D without the quotient: n + 1 steps, each removing
    // one estimated quotient word times m from the window a[i-1 .. i+n-1].
    for (int i = 0; i <= n; ++i) {
        uint32_t t = 0;
        if (i > 0) {
            t = a[i - 1];
            a[i - 1] = 0;
        }
        const uint32_t top = t << 16 | a[i];
        uint32_t q = top / m[0];
        uint32_t r = top % m[0];
        const uint32_t next = a[i + 1];  // i + 1 <= n + 1 < 2n
        if (uint64_t(q) * m[1] > (uint64_t(r) << 16 | next)) {
            --q;
            r += m[0];
            if (r < 0x10000 && uint64_t(q) * m[1] > (uint64_t(r) << 16 | next)) --q;
        }

        // a[i .. i+n-1] -= q * m, least significant word first.
        uint64_t borrow = 0;
        for (int j = n - 1; j >= 0; --j) {
            const uint64_t product = uint64_t(q) * m[j] + borrow;
            const uint16_t low = uint16_t(product);
            borrow = product >> 16;
            if (a[i + j] < low) ++borrow;
            a[i + j] = uint16_t(a[i + j] - low);
        }
        if (borrow != t) {
            uint32_t carry = 0;
            for (int j = n - 1; j >= 0; --j) {
                const uint32_t s = uint32_t(a[i + j]) + m[j] + carry;
                a[i + j] = uint16_t(s);
                carry = s >> 16;
            }
        }
    }
}

void modPow(const BigNum base, const BigNum exponent, const BigNum modulus, BigNum result) {
    const int resultWords = result[0];
    for (int w = 1; w <= resultWords; ++w) result[w] = 0;
    const int n = significantWords(modulus);
    if (n == 0) return;

    uint16_t* m = allocateWords(n);
    uint16_t* x = allocateWords(n);
    uint16_t* a = allocateWords(2 * size_t(n));
    uint16_t* t = allocateWords(2 * size_t(n));
    uint16_t* const arrays[4] = {m, x, a, t};

    for (int i = 0; i < n; ++i) m[i] = modulus[n - i];
    const int s = leadingZeros16(m[0]);
    if (s > 0) shiftLeft(m, n, s);

    const int baseWords = significantWords(base);
    if (baseWords <= n) {
        for (int i = 0; i < n; ++i) x[i] = n - i <= baseWords ? base[n - i] : 0;
    } else {
        // Longer than the modulus: reduce it first, one word at a time from
        // the top (mod M is also mod the modulus, which divides M).
        std::memset(a, 0, 2 * size_t(n) * sizeof(uint16_t));
        for (int w = baseWords; w >= 1; --w) {
            std::memmove(a, a + 1, (2 * size_t(n) - 1) * sizeof(uint16_t));
            a[2 * n - 1] = base[w];
            modWords(a, m, n);
        }
        std::memcpy(x, a + n, size_t(n) * sizeof(uint16_t));
    }

    std::memset(a, 0, 2 * size_t(n) * sizeof(uint16_t));
    a[2 * n - 1] = 1;

    int word = exponent[0], bit = 15;
    while (word > 0 && !(exponent[word] & (1u << bit))) {
        if (bit-- == 0) {
            bit = 15;
            --word;
        }
    }
    for (; word > 0; --word, bit = 15) {
        for (; bit >= 0; --bit) {
            mulWords(a + n, a + n, t, n);
            modWords(t, m, n);
            if (exponent[word] & (1u << bit)) {
                mulWords(t + n, x, a, n);
                modWords(a, m, n);
            } else {
                std::swap(a, t);
            }
        }
    }

    if (s > 0) {
        shiftLeft(a, 2 * n, s);
        modWords(a, m, n);
        shiftRight(a + n, n, s);
    }

    for (int w = 1; w <= resultWords && w <= n; ++w) result[w] = a[2 * n - w];

    releaseWords(arrays[0], n);
    releaseWords(arrays[1], n);
    releaseWords(arrays[2], 2 * size_t(n));
    releaseWords(arrays[3], 2 * size_t(n));
}

}  // namespace crypto
