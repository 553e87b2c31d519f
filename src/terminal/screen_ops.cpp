// Screen operations on the cursor, the tab stops and the modes, and the
// printing of text: with the cell store's operations (cell_store.cpp) the
// only code that changes cells. The dispatch calls them; each keeps the
// selection, the row marks and the wrap rule right.
#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "terminal/byte_kind.h"
#include "terminal/cell_fill.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace terminal {

namespace {

// The cell bits of every byte of an 8-bit encoding: the Windows-1251
// character, or the KOI8-R one (its letters by the letter table, its frames
// as line drawing).
struct ByteCells {
    std::array<Cell, 256> win1251{}, koi8{};
    ByteCells() {
        for (int b = 0; b < 256; ++b) {
            win1251[b] = characterBits(win1251Character(static_cast<uint8_t>(b)));
            koi8[b] = characterBits(koi8Character(static_cast<uint8_t>(b)));
        }
    }
};
const ByteCells BYTE_CELLS;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DOVREL_TEXT_AVX2 1
// The cells of the first four bytes of v, ASCII characters in `attrs`.
__attribute__((target("avx2"), always_inline)) inline __m256i asciiCells(__m128i v, __m256i attrs) {
    return _mm256_or_si256(_mm256_slli_epi64(_mm256_cvtepu8_epi64(v), CHAR_SHIFT), attrs);
}

// The sixteen-byte steps of writeText with AVX2: four cells a store. The
// block where the text stops (a control byte, a byte from 0x80, or `limit`)
// has its printable ASCII prefix written with masked stores, so that a run
// ending at an escape sequence takes no byte-by-byte loop; the block is read
// only when `readable` bytes allow it. Returns how many bytes it wrote.
__attribute__((target("avx2"), noinline)) size_t writeAsciiAvx2(const uint8_t* bytes, size_t limit, size_t readable,
                                                                Cell* cell, uint32_t lowAttr) {
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m256i attrs = _mm256_set1_epi64x(static_cast<long long>(lowAttr));
    size_t i = 0;
    for (; i + 16 <= readable; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i text = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, control));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(text));
        auto* out = reinterpret_cast<__m256i*>(cell + i);
        if (mask == 0xFFFF && i + 16 <= limit) {
            _mm256_storeu_si256(out, asciiCells(v, attrs));
            _mm256_storeu_si256(out + 1, asciiCells(_mm_srli_si128(v, 4), attrs));
            _mm256_storeu_si256(out + 2, asciiCells(_mm_srli_si128(v, 8), attrs));
            _mm256_storeu_si256(out + 3, asciiCells(_mm_srli_si128(v, 12), attrs));
            continue;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(__builtin_ctz(~mask | 0x10000u)), limit - i);
        if (n == 0) return i;  // 8-bit text and controls go on byte by byte
        const __m256i count = _mm256_set1_epi64x(static_cast<long long>(n));
        const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m128i quarters[4] = {v, _mm_srli_si128(v, 4), _mm_srli_si128(v, 8), _mm_srli_si128(v, 12)};
        for (int k = 0; k < 4; ++k) {
            const __m256i wanted = _mm256_cmpgt_epi64(count, _mm256_add_epi64(lanes, _mm256_set1_epi64x(4 * k)));
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(cell + i + 4 * k), wanted,
                                   asciiCells(quarters[k], attrs));
        }
        return i + n;
    }
    return i;
}
#endif

