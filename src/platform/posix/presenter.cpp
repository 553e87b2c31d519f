#include "platform/posix/presenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "platform/codepages.h"
#include "platform/posix/descriptor.h"

namespace platform::posix {

namespace {

// The console's underline attribute (COMMON_LVB_UNDERSCORE).
constexpr uint16_t CONSOLE_UNDERLINE = 0x8000;

// Console palette index (Windows order) to ANSI colour index.
const int consoleToAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// A console character the terminal can show as one glyph: controls,
// surrogates and values outside Unicode become '?'.
uint32_t printable(uint32_t ch) {
    if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || (ch >= 0xD800 && ch < 0xE000) || ch > 0x10FFFF) return '?';
    return ch;
}

// The cursor shape for a console cursor size: an underline for the thin
// cursors (the program's 20 percent), a block for the thick ones.
const char* cursorShape(int sizePercent) { return sizePercent < 50 ? "\x1b[3 q" : "\x1b[1 q"; }

void moveTo(std::string& out, int column, int row) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(column + 1);
    out += 'H';
}

const ConsoleCell UNKNOWN_CELL{0xFFFFFFFFu, 0xFFFF};

// Unchanged cells between two changed ones that are written again rather
// than skipped with a cursor move (which takes six bytes or more).
constexpr int GAP_REWRITE = 4;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVREL_CONSOLE_FILL_AVX2 1
// `count` copies of a 16-byte cell (words `low`, `high`) from `out`, two a
// store.
__attribute__((target("avx2"))) void fillPairsAvx2(unsigned char* out, size_t count, uint64_t low, uint64_t high) {
    const __m256i v = _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                                        static_cast<long long>(high), static_cast<long long>(low));
    const uint64_t words[2] = {low, high};
    size_t i = 0;
    for (; i + 2 <= count; i += 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * sizeof words), v);
    for (; i < count; ++i) std::memcpy(out + i * sizeof words, words, sizeof words);
}
#endif

// Cells of two words are stored as those words: a fill of the struct itself is
// made field by field, several times slower on the scroll path.
void fillCells(ConsoleCell* cells, size_t count, ConsoleCell fill) {
    if constexpr (sizeof(ConsoleCell) == 2 * sizeof(uint64_t) && std::is_trivially_copyable_v<ConsoleCell>) {
        uint64_t words[2];
        std::memcpy(words, &fill, sizeof words);
        auto* out = reinterpret_cast<unsigned char*>(cells);
#if defined(DOVREL_CONSOLE_FILL_AVX2)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2) {
            fillPairsAvx2(out, count, words[0], words[1]);
            return;
        }
#endif
        for (size_t i = 0; i < count; ++i) std::memcpy(out + i * sizeof words, words, sizeof words);
    } else {
        std::fill_n(cells, count, fill);
    }
}

// What a cell's colours are drawn from: two cells with the same key take
// the same SGR sequence.
struct ColourKey {
    uint32_t flags, foreground, background;
    bool operator==(const ColourKey&) const = default;
};
ColourKey colourKey(const ConsoleCell& cell) {
    return {cell.attr | static_cast<uint32_t>(cell.defaultForeground) << 16 |
                static_cast<uint32_t>(cell.defaultBackground) << 17 | static_cast<uint32_t>(cell.bold) << 18 |
                static_cast<uint32_t>(cell.reverse) << 19,
            cell.foreground, cell.background};
}
constexpr ColourKey NO_COLOURS{0xFFFFFFFFu, 0, 0};

// The colour kinds of ConsoleCell::foreground and background.
constexpr uint32_t KIND = 0x03000000, INDEXED = 0x01000000, RGB = 0x02000000;
constexpr int CUBE_LEVELS[6] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};

int cubeStep(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if (std::abs(CUBE_LEVELS[i] - v) < std::abs(CUBE_LEVELS[best] - v)) best = i;
    return best;
}

// The 256-colour palette entry (16-255) nearest to an RGB value: the
// nearer of the cube's colour and the grey ramp's.
int nearestPaletteEntry(uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16 & 255), g = static_cast<int>(rgb >> 8 & 255),
              b = static_cast<int>(rgb & 255);
    const int cr = CUBE_LEVELS[cubeStep(r)], cg = CUBE_LEVELS[cubeStep(g)], cb = CUBE_LEVELS[cubeStep(b)];
    const int grey = 8 + 10 * std::clamp(((r + g + b) / 3 - 3) / 10, 0, 23);
    auto distance = [&](int x, int y, int z) { return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b); };
    if (distance(grey, grey, grey) < distance(cr, cg, cb)) return 232 + (grey - 8) / 10;
    return 16 + 36 * cubeStep(r) + 6 * cubeStep(g) + cubeStep(b);
}

