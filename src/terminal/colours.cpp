// The colour table: pairs of colours beyond the 16 by number.
#include "terminal/colours.h"

#include <algorithm>

#include "terminal/terminal.h"

namespace terminal {

namespace {
// Maps colours between RGB values, the 256-entry palette and the 16 basic colours, and hands out
// the numbers that stand for colour pairs. The conversions keep no state and choose by squared RGB
// distance. The table keeps a vector from number to pair, a hash map from pair to number and a
// list of free numbers, and release() must leave all three in agreement.
constexpr int CUBE_LEVELS[6] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
constexpr uint32_t BASIC_RGB[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
                                    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};

int distance(uint32_t a, uint32_t b) {
    const int dr = static_cast<int>(a >> 16 & 255) - static_cast<int>(b >> 16 & 255);
    const int dg = static_cast<int>(a >> 8 & 255) - static_cast<int>(b >> 8 & 255);
    const int db = static_cast<int>(a & 255) - static_cast<int>(b & 255);
    return dr * dr + dg * dg + db * db;
}

// The cube level nearest to a value.
int cubeStep(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
    return best;
}
}  // namespace

uint32_t paletteRgb(int n) {
    if (n < 16) return BASIC_RGB[n];
    if (n >= 232) {
        const auto grey = static_cast<uint32_t>(8 + 10 * (n - 232));
        return grey << 16 | grey << 8 | grey;
    }
    n -= 16;
    // Undoes 16 + 36r + 6g + b: 208 leaves 192, so the steps are 5, 2, 0 and the result is
    // 0xff8700.
    return static_cast<uint32_t>(CUBE_LEVELS[n / 36]) << 16 | static_cast<uint32_t>(CUBE_LEVELS[n / 6 % 6]) << 8 |
           static_cast<uint32_t>(CUBE_LEVELS[n % 6]);
}

int nearestPaletteEntry(Colour rgb) {
    const uint32_t v = rgb & 0xFFFFFF;
    const int r = static_cast<int>(v >> 16), g = static_cast<int>(v >> 8 & 255), b = static_cast<int>(v & 255);
    const int cube = 16 + 36 * cubeStep(r) + 6 * cubeStep(g) + cubeStep(b);
    const int average = (r + g + b) / 3;
    // Grey k has the level 8 + 10k, so subtracting 3 before dividing rounds to the nearest one: an
    // average of 128 gives 12, entry 244.
    const int greyStep = std::clamp((average - 3) / 10, 0, 23);
    const int grey = 232 + greyStep;
    // A tie goes to the cube; entries 0-15 are never the answer.
    return distance(paletteRgb(grey), v) < distance(paletteRgb(cube), v) ? grey : cube;
}

Colour nearestClassic(Colour c) {
    int n;
    switch (c & COLOUR_KIND) {
    case COLOUR_INDEXED: n = paletteColour(static_cast<int>(c & 255)); break;
    case COLOUR_RGB:
        n = nearestColour(static_cast<int>(c >> 16 & 255), static_cast<int>(c >> 8 & 255), static_cast<int>(c & 255));
        break;
    default: return c;
    }
    return classicColour(n & 7, n >= 8);
}

uint32_t ColourTable::number(const ColourPair& pair) {
    if (auto found = index_.find(pair); found != index_.end()) return found->second;
    uint32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        // Overwrites the old pair, which release() has already taken out of the index.
        entries_[n] = pair;
    } else {
        if (entries_.size() >= COLOUR_NUMBER_LIMIT) return 0;
        n = static_cast<uint32_t>(entries_.size());
        entries_.push_back(pair);
    }
    index_.emplace(pair, n);
    return n;
}

void ColourTable::release(const std::vector<uint8_t>& used) {
    std::vector<uint8_t> freeNumber(entries_.size(), 0);
    for (uint32_t n : free_) freeNumber[n] = 1;
    for (size_t n = 1; n < entries_.size(); ++n) {
        // A number past the end of `used` counts as unused. Free numbers must be skipped: their
        // old pair may since have been entered under another number, and erasing it would drop
        // that live entry.
        if ((n < used.size() && used[n]) || freeNumber[n]) continue;
        index_.erase(entries_[n]);
        freeNumber[n] = 1;
    }
    size_t size = entries_.size();
    while (size > 1 && freeNumber[size - 1]) --size;
    entries_.resize(size);
    entries_.shrink_to_fit();
    // Highest first, so that the lowest numbers are handed out first.
    free_.clear();
    // Rebuilt after the trim, so no free number lies past the end of the entries.
    for (size_t n = size; n-- > 1;)
        if (freeNumber[n]) free_.push_back(static_cast<uint32_t>(n));
    free_.shrink_to_fit();
    // Needs the final sizes of both vectors, since inUse() subtracts one from the other.
    collectedSize_ = std::max<size_t>(64, inUse());
    skip_ = free_.empty() && entries_.size() >= COLOUR_NUMBER_LIMIT ? 4096 : 0;
}

}  // namespace terminal