// Writes the printable bytes from the start of `bytes` (at most `limit`; the
// first `readable` bytes, at least `limit`, may be read) as cells; returns
// how many. One instance per kind table, so the loop reads a
// table whose address is known.
template <const std::array<uint8_t, 256>& KINDS>
size_t writeText(const uint8_t* bytes, size_t limit, size_t readable, Cell* cell, uint32_t lowAttr, Cell highAttr,
                 const Cell* convert) {
    size_t i = 0;
#if defined(DOVREL_TEXT_AVX2)
    // The same steps four cells a store where the processor has AVX2; the
    // loop below then starts where it stopped.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // (Not for a run that starts with 8-bit text: the byte loop takes it.)
    if (avx2 && readable >= 16 && bytes[0] < 0x80) i = writeAsciiAvx2(bytes, limit, readable, cell, lowAttr);
#endif
#if defined(__SSE2__)
    // Sixteen bytes a step while all are 0x20..0x7E, printable in every
    // encoding and their own characters: each widens to a cell of lowAttr
    // (the attribute word low, the character high).
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i attrs = _mm_set1_epi32(static_cast<int>(lowAttr));
    for (; i + 16 <= limit; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        // Signed: bytes from 0x80 count as negative, so one compare finds both ends.
        const __m128i text = _mm_andnot_si128(_mm_cmpeq_epi8(v, del), _mm_cmpgt_epi8(v, control));
        if (_mm_movemask_epi8(text) != 0xFFFF) break;
        const __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
        const __m128i chars[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        auto* out = reinterpret_cast<__m128i*>(cell + i);
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(out + 2 * k, _mm_unpacklo_epi32(attrs, chars[k]));
            _mm_storeu_si128(out + 2 * k + 1, _mm_unpackhi_epi32(attrs, chars[k]));
        }
    }
#endif
    // The conversion table holds ASCII as itself, so only the attribute
    // word (with the character set for ASCII) depends on the byte's half:
    // chosen by arithmetic, not a branch, where Cyrillic words and spaces
    // alternate.
    const Cell attrDifference = Cell{lowAttr} ^ highAttr;
    while (i < limit) {
        const uint8_t b = bytes[i];
        if (KINDS[b] != PRINTABLE) break;
        const Cell high = Cell{0} - static_cast<Cell>(b >> 7);
        cell[i] = (Cell{lowAttr} ^ (attrDifference & high)) | convert[b];
        ++i;
    }
    return i;
}

}  // namespace

size_t Terminal::printRun(const uint8_t* bytes, size_t count) {
    // Stops before the last column, so the wrap rules stay with printByte.
    const int room = cols_ - 1 - col;
    size_t limit = std::min(count, static_cast<size_t>(room > 0 ? room : 0));
    if (limit == 0) return 0;
    const Cell* convert = encoding == Encoding::Koi8 ? BYTE_CELLS.koi8.data() : BYTE_CELLS.win1251.data();
    const auto lowAttr = static_cast<uint32_t>(attr | (activeSet ? g1 : g0));
    const Cell highAttr = attr;
    Cell* cell = liveLine(row) + col;
    const bool cutLeft = col > 0 && isContinuation(cell[0]);
    const size_t i = encoding == Encoding::Utf8
                         ? writeText<UTF8_BYTE_KIND>(bytes, limit, count, cell, lowAttr, highAttr, convert)
                         : writeText<BYTE_KIND>(bytes, limit, count, cell, lowAttr, highAttr, convert);
    if (i > 0) {
        // A wide character cut at either end loses its other half.
        if (cutLeft) cell[-1] = blankedCell(cell[-1]);
        if (col + static_cast<int>(i) < cols_ && isContinuation(cell[i])) cell[i] = blankedCell(cell[i]);
        lastChars = cell[i - 1] & CHARACTER_BITS;
        lastWidth = 1;
        col += static_cast<int>(i);
        markRow(row);
        returnView();
    }
    return i;
}

void Terminal::printByte(uint8_t b) {
    const Cell charset = b < 0x80 ? (activeSet ? g1 : g0) : 0;
    storeCharacter((encoding == Encoding::Koi8 ? BYTE_CELLS.koi8[b] : BYTE_CELLS.win1251[b]) | charset, 1);
}

__attribute__((noinline)) void Terminal::printCharacter(uint32_t ch) {
    int width = characterWidth(ch);
    if (width == 0) {
        attachMark(ch);
        return;
    }
    if (width < 0) {
        ch = REPLACEMENT_CHARACTER;
        width = 1;
    }
    if (width == 2 && cols_ < 2) {
        ch = REPLACEMENT_CHARACTER;
        width = 1;
    }
    storeCharacter(characterBits(ch), width);
}

