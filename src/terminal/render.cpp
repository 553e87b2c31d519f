// Redraw: compose the wanted picture (cells at the view, selection and screen
// reversal, the cursor mark), compare it with what was drawn last and hand
// only the changed cells to drawText, in runs of one attribute word.
//
// Rows that nothing touched since the last redraw are skipped: they equal
// what was drawn, so comparing them would find nothing. The row marks are
// kept by every operation that writes cells; anything that moves the view,
// the selection or the screen reversal compares every row.
#include <algorithm>

#include "terminal/terminal.h"

namespace terminal {

void Terminal::redraw() {
    drawChanges();
    lineFeedCount = 0;
}

void Terminal::invalidateAll() {
    std::fill(shown.begin(), shown.end(), ATTR_REPAINT);
    markAll();
}

void Terminal::invalidateRect(int left, int topRow, int right, int bottomRow) {
    if (!built_) return;
    left = std::max(left, 0);
    topRow = std::max(topRow, 0);
    const int stride = lineStride();
    for (int r = topRow; r < bottomRow && r < rows_; ++r) {
        for (int c = left; c < right && c < cols_; ++c) shown[static_cast<size_t>(r * stride + c)] = ATTR_REPAINT;
        markRow(r);
    }
    drawChanges();
}

void Terminal::scrollView(int base, int lines) {
    if (!built_) return;
    long long start = base < 0 ? historyAllocated : base == 0 ? viewTop : oldestLine;
    viewTop = static_cast<int>(std::clamp(start + lines, static_cast<long long>(oldestLine),
                                          static_cast<long long>(historyAllocated)));
    notifyScroll();
    redraw();
}

void Terminal::drawChanges() {
    if (!built_) return;
    const int stride = lineStride();
    const int cursorViewRow = historyAllocated - viewTop + row;
    const bool selected = hasSelection();
    const bool every = allDirty || viewTop != historyAllocated || drawnViewTop != viewTop ||
                       reverseScreen != drawnReverse || selected != drawnSelection ||
                       (selected && (selStart != drawnSelStart || selEnd != drawnSelEnd));
    const bool special = selected || reverseScreen;
    for (int r = 0; r < rows_; ++r) {
        if (!every && !rowDirty[static_cast<size_t>(r)] && r != cursorViewRow && r != drawnCursorRow) continue;
        const Cell* wanted = slotAt(viewTop + r);
        Cell* shownRow = &shown[static_cast<size_t>(r * stride)];
        if (special || r == cursorViewRow) {
            Cell* out = &composed[static_cast<size_t>(r * stride)];
            const CellPos base = lineStart(viewTop + r);
            for (int c = 0; c <= cols_; ++c) {
                Cell v = wanted[c];
                if (selected && base + c >= selStart && base + c < selEnd) v ^= ATTR_INVERSE;
                if (reverseScreen) v ^= ATTR_INVERSE;
                out[c] = v;
            }
            if (r == cursorViewRow) out[col] |= ATTR_CURSOR;
            wanted = out;
        }
        drawRow(r, wanted, shownRow);
    }
    std::fill(rowDirty.begin(), rowDirty.end(), 0);
    allDirty = false;
    drawnViewTop = viewTop;
    drawnReverse = reverseScreen;
    drawnSelection = selected;
    drawnSelStart = selStart;
    drawnSelEnd = selEnd;
    drawnCursorRow = cursorViewRow < rows_ ? cursorViewRow : -1;
}

void Terminal::drawRow(int r, const Cell* wanted, Cell* shownRow) {
    char text[RUN_MAX];
    const int width = cols_;
    int c = 0;
    for (;;) {
        while (c < width && wanted[c] == shownRow[c]) ++c;
        if (c >= width) break;
        const int start = c;
        const Cell runAttr = cellAttr(wanted[c]);
        int n = 0;
        do {
            Cell v = wanted[c];
            text[n++] = static_cast<char>(cellChar(v));
            shownRow[c] = v;
            ++c;
        } while (c < width && n < RUN_MAX && wanted[c] != shownRow[c] && cellAttr(wanted[c]) == runAttr);
        drawText(start, r, text, n, runAttr);
    }
    // The wrap cell is kept but never drawn.
    shownRow[width] = wanted[width];
}

}  // namespace terminal