// The SGR fields of a colour beyond the 16 (`base` 38 or 48) on a terminal
// of `depth`; false when it shows only the 16.
bool appendWideColour(std::string& out, int base, uint32_t colour, ColourDepth depth) {
    if (colour == 0 || depth == ColourDepth::Sixteen) return false;
    out += std::to_string(base);
    if ((colour & KIND) == RGB && depth == ColourDepth::TrueColour) {
        out += ";2;" + std::to_string(colour >> 16 & 255) + ';' + std::to_string(colour >> 8 & 255) + ';' +
               std::to_string(colour & 255);
    } else {
        const int entry = (colour & KIND) == INDEXED ? static_cast<int>(colour & 255) : nearestPaletteEntry(colour);
        out += ";5;" + std::to_string(entry);
    }
    return true;
}

// A cell as the terminal is to show it: its character, then its marks.
void appendGlyph(std::string& out, const ConsoleCell& cell, const ConsoleMarks& marks) {
    appendUtf8(out, printable(cell.ch));
    if (cell.marked)
        for (uint32_t mark : marks)
            if (mark != 0) appendUtf8(out, printable(mark));
}

}  // namespace

void moveRows(std::vector<ConsoleCell>& cells, int columns, int top, int bottom, int lines, ConsoleCell fill) {
    const int height = bottom - top + 1;
    if (height <= 0 || lines == 0) return;
    const int n = std::min(lines < 0 ? -lines : lines, height);
    const auto width = static_cast<size_t>(columns);
    ConsoleCell* region = cells.data() + static_cast<size_t>(top) * width;
    const size_t kept = static_cast<size_t>(height - n) * width, moved = static_cast<size_t>(n) * width;
    if (lines > 0) {
        std::copy(region + moved, region + moved + kept, region);
        fillCells(region + kept, moved, fill);
    } else {
        std::copy_backward(region, region + kept, region + kept + moved);
        fillCells(region, moved, fill);
    }
}

void ScreenBufferState::assign(int columnCount, int rowCount, ConsoleCell fill) {
    columns = columnCount;
    rows = rowCount;
    cells.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), fill);
    marks.clear();
    rowStart.resize(static_cast<size_t>(rows));
    for (size_t r = 0; r < rowStart.size(); ++r) rowStart[r] = r * static_cast<size_t>(columns);
}

void moveRows(ScreenBufferState& buffer, int top, int bottom, int lines, ConsoleCell fill) {
    top = std::max(top, 0);
    bottom = std::min(bottom, buffer.rows - 1);
    const int height = bottom - top + 1;
    if (height <= 0 || lines == 0) return;
    const int n = std::min(lines < 0 ? -lines : lines, height);
    auto* region = buffer.rowStart.data() + top;
    const auto width = static_cast<size_t>(buffer.columns);
    if (lines > 0) {
        std::rotate(region, region + n, region + height);
        for (int i = height - n; i < height; ++i) fillCells(buffer.cells.data() + region[i], width, fill);
    } else {
        std::rotate(region, region + height - n, region + height);
        for (int i = 0; i < n; ++i) fillCells(buffer.cells.data() + region[i], width, fill);
    }
}

void ScrollLog::add(int top, int bottom, int lines) {
    if (overflow_ || lines == 0) return;
    if (!moves_.empty()) {
        Move& last = moves_.back();
        if (last.top == top && last.bottom == bottom && (last.lines > 0) == (lines > 0)) {
            last.lines += lines;
            return;
        }
    }
    if (moves_.size() == MAX_MOVES) {
        overflow_ = true;
        moves_.clear();
        return;
    }
    moves_.push_back({top, bottom, lines});
}

