// Our DES-CBC, SSH-1 triple DES and Blowfish-CBC against OpenSSL's libcrypto
// on random keys and data, cut into random call sizes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

#include "crypto/cipher.h"

namespace {

// DES and Blowfish live in OpenSSL 3's legacy provider.
class LibcryptoCipher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        base = OSSL_PROVIDER_load(nullptr, "default");
    }
    static void TearDownTestSuite() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
    }
    void SetUp() override { ASSERT_NE(legacy, nullptr) << "OpenSSL's legacy provider is needed"; }

    // One CBC pass by libcrypto over the whole buffer from a zero IV.
    static std::vector<uint8_t> reference(const char* name, bool encrypt, const std::vector<uint8_t>& key,
                                          const std::vector<uint8_t>& in) {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const uint8_t iv[8] = {};
        EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
        EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        std::vector<uint8_t> out(in.size());
        int n = 0;
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        EXPECT_EQ(size_t(n), in.size());
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        return out;
    }

    static OSSL_PROVIDER* legacy;
    static OSSL_PROVIDER* base;
};

OSSL_PROVIDER* LibcryptoCipher::legacy = nullptr;
OSSL_PROVIDER* LibcryptoCipher::base = nullptr;

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Runs `op` over `data` in calls of random whole-block sizes (0 included).
template <typename Op>
void inRandomCalls(std::vector<uint8_t>& data, std::mt19937& rng, Op op) {
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t n = std::min<size_t>(8 * (rng() % 40), data.size() - pos);
        op(data.data() + pos, n);
        pos += n;
    }
}

void reverseGroups(std::vector<uint8_t>& v) {
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        std::swap(v[i], v[i + 3]);
        std::swap(v[i + 1], v[i + 2]);
    }
}

constexpr int TRIALS = 40;

TEST_F(LibcryptoCipher, DesCbcMatches) {
    std::mt19937 rng(11);
    for (int t = 0; t < TRIALS; ++t) {
        const std::vector<uint8_t> key = randomBytes(rng, crypto::SESSION_KEY_SIZE);
        const std::vector<uint8_t> plain = randomBytes(rng, 8 * (1 + rng() % 300));
        crypto::CipherState state;
        crypto::cipherInit(state, crypto::SSH_CIPHER_DES, key.data());
        const std::vector<uint8_t> des(key.begin(), key.begin() + 8);

        std::vector<uint8_t> data = plain;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherEncrypt(state, 2, p, n); });
        ASSERT_EQ(data, reference("DES-CBC", true, des, plain)) << "trial " << t;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherDecrypt(state, 2, p, n); });
        ASSERT_EQ(data, plain) << "trial " << t;
    }
}

TEST_F(LibcryptoCipher, TripleDesMatchesThreeSeparateCbcPasses) {
    std::mt19937 rng(12);
    for (int t = 0; t < TRIALS; ++t) {
        const std::vector<uint8_t> key = randomBytes(rng, crypto::SESSION_KEY_SIZE);
        const std::vector<uint8_t> plain = randomBytes(rng, 8 * (1 + rng() % 300));
        crypto::CipherState state;
        crypto::cipherInit(state, crypto::SSH_CIPHER_3DES, key.data());
        std::vector<uint8_t> k[3];
        for (int i = 0; i < 3; ++i) k[i].assign(key.begin() + 8 * i, key.begin() + 8 * i + 8);

        std::vector<uint8_t> data = plain;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherEncrypt(state, 3, p, n); });
        const std::vector<uint8_t> expected = reference(
            "DES-CBC", true, k[2], reference("DES-CBC", false, k[1], reference("DES-CBC", true, k[0], plain)));
        ASSERT_EQ(data, expected) << "trial " << t;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherDecrypt(state, 3, p, n); });
        ASSERT_EQ(data, plain) << "trial " << t;
    }
}

TEST_F(LibcryptoCipher, BlowfishCbcMatchesThroughByteReversal) {
    std::mt19937 rng(13);
    for (int t = 0; t < TRIALS; ++t) {
        const std::vector<uint8_t> key = randomBytes(rng, crypto::SESSION_KEY_SIZE);
        const std::vector<uint8_t> plain = randomBytes(rng, 8 * (1 + rng() % 300));
        crypto::CipherState state;
        crypto::cipherInit(state, crypto::SSH_CIPHER_BLOWFISH, key.data());

        std::vector<uint8_t> data = plain;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherEncrypt(state, 6, p, n); });
        std::vector<uint8_t> reversed = plain;
        reverseGroups(reversed);
        std::vector<uint8_t> expected = reference("BF-CBC", true, key, reversed);
        reverseGroups(expected);
        ASSERT_EQ(data, expected) << "trial " << t;
        inRandomCalls(data, rng, [&](uint8_t* p, size_t n) { crypto::cipherDecrypt(state, 6, p, n); });
        ASSERT_EQ(data, plain) << "trial " << t;
    }
}

}  // namespace
