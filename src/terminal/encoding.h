// KOI8-R / Windows-1251 conversion of single bytes. Cells always hold
// Windows-1251; a console in KOI8 mode converts host output on the way in and
// user input on the way out. Both tables are the identity outside the 74
// Cyrillic letter codes that KOI8-U and Windows-1251 share.
#pragma once

#include <array>
#include <cstdint>

#include "terminal/unicode.h"

namespace terminal {

// The names commands take ("koi8-r", "win-1251", "utf-8"), and the names
// messages show ("Koi8-R", "Win-1251", "UTF-8").
const char* encodingName(Encoding e);
const char* encodingTitle(Encoding e);
// Reads a command's encoding name, ignoring case.
bool parseEncoding(const char* text, Encoding& e);

// KOI8-U code -> Windows-1251 code of the same letter (identity elsewhere).
extern const std::array<uint8_t, 256> fromServerTable;
// Windows-1251 code -> KOI8-U code of the same letter (identity elsewhere).
extern const std::array<uint8_t, 256> toServerTable;

// A byte from the host as the cell character, for the console's encoding.
inline uint8_t fromServerByte(uint8_t byte, bool koi8) { return koi8 ? fromServerTable[byte] : byte; }
// A typed or pasted Windows-1251 byte as the host expects it.
inline uint8_t toServerByte(uint8_t byte, bool koi8) { return koi8 ? toServerTable[byte] : byte; }

}  // namespace terminal