// The cell before the cursor takes the mark: the last column while a wrap is
// pending, the left half of a wide character. At the first column there is
// none, and the mark is dropped.
void Terminal::attachMark(uint32_t mark) {
    int c = wrapPending ? col : col - 1;
    Cell* line = liveLine(row);
    if (c > 0 && isContinuation(line[c])) --c;
    if (c < 0 || cellChar(line[c]) == 0 || isContinuation(line[c])) return;
    MarkSequence marks = marks_.at(cellMarkNumber(line[c]));
    const int n = marks.size();
    if (n == MARKS_MAX) return;
    marks.marks[static_cast<size_t>(n)] = mark;
    if (marks_.wantsCollection()) collectMarks();
    const uint32_t number = marks_.number(marks);
    if (number == 0) return;
    const CellPos at = lineStart(historyAllocated + row) + c;
    touchSelection(at, at + 1);
    line[c] = withMarkNumber(line[c], number);
    // A repeat repeats the character with its marks.
    if (lastWidth != 0 && (lastChars & CHAR_FIELD) == (line[c] & CHAR_FIELD)) lastChars = line[c] & CHARACTER_BITS;
    markRow(row);
    returnView();
}

// Out of line: the byte loop is flattened, and this is its slow path.
__attribute__((noinline)) void Terminal::storeCharacter(Cell chars, int width) {
    // A wide character does not fit into the last column: it wraps first,
    // or, without auto-wrap, takes the last two columns.
    if (wrapPending || (width == 2 && col == cols_ - 1 && autoWrap)) {
        liveLine(row)[cols_] = ATTR_WRAP;
        lineFeed();
        col = 0;
    }
    if (col + width > cols_) col = cols_ - width;
    if (insertMode) shiftChars(width);
    CellPos cursor = cursorCell();
    touchSelection(cursor, cursor + width);
    Cell* line = liveLine(row);
    // Half of a wide character overwritten: its other half becomes blank.
    if (col > 0 && isContinuation(line[col])) line[col - 1] = blankedCell(line[col - 1]);
    if (col + width < cols_ && isContinuation(line[col + width])) line[col + width] = blankedCell(line[col + width]);
    line[col] = chars | attr;
    if (width == 2) line[col + 1] = WIDE_CONTINUATION | attr;
    lastChars = chars;
    lastWidth = width;
    markRow(row);
    returnView();
    col += width;
    if (col >= cols_) {
        col = cols_ - 1;
        wrapPending = autoWrap;
    }
}

__attribute__((noinline)) void Terminal::repeatLastCharacter(int count) {
    if (lastWidth == 0) return;
    // More than a screen of repeats only overwrites what they wrote.
    count = std::min(count, rows_ * cols_);
    const Cell chars = lastChars;
    const int width = lastWidth;
    for (int i = 0; i < count; ++i) storeCharacter(chars, width);
}

void Terminal::backTab(int count) {
    for (int i = 0; i < count && col > 0; ++i) {
        do {
            --col;
        } while (col > 0 && !tabStops[static_cast<size_t>(col)]);
    }
    wrapPending = false;
}

void Terminal::eraseScreen() { erase(false, true, true); }

void Terminal::setCursorVisible(bool on) {
    if (cursorVisible == on) return;
    cursorVisible = on;
    if (built_) markRow(row);
    requestRedraw();
}

bool Terminal::reportMouse(int button, bool press, bool motion, int x, int y, int modifiers) {
    if (mouseTracking == MouseTracking::None || (motion && mouseTracking != MouseTracking::Drags)) return false;
    int code = button | modifiers | (motion ? 32 : 0);
    ReplyWriter w;
    if (mouseSgr) {
        w.csi().byte('<').number(code).byte(';').number(x + 1).byte(';').number(y + 1).byte(press ? 'M' : 'm');
    } else {
        // The original form: a release has no button; positions past 223
        // cannot be told.
        if (!press) code = 3 | modifiers;
        if (x > 222 || y > 222) return true;
        w.csi()
            .byte('M')
            .byte(static_cast<char>(32 + code))
            .byte(static_cast<char>(33 + x))
            .byte(static_cast<char>(33 + y));
    }
    reply(w);
    return true;
}

