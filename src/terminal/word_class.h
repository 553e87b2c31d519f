// The process-wide character classes that word selection uses: 0 blank,
// 1 punctuation, 2 word characters. The host may change entries (OSC W); every
// terminal reset restores the default for the whole process. The table in use
// is part of the terminal state (terminal.h: wordClasses).
#pragma once

#include <cstdint>

namespace terminal {

// The default classes as ranges of equal class, in code order; each range
// runs up to the next one's first code.
struct ClassRange {
    uint8_t first;
    uint16_t wordClass;
};

// 0xD7 and 0xF7 are punctuation although Windows-1251 has the letters Ч and ч
// there: they are the multiplication and division signs of Latin-1.
inline constexpr ClassRange DEFAULT_CLASSES[] = {
    {0x00, 0}, {0x21, 1}, {0x22, 2}, {0x23, 1}, {0x2D, 2}, {0x3A, 1}, {0x41, 2}, {0x5B, 1}, {0x5F, 2},
    {0x60, 1}, {0x61, 2}, {0x7B, 1}, {0xC0, 2}, {0xD7, 1}, {0xD8, 2}, {0xF7, 1}, {0xF8, 2},
};

// A table starts with the default classes.
struct WordClassTable {
    constexpr WordClassTable() : classes{} {
        constexpr int count = sizeof DEFAULT_CLASSES / sizeof DEFAULT_CLASSES[0];
        for (int i = 0; i < count; ++i) {
            const int end = i + 1 < count ? DEFAULT_CLASSES[i + 1].first : 256;
            for (int c = DEFAULT_CLASSES[i].first; c < end; ++c) classes[c] = DEFAULT_CLASSES[i].wordClass;
        }
    }
    uint16_t classes[256];
};

// Puts the default classes back into wordClasses.
void resetWordClasses();

}  // namespace terminal
