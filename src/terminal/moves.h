// Cursor moves in the text the program writes into its own consoles (line
// editors redrawing their lines). A count of 0 gives no sequence at all:
// the terminal takes CSI 0 A, as a VT100 does, as one row.
#pragma once

#include <string>

namespace terminal {

inline std::string rowsUp(int n) { return n > 0 ? "\x1b[" + std::to_string(n) + "A" : std::string(); }
inline std::string rowsDown(int n) { return n > 0 ? "\x1b[" + std::to_string(n) + "B" : std::string(); }

}  // namespace terminal