void Terminal::lineFeed() {
    if (row == bottom) scrollLines(top, bottom, 1, true);
    else if (row < rows_ - 1) ++row;
    wrapPending = false;
    ++lineFeedCount;
}

void Terminal::nextLine() {
    carriageReturn();
    lineFeed();
}

void Terminal::reverseIndex() {
    if (row == top) scrollLines(top, bottom, -1, false);
    else if (row > 0) --row;
    wrapPending = false;
}

void Terminal::carriageReturn() {
    col = 0;
    wrapPending = false;
}

void Terminal::backspace() {
    if (col == 0 && row > 0) {
        col = cols_ - 1;
        --row;
    } else if (wrapPending) {
        wrapPending = false;
    } else if (col > 0) {
        --col;
    }
}

void Terminal::horizontalTab() {
    int from = col;
    do {
        ++col;
    } while (col < cols_ - 1 && !tabStops[static_cast<size_t>(col)]);
    if (col > cols_ - 1) col = cols_ - 1;
    CellPos base = lineStart(historyAllocated + row);
    touchSelection(base + from, base + col + 1);
}

void Terminal::setTabStop() { tabStops[static_cast<size_t>(col)] = 1; }
void Terminal::clearTabStop() { tabStops[static_cast<size_t>(col)] = 0; }
void Terminal::clearAllTabStops() { std::fill(tabStops.begin(), tabStops.end(), 0); }

void Terminal::setScrollRegion(int newTop, int newBottom) {
    top = newTop;
    bottom = newBottom;
    col = row = 0;
    wrapPending = false;
}

void Terminal::moveCursor(int newCol, int newRow, ClampMode mode) {
    col = std::clamp(newCol, 0, cols_ - 1);
    if (mode == ClampMode::Region) {
        // A cursor outside the region may move towards it and past it.
        if (newRow < top && row >= top) newRow = top;
        if (newRow > bottom && row <= bottom) newRow = bottom;
    } else if (mode == ClampMode::Origin) {
        newRow = std::clamp(newRow, top, bottom);
    }
    row = std::clamp(newRow, 0, rows_ - 1);
    wrapPending = false;
}

void Terminal::saveCursor() {
    savedCol = col;
    savedRow = row;
    savedAttr = attr;
    savedActiveSet = activeSet;
    savedDesignation = activeSet ? g1 : g0;
}

void Terminal::restoreCursor() {
    col = std::clamp(savedCol, 0, cols_ - 1);
    row = std::clamp(savedRow, 0, rows_ - 1);
    attr = savedAttr;
    activeSet = savedActiveSet;
    (activeSet ? g1 : g0) = savedDesignation;
    wrapPending = false;
}

void Terminal::eraseChars(int count) {
    const int k = std::min(count, cols_ - col);
    if (k <= 0) return;
    const CellPos cursor = cursorCell();
    touchSelection(cursor, cursor + k);
    splitWideEdges(liveLine(row), col, col + k);
    fillCells(liveLine(row) + col, static_cast<size_t>(k), blankCell());
    markRow(row);
}

void Terminal::fillAlignment() {
    touchSelection(lineStart(historyAllocated), lineStart(historyAllocated + rows_));
    for (int r = 0; r < rows_; ++r) std::fill_n(liveLine(r), lineStride(), ALIGNMENT_CELL);
    markAll();
}

void Terminal::setReverseScreen(bool on) {
    if (reverseScreen != on) markAll();
    reverseScreen = on;
    returnView();
}

void Terminal::useAlternateScreen(bool on) {
    clearSelection();
    selectScreen(on);
    returnView();
}

}  // namespace terminal
