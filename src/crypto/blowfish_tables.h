// Blowfish's standard initial constants (the digits of pi), used by keying.
#pragma once

#include <cstdint>

namespace crypto {

extern const uint32_t BLOWFISH_INITIAL_P[18];
extern const uint32_t BLOWFISH_INITIAL_S[4][256];

}  // namespace crypto
