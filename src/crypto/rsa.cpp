#include "crypto/rsa.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "crypto/random.h"

namespace crypto {

namespace {

// Reads one multiple-precision integer at data[pos]; with a limit, refuses
// (returns false) one that runs past it.
bool readNumber(const uint8_t* data, size_t& pos, const size_t* limit, BigNum& number, int& bytes,
                int* start) {
    if (limit && (*limit < 2 || pos > *limit - 2)) return false;
    const int count = data[pos] << 8 | data[pos + 1];
    pos += 2;
    const int n = (count + 7) / 8;
    if (limit && size_t(n) > *limit - pos) return false;
    bytes = n;
    number = newBigNum((count + 15) / 16);
    if (start) *start = int(pos);
    bigNumFromBytes(number, data + pos, n);
    pos += size_t(n);
    return true;
}

int parse(const uint8_t* data, const size_t* limit, RsaKey& key, int* modulusStart) {
    freeRsaKey(key);
    if (limit && *limit < 4) return -1;
    const uint32_t bits = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    size_t pos = 4;
    BigNum exponent = nullptr, modulus = nullptr;
    int bytes = 0;
    if (!readNumber(data, pos, limit, exponent, bytes, modulusStart) ||
        !readNumber(data, pos, limit, modulus, bytes, modulusStart)) {
        freeBigNum(exponent);
        return -1;
    }
    key.bits = bits;
    key.bytes = bytes;
    key.exponent = exponent;
    key.modulus = modulus;
    return int(pos);
}

}  // namespace

RsaKey::RsaKey(RsaKey&& other) noexcept
    : bits(other.bits), bytes(other.bytes), modulus(other.modulus), exponent(other.exponent) {
    other.modulus = other.exponent = nullptr;
    other.bits = 0;
    other.bytes = 0;
}

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    if (this != &other) {
        freeRsaKey(*this);
        std::swap(bits, other.bits);
        std::swap(bytes, other.bytes);
        std::swap(modulus, other.modulus);
        std::swap(exponent, other.exponent);
    }
    return *this;
}

RsaKey::~RsaKey() { freeRsaKey(*this); }

void freeRsaKey(RsaKey& key) {
    freeBigNum(key.modulus);
    freeBigNum(key.exponent);
    key.modulus = key.exponent = nullptr;
    key.bits = 0;
    key.bytes = 0;
}

int parseRsaKey(const uint8_t* data, RsaKey& key, int* modulusStart) {
    return parse(data, nullptr, key, modulusStart);
}

int parseRsaKey(const uint8_t* data, size_t length, RsaKey& key, int* modulusStart) {
    return parse(data, &length, key, modulusStart);
}

bool rsaEncrypt(uint8_t* buffer, int length, const RsaKey& key) {
    const int k = key.bytes;
    if (!key.modulus || !key.exponent || length < 0 || k < length + 11) return false;

    std::memmove(buffer + k - length, buffer, size_t(length));
    buffer[0] = 0x00;
    buffer[1] = 0x02;
    for (int i = 2; i < k - length - 1; ++i) {
        uint8_t b;
        do b = randomByte();
        while (b == 0);
        buffer[i] = b;
    }
    buffer[k - length - 1] = 0x00;

    BigNum m = newBigNum((k + 1) / 2);
    BigNum c = newBigNum((k + 1) / 2);
    bigNumFromBytes(m, buffer, k);
    modPow(m, key.exponent, key.modulus, c);
    bigNumToBytes(c, buffer, k);
    freeBigNum(m);
    freeBigNum(c);
    return true;
}

int keyTextSize(const RsaKey& key) {
    const int words = (key.exponent ? key.exponent[0] : 0) + (key.modulus ? key.modulus[0] : 0);
    return 4 * words + 10;
}

void keyText(char* buffer, const RsaKey& key) {
    char* p = buffer;
    auto put = [&p](const BigNum number) {
        if (!number) return;
        for (int w = 1; w <= number[0]; ++w) {
            std::snprintf(p, 5, "%04x", number[w]);
            p += 4;
        }
    };
    put(key.exponent);
    *p++ = '/';
    put(key.modulus);
    *p = '\0';
}

}  // namespace crypto
