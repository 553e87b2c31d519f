// Reading SSH-1 public keys within their bounds, their text form for the
// host key cache, byte conversions and rsaEncrypt's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/rsa.h"

namespace {

// A key in wire form: u32 bits, then exponent and modulus as bit count +
// big-endian bytes.
std::vector<uint8_t> wire(uint32_t bits, uint16_t eBits, std::vector<uint8_t> e, uint16_t mBits,
                          std::vector<uint8_t> m) {
    // The bit counts are written as given and not checked against the byte vectors, so a test can
    // announce more bits than the value needs. The caller must supply as many bytes as the count
    // rounds up to if the key is to parse.
    std::vector<uint8_t> out = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    out.push_back(uint8_t(eBits >> 8));
    out.push_back(uint8_t(eBits));
    out.insert(out.end(), e.begin(), e.end());
    out.push_back(uint8_t(mBits >> 8));
    out.push_back(uint8_t(mBits));
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

std::string text(const crypto::RsaKey& key) {
    // Filled with 0xFF so that the terminating NUL can only come from keyText; without one, the
    // filling would show up in the compared text.
    std::string buffer(size_t(crypto::keyTextSize(key)), '\xFF');
    crypto::keyText(buffer.data(), key);
    return buffer.substr(0, buffer.find('\0'));
}

// Each number is printed as four hex digits per word, least significant word first, so
// 0x8000000000000003 reads 0003000000008000. The expected sizes are 4 per word plus 10: three
// words give 22, six give 34. That is more than the text and its NUL take up.
TEST(RsaKey, TextOfTheEdgeKeys) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        const char* text;
        int size;
    } cases[] = {
        {"exponent 65537 (17 bits: two words)", wire(64, 17, {0x01, 0x00, 0x01}, 8, {0x07}), "00010001/0007", 22},
        {"exponent 35 (6 bits: one word)", wire(64, 6, {0x23}, 8, {0x07}), "0023/0007", 18},
        {"64-bit modulus 0x8000000000000003", wire(64, 17, {0x01, 0x00, 0x01}, 64, {0x80, 0, 0, 0, 0, 0, 0, 0x03}),
         "00010001/0003000000008000", 34},
        {"bit count larger than the value keeps zero top words", wire(64, 40, {0, 0, 0, 0x01, 0x00}, 8, {0x07}),
         "010000000000/0007", 26},
    };
    for (const Case& c : cases) {
        crypto::RsaKey key;
        ASSERT_EQ(crypto::parseRsaKey(c.data.data(), c.data.size(), key), int(c.data.size())) << c.what;
        EXPECT_EQ(text(key), c.text) << c.what;
        EXPECT_EQ(crypto::keyTextSize(key), c.size) << c.what;
    }
}

TEST(RsaKey, FieldsAndModulusPosition) {
    std::vector<uint8_t> modulus(129);  // 1032 bits: an odd byte length
    modulus[0] = 0x9A;
    modulus[1] = 0xBC;
    modulus[128] = 0x35;
    const std::vector<uint8_t> data = wire(1032, 17, {0x01, 0x00, 0x01}, 1032, modulus);
    crypto::RsaKey key;
    int modulusStart = -1;
    // The terms are the bits field, the exponent's count and bytes, and the modulus's count and
    // bytes: 140 in all. The modulus starts after the first four, at 11.
    ASSERT_EQ(crypto::parseRsaKey(data.data(), data.size(), key, &modulusStart), 4 + 2 + 3 + 2 + 129);
    EXPECT_EQ(key.bits, 1032u);
    EXPECT_EQ(key.bytes, 129);
    EXPECT_EQ(modulusStart, 4 + 2 + 3 + 2);
    ASSERT_EQ(key.modulus[0], 65);  // (1032 + 15) / 16 words
    EXPECT_EQ(key.modulus[65], 0x009A) << "the first byte is the low half of the top word";
    EXPECT_EQ(key.modulus[64], 0xBC00);
    EXPECT_EQ(key.modulus[1], 0x0035);
    ASSERT_EQ(key.exponent[0], 2);
    EXPECT_EQ(key.exponent[1], 0x0001);
    EXPECT_EQ(key.exponent[2], 0x0001);

    // 65 words hold 130 bytes, but 129 are asked for: the zero high byte of the top word is left
    // out and the original bytes come back.
    std::vector<uint8_t> back(129);
    crypto::bigNumToBytes(key.modulus.get(), back.data(), 129);
    EXPECT_EQ(back, modulus);
}

TEST(RsaKey, BoundedParseRefusesEveryTruncation) {
    std::vector<uint8_t> modulus(96, 0x5A);
    modulus[0] = 0xC1;
    const std::vector<uint8_t> data = wire(768, 17, {0x01, 0x00, 0x01}, 768, modulus);
    // The cut falls in every field in turn: length 3 splits the bits field, 5 the exponent's
    // count, 10 the modulus's count, and 106 lacks only the last modulus byte.
    for (size_t length = 0; length < data.size(); ++length) {
        crypto::RsaKey key;
        EXPECT_EQ(crypto::parseRsaKey(data.data(), length, key), -1) << "length " << length;
        EXPECT_EQ(key.modulus, nullptr);
        // Holds even from length 9 on, where the exponent is complete and only the modulus is cut:
        // a failed parse keeps neither number.
        EXPECT_EQ(key.exponent, nullptr);
    }
    crypto::RsaKey key;
    int start = 0;
    std::vector<uint8_t> longer = data;
    longer.push_back(0xEE);  // trailing bytes belong to the caller
    EXPECT_EQ(crypto::parseRsaKey(longer.data(), longer.size(), key, &start), int(data.size()));
    EXPECT_EQ(start, 11);
    EXPECT_EQ(key.bytes, 96);
}

