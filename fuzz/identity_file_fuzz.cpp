// Identity files as a user might point -i at anything: the whole input is
// the file. It is read without a passphrase and with one; whatever the
// bytes, the reader either refuses them or yields a key whose private half
// opens what its public half encrypted.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/random.h"
#include "crypto/rsa.h"
#include "crypto/rsa_private.h"
#include "sessions/identity_file.h"
#include "support/world.h"

namespace {

using fuzz::check;

// Keys beyond this many modulus bytes are read but not used: an operation
// on a huge key would only slow the search.
constexpr size_t USE_KEY_MAX = 256;

void checkKey(const sessions::Identity& identity) {
    const crypto::RsaPrivateKey& key = identity.key;
    check(!key.empty(), "an accepted key is empty");
    const size_t k = size_t(key.modulusBytes());
    check(key.modulusSize() == k, "modulus sizes disagree");
    if (k < 43 || k > USE_KEY_MAX || identity.exponent.size() > 4) return;
    std::vector<uint8_t> wire = {0, 0, 0, 0};
    auto put = [&wire](const std::vector<uint8_t>& v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) ++i;
        size_t bits = (v.size() - i) * 8;
        if (i < v.size())
            for (uint8_t top = v[i]; !(top & 0x80); top = uint8_t(top << 1)) --bits;
        wire.push_back(uint8_t(bits >> 8));
        wire.push_back(uint8_t(bits));
        wire.insert(wire.end(), v.begin() + long(i), v.end());
    };
    put(identity.exponent);
    put(identity.modulus);
    crypto::RsaKey rsa;
    if (crypto::parseRsaKey(wire.data(), wire.size(), rsa) != int(wire.size()) || size_t(rsa.bytes) != k) return;
    std::vector<uint8_t> block(k, 0);
    for (size_t i = 0; i < 32; ++i) block[i] = uint8_t(i + 1);
    check(crypto::rsaEncrypt(block.data(), 32, rsa), "encryption refused a key that holds the block");
    check(key.decrypt(block.data(), block.data()), "decryption refused its own ciphertext");
    const int payload = crypto::pkcs1Type2Payload(block.data(), block.size());
    check(payload == int(k) - 32, "decrypted block lost its padding");
    for (size_t i = 0; i < 32; ++i) check(block[size_t(payload) + i] == uint8_t(i + 1), "decrypted bytes differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > sessions::IDENTITY_FILE_MAX) return 0;
    static bool pooled = false;
    if (!pooled) {
        crypto::initPool();
        pooled = true;
    }
    for (const char* passphrase : {static_cast<const char*>(nullptr), "correct horse"}) {
        sessions::Identity identity;
        const sessions::IdentityResult r = sessions::readIdentity(data, size, passphrase, identity);
        if (r == sessions::IdentityResult::OK) checkKey(identity);
        else check(identity.key.empty(), "a refused file left a key");
    }
    return 0;
}
