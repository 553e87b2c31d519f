#include "crypto/cipher.h"

#include <cstring>

#include "crypto/wipe.h"

namespace crypto {

void wipeCipherState(CipherState& state) { secureWipe(&state, sizeof state); }

void cipherInit(CipherState& state, int kind, const uint8_t sessionKey[SESSION_KEY_SIZE]) {
    wipeCipherState(state);
    switch (kind) {
    case SSH_CIPHER_DES:
        desKey(state.desEncrypt[0], sessionKey);
        state.desDecrypt[0] = state.desEncrypt[0];
        break;
    case SSH_CIPHER_3DES:
        for (int i = 0; i < 3; ++i) {
            desKey(state.desEncrypt[i], sessionKey + 8 * i);
            state.desDecrypt[i] = state.desEncrypt[i];
        }
        break;
    case SSH_CIPHER_BLOWFISH:
        blowfishKey(state.bfEncrypt, sessionKey, SESSION_KEY_SIZE);
        state.bfEncrypt.iv[0] = state.bfEncrypt.iv[1] = 0;
        state.bfDecrypt = state.bfEncrypt;
        break;
    default: break;
    }
}

void des3Encrypt(CipherState& state, uint8_t* buffer, size_t length) {
    des3CbcEncrypt(state.desEncrypt, state.encryptIv, buffer, length);
}

void des3Decrypt(CipherState& state, uint8_t* buffer, size_t length) {
    des3CbcDecrypt(state.desDecrypt, state.decryptIv, buffer, length);
}

void cipherEncrypt(CipherState& state, int kind, uint8_t* buffer, size_t length) {
    switch (kind) {
    case SSH_CIPHER_DES: desCbcEncrypt(state.desEncrypt[0], state.encryptIv[0], buffer, length); break;
    case SSH_CIPHER_3DES: des3Encrypt(state, buffer, length); break;
    case SSH_CIPHER_BLOWFISH: blowfishCbcEncrypt(buffer, length, state.bfEncrypt); break;
    default: break;
    }
}

void cipherDecrypt(CipherState& state, int kind, uint8_t* buffer, size_t length) {
    switch (kind) {
    case SSH_CIPHER_DES: desCbcDecrypt(state.desDecrypt[0], state.decryptIv[0], buffer, length); break;
    case SSH_CIPHER_3DES: des3Decrypt(state, buffer, length); break;
    case SSH_CIPHER_BLOWFISH: blowfishCbcDecrypt(buffer, length, state.bfDecrypt); break;
    default: break;
    }
}

}  // namespace crypto
