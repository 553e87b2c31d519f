// Character tables of the POSIX console.
#pragma once

#include <cstdint>
#include <string>

namespace platform::posix {

extern const uint16_t cp1251ToUnicode[256];
extern const uint16_t cp437ToUnicode[256];
// The Windows-1251 byte of a Unicode character; -1 when it has none.
int unicodeToCp1251(uint32_t ch);
void appendUtf8(std::string& out, uint32_t ch);

}  // namespace platform::posix
