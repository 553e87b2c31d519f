// Words in byte buffers: little-endian for the pool, MD5, the pool's SHA-1
// compression and SSH-1 Blowfish; big-endian for DES and for SSH-1 wire data
// (lengths, counts, CRCs). The only place bytes are assembled into words.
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

// Big-endian words: DES keeps the byte order of its standard, SSH-1 sends
// every integer most significant byte first.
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

inline uint16_t loadBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline void storeBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace crypto
