// What a session holds of the key exchange: the two public keys of the
// server's public key message, and the session cipher keyed from the
// session key for both directions.
#pragma once

#include <cstdint>

#include "crypto/cipher.h"
#include "crypto/rsa.h"
#include "sessions/packet.h"

namespace sessions {

struct SshKeys {
    crypto::RsaKey serverKey;
    crypto::RsaKey hostKey;
};

// The cipher of one connection (DES, triple DES or Blowfish, each in CBC
// with a chaining state per direction that runs from packet to packet).
class SessionCipher final : public PacketCipher {
public:
    // Keys `kind` from the 32-byte session key, chaining values zero.
    SessionCipher(int kind, const uint8_t sessionKey[32]);
    ~SessionCipher();
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    void encrypt(uint8_t* buffer, size_t length) override;
    void decrypt(uint8_t* buffer, size_t length) override;

    int kind() const { return kind_; }

private:
    int kind_;
    crypto::CipherState state_;
};

}  // namespace sessions
