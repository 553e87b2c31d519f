// One screen position as a 64-bit word: the character the host sent (a
// Unicode scalar value, any plane), the number of its combining marks in the
// terminal's mark table (marks.h), and its attributes.
//
//   bits  0-7   low bits of the mark number
//   bits  8-31  the attribute word (below); the low 32 bits with bits 0-7
//               cleared are what drawText gets as its attribute word
//   bits 32-52  the character: a Unicode scalar value; for a cell of the
//               DEC line-drawing or UK set, the ASCII byte that was printed
//               (the charset bit says which glyph it shows); 0 for a cell
//               without a character; CONTINUATION_CODE for the right half of
//               a wide character
//   bits 53-63  high bits of the mark number
//
// Bit 22 (ATTR_EXTENDED) says the cell's colours are not among the 16 and
// defaults: the bright, foreground and background bits, bits 23-27 and the
// bright-background bit then hold a number into the terminal's colour table
// (colours.h).
#pragma once

#include <cstdint>

namespace terminal {

using Cell = uint64_t;

constexpr Cell ATTR_BOLD = 0x00000100;
constexpr Cell ATTR_UNDERLINE = 0x00000200;
constexpr Cell ATTR_INVERSE = 0x00000400;
constexpr Cell ATTR_BRIGHT = 0x00000800;  // foreground from the bright colours
constexpr Cell ATTR_FOREGROUND = 0x0000F000;
constexpr Cell ATTR_BACKGROUND = 0x000F0000;
constexpr Cell ATTR_UK = 0x00100000;
constexpr Cell ATTR_GRAPHICS = 0x00200000;
constexpr Cell ATTR_CHARSET = ATTR_UK | ATTR_GRAPHICS;
constexpr Cell ATTR_EXTENDED = 0x00400000;
constexpr Cell ATTR_WRAP = 0x10000000;
constexpr Cell ATTR_REPAINT = 0x20000000;
constexpr Cell ATTR_BRIGHT_BACKGROUND = 0x40000000;  // background from the bright colours
constexpr Cell ATTR_CURSOR = 0x80000000;
// The bits of the attribute word.
constexpr uint32_t ATTR_WORD = 0xFFFFFF00u;

constexpr int FOREGROUND_SHIFT = 12;
constexpr int BACKGROUND_SHIFT = 16;
constexpr Cell DEFAULT_FOREGROUND = 8;
constexpr Cell DEFAULT_BACKGROUND = 9;

constexpr int CHAR_SHIFT = 32;
constexpr uint32_t CHAR_LIMIT = 0x1FFFFF;
constexpr Cell CHAR_FIELD = Cell{CHAR_LIMIT} << CHAR_SHIFT;
// The character field of the right half of a wide character (one past the
// last Unicode code point).
constexpr uint32_t CONTINUATION_CODE = 0x110000;

// The mark number: 19 bits, split around the attribute word.
constexpr int MARK_LOW_BITS = 8;
constexpr int MARK_HIGH_SHIFT = 53;
constexpr Cell MARK_LOW = 0xFF;
constexpr Cell MARK_HIGH = ~Cell{0} << MARK_HIGH_SHIFT;
constexpr uint32_t MARK_NUMBER_LIMIT = uint32_t{1} << 19;  // numbers are below this

// The cell bits of a character (without marks or attributes).
constexpr Cell characterBits(uint32_t ch) { return Cell{ch} << CHAR_SHIFT; }

constexpr Cell DEFAULT_ATTR = 0x00098000;
constexpr Cell BLANK_CELL = characterBits(' ') | DEFAULT_ATTR;
// What DECALN fills the screen with: 'E' in the default attribute.
constexpr Cell ALIGNMENT_CELL = characterBits('E') | DEFAULT_ATTR;

// The bits that say which character (with its marks) a cell holds.
constexpr Cell CHARACTER_BITS = CHAR_FIELD | MARK_LOW | MARK_HIGH;

// The character field of a cell (see above: not the glyph of a line-drawing
// cell, which cellCharacter in unicode.h gives).
constexpr uint32_t cellChar(Cell c) { return static_cast<uint32_t>(c >> CHAR_SHIFT) & CHAR_LIMIT; }
// The attribute word of a cell.
constexpr uint32_t cellAttr(Cell c) { return static_cast<uint32_t>(c) & ATTR_WORD; }
// The cell's number in its terminal's mark table; 0 when it has no marks.
constexpr uint32_t cellMarkNumber(Cell c) {
    return static_cast<uint32_t>(c & MARK_LOW) | static_cast<uint32_t>(c >> MARK_HIGH_SHIFT) << MARK_LOW_BITS;
}
constexpr Cell withMarkNumber(Cell c, uint32_t number) {
    return (c & ~(MARK_LOW | MARK_HIGH)) | (number & MARK_LOW) | (Cell{number >> MARK_LOW_BITS} << MARK_HIGH_SHIFT);
}

constexpr Cell WIDE_CONTINUATION = characterBits(CONTINUATION_CODE);
constexpr bool isContinuation(Cell c) { return cellChar(c) == CONTINUATION_CODE; }
// A cell's attributes with a blank for its character.
constexpr Cell blankedCell(Cell c) { return (c & ~CHARACTER_BITS) | characterBits(' '); }
// A blank cell: a space without marks, in any attribute.
constexpr bool isBlankCell(Cell c) { return (c & CHARACTER_BITS) == characterBits(' '); }

}  // namespace terminal
