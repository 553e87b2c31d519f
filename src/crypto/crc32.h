// The CRC-32 of SSH-1 packets: the IEEE 802.3 polynomial (reflected,
// 0xEDB88320) with initial value 0 and no final inversion. "abc" gives
// 0xCA6598D0, where the common CRC-32 (initial and final ~0) gives 0x352441C2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// The checksum of `length` bytes.
uint32_t crc32(const uint8_t* bytes, uint32_t length);

// Continues a checksum: crc32Update(crc32(a), b) == crc32(a followed by b).
uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t length);

}  // namespace crypto
