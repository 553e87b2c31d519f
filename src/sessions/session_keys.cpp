/*
 * Binds one cipher state to one connection; encrypt and decrypt both advance it, so packets must
 * pass through in stream order.
 */
#include "sessions/session_keys.h"

namespace sessions {

SessionCipher::SessionCipher(int kind, const uint8_t sessionKey[32]) : kind_(kind), state_{} {
    crypto::cipherInit(state_, kind, sessionKey);
}

// Erases the expanded keys before the memory is released.
SessionCipher::~SessionCipher() { crypto::wipeCipherState(state_); }

void SessionCipher::encrypt(uint8_t* buffer, size_t length) { crypto::cipherEncrypt(state_, kind_, buffer, length); }

void SessionCipher::decrypt(uint8_t* buffer, size_t length) { crypto::cipherDecrypt(state_, kind_, buffer, length); }

}  // namespace sessions
