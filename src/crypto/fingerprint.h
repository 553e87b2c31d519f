// Fingerprints of SSH-1 RSA host keys, the two forms users compare with what
// a server's administrator reads out: SHA-256 in unpadded base64 and MD5 in
// colon-separated hex pairs, each a hash of the modulus bytes followed by
// the exponent bytes (big-endian, without leading zero bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/rsa.h"

namespace crypto {

struct KeyFingerprint {
    int bits = 0;        // the modulus's size in bits
    std::string sha256;  // "qs7r755G..." (43 characters, no "SHA256:" prefix)
    std::string md5;     // "21:07:0b:..." (47 characters, no "MD5:" prefix)
};

// From the numbers' big-endian bytes (leading zero bytes are skipped).
KeyFingerprint keyFingerprint(const uint8_t* exponent, size_t exponentLength, const uint8_t* modulus,
                              size_t modulusLength);
KeyFingerprint keyFingerprint(const RsaKey& key);
// From the host key cache's text form (keyText); false when the text is not
// of that form.
bool keyTextFingerprint(const std::string& text, KeyFingerprint& result);

// RFC 4648 base64 without the trailing '=' padding.
std::string base64Unpadded(const uint8_t* bytes, size_t length);

}  // namespace crypto
