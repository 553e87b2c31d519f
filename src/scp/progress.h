// The progress line shown for each file on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace scp {

// "512KB", "12.5MB", "1.2GB".
std::string sizeText(uint64_t bytes);
// "mm:ss" (more digits of minutes past 99); "--:--" for a negative time.
std::string clockText(int64_t seconds);

struct ProgressFacts {
    std::string name;  // shown as it is: control bytes already left out
    int width = 80;    // the terminal's columns
    uint64_t bytes = 0;
    uint64_t total = 0;
    double rate = 0;       // bytes a second
    int64_t seconds = -1;  // left (while running) or taken (when done); -1 unknown
    bool done = false;
};

// The name padded or cut to fit the width (one column kept free), then
// "%3d%% %7s %7s/s %5s ETA"; when done the time taken stands in the
// ETA's place and "ETA" is blanked.
std::string progressLine(const ProgressFacts& facts);

}  // namespace scp