TEST(RsaKey, KeysReadBackToBackFromOneReader) {
    // Two keys and a trailing word, as in a public key message: each read
    // continues where the last stopped, and the spans point into the data.
    std::vector<uint8_t> data = wire(64, 6, {0x23}, 16, {0x80, 0x01});
    const std::vector<uint8_t> second = wire(24, 17, {0x01, 0x00, 0x01}, 24, {0xC0, 0x00, 0x05});
    data.insert(data.end(), second.begin(), second.end());
    data.insert(data.end(), {0, 0, 0, 7});
    // The data must be complete before the reader is made, because a later insert could move the
    // vector's storage away from the pointer given here.
    crypto::WireReader reader(data.data(), data.size());
    crypto::RsaKey a, b;
    crypto::RsaKeySpans spansA, spansB;
    ASSERT_TRUE(crypto::readRsaKey(reader, a, &spansA));
    ASSERT_TRUE(crypto::readRsaKey(reader, b, &spansB));
    uint32_t last = 0;
    ASSERT_TRUE(reader.u32(last));
    EXPECT_EQ(last, 7u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(text(a), "0023/8001");
    // 0xC00005 is split into the words 0x0005 and 0x00C0, and the low word is printed first.
    EXPECT_EQ(text(b), "00010001/000500c0");
    // The first key takes 4 + 2 + 1 + 2 + 2 = 11 bytes, with its exponent at 6 and its modulus at
    // 9. The second begins at 11, and its three-byte exponent puts its modulus 11 bytes further
    // on.
    EXPECT_EQ(spansA.exponent.data, data.data() + 6);
    EXPECT_EQ(spansA.modulus.data, data.data() + 9);
    EXPECT_EQ(spansA.modulus.size, 2u);
    EXPECT_EQ(spansB.modulus.data, data.data() + 11 + 11);
    EXPECT_EQ(spansB.modulus.size, 3u);

    // A third key finds only the trailing word gone: the reader fails and
    // stays failed, and the key is left empty.
    crypto::RsaKey c;
    EXPECT_FALSE(crypto::readRsaKey(reader, c));
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(c.modulus, nullptr);
}

TEST(RsaKey, BoundedParseRefusesHugeBitCounts) {
    // A count of 65535 bits announces 8192 bytes that are not there.
    const std::vector<uint8_t> data = {0, 0, 4, 0, 0xFF, 0xFF, 0x01, 0x02, 0x03};
    crypto::RsaKey key;
    EXPECT_EQ(crypto::parseRsaKey(data.data(), data.size(), key), -1);
}

TEST(RsaKey, ParsingAgainReleasesTheOldNumbers) {
    const std::vector<uint8_t> a = wire(64, 6, {0x23}, 8, {0x07});
    // Both numbers differ from the first key's, and the exponent grows from one word to two, so
    // anything kept from the first parse would show in the text.
    const std::vector<uint8_t> b = wire(64, 17, {0x01, 0x00, 0x01}, 16, {0x80, 0x01});
    crypto::RsaKey key;
    ASSERT_GT(crypto::parseRsaKey(a.data(), a.size(), key), 0);
    ASSERT_GT(crypto::parseRsaKey(b.data(), b.size(), key), 0);
    EXPECT_EQ(text(key), "00010001/8001");
    crypto::RsaKey moved = std::move(key);
    // Moving hands the numbers over and leaves null in the source, so the two keys never own the
    // same memory.
    EXPECT_EQ(key.modulus, nullptr);
    EXPECT_EQ(text(moved), "00010001/8001");
}

TEST(RsaEncrypt, RefusesKeysTooSmallForTheBlock) {
    // k = 42 holds 32 bytes with only 7 padding bytes; PKCS #1 asks for 8.
    std::vector<uint8_t> modulus(42, 0xFF);
    const std::vector<uint8_t> data = wire(336, 17, {0x01, 0x00, 0x01}, 336, modulus);
    crypto::RsaKey key;
    ASSERT_GT(crypto::parseRsaKey(data.data(), data.size(), key), 0);
    std::vector<uint8_t> buffer(42, 0x11);
    EXPECT_FALSE(crypto::rsaEncrypt(buffer.data(), 32, key));
    EXPECT_EQ(buffer, std::vector<uint8_t>(42, 0x11)) << "the buffer is left as it was";

    crypto::RsaKey empty;
    // A key that was never parsed has no modulus and must be refused.
    EXPECT_FALSE(crypto::rsaEncrypt(buffer.data(), 32, empty));
    // 42 - 31 - 3 leaves exactly 8 padding bytes. The buffer is still 42 bytes long, since the
    // result fills the whole modulus size.
    EXPECT_TRUE(crypto::rsaEncrypt(buffer.data(), 31, key)) << "k = length + 11 is enough";
}

}  // namespace
