// One screen position as a 32-bit word: the character byte (Windows-1251) and
// its attributes. The same layout is the attribute word handed to drawText.
// A cell whose charset bits are both set (ATTR_UNICODE) holds a character
// that Windows-1251 lacks: see unicode.h.
#pragma once

#include <cstdint>

namespace terminal {

using Cell = uint32_t;

constexpr Cell CHAR_MASK = 0x000000FF;
constexpr Cell ATTR_BOLD = 0x00000100;
constexpr Cell ATTR_UNDERLINE = 0x00000200;
constexpr Cell ATTR_INVERSE = 0x00000400;
constexpr Cell ATTR_BRIGHT = 0x00000800;  // foreground from the bright colours
constexpr Cell ATTR_FOREGROUND = 0x0000F000;
constexpr Cell ATTR_BACKGROUND = 0x000F0000;
constexpr Cell ATTR_UK = 0x00100000;
constexpr Cell ATTR_GRAPHICS = 0x00200000;
constexpr Cell ATTR_CHARSET = ATTR_UK | ATTR_GRAPHICS;
constexpr Cell ATTR_UNICODE = ATTR_CHARSET;  // both: a character-table cell
constexpr Cell UNICODE_HIGH = 0x0FC00000;    // high bits of its table entry
constexpr Cell ATTR_WRAP = 0x10000000;
constexpr Cell ATTR_REPAINT = 0x20000000;
constexpr Cell ATTR_BRIGHT_BACKGROUND = 0x40000000;  // background from the bright colours
constexpr Cell ATTR_CURSOR = 0x80000000;

constexpr int FOREGROUND_SHIFT = 12;
constexpr int BACKGROUND_SHIFT = 16;
constexpr Cell DEFAULT_FOREGROUND = 8;
constexpr Cell DEFAULT_BACKGROUND = 9;

constexpr Cell DEFAULT_ATTR = 0x00098000;
constexpr Cell BLANK_CELL = 0x00098020;
// What DECALN fills the screen with: 'E' in the default attribute.
constexpr Cell ALIGNMENT_CELL = 0x00098045;

// The character byte of a cell.
constexpr uint8_t cellChar(Cell c) { return static_cast<uint8_t>(c & CHAR_MASK); }
// The attribute word of a cell: everything but the character byte (for a
// character-table cell it still carries the entry's high bits).
constexpr Cell cellAttr(Cell c) { return c & ~CHAR_MASK; }

}  // namespace terminal
