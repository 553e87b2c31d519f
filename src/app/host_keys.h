// The bytes of the function, editing and cursor keys for the terminal type
// the host was told: what that type's terminfo entry lists for each key.
#pragma once

#include <cstdint>

#include "terminal/host_term.h"

namespace app {

// The keys' modifiers and the terminal mode they depend on.
struct KeyModifiers {
    bool shift = false, alt = false, ctrl = false;
    bool appCursorKeys = false;  // DECCKM set
};

// Writes the bytes key `vk` sends to a host told `term` into `out` (room
// for 16) and returns their count: 0 when that type's keys have no code for
// the key (it sends nothing), -1 when the key is not one this table
// decides (another rule of the translation does).
int hostKeyBytes(terminal::HostTerm term, uint16_t vk, const KeyModifiers& m, char* out);

}  // namespace app