bool Presenter::replayMoves(const ScrollLog& moves, int columns, int rows) {
    if (moves.overflow()) return false;
    for (const auto& m : moves.moves()) {
        if (m.top < 0 || m.bottom >= rows || m.top > m.bottom) return false;
        const int height = m.bottom - m.top + 1;
        const int n = m.lines < 0 ? -m.lines : m.lines;
        if (n < height) {
            // A scroll region round the rows, unless they are the whole screen
            // (the margins are never left set, so there is nothing to restore).
            const bool whole = m.top == 0 && m.bottom == rows - 1;
            if (!whole) {
                frame_ += "\x1b[";
                frame_ += std::to_string(m.top + 1);
                frame_ += ';';
                frame_ += std::to_string(m.bottom + 1);
                frame_ += 'r';
            }
            frame_ += "\x1b[";
            frame_ += std::to_string(n);
            frame_ += m.lines > 0 ? 'S' : 'T';
            if (!whole) frame_ += "\x1b[r";
        }
        // The rows that came in are whatever the terminal fills them with:
        // drawn like any other changed cell.
        moveRows(shown_, columns, m.top, m.bottom, m.lines, UNKNOWN_CELL);
    }
    // The marks drawn stay where they were: cells with marks are drawn again.
    for (ConsoleCell& c : shown_)
        if (c.marked) c = UNKNOWN_CELL;
    return true;
}

const char* Presenter::enterSequence() {
    return "\x1b[?1049h\x1b[?1002h\x1b[?1006h\x1b[?1004h\x1b[?2004h\x1b[>4;1m\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
}

const char* Presenter::leaveSequence() {
    return "\x1b[>4m\x1b[?2004l\x1b[?1004l\x1b[?1006l\x1b[?1002l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
}

Presenter::Presenter(int fd) : fd_(fd), colourDepth_(colourDepth(std::getenv("TERM"), std::getenv("COLORTERM"))) {}

void Presenter::appendAttr(std::string& out, const ConsoleCell& cell) const {
    const uint16_t attr = cell.attr;
    int fg = consoleToAnsi[attr & 15];
    int bg = consoleToAnsi[(attr >> 4) & 15];
    out += "\x1b[0;";
    if (cell.defaultForeground) out += "39";
    else if (!appendWideColour(out, 38, cell.foreground, colourDepth_))
        out += std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8);
    out += ';';
    if (cell.defaultBackground) out += "49";
    else if (!appendWideColour(out, 48, cell.background, colourDepth_))
        out += std::to_string(bg < 8 ? 40 + bg : 100 + bg - 8);
    if (cell.bold) out += ";1";
    if (cell.reverse) out += ";7";
    if (attr & CONSOLE_UNDERLINE) out += ";4";
    out += 'm';
}

