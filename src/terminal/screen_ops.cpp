// Screen operations on the cursor, the tab stops and the modes, and the
// printing of text: with the cell store's operations (cell_store.cpp) the
// only code that changes cells. The dispatch calls them; each keeps the
// selection, the row marks and the wrap rule right.
#include <algorithm>

#include "terminal/byte_kind.h"
#include "terminal/terminal.h"

namespace terminal {

namespace {

constexpr std::array<uint8_t, 256> buildIdentity() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(b);
    return t;
}
constexpr std::array<uint8_t, 256> IDENTITY = buildIdentity();

}  // namespace

size_t Terminal::printRun(const uint8_t* bytes, size_t count) {
    // Stops before the last column, so the wrap rules stay with printByte.
    const int room = cols_ - 1 - col;
    size_t limit = std::min(count, static_cast<size_t>(room > 0 ? room : 0));
    size_t i = 0;
    if (limit == 0) return 0;
    const uint8_t* convert = koi8Encoding ? fromServerTable.data() : IDENTITY.data();
    const Cell lowAttr = attr | (activeSet ? g1 : g0);
    const Cell highAttr = attr;
    Cell* cell = liveLine(row) + col;
    while (i < limit) {
        uint8_t b = bytes[i];
        if (BYTE_KIND[b] != PRINTABLE) break;
        cell[i] = b < 0x80 ? (lowAttr | b) : (highAttr | convert[b]);
        ++i;
    }
    if (i > 0) {
        col += static_cast<int>(i);
        markRow(row);
        returnView();
    }
    return i;
}

void Terminal::printByte(uint8_t b) {
    if (wrapPending) {
        liveLine(row)[cols_] = ATTR_WRAP;
        lineFeed();
        col = 0;
    }
    if (insertMode) shiftChars(1);
    CellPos cursor = cursorCell();
    if (cursor >= selStart && cursor < selEnd) clearSelection();
    Cell charset = b < 0x80 ? (activeSet ? g1 : g0) : 0;
    liveLine(row)[col] = fromServerByte(b, koi8Encoding) | attr | charset;
    markRow(row);
    returnView();
    if (++col >= cols_) {
        col = cols_ - 1;
        wrapPending = autoWrap;
    }
}

void Terminal::lineFeed() {
    if (row == bottom)
        scrollLines(top, bottom, 1, true);
    else if (row < rows_ - 1)
        ++row;
    wrapPending = false;
    ++lineFeedCount;
}

void Terminal::nextLine() {
    carriageReturn();
    lineFeed();
}

void Terminal::reverseIndex() {
    if (row == top)
        scrollLines(top, bottom, -1, false);
    else if (row > 0)
        --row;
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
    std::fill_n(liveLine(row) + col, k, BLANK_CELL);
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
