/*
 * Hashes an RSA key's modulus and exponent with SHA-256 and MD5 and formats both digests as text.
 * A key object and the cached text form are first turned into big-endian bytes, and both then go
 * through the overload that takes raw bytes. Leading zeros are dropped there, so padding to whole
 * words in either source leaves the fingerprint unchanged.
 */
#include "crypto/fingerprint.h"

#include <vector>

#include "crypto/md5.h"
#include "crypto/sha256.h"

namespace crypto {

namespace {

// Moves the caller's own pointer and length, so 00 01 and 01 hash alike; a number made of zero
// bytes ends with length 0.
void skipLeadingZeros(const uint8_t*& bytes, size_t& length) {
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
}

// Expects leading zeros to be gone, since the first byte supplies the partial count: 01 00 01
// gives 2 * 8 + 1 = 17.
int bitLength(const uint8_t* bytes, size_t length) {
    if (length == 0) return 0;
    int top = 0;
    for (uint8_t b = bytes[0]; b; b >>= 1) ++top;
    return static_cast<int>((length - 1) * 8) + top;
}

std::vector<uint8_t> bigNumBytes(const BigNum number) {
    if (!number) return {};
    // Two bytes for each word counted by number[0]; the top one may be zero.
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(number[0]));
    bigNumToBytes(number, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// "%04x" words, least significant first, back to big-endian bytes.
bool wordsToBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    bytes.assign(text.size() / 2, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        size_t word = i / 4, nibble = 3 - i % 4;  // nibble 3 is the word's top
        // Words run from the end of the array backwards: "23450001" becomes 00 01 23 45, its first
        // digit landing in the high half of bytes[2].
        size_t byte = bytes.size() - 1 - (2 * word + nibble / 2);
        bytes[byte] = static_cast<uint8_t>(bytes[byte] | (nibble % 2 ? v << 4 : v));
    }
    return true;
}

}  // namespace

std::string base64Unpadded(const uint8_t* bytes, size_t length) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < length) v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < length) v |= bytes[i + 2];
        // A short last group of 1 or 2 bytes yields 2 or 3 characters, so 32 bytes give 10 * 4 + 3
        // = 43.
        size_t chars = length - i >= 3 ? 4 : length - i + 1;
        for (size_t k = 0; k < chars; ++k) out += table[(v >> (18 - 6 * k)) & 63];
    }
    return out;
}

KeyFingerprint keyFingerprint(const uint8_t* exponent, size_t exponentLength, const uint8_t* modulus,
                              size_t modulusLength) {
    skipLeadingZeros(exponent, exponentLength);
    skipLeadingZeros(modulus, modulusLength);
    KeyFingerprint result;
    result.bits = bitLength(modulus, modulusLength);

    // A number may be zero (no bytes at all, not even a buffer): the updates
    // take an empty piece with a null pointer.
    uint8_t sha[SHA256_DIGEST_SIZE];
    Sha256Context sc;
    sha256Init(sc);
    sha256Update(sc, modulus, modulusLength);
    sha256Update(sc, exponent, exponentLength);
    sha256Final(sha, sc);
    result.sha256 = base64Unpadded(sha, sizeof sha);

    uint8_t md5[16];
    Md5Context mc;
    md5Init(mc);
    md5Update(mc, modulus, static_cast<uint32_t>(modulusLength));
    md5Update(mc, exponent, static_cast<uint32_t>(exponentLength));
    md5Final(md5, mc);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof md5; ++i) {
        if (i) result.md5 += ':';
        result.md5 += digits[md5[i] >> 4];
        result.md5 += digits[md5[i] & 15];
    }
    return result;
}

KeyFingerprint keyFingerprint(const RsaKey& key) {
    std::vector<uint8_t> e = bigNumBytes(key.exponent.get()), n = bigNumBytes(key.modulus.get());
    return keyFingerprint(e.data(), e.size(), n.data(), n.size());
}

// The exponent stands before the first slash and the modulus after it. An empty half, an uppercase
// digit or a second slash fails, and `result` is then left untouched.
bool keyTextFingerprint(const std::string& text, KeyFingerprint& result) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    std::vector<uint8_t> e, n;
    if (!wordsToBytes(text.substr(0, slash), e) || !wordsToBytes(text.substr(slash + 1), n)) return false;
    result = keyFingerprint(e.data(), e.size(), n.data(), n.size());
    return true;
}

}  // namespace crypto
