#include "sessions/session_keys.h"

#include "crypto/blowfish.h"
#include "crypto/des.h"
#include "crypto/wipe.h"
#include "sessions/session_console.h"

namespace sessions {

struct SessionCipher::State {
    crypto::BlowfishContext bfEncrypt;
    crypto::BlowfishContext bfDecrypt;
    crypto::DesKeySchedule desEncrypt[3];
    uint8_t encryptIv[3][8];
    crypto::DesKeySchedule desDecrypt[3];
    uint8_t decryptIv[3][8];
};

SessionCipher::SessionCipher(int kind, const uint8_t sessionKey[32]) : kind_(kind), state_(new State{}) {
    State& s = *state_;
    if (kind == CIPHER_BLOWFISH) {
        crypto::blowfishKey(s.bfEncrypt, sessionKey, 32);
        crypto::blowfishKey(s.bfDecrypt, sessionKey, 32);
        s.bfEncrypt.iv[0] = s.bfEncrypt.iv[1] = 0;
        s.bfDecrypt.iv[0] = s.bfDecrypt.iv[1] = 0;
        return;
    }
    int count = kind == CIPHER_3DES ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        crypto::desKey(s.desEncrypt[i], sessionKey + 8 * i);
        crypto::desKey(s.desDecrypt[i], sessionKey + 8 * i);
    }
}

SessionCipher::~SessionCipher() {
    crypto::secureWipe(state_, sizeof *state_);
    delete state_;
}

void SessionCipher::encrypt(uint8_t* buffer, size_t length) {
    State& s = *state_;
    if (kind_ == CIPHER_BLOWFISH) crypto::blowfishCbcEncrypt(buffer, length, s.bfEncrypt);
    else if (kind_ == CIPHER_3DES) crypto::des3CbcEncrypt(s.desEncrypt, s.encryptIv, buffer, length);
    else crypto::desCbcEncrypt(s.desEncrypt[0], s.encryptIv[0], buffer, length);
}

void SessionCipher::decrypt(uint8_t* buffer, size_t length) {
    State& s = *state_;
    if (kind_ == CIPHER_BLOWFISH) crypto::blowfishCbcDecrypt(buffer, length, s.bfDecrypt);
    else if (kind_ == CIPHER_3DES) crypto::des3CbcDecrypt(s.desDecrypt, s.decryptIv, buffer, length);
    else crypto::desCbcDecrypt(s.desDecrypt[0], s.decryptIv[0], buffer, length);
}

}  // namespace sessions
