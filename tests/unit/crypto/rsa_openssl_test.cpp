// modPow against libcrypto's BN_mod_exp on random operands, and rsaEncrypt's
// output opened by libcrypto's private-key operation.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <random>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/rsa.h"

namespace {

// Computes the same values with the crypto code and with libcrypto and compares them. Word vectors
// become BigNums, with the word count in element 0 and the words from element 1, and operands and
// results cross to libcrypto as big-endian bytes, so values are compared and not word layouts. The
// encryption test goes the other way: a key generated by libcrypto is written in wire form,
// parsed, used by rsaEncrypt, and the result is opened without padding removal so that the padding
// can be inspected. Operands come from fixed seeds and repeat from run to run; the RSA keys do
// not.
crypto::OwnedBigNum fromWords(const std::vector<uint16_t>& words) {  // least significant first
    crypto::OwnedBigNum b = crypto::makeBigNum(int(words.size()));
    for (size_t i = 0; i < words.size(); ++i) b[i + 1] = words[i];
    return b;
}

BIGNUM* toOpenssl(const crypto::BigNum b) {
    // The extra byte keeps the buffer from being empty when the number has no words. It only adds
    // a leading zero, which BN_bin2bn ignores.
    std::vector<uint8_t> bytes(2 * size_t(b[0]) + 1);
    crypto::bigNumToBytes(b, bytes.data(), int(bytes.size()));
    return BN_bin2bn(bytes.data(), int(bytes.size()), nullptr);
}

// base^exponent mod modulus by libcrypto (0 for a zero modulus).
BIGNUM* expected(const crypto::BigNum base, const crypto::BigNum exponent, const crypto::BigNum modulus) {
    BIGNUM *b = toOpenssl(base), *e = toOpenssl(exponent), *m = toOpenssl(modulus), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    // BN_mod_exp fails on a zero modulus, so the reference result is set by hand there. The caller
    // owns the returned number.
    if (BN_is_zero(m)) BN_zero(r);
    else EXPECT_EQ(BN_mod_exp(r, b, e, m, ctx), 1);
    BN_CTX_free(ctx);
    BN_free(b);
    BN_free(e);
    BN_free(m);
    return r;
}

std::vector<uint16_t> randomWords(std::mt19937& rng, int n) {
    std::vector<uint16_t> w(static_cast<size_t>(n));
    for (auto& x : w) x = uint16_t(rng());
    return w;
}

// Runs one modPow and compares with libcrypto.
void check(const std::vector<uint16_t>& base, const std::vector<uint16_t>& exponent,
           const std::vector<uint16_t>& modulus, const char* what) {
    crypto::OwnedBigNum b = fromWords(base), e = fromWords(exponent), m = fromWords(modulus);
    // A remainder is smaller than the modulus, so the modulus's word count is enough for the
    // result, however long the base is.
    crypto::OwnedBigNum r = crypto::makeBigNum(int(modulus.size()));
    crypto::modPow(b.get(), e.get(), m.get(), r.get());
    BIGNUM* ours = toOpenssl(r.get());
    BIGNUM* ref = expected(b.get(), e.get(), m.get());
    EXPECT_EQ(BN_cmp(ours, ref), 0) << what << ": modulus of " << modulus.size() << " words, top word " << std::hex
                                    << modulus.back() << ", exponent of " << std::dec << exponent.size() << " words";
    BN_free(ours);
    BN_free(ref);
}

TEST(ModPow, RandomOperandsMatchLibcrypto) {
    std::mt19937 rng(2024);
    for (int t = 0; t < 300; ++t) {
        const int n = 1 + int(rng() % 40);
        std::vector<uint16_t> modulus = randomWords(rng, n);
        // Every top-word shape: top bit set, leading zero bits (1 to 15), 1.
        switch (t % 4) {
        case 0: modulus.back() |= 0x8000; break;
        // Gives 1 to 0x7FFF: never zero, top bit always clear. A random 0xFFFF leaves remainder 1
        // and becomes 2.
        case 1: modulus.back() = uint16_t(1 + modulus.back() % 0x7FFF); break;
        // The shift stops at 14, so the single bit is at most 0x4000.
        case 2: modulus.back() = uint16_t(1u << (rng() % 15)); break;
        case 3: modulus.back() = 1; break;
        }
        std::vector<uint16_t> base = randomWords(rng, 1 + int(rng() % n));
        std::vector<uint16_t> exponent = randomWords(rng, 1 + int(rng() % 4));
        check(base, exponent, modulus, "random");
    }
}

TEST(ModPow, EdgeOperands) {
    std::mt19937 rng(7);
    // Least significant word first, so this is 0x8000000000000003.
    const std::vector<uint16_t> odd = {0x0003, 0x0000, 0x0000, 0x8000};
    check(randomWords(rng, 4), {0x0000}, odd, "zero exponent gives 1");
    check(randomWords(rng, 4), {}, {0x1235, 0x0042}, "exponent without words gives 1");
    check({0x0000, 0x0000}, {0x0001, 0x0001}, {0x0007, 0x0100}, "zero base");
    check({0x0005}, {0x0002}, {0x0001}, "modulus 1 gives 0");
    // The modulus is worth 0x00010001 but is four words long, so its length says nothing about
    // where its highest set bit is.
    check(randomWords(rng, 8), {0x0001, 0x0001}, {0x0001, 0x0001, 0x0000, 0x0000}, "modulus with zero top words");
    check(randomWords(rng, 9), {0x0011}, {0xFFFF, 0x00FF}, "base longer than modulus");
    check(randomWords(rng, 3), {0x0003}, {0x0000, 0x0000, 0x0000}, "zero modulus gives 0");
    check(
        randomWords(rng, 64), randomWords(rng, 64),
        [&] {
            auto m = randomWords(rng, 64);
            // 0x00F1 has 8 significant bits, so the modulus has 63 * 16 + 8 = 1016 bits in 64
            // words.
            m.back() = 0x00F1;
            return m;
        }(),
        "1024-bit sized operands, short top word");
}

// The SSH-1 wire form of a key: u32 bits, exponent and modulus as mpints.
std::vector<uint8_t> wireKey(const BIGNUM* e, const BIGNUM* n) {
    std::vector<uint8_t> out;
    const uint32_t bits = uint32_t(BN_num_bits(n));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(bits >> s));
    for (const BIGNUM* x : {e, n}) {
        // The length prefix counts bits, not bytes: 65537 goes out as 00 11 (17 bits) followed by
        // 01 00 01.
        const int c = BN_num_bits(x);
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c));
        std::vector<uint8_t> bytes(size_t(BN_num_bytes(x)));
        BN_bn2bin(x, bytes.data());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST(RsaEncrypt, LibcryptoPrivateKeyOpensThePkcs1Block) {
    for (int bits : {768, 1024}) {
        EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(bits));
        ASSERT_NE(pkey, nullptr);
        // Null pointers make libcrypto allocate the numbers, which is why they are freed at the
        // end of each round.
        BIGNUM *n = nullptr, *e = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n), 1);
        ASSERT_EQ(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e), 1);
        const std::vector<uint8_t> wire = wireKey(e, n);
        crypto::RsaKey key;
        ASSERT_EQ(crypto::parseRsaKey(wire.data(), wire.size(), key), int(wire.size()));
        const int k = key.bytes;
        ASSERT_EQ(k, bits / 8);

        std::mt19937 rng(bits);
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<uint8_t> input(32);
            for (auto& b : input) b = uint8_t(rng());
            // Encryption works in place: the input sits at the front and the result takes all k
            // bytes, so the buffer has the modulus's size and not the input's.
            std::vector<uint8_t> buffer(size_t(k), 0xCC);
            std::copy(input.begin(), input.end(), buffer.begin());
            ASSERT_TRUE(crypto::rsaEncrypt(buffer.data(), 32, key));

            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
            ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
            std::vector<uint8_t> block(static_cast<size_t>(k));
            size_t length = block.size();
            ASSERT_EQ(EVP_PKEY_decrypt(ctx, block.data(), &length, buffer.data(), buffer.size()), 1);
            EVP_PKEY_CTX_free(ctx);
            ASSERT_EQ(length, size_t(k));

            EXPECT_EQ(block[0], 0x00);
            EXPECT_EQ(block[1], 0x02);
            // With k = 96 the padding is bytes 2 to 62, the separator byte 63 and the input bytes
            // 64 to 95. A zero inside the padding would end it early.
            for (int i = 2; i < k - 33; ++i) EXPECT_NE(block[size_t(i)], 0) << "padding byte " << i;
            EXPECT_EQ(block[size_t(k - 33)], 0x00);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), block.end() - 32)) << bits << " bits";
        }
        BN_free(n);
        BN_free(e);
        EVP_PKEY_free(pkey);
    }
}

}  // namespace
