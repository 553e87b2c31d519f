/*
 * Turns a wire-format public key into big numbers, encrypts short blocks with it in place and
 * prints it as text. A key must be read before rsaEncrypt can use it, and the padding draws on the
 * shared random pool, so initPool has to have run by then.
 */
#include "crypto/rsa.h"

#include <cstdio>
#include <cstring>

#include "crypto/random.h"

namespace crypto {

namespace {

// A number holding a multiple-precision integer of `bits` bits read as `value`.
OwnedBigNum numberFrom(uint16_t bits, ByteSpan value) {
    // Rounds up to whole 16-bit words: 1024 bits take 64, 1025 take 65.
    OwnedBigNum number = makeBigNum((bits + 15) / 16);
    bigNumFromBytes(number.get(), value.data, static_cast<int>(value.size));
    return number;
}

}  // namespace

void freeRsaKey(RsaKey& key) { key = RsaKey{}; }

bool readRsaKey(WireReader& reader, RsaKey& key, RsaKeySpans* spans) {
    freeRsaKey(key);
    uint32_t bits = 0;
    uint16_t exponentBits = 0, modulusBits = 0;
    ByteSpan exponent, modulus;
    if (!reader.u32(bits) || !reader.mpint(exponentBits, exponent) || !reader.mpint(modulusBits, modulus)) return false;
    key.bits = bits;
    key.bytes = static_cast<int>(modulus.size);
    key.exponent = numberFrom(exponentBits, exponent);
    key.modulus = numberFrom(modulusBits, modulus);
    if (spans) *spans = {exponent, modulus};
    return true;
}

int parseRsaKey(const uint8_t* data, size_t length, RsaKey& key, int* modulusStart) {
    WireReader reader(data, length);
    RsaKeySpans spans;
    if (!readRsaKey(reader, key, &spans)) return -1;
    if (modulusStart) *modulusStart = static_cast<int>(spans.modulus.data - data);
    return static_cast<int>(reader.position());
}

bool rsaEncrypt(uint8_t* buffer, int length, const RsaKey& key) {
    const int k = key.bytes;
    if (!key.modulus || !key.exponent || length < 0 || k < length + 11) return false;

    // Must come before the header bytes, which overwrite the start of the input. The two ranges
    // overlap when the input is longer than half the block.
    std::memmove(buffer + k - length, buffer, size_t(length));
    buffer[0] = 0x00;
    buffer[1] = 0x02;
    for (int i = 2; i < k - length - 1; ++i) {
        uint8_t b;
        // Zero is redrawn because the first zero after the 02 ends the padding. With k 128 and
        // length 32, bytes 2 to 94 are random and byte 95 is that zero.
        do b = randomByte();
        while (b == 0);
        buffer[i] = b;
    }
    buffer[k - length - 1] = 0x00;

    OwnedBigNum m = makeBigNum((k + 1) / 2);
    OwnedBigNum c = makeBigNum((k + 1) / 2);
    bigNumFromBytes(m.get(), buffer, k);
    modPow(m.get(), key.exponent.get(), key.modulus.get(), c.get());
    bigNumToBytes(c.get(), buffer, k);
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
            // Size 5 includes a NUL that the next word or the slash overwrites. Exponent 0x12345
            // comes out as "23450001/".
            std::snprintf(p, 5, "%04x", number[w]);
            p += 4;
        }
    };
    put(key.exponent.get());
    *p++ = '/';
    put(key.modulus.get());
    *p = '\0';
}

}  // namespace crypto
