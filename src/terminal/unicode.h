// Characters beyond Windows-1251 in cells, and the conversions between
// Unicode, the three console encodings and cells.
//
// A cell keeps its Windows-1251 byte wherever Windows-1251 has the character.
// Any other character of the Basic Multilingual Plane is held as an entry of
// one process-wide character table: the cell's charset bits are both set
// (ATTR_UNICODE, a combination no designation produces) and the character
// byte together with the bits of UNICODE_HIGH form the entry number. The cell
// stays one 32-bit word, so a full scrollback costs no more than before.
//
// cellCharacter is the one place that says which Unicode character a cell
// shows; every consumer (console drawing, copy, dump) goes through it.
//
// A wide character (East Asian wide and fullwidth forms) takes two cells:
// the character, then a continuation cell (WIDE_CONTINUATION) whose
// character is 0.
//
// Main thread only, like all terminal state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepages.h"
#include "terminal/cell.h"

namespace terminal {

enum class Encoding : uint8_t { Win1251 = 0, Koi8 = 1, Utf8 = 2 };

using platform::REPLACEMENT_CHARACTER;
// Entries of the character table; the table is full at this many and then
// shows every further new character as U+FFFD.
constexpr int CHARACTER_TABLE_MAX = 1 << 14;

// The bits that say which character a cell holds.
constexpr Cell CHARACTER_BITS = CHAR_MASK | ATTR_CHARSET | UNICODE_HIGH;
// The right half of a wide character (table entry 0x21, which holds no
// character).
constexpr Cell WIDE_CONTINUATION = ATTR_UNICODE | 0x21;
constexpr bool isContinuation(Cell c) { return (c & CHARACTER_BITS) == WIDE_CONTINUATION; }
// A cell's attributes with a blank for its character.
constexpr Cell blankedCell(Cell c) { return (c & ~CHARACTER_BITS) | ' '; }

constexpr bool isUnicodeCell(Cell c) { return (c & ATTR_UNICODE) == ATTR_UNICODE; }
constexpr uint32_t unicodeEntry(Cell c) { return (c & CHAR_MASK) | ((c & UNICODE_HIGH) >> 14); }
// A blank cell: a space, in any attribute.
constexpr bool isBlankCell(Cell c) { return cellChar(c) == ' ' && !isUnicodeCell(c); }

// The Unicode character a cell shows: DEC line drawing and the UK pound
// sign for designated cells, the Windows-1251 character of its byte, or its
// table entry. 0 for a continuation cell (and a cell without character).
uint32_t cellCharacter(Cell c);
// The character bits of a cell (byte, charset and UNICODE_HIGH bits) for a
// Unicode character; characters outside the plane become U+FFFD.
Cell characterCell(uint32_t ch);

// Columns a character takes: 2 for East Asian wide, 0 for combining marks
// and other zero-width characters, else 1.
int characterWidth(uint32_t ch);

// Windows-1251 byte of a character, or -1.
int win1251Byte(uint32_t ch);
uint32_t win1251Character(uint8_t byte);
// The character a KOI8-R host means by a byte 0x80-0xFF (letters by the
// KOI8-U table, pseudographics as themselves).
uint32_t koi8Character(uint8_t byte);

using platform::appendUtf8;
// Appends a character as the host's encoding writes it; false, with nothing
// appended, when that encoding lacks it.
bool encodeForHost(std::string& out, uint32_t ch, Encoding encoding);
// Appends a character in Windows-1251, '?' where it lacks one.
void appendWin1251(std::string& out, uint32_t ch);

using platform::Utf8Decoder;

// Decodes a whole UTF-8 text (for pastes and host titles).
template <typename Sink>
void decodeUtf8(std::string_view text, Sink&& sink) {
    Utf8Decoder d;
    uint32_t ch = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (d.feed(static_cast<uint8_t>(text[i]), ch)) {
        case Utf8Decoder::MORE: break;
        case Utf8Decoder::INVALID_AGAIN:
            sink(ch);
            --i;
            break;
        default: sink(ch); break;
        }
    }
    if (!d.idle()) sink(REPLACEMENT_CHARACTER);
}

}  // namespace terminal