void Presenter::present(const ScreenBufferState& buffer, const std::string& title, int terminalColumns,
                        int terminalRows, const ScrollLog& moves) {
    std::string& out = frame_;
    out.clear();
    if (!titleShown_ || title != shownTitle_) {
        // The title is UTF-8, partly from the remote host: only its printable
        // characters reach the terminal.
        out += "\x1b]0;";
        for (char32_t ch : titleCharacters(title)) appendUtf8(out, printable(ch));
        out += '\x07';
        shownTitle_ = title;
        titleShown_ = true;
    }

    int columns = terminalColumns, rows = terminalRows;
    if (columns <= 0 || rows <= 0) {
        columns = buffer.columns;
        rows = buffer.rows;
    }
    bool full = shown_.size() != static_cast<size_t>(columns * rows) || shownColumns_ != columns || shownRows_ != rows;
    if (full) {
        shown_.assign(static_cast<size_t>(columns * rows), UNKNOWN_CELL);
        shownColumns_ = columns;
        shownRows_ = rows;
        out += "\x1b[0m\x1b[2J";
        cursorKnown_ = false;
    }

    bool hidCursor = false;
    if (!full && !moves.moves().empty() && buffer.columns == columns && buffer.rows == rows) {
        out += "\x1b[?25l";
        hidCursor = true;
        if (!replayMoves(moves, columns, rows)) std::fill(shown_.begin(), shown_.end(), UNKNOWN_CELL);
    }
    ColourKey lastColours = NO_COLOURS;
    int atColumn = -1, atRow = -1;
    auto wanted = [&](int r, int c) {
        return r < buffer.rows && c < buffer.columns ? buffer.at(c, r) : defaultBlank();
    };
    // The marks drawn with each cell, kept once there are any.
    auto drawnMarks = [&](size_t at) -> ConsoleMarks& {
        if (shownMarks_.size() != shown_.size()) shownMarks_.assign(shown_.size(), ConsoleMarks{});
        return shownMarks_[at];
    };
    auto sameMarks = [&](const ConsoleCell& have, const ConsoleCell& want, size_t at, int r, int c) {
        return !want.marked || (have.marked && drawnMarks(at) == buffer.marksAt(c, r));
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const ConsoleCell want = wanted(r, c);
            ConsoleCell& have = shown_[static_cast<size_t>(r * columns + c)];
            // A character followed by a cell without one (ch 0) is wide: the
            // two cells are written as one glyph.
            const ConsoleCell wantNext = c + 1 < columns ? wanted(r, c + 1) : defaultBlank();
            const bool wide = want.ch != 0 && wantNext.ch == 0;
            const size_t next = static_cast<size_t>(r * columns + c + 1);  // read only below `columns`
            // A cell that was drawn as the left half of a wide glyph and is
            // no longer one is drawn again (the terminal cleared or keeps
            // the glyph's other half as it sees fit).
            const bool wasWide = have.ch != 0 && c + 1 < columns && shown_[next].ch == 0;
            const size_t here = static_cast<size_t>(r * columns + c);
            if (have == want && sameMarks(have, want, here, r, c) && wide == wasWide &&
                (!wide || shown_[next] == wantNext))
                continue;
            if (!hidCursor) {
                out += "\x1b[?25l";
                hidCursor = true;
            }
            // A few unchanged cells of the current colours since the last
            // written one: writing them again is shorter than a cursor move.
            if (atRow == r && atColumn >= 0 && atColumn < c && c - atColumn <= GAP_REWRITE) {
                bool sameColours = true;
                for (int k = atColumn; k < c && sameColours; ++k) sameColours = colourKey(wanted(r, k)) == lastColours;
                if (sameColours) {
                    // A wide character's glyph covers its right half; a
                    // right half alone shows as a blank.
                    for (int k = atColumn; k < c; ++k) {
                        const ConsoleCell gap = wanted(r, k);
                        if (gap.ch != 0) appendGlyph(out, gap, buffer.marksAt(k, r));
                        else if (k == atColumn || wanted(r, k - 1).ch == 0) out += ' ';
                    }
                    atColumn = c;
                }
            }
            if (atRow != r || atColumn != c) moveTo(out, c, r);
            if (lastColours != colourKey(want)) {
                appendAttr(out, want);
                lastColours = colourKey(want);
            }
            // A right half without its left half shows as a blank.
            if (want.ch == 0) out += ' ';
            else appendGlyph(out, want, buffer.marksAt(c, r));
            have = want;
            if (want.marked) drawnMarks(here) = buffer.marksAt(c, r);
            atRow = r;
            atColumn = c + 1;
            if (wide) {
                shown_[next] = wantNext;
                ++c;
                atColumn = c + 1;
            }
            // Writing the last column may leave the terminal's cursor in a
            // pending-wrap state; position explicitly after it.
            if (atColumn >= columns) atColumn = -1;
        }
    }

    bool visible = buffer.cursorVisible && buffer.cursorColumn < columns && buffer.cursorRow < rows;
    if (hidCursor || !cursorKnown_ || visible != cursorVisible_ || buffer.cursorColumn != cursorColumn_ ||
        buffer.cursorRow != cursorRow_ || (visible && buffer.cursorSize != cursorSize_)) {
        moveTo(out, buffer.cursorColumn < columns ? buffer.cursorColumn : columns - 1,
               buffer.cursorRow < rows ? buffer.cursorRow : rows - 1);
        out += visible ? "\x1b[?25h" : "\x1b[?25l";
        if (visible && buffer.cursorSize != cursorSize_) {
            out += cursorShape(buffer.cursorSize);
            cursorSize_ = buffer.cursorSize;
        }
        cursorColumn_ = buffer.cursorColumn;
        cursorRow_ = buffer.cursorRow;
        cursorVisible_ = visible;
        cursorKnown_ = true;
    }
    if (!out.empty()) emit(out);
}

void Presenter::emit(const std::string& text) {
    if (!writeEnabled_) {
        output_ += text;
        return;
    }
    writeAll(fd_, text.data(), text.size());
}

std::string Presenter::takeOutput() {
    std::string out;
    out.swap(output_);
    return out;
}

}  // namespace platform::posix
