// SHA-256 against libcrypto's on random messages of every length around the
// block and padding boundaries, fed whole and in random pieces.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "crypto/sha256.h"

namespace {

TEST(Sha256Openssl, RandomMessagesMatchLibcrypto) {
    // The fixed seed makes both the messages and the piece sizes the same on every run.
    std::mt19937 rng(180);
    std::vector<uint8_t> data(3000);
    for (auto& b : data) b = uint8_t(rng());
    // Takes every length from 0 to 260, past four whole 64-byte blocks, then goes on in steps of
    // 97 up to 2976.
    for (size_t n = 0; n <= data.size(); n += (n < 260 ? 1 : 97)) {
        uint8_t want[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), n, want);
        uint8_t whole[crypto::SHA256_DIGEST_SIZE];
        crypto::sha256(data.data(), n, whole);
        ASSERT_EQ(std::vector<uint8_t>(whole, whole + 32), std::vector<uint8_t>(want, want + 32)) << "length " << n;

        crypto::Sha256Context context;
        crypto::sha256Init(context);
        for (size_t pos = 0; pos < n;) {
            // A piece may be empty, which must leave the digest unchanged, or up to 149 bytes,
            // which spans more than two blocks. The minimum keeps the last piece inside the
            // message.
            size_t piece = std::min<size_t>(rng() % 150, n - pos);
            crypto::sha256Update(context, data.data() + pos, piece);
            pos += piece;
        }
        uint8_t pieces[crypto::SHA256_DIGEST_SIZE];
        crypto::sha256Final(pieces, context);
        ASSERT_EQ(std::vector<uint8_t>(pieces, pieces + 32), std::vector<uint8_t>(want, want + 32))
            << "length " << n << " in pieces";
    }
}

}  // namespace
