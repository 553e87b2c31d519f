// The process-wide character classes that word selection uses: 0 blank,
// 1 punctuation, 2 word characters. The host may change entries (OSC W); every
// terminal reset restores the default for the whole process.
#pragma once

#include <cstdint>

namespace terminal {

struct WordClassTable {
    uint16_t classes[256];
};

extern WordClassTable wordClasses;

// Puts the default classes back into wordClasses.
void resetWordClasses();

}  // namespace terminal
