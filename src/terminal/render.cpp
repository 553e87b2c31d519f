// Redraw: compose the wanted picture (cells at the view, selection and screen
// reversal, the cursor mark), compare it with what was drawn last and hand
// only the changed cells to drawText, in runs of one attribute word.
//
// Rows that nothing touched since the last redraw are skipped: they equal
// what was drawn, so comparing them would find nothing. The row marks are
// kept by every operation that writes cells; anything that moves the view,
// the selection or the screen reversal compares every row.
//
// A scroll of the live screen moves the drawn rows instead of redrawing
// them: the console is told to move the rows of its buffer (scrollRegion),
// the record of what was drawn moves the same way, and the row marks and
// the drawn cursor go with their rows. The console fills the rows that come
// in with a blank the record holds too, so of those rows only the cells that
// differ from the blank are drawn, and of the others only the changed ones.
// The move is passed on at the next redraw, scrolls of one region in one
// direction added up.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "terminal/cell_fill.h"
#include "terminal/row_scan.h"

#include "terminal/terminal.h"

namespace terminal {

void Terminal::redraw() {
    drawChanges();
    lineFeedCount = 0;
    redrawPending = false;
    viewDrawn();
}

void Terminal::invalidateAll() {
    std::fill(shown.begin(), shown.end(), ATTR_REPAINT);
    markAll();
}

void Terminal::invalidateRows(int topRow, int bottomRow) {
    if (!built_) return;
    topRow = std::max(topRow, 0);
    bottomRow = std::min(bottomRow, rows_ - 1);
    if (topRow > bottomRow) return;
    for (int r = topRow; r <= bottomRow; ++r)
        fillCells(shownRows[static_cast<size_t>(r)], static_cast<size_t>(lineStride()), ATTR_REPAINT);
    markRows(topRow, bottomRow);
}

void Terminal::noteScroll(int first, int last, int lines) {
    // Only what is drawn of the live screen moves with it.
    if (viewTop != historyAllocated || drawnViewTop != viewTop) {
        markRows(first, last);
        return;
    }
    if (scrollPending != 0 && (first != scrollTop || last != scrollBottom || (lines > 0) != (scrollPending > 0)))
        flushScroll();
    const int height = last - first + 1;
    scrollTop = first;
    scrollBottom = last;
    scrollPending += lines;
    if (std::abs(scrollPending) >= height) {
        // Nothing drawn stays on screen: the rows are drawn anew.
        scrollPending = 0;
        markRows(first, last);
        return;
    }
    const int n = std::abs(lines);
    uint8_t* marks = rowDirty.data() + first;
    if (lines > 0) {
        std::memmove(marks, marks + n, static_cast<size_t>(height - n));
        std::memset(marks + height - n, 1, static_cast<size_t>(n));
    } else {
        std::memmove(marks + n, marks, static_cast<size_t>(height - n));
        std::memset(marks, 1, static_cast<size_t>(n));
    }
    anyRowDirty = true;
    if (drawnCursorRow >= first && drawnCursorRow <= last) {
        drawnCursorRow -= lines;
        if (drawnCursorRow < first || drawnCursorRow > last) drawnCursorRow = -1;
    }
}

void Terminal::flushScroll() {
    if (scrollPending == 0) return;
    const int lines = scrollPending;
    scrollPending = 0;
    const int height = scrollBottom - scrollTop + 1;
    const int n = std::abs(lines);
    Cell** region = shownRows.data() + scrollTop;
    // The console fills the rows that come in with this blank, and so does
    // the record: on such a row only what differs from the blank is drawn.
    const Cell fill = blankCell();
    if (lines > 0) {
        std::rotate(region, region + n, region + height);
        for (int i = height - n; i < height; ++i) fillCells(region[i], static_cast<size_t>(lineStride()), fill);
    } else {
        std::rotate(region, region + height - n, region + height);
        for (int i = 0; i < n; ++i) fillCells(region[i], static_cast<size_t>(lineStride()), fill);
    }
    scrollRegion(scrollTop, scrollBottom, lines, fill);
}

void Terminal::invalidateRect(int left, int topRow, int right, int bottomRow) {
    if (!built_) return;
    flushScroll();
    left = std::max(left, 0);
    topRow = std::max(topRow, 0);
    for (int r = topRow; r < bottomRow && r < rows_; ++r) {
        for (int c = left; c < right && c < cols_; ++c) shownRows[static_cast<size_t>(r)][c] = ATTR_REPAINT;
        markRow(r);
    }
    drawChanges();
    viewDrawn();
}

void Terminal::scrollView(int base, int lines) {
    if (!built_) return;
    long long start = base < 0 ? historyAllocated : base == 0 ? viewTop : oldestLine;
    viewTop = static_cast<int>(
        std::clamp(start + lines, static_cast<long long>(oldestLine), static_cast<long long>(historyAllocated)));
    notifyScroll();
    redraw();
}

void Terminal::drawChanges() {
    if (!built_) return;
    flushScroll();
    const int stride = lineStride();
    // A hidden cursor (DECTCEM) is on no row: no cell carries its mark.
    const int cursorViewRow = cursorVisible ? historyAllocated - viewTop + row : -1;
    const bool selected = hasSelection();
    const bool every = allDirty || viewTop != historyAllocated || drawnViewTop != viewTop ||
                       reverseScreen != drawnReverse || selected != drawnSelection ||
                       (selected && (selStart != drawnSelStart || selEnd != drawnSelEnd));
    // Nothing written and the cursor in place: nothing to compare.
    if (!every && !anyRowDirty && cursorViewRow == drawnCursorRow && col == drawnCursorCol) return;
    const bool special = selected || reverseScreen;
    for (int r = 0; r < rows_; ++r) {
        if (!every && !rowDirty[static_cast<size_t>(r)]) {
            // An untouched row differs from what was drawn at most where the
            // cursor mark came or went: one-cell runs, in column order.
            int first = r == drawnCursorRow ? drawnCursorCol : -1;
            int second = r == cursorViewRow ? col : -1;
            if (first > second) std::swap(first, second);
            if (first >= 0 && first != second) drawCell(r, first, cursorViewRow);
            if (second >= 0) drawCell(r, second, cursorViewRow);
            continue;
        }
        const Cell* wanted = slotAt(viewTop + r);
        Cell* shownRow = shownRows[static_cast<size_t>(r)];
        if (special || r == cursorViewRow) {
            Cell* out = &composed[static_cast<size_t>(r * stride)];
            std::copy_n(wanted, stride, out);
            if (reverseScreen)
                for (int c = 0; c < stride; ++c) out[c] ^= ATTR_INVERSE;
            if (selected) {
                // The part of the selection on this line.
                const CellPos base = lineStart(viewTop + r);
                const CellPos from = std::max<CellPos>(selStart - base, 0);
                const CellPos to = std::min<CellPos>(selEnd - base, stride);
                for (CellPos c = from; c < to; ++c) out[c] ^= ATTR_INVERSE;
            }
            if (r == cursorViewRow) out[col] |= ATTR_CURSOR;
            wanted = out;
        }
        drawRow(r, wanted, shownRow);
    }
    std::fill(rowDirty.begin(), rowDirty.end(), 0);
    allDirty = false;
    anyRowDirty = false;
    drawnCursorCol = col;
    drawnViewTop = viewTop;
    drawnReverse = reverseScreen;
    drawnSelection = selected;
    drawnSelStart = selStart;
    drawnSelEnd = selEnd;
    drawnCursorRow = cursorViewRow < rows_ ? cursorViewRow : -1;
}

// One cell of a row whose other cells are as drawn.
void Terminal::drawCell(int r, int c, int cursorViewRow) {
    Cell v = slotAt(viewTop + r)[c];
    const CellPos p = lineStart(viewTop + r) + c;
    if (p >= selStart && p < selEnd) v ^= ATTR_INVERSE;
    if (reverseScreen) v ^= ATTR_INVERSE;
    if (r == cursorViewRow && c == col) v |= ATTR_CURSOR;
    Cell& drawn = shownRows[static_cast<size_t>(r)][c];
    if (drawn == v) return;
    drawn = v;
    drawText(c, r, &v, 1, cellAttr(v));
}

// One row: a scan finds the runs; then one drawText per run, cut at RUN_MAX cells. Runs of one attribute word a few
// unchanged cells apart (words on a blank row) are drawn as one, the cells
// between them drawn again as they are: a call costs more than a cell.
void Terminal::drawRow(int r, const Cell* wanted, Cell* shownRow) {
    const int width = cols_;
    uint64_t* starts = rowStarts.data();
    uint64_t* ends = rowEnds.data();
    const ChangedSpan span = scanRow(wanted, shownRow, width, starts, ends);
    // The wrap cell is kept but never drawn.
    shownRow[width] = wanted[width];
    if (span.first == span.last) return;
    std::copy(wanted + span.first, wanted + span.last, shownRow + span.first);
    const int words = (width + 63) / 64;
    const int lastWord = (span.last + 63) / 64;
    int runStart = -1, runEnd = -1;
    uint32_t runAttr = 0;
    auto flush = [&] {
        for (int at = runStart; at < runEnd; at += RUN_MAX)
            drawText(at, r, wanted + at, std::min(RUN_MAX, runEnd - at), runAttr);
    };
    for (int i = span.first / 64; i < lastWord; ++i) {
        for (uint64_t pending = starts[i]; pending != 0; pending &= pending - 1) {
            const int start = i * 64 + __builtin_ctzll(pending);
            // The run ends at the next set bit of `ends` after its start.
            int word = i;
            uint64_t e = ends[word] & (~uint64_t{1} << (start % 64));
            while (e == 0 && ++word < words) e = ends[word];
            const int end = e == 0 ? width : std::min(word * 64 + __builtin_ctzll(e), width);
            const uint32_t attr = cellAttr(wanted[start]);
            if (runStart >= 0 && attr == runAttr && start - runEnd <= RUN_GAP_MAX) {
                int c = runEnd;
                while (c < start && cellAttr(wanted[c]) == attr) ++c;
                if (c == start) {
                    // The unchanged cells between join the run.
                    runEnd = end;
                    continue;
                }
            }
            if (runStart >= 0) flush();
            runStart = start;
            runEnd = end;
            runAttr = attr;
        }
    }
    if (runStart >= 0) flush();
}

}  // namespace terminal
