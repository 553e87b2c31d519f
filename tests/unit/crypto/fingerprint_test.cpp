// Host key fingerprints of the fixture keys (tests/fixtures/ssh1-keys/),
// checked against the values their README lists as the reference tool prints
// them, and the same fingerprints from the host key cache's text form.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/fingerprint.h"
#include "crypto/rsa.h"

namespace {

// The trailing slash lets a bare file name be appended directly.
const std::string KEYS = std::string(DOVREL_FIXTURES) + "/ssh1-keys/";

// A failed open is recorded without ending the caller. The stream then yields no characters, so
// the caller goes on with an empty string and its own assertions have to stop the test.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A decimal number as big-endian bytes.
std::vector<uint8_t> decimalBytes(const std::string& digits) {
    std::vector<uint8_t> bytes;  // little-endian while building
    for (char c : digits) {
        // The digit enters as the first carry while the number so far is multiplied by ten. For
        // "256" the bytes hold {25} after two digits, then 25 * 10 + 6 = 256 leaves 0 and carries
        // 1, giving {0, 1}, returned as {1, 0}.
        int carry = c - '0';
        for (uint8_t& b : bytes) {
            int v = b * 10 + carry;
            b = uint8_t(v & 0xFF);
            carry = v >> 8;
        }
        // A byte is added only for a nonzero carry, so leading zero digits leave no zero byte at
        // the top, which putMpint relies on.
        while (carry) {
            bytes.push_back(uint8_t(carry & 0xFF));
            carry >>= 8;
        }
    }
    return {bytes.rbegin(), bytes.rend()};
}

// Appends an SSH-1 number: a two-byte big-endian bit count, then the bytes. The value must not be
// empty and its first byte must not be zero, because the loop shifts that byte until its top bit
// is set. For 65537, {1, 0, 1}, 24 bits less 7 shifts give 17, so 00 11 01 00 01 is appended.
void putMpint(std::vector<uint8_t>& wire, const std::vector<uint8_t>& value) {
    int bits = int(value.size() * 8);
    for (uint8_t top = value[0]; !(top & 0x80); top = uint8_t(top << 1)) --bits;
    wire.push_back(uint8_t(bits >> 8));
    wire.push_back(uint8_t(bits));
    wire.insert(wire.end(), value.begin(), value.end());
}

struct Expected {
    int bits = 0;
    std::string sha256, md5;
};

// "    1024 SHA256:... comment (RSA1)" lines of the fixture README, by comment.
std::map<std::string, Expected> expectedFingerprints() {
    std::map<std::string, Expected> result;
    std::istringstream lines(readFile(KEYS + "README.md"));
    const std::regex line(R"(^\s+(\d+) (SHA256|MD5):(\S+) (\S+) \(RSA1\)\s*$)");
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        // The whole line has to match, so other README text is skipped. The file is read in
        // binary, and the trailing \s* also takes a carriage return left before the line end.
        if (!std::regex_match(text, m, line)) continue;
        // The SHA256 and MD5 lines of one key share its comment, so both fill the same entry; the
        // first one creates it.
        Expected& e = result[m[4]];
        e.bits = std::stoi(m[1]);
        (m[2] == "SHA256" ? e.sha256 : e.md5) = m[3];
    }
    return result;
}

TEST(KeyFingerprint, FixtureKeysGiveTheReferenceValues) {
    const std::map<std::string, Expected> expected = expectedFingerprints();
    // Two comments must have been found before any lookup, so README lines the pattern no longer
    // matches fail here.
    ASSERT_EQ(expected.size(), 2u) << "fingerprint lines of " << KEYS << "README.md";
    for (const char* file : {"id_rsa1_plain.pub", "id_rsa1_pass.pub"}) {
        SCOPED_TRACE(file);
        std::istringstream pub(readFile(KEYS + file));
        std::string bits, exponent, modulus, comment;
        pub >> bits >> exponent >> modulus >> comment;
        ASSERT_EQ(expected.count(comment), 1u) << comment;
        const Expected& want = expected.at(comment);
        const std::vector<uint8_t> e = decimalBytes(exponent), n = decimalBytes(modulus);

        // As a server presents it: the key's wire form.
        std::vector<uint8_t> wire = {0, 0, 0, 0};
        // The key opens with a four-byte big-endian bit count; its upper two bytes stay zero. 1024
        // becomes 00 00 04 00.
        wire[2] = uint8_t(std::stoi(bits) >> 8);
        wire[3] = uint8_t(std::stoi(bits));
        putMpint(wire, e);
        putMpint(wire, n);
        crypto::RsaKey key;
        // The result is the number of bytes consumed, so equality with the full size shows that
        // nothing was left over.
        ASSERT_EQ(crypto::parseRsaKey(wire.data(), wire.size(), key), int(wire.size()));
        crypto::KeyFingerprint fp = crypto::keyFingerprint(key);
        EXPECT_EQ(fp.bits, want.bits);
        EXPECT_EQ(fp.sha256, want.sha256);
        EXPECT_EQ(fp.md5, want.md5);

        // As the cache stores it.
        std::vector<char> text(size_t(crypto::keyTextSize(key)));
        crypto::keyText(text.data(), key);
        crypto::KeyFingerprint fromText;
        ASSERT_TRUE(crypto::keyTextFingerprint(text.data(), fromText)) << text.data();
        EXPECT_EQ(fromText.bits, want.bits);
        EXPECT_EQ(fromText.sha256, want.sha256);
        EXPECT_EQ(fromText.md5, want.md5);

        // Leading zero bytes do not count.
        std::vector<uint8_t> padded = n;
        // Two zero bytes go in front of the modulus, and the overload taking raw byte ranges must
        // still give the same hash.
        padded.insert(padded.begin(), 2, 0);
        EXPECT_EQ(crypto::keyFingerprint(e.data(), e.size(), padded.data(), padded.size()).sha256, want.sha256);
    }
}

TEST(KeyFingerprint, TextFormsThatAreNotKeys) {
    crypto::KeyFingerprint fp;
    // Accepted text is two fields split by a slash, exponent first, each in groups of four
    // lowercase hex digits. These cases break that with an empty field, no slash, a non-hex digit,
    // a short group or capitals.
    for (const char* text : {"", "/", "0001/", "00010001", "0001/00g1", "001/0001", "0001/00010", "0001/ABCD"})
        EXPECT_FALSE(crypto::keyTextFingerprint(text, fp)) << '"' << text << '"';
    EXPECT_TRUE(crypto::keyTextFingerprint("0003/0001", fp));
    // The bit count comes from the modulus, the second field: the exponent 3 alone would have
    // given 2.
    EXPECT_EQ(fp.bits, 1);
    // Zero numbers (as a hostile server may send) hash as no bytes at all.
    EXPECT_TRUE(crypto::keyTextFingerprint("0000/0000", fp));
    EXPECT_EQ(fp.bits, 0);
    EXPECT_EQ(fp.sha256, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");  // SHA-256 of nothing
    crypto::RsaKey empty;
    EXPECT_EQ(crypto::keyFingerprint(empty).md5, "d4:1d:8c:d9:8f:00:b2:04:e9:80:09:98:ec:f8:42:7e");
}

TEST(Base64Unpadded, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4"}};
    // The length comes from strlen, so an input in this table cannot contain a zero byte.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(crypto::base64Unpadded(reinterpret_cast<const uint8_t*>(in), std::strlen(in)), out) << in;
}

}  // namespace
