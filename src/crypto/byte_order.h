// 32-bit words in byte buffers: little-endian for the pool, MD5, the pool's
// SHA-1 compression and SSH-1 Blowfish; big-endian for DES.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace crypto {

inline uint32_t loadLittle32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void storeLittle32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Big-endian words: DES keeps the byte order of its standard.
inline uint32_t loadBig32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline void storeBig32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace crypto
