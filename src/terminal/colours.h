// The colours of a terminal's cells as the host gave them. A cell's
// foreground and background are one of the 16 (or the default), one of the
// 256-colour palette, or an RGB value. The 16 and the defaults live in the
// cell's own colour bits (cell.h); a cell with any other colour holds a
// number into its terminal's colour table instead, which keeps each
// different pair once. Equal numbers are equal pairs, so cells compare as
// they show.
//
// Numbers no cell uses any more are found by a collection over the
// terminal's cells (Terminal::collectColours), run only when the table has
// grown to twice what was in use after the last one, as for marks. When all
// COLOUR_NUMBER_LIMIT - 1 numbers are in use, a new pair is kept as the
// nearest of the 16.
//
// Main thread only, like all terminal state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "terminal/cell.h"

namespace terminal {

// One colour: its kind in bits 24-25 and its value below.
using Colour = uint32_t;
constexpr Colour COLOUR_KIND = 0x03000000;
// One of the 16 or a default: the cell's colour field (0-7, or
// DEFAULT_FOREGROUND / DEFAULT_BACKGROUND) in bits 0-3, bit 4 for bright.
constexpr Colour COLOUR_CLASSIC = 0;
constexpr Colour COLOUR_CLASSIC_BRIGHT = 0x10;
// A palette entry 16-255 in bits 0-7.
constexpr Colour COLOUR_INDEXED = 0x01000000;
// 0xRRGGBB in bits 0-23.
constexpr Colour COLOUR_RGB = 0x02000000;

constexpr Colour classicColour(int field, bool bright) {
    return static_cast<Colour>(field) | (bright ? COLOUR_CLASSIC_BRIGHT : 0);
}
constexpr Colour indexedColour256(int n) { return COLOUR_INDEXED | static_cast<Colour>(n); }
constexpr Colour rgbColour24(int r, int g, int b) {
    return COLOUR_RGB | static_cast<Colour>(r) << 16 | static_cast<Colour>(g) << 8 | static_cast<Colour>(b);
}
constexpr bool isClassic(Colour c) { return (c & COLOUR_KIND) == COLOUR_CLASSIC; }

struct ColourPair {
    Colour foreground = classicColour(DEFAULT_FOREGROUND, false);
    Colour background = classicColour(DEFAULT_BACKGROUND, false);
    bool operator==(const ColourPair&) const = default;
};

// The colour number of a cell with ATTR_EXTENDED: 15 bits held in the bits
// the 16 colours use otherwise (bright, foreground, background: 9 bits),
// bits 23-27 and the bright-background bit.
constexpr uint32_t COLOUR_NUMBER_LIMIT = uint32_t{1} << 15;  // numbers are below this
constexpr Cell COLOUR_LOW = 0x000FF800;                      // number bits 0-8
constexpr int COLOUR_LOW_SHIFT = 11;
constexpr Cell COLOUR_MIDDLE = 0x0F800000;  // number bits 9-13
constexpr int COLOUR_MIDDLE_SHIFT = 23;
constexpr Cell COLOUR_TOP = 0x40000000;  // number bit 14
// Every bit that says a cell's colours, in either form.
constexpr Cell COLOUR_BITS = ATTR_EXTENDED | COLOUR_LOW | COLOUR_MIDDLE | COLOUR_TOP;

constexpr uint32_t cellColourNumber(Cell c) {
    if (!(c & ATTR_EXTENDED)) return 0;
    return static_cast<uint32_t>((c & COLOUR_LOW) >> COLOUR_LOW_SHIFT) |
           static_cast<uint32_t>((c & COLOUR_MIDDLE) >> COLOUR_MIDDLE_SHIFT) << 9 |
           static_cast<uint32_t>((c & COLOUR_TOP) >> 30) << 14;
}
constexpr Cell withColourNumber(Cell c, uint32_t number) {
    return (c & ~COLOUR_BITS) | ATTR_EXTENDED | (Cell{number & 0x1FF} << COLOUR_LOW_SHIFT) |
           (Cell{(number >> 9) & 0x1F} << COLOUR_MIDDLE_SHIFT) | (Cell{(number >> 14) & 1} << 30);
}

// The nearest of the 16 to a colour, as a classic colour.
Colour nearestClassic(Colour c);
// The 256-colour palette entry nearest to an RGB colour's value.
int nearestPaletteEntry(Colour rgb);
// The RGB value (0xRRGGBB) of palette entry 0-255 in xterm's palette.
uint32_t paletteRgb(int n);

class ColourTable {
public:
    // The number of `pair`, entered when new; 0 when the table is full.
    uint32_t number(const ColourPair& pair);
    const ColourPair& at(uint32_t number) const { return number < entries_.size() ? entries_[number] : entries_[0]; }
    bool wantsCollection() const {
        return free_.empty() && skip_ == 0 &&
               (entries_.size() >= COLOUR_NUMBER_LIMIT || entries_.size() >= 2 * collectedSize_);
    }
    // A new pair found the table full and no collection wanted.
    void noteFull() {
        if (skip_ > 0) --skip_;
    }
    // Frees every number whose `used` entry is 0.
    void release(const std::vector<uint8_t>& used);
    size_t numberCount() const { return entries_.size(); }
    size_t inUse() const { return entries_.size() - 1 - free_.size(); }

private:
    struct Hash {
        size_t operator()(const ColourPair& p) const {
            return (size_t{p.foreground} << 32 | p.background) * 0x9E3779B97F4A7C15ull;
        }
    };
    // Number 0 is no pair.
    std::vector<ColourPair> entries_ = std::vector<ColourPair>(1);
    std::unordered_map<ColourPair, uint32_t, Hash> index_;
    std::vector<uint32_t> free_;
    size_t collectedSize_ = 64;
    // New pairs to keep as the nearest of 16 before collecting again, after
    // a collection of a full table freed nothing.
    int skip_ = 0;
};

}  // namespace terminal
