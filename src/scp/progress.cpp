/*
 * Builds the text of one progress line from a snapshot of facts, keeping no state between calls.
 * The tail of percentage, sizes and time is formatted first, and the name then takes the columns
 * left over.
 */
#include "scp/progress.h"

#include <cinttypes>
#include <cstdio>

namespace scp {

namespace {

// The minimum widths added up: 1+3+1+1+7+1+7+2+1+5+1+3 = 33. It must change together with the
// format in progressLine().
constexpr int TAIL_COLUMNS = 33;  // " %3d%% %7s %7s/s %5s ETA"
constexpr uint64_t KB = 1024;
constexpr uint64_t MB = KB * 1024;
constexpr uint64_t GB = MB * 1024;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `columns` characters of UTF-8 text, padded with spaces to
// `columns`.
std::string fitted(const std::string& text, int columns) {
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!continuation(text[i])) {
            // Tested only at a character's first byte, so the last character kept still gets its
            // continuation bytes.
            if (used == columns) break;
            ++used;
        }
        out += text[i];
    }
    out.append(static_cast<size_t>(columns - used), ' ');
    return out;
}

}  // namespace

std::string sizeText(uint64_t bytes) {
    char text[32];
    if (bytes < MB) std::snprintf(text, sizeof text, "%" PRIu64 "KB", bytes / KB);
    else if (bytes < GB) std::snprintf(text, sizeof text, "%.1fMB", static_cast<double>(bytes) / MB);
    else std::snprintf(text, sizeof text, "%.1fGB", static_cast<double>(bytes) / GB);
    return text;
}

std::string clockText(int64_t seconds) {
    if (seconds < 0) return "--:--";
    char text[32];
    // Minutes are not folded into hours: 3725 seconds give "62:05".
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    return text;
}

std::string progressLine(const ProgressFacts& facts) {
    // An empty file counts as complete. The fraction is cut, not rounded: 3 of 8 bytes show 37%.
    const int percent = facts.total == 0 ? 100
                                         : static_cast<int>(static_cast<double>(facts.bytes) * 100.0 / facts.total);
    // Converting a negative double to an unsigned type is undefined, so such a rate becomes 0
    // first.
    const uint64_t rate = facts.rate > 0 ? static_cast<uint64_t>(facts.rate) : 0;
    char tail[128];
    std::snprintf(tail, sizeof tail, " %3d%% %7s %7s/s %5s %s", percent > 100 ? 100 : percent,
                  sizeText(facts.bytes).c_str(), sizeText(rate).c_str(), clockText(facts.seconds).c_str(),
                  facts.done ? "   " : "ETA");
    // A width of 80 leaves 46 columns for the name; below 35 the name is dropped and the tail
    // stands alone.
    const int nameColumns = facts.width - 1 - TAIL_COLUMNS;
    return fitted(facts.name, nameColumns > 0 ? nameColumns : 0) + tail;
}

}  // namespace scp
