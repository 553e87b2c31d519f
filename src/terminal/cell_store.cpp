// The cell store: a ring of lines (history first, then the live screen) over
// blocks of cells, with the operations that change it. Store lines are
// addressed by index from the store's start; the ring only decides which
// block line an index names, so scrolling the whole screen into the history
// turns the ring by one line and moves no cells.
#include <algorithm>
#include <cstring>

#include "terminal/cell_fill.h"
#include "terminal/terminal.h"

namespace terminal {

// Resizes, scrolls, erases and swaps terminal lines while keeping the selection and the redraw
// marks in step. Lines are reached through pointers: slots holds the history and the live screen
// as a ring from ringStart, altLines holds the hidden screen, and blocks owns the cells of both.
// Of the store's lineCount lines the first historyAllocated are history room, used from oldestLine
// on, and the last rows_ are live. resize builds a new store, while scrollLines calls
// setHistoryCapacity for more room when it runs out. Clearing blocks frees the cells, so pointers
// must be replaced along with it.
Cell* Terminal::newLines(int count) {
    size_t cells = static_cast<size_t>(count) * static_cast<size_t>(lineStride());
    auto block = std::make_unique<Cell[]>(cells);
    std::fill_n(block.get(), cells, BLANK_CELL);
    Cell* first = block.get();
    blocks.push_back(std::move(block));
    return first;
}

void Terminal::blankLine(Cell* line, Cell blank) const { fillCells(line, static_cast<size_t>(lineStride()), blank); }

// Rows outside the screen are passed over: -3 to 2 marks rows 0 to 2.
void Terminal::markRows(int first, int last) {
    for (int r = std::max(first, 0); r <= last && r < rows_; ++r) markRow(r);
}

void Terminal::resize(int newRows, int newCols, int limit) {
    if (newRows < 1 || newCols < 1) return;
    if (limit < 0) limit = 0;
    if (built_ && newRows == rows_ && newCols == cols_ && newRows == geometry.screenHeight &&
        newCols == geometry.screenWidth) {
        if (limit == geometry.scrollbackLines) return;
        if (limit >= historyAllocated) {
            geometry.scrollbackLines = limit;
            return;
        }
    }

    const int keep = std::min(historyAllocated, limit);
    const int stride = newCols + 1;
    const int count = keep + newRows;
    auto block = std::make_unique<Cell[]>(static_cast<size_t>(count + newRows) * stride);
    std::fill_n(block.get(), static_cast<size_t>(count + newRows) * stride, BLANK_CELL);
    std::vector<Cell*> newSlots(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) newSlots[static_cast<size_t>(i)] = block.get() + static_cast<size_t>(i) * stride;
    std::vector<Cell*> newAlt(static_cast<size_t>(newRows));
    for (int r = 0; r < newRows; ++r)
        newAlt[static_cast<size_t>(r)] = block.get() + static_cast<size_t>(count + r) * stride;

    int newOldest = keep;
    if (built_) {
        // The bottoms of the old and new screens coincide.
        const int n = std::min(historyLinesInUse() + rows_, count);
        const int copyCols = std::min(cols_, newCols);
        for (int i = 0; i < n; ++i) {
            const Cell* src = slotAt(lineCount - n + i);
            Cell* dst = newSlots[static_cast<size_t>(count - n + i)];
            std::copy_n(src, copyCols, dst);
            // A wide character cut by the new right edge goes whole.
            if (copyCols < cols_ && isContinuation(src[copyCols])) dst[copyCols - 1] = blankedCell(dst[copyCols - 1]);
            dst[newCols] = newCols == cols_ ? src[cols_] : 0;
        }
        if (n > newRows) newOldest = keep - (n - newRows);
        row += newRows - rows_;
    }

    blocks.clear();
    blocks.push_back(std::move(block));
    slots.swap(newSlots);
    altLines.swap(newAlt);
    lineCount = count;
    ringStart = 0;
    historyAllocated = keep;
    oldestLine = newOldest;
    viewTop = keep;

    const size_t screenCells = static_cast<size_t>(newRows) * stride;
    shown.assign(screenCells, ATTR_REPAINT);
    shownRows.resize(static_cast<size_t>(newRows));
    for (int r = 0; r < newRows; ++r)
        shownRows[static_cast<size_t>(r)] = shown.data() + static_cast<size_t>(r) * stride;
    composed.assign(screenCells, 0);
    rowDirty.assign(static_cast<size_t>(newRows), 0);
    rowStarts.assign(static_cast<size_t>((newCols + 63) / 64), 0);
    rowEnds.assign(static_cast<size_t>((newCols + 63) / 64), 0);
    allDirty = true;
    drawnCursorRow = -1;
    drawnCursorCol = -1;
    drawnViewTop = -1;
    scrollPending = 0;

    size_t oldTabs = tabStops.size();
    tabStops.resize(static_cast<size_t>(newCols));
    resetTabStops(static_cast<int>(std::min(oldTabs, tabStops.size())));

    row = std::clamp(row, 0, newRows - 1);
    col = std::clamp(col, 0, newCols - 1);
    wrapPending = false;
    other.col = other.row = 0;
    other.wrapPending = false;
    top = other.top = 0;
    bottom = other.bottom = newRows - 1;

    rows_ = newRows;
    cols_ = newCols;
    built_ = true;
    geometry.screenHeight = newRows;
    geometry.screenWidth = newCols;
    geometry.scrollbackLines = limit;

    clearSelection();
    notifyScroll();
    redraw();
}

// Adds or drops lines at the old end of the history; the live screen keeps its content. Both
// branches rebuild slots in store order, which is why ringStart is 0 afterwards.
void Terminal::setHistoryCapacity(int lines) {
    if (!built_ || lines < 0 || lines == historyAllocated) return;
    const int stride = lineStride();
    const int delta = lines - historyAllocated;
    if (delta > 0) {
        // New blank lines in front; the existing lines keep their cells.
        Cell* fresh = newLines(delta);
        std::vector<Cell*> grown(static_cast<size_t>(lineCount + delta));
        for (int i = 0; i < delta; ++i) grown[static_cast<size_t>(i)] = fresh + static_cast<size_t>(i) * stride;
        for (int i = 0; i < lineCount; ++i) grown[static_cast<size_t>(delta + i)] = slotAt(i);
        slots.swap(grown);
    } else {
        // Copy what stays into one block so the memory of the dropped lines
        // (and of earlier growth steps) is released.
        const int drop = -delta, remain = lineCount - drop;
        auto block = std::make_unique<Cell[]>(static_cast<size_t>(remain + rows_) * stride);
        std::vector<Cell*> kept(static_cast<size_t>(remain));
        for (int i = 0; i < remain; ++i) {
            Cell* dst = block.get() + static_cast<size_t>(i) * stride;
            std::copy_n(slotAt(drop + i), stride, dst);
            kept[static_cast<size_t>(i)] = dst;
        }
        // The hidden screen's lines must move too, since clearing blocks frees the cells they
        // point to.
        for (int r = 0; r < rows_; ++r) {
            Cell* dst = block.get() + static_cast<size_t>(remain + r) * stride;
            std::copy_n(altLines[static_cast<size_t>(r)], stride, dst);
            altLines[static_cast<size_t>(r)] = dst;
        }
        slots.swap(kept);
        blocks.clear();
        blocks.push_back(std::move(block));
    }
    lineCount += delta;
    ringStart = 0;
    historyAllocated = lines;
    // Growing from 100 to 200 lines turns 0 into 100. Shrinking from 200 to 50 turns 120 into -30,
    // cut to 0 because the lines before it are gone.
    oldestLine = std::max(oldestLine + delta, 0);
    // The lines keep their cells under new indices: a drawn view of the
    // live screen is still the live screen.
    if (drawnViewTop == viewTop && viewTop == historyAllocated - delta) drawnViewTop = lines;
    viewTop = std::max(viewTop + delta, oldestLine);
    // Selection positions count cells from the start of the store, so 100 more lines at a stride
    // of 81 move them by 8100.
    const CellPos shift = delta * stride;
    selStart = std::max(selStart + shift, 0);
    selEnd = std::max(selEnd + shift, 0);
    selAnchor = std::max(selAnchor + shift, 0);
    markAll();
}

void Terminal::collectMarks() {
    std::vector<uint8_t> used(marks_.numberCount(), 0);
    auto note = [&used](Cell c) {
        if (const uint32_t n = cellMarkNumber(c); n != 0 && n < used.size()) used[n] = 1;
    };
    const int stride = lineStride();
    if (built_) {
        for (const Cell* line : slots)
            for (int c = 0; c < stride; ++c) note(line[c]);
        for (const Cell* line : altLines)
            for (int c = 0; c < stride; ++c) note(line[c]);
    }
    note(lastChars);
    marks_.release(used);
    // A number freed now may come back with other marks: a cell drawn with
    // it is drawn again.
    for (Cell& c : shown)
        if (const uint32_t n = cellMarkNumber(c); n != 0 && (n >= used.size() || !used[n])) c = ATTR_REPAINT;
}

ColourPair Terminal::cellColours(Cell c) const {
    if (c & ATTR_EXTENDED) return colours_.at(cellColourNumber(c));
    return {
        classicColour(static_cast<int>((c & ATTR_FOREGROUND) >> FOREGROUND_SHIFT), (c & ATTR_BRIGHT) != 0),
        classicColour(static_cast<int>((c & ATTR_BACKGROUND) >> BACKGROUND_SHIFT), (c & ATTR_BRIGHT_BACKGROUND) != 0)};
}

namespace {
// The cell bits of two colours among the 16.
Cell classicBits(Colour foreground, Colour background) {
    return Cell{foreground & 15} << FOREGROUND_SHIFT | ((foreground & COLOUR_CLASSIC_BRIGHT) ? ATTR_BRIGHT : 0) |
           Cell{background & 15} << BACKGROUND_SHIFT |
           ((background & COLOUR_CLASSIC_BRIGHT) ? ATTR_BRIGHT_BACKGROUND : 0);
}
}  // namespace

Cell Terminal::classicColours(Cell c) const {
    if (!(c & ATTR_EXTENDED)) return c;
    const ColourPair pair = colours_.at(cellColourNumber(c));
    return (c & ~COLOUR_BITS) | classicBits(nearestClassic(pair.foreground), nearestClassic(pair.background));
}

Cell Terminal::withColours(Cell c, const ColourPair& pair) {
    if (isClassic(pair.foreground) && isClassic(pair.background))
        return (c & ~COLOUR_BITS) | classicBits(pair.foreground, pair.background);
    if (colours_.wantsCollection()) collectColours();
    if (const uint32_t n = colours_.number(pair); n != 0) return withColourNumber(c, n);
    colours_.noteFull();
    return (c & ~COLOUR_BITS) | classicBits(nearestClassic(pair.foreground), nearestClassic(pair.background));
}

void Terminal::collectColours() {
    std::vector<uint8_t> used(colours_.numberCount(), 0);
    auto note = [&used](Cell c) {
        if (const uint32_t n = cellColourNumber(c); n != 0 && n < used.size()) used[n] = 1;
    };
    const int stride = lineStride();
    if (built_) {
        for (const Cell* line : slots)
            for (int c = 0; c < stride; ++c) note(line[c]);
        for (const Cell* line : altLines)
            for (int c = 0; c < stride; ++c) note(line[c]);
    }
    note(attr);
    note(savedAttr);
    colours_.release(used);
    for (Cell& c : shown)
        if (const uint32_t n = cellColourNumber(c); n != 0 && (n >= used.size() || !used[n])) c = ATTR_REPAINT;
}

// Shifts the selection ends that lie in the span and leaves the others. selEnd is exclusive, so it
// may equal spanEnd but not spanStart. Ends are held at the span's edges: with a span from 0 and
// delta -81, a selection from 20 to 50 becomes 0 to 0 and is cleared.
void Terminal::moveSelection(CellPos spanStart, CellPos spanEnd, CellPos delta) {
    if (!hasSelection()) return;
    if (selStart >= spanStart && selStart < spanEnd) selStart = std::clamp(selStart + delta, spanStart, spanEnd);
    if (selEnd > spanStart && selEnd <= spanEnd) selEnd = std::clamp(selEnd + delta, spanStart, spanEnd);
    if (selStart >= selEnd) clearSelection();
}

void Terminal::scrollLines(int first, int last, int count, bool toHistory) {
    if (!built_ || count == 0) return;
    first = std::max(first, 0);
    last = std::min(last, rows_ - 1);
    if (first > last) return;
    const int stride = lineStride();

    // Just this case feeds the history; the other scrolls rotate lines within the region and lose
    // the vacated ones.
    if (count > 0 && first == 0 && last == rows_ - 1 && toHistory) {
        count = std::min(count, lineCount);
        for (int k = 0; k < count; ++k) {
            // Room is added one step at a time, when none is left. The call changes lineCount and
            // ringStart, so the line to recycle is read after it.
            if (oldestLine == 0 && historyAllocated < geometry.scrollbackLines)
                setHistoryCapacity(std::min(historyAllocated + HISTORY_STEP, geometry.scrollbackLines));
            // Turning the ring by one moves every line up; the line that was
            // first (unused room, or the oldest line when the history is
            // full) comes round as the new bottom line.
            Cell* recycled = slots[static_cast<size_t>(ringStart)];
            ringStart = ringStart + 1 == lineCount ? 0 : ringStart + 1;
            blankLine(recycled, blankCell());
            int newOldest = std::max(oldestLine - 1, 0);
            // The span starts at newOldest because the text has moved up into that line.
            moveSelection(lineStart(newOldest), lineStart(lineCount), -stride);
            oldestLine = newOldest;
        }
        notifyScroll();
        noteScroll(0, rows_ - 1, count);
        return;
    }

    const int height = last - first + 1;
    // A count beyond the region's height blanks all of it: 9 in a region of 5 lines gives 5.
    const int n = std::min(count < 0 ? -count : count, height);
    // Rotate the region's line pointers by n and blank the vacated lines.
    const int firstSlot = (ringStart + historyAllocated + first) % lineCount;
    // With 124 lines, 100 of them history, a 24-row region starts at slot 26 when ringStart is 50
    // and fits. With ringStart 10 it starts at 110 and runs past the end, so its pointers are
    // gathered, rotated and put back.
    if (firstSlot + height <= lineCount) {
        // The region's slots are contiguous: one rotation.
        Cell** region = slots.data() + firstSlot;
        if (count > 0) {
            // With n = 2, lines A B C D E become C D E A B, and A and B are blanked as the new
            // bottom.
            std::rotate(region, region + n, region + height);
            for (int i = height - n; i < height; ++i) blankLine(region[i], blankCell());
        } else {
            std::rotate(region, region + height - n, region + height);
            for (int i = 0; i < n; ++i) blankLine(region[i], blankCell());
        }
    } else {
        // One subtraction is enough, since ringStart and the store index are each below lineCount.
        auto slotIndex = [&](int r) {
            int i = ringStart + historyAllocated + r;
            return static_cast<size_t>(i >= lineCount ? i - lineCount : i);
        };
        std::vector<Cell*> region(static_cast<size_t>(height));
        for (int r = 0; r < height; ++r) region[static_cast<size_t>(r)] = slots[slotIndex(first + r)];
        if (count > 0) std::rotate(region.begin(), region.begin() + n, region.end());
        else std::rotate(region.begin(), region.end() - n, region.end());
        for (int r = 0; r < height; ++r) slots[slotIndex(first + r)] = region[static_cast<size_t>(r)];
        if (count > 0)
            for (int i = height - n; i < height; ++i) blankLine(region[static_cast<size_t>(i)], blankCell());
        else
            for (int i = 0; i < n; ++i) blankLine(region[static_cast<size_t>(i)], blankCell());
    }
    moveSelection(lineStart(historyAllocated + first), lineStart(historyAllocated + last + 1),
                  count > 0 ? -n * stride : n * stride);
    noteScroll(first, last, count > 0 ? n : -n);
}

void Terminal::splitWideEdges(Cell* line, int from, int to) const {
    if (from > 0 && from < cols_ && isContinuation(line[from])) line[from - 1] = blankedCell(line[from - 1]);
    if (to > 0 && to < cols_ && isContinuation(line[to])) line[to] = blankedCell(line[to]);
}

void Terminal::erase(bool lineOnly, bool fromStart, bool toEnd) {
    if (!built_) return;
    const int stride = lineStride();
    if (lineOnly) {
        // Within the cursor's line; its wrap cell goes with the end.
        const CellPos base = lineStart(historyAllocated + row);
        const int from = fromStart ? 0 : col, to = toEnd ? stride : col + 1;
        touchSelection(base + from, base + to);
        splitWideEdges(liveLine(row), from, to);
        fillCells(liveLine(row) + from, static_cast<size_t>(to - from), blankCell());
        markRow(row);
        return;
    }
    const CellPos cursor = cursorCell();
    CellPos from = cursor, to = cursor + 1;
    if (fromStart) from = lineStart(historyAllocated + (lineOnly ? row : 0));
    if (toEnd) to = lineStart(historyAllocated + (lineOnly ? row + 1 : rows_));
    touchSelection(from, to);
    splitWideEdges(slotAt(from / stride), from % stride, stride);
    if (to % stride != 0) splitWideEdges(slotAt(to / stride), 0, to % stride);
    for (CellPos p = from; p < to;) {
        int index = p / stride, c = p % stride;
        int end = std::min(stride, c + (to - p));
        fillCells(slotAt(index) + c, static_cast<size_t>(end - c), blankCell());
        p += end - c;
    }
    markRows(from / stride - historyAllocated, (to - 1) / stride - historyAllocated);
}

void Terminal::shiftChars(int count) {
    if (!built_ || count == 0) return;
    const int k = std::min(count < 0 ? -count : count, cols_ - col);
    if (k <= 0) return;
    const CellPos base = lineStart(historyAllocated + row);
    touchSelection(base + col, base + col + k);
    Cell* line = liveLine(row);
    const size_t moved = static_cast<size_t>(cols_ - col - k);
    // A wide character keeps both halves or loses both: deleting takes
    // [col, col + k) out; inserting splits the line at col and drops the
    // cells pushed past the end.
    if (count < 0) {
        splitWideEdges(line, col, col + k);
    } else {
        splitWideEdges(line, col, col);
        splitWideEdges(line, cols_ - k, cols_);
    }
    if (count < 0) {
        std::memmove(line + col, line + col + k, moved * sizeof(Cell));
        fillCells(line + cols_ - k, static_cast<size_t>(k), blankCell());
    } else {
        std::memmove(line + col + k, line + col, moved * sizeof(Cell));
        fillCells(line + col, static_cast<size_t>(k), blankCell());
    }
    markRow(row);
}

// Asking for the screen already active must do nothing, as a second exchange would bring the other
// one back. The history lines stay where they are, for both screens.
void Terminal::selectScreen(bool alternate) {
    if (alternate == alternateActive) return;
    alternateActive = alternate;
    if (built_) {
        // The screens trade lines, not cells.
        for (int r = 0; r < rows_; ++r) {
            int i = ringStart + historyAllocated + r;
            if (i >= lineCount) i -= lineCount;
            std::swap(slots[static_cast<size_t>(i)], altLines[static_cast<size_t>(r)]);
        }
        markAll();
    }
    // other holds the hidden screen's cursor, margins and modes, so state kept per screen has to
    // be exchanged here.
    std::swap(col, other.col);
    std::swap(row, other.row);
    std::swap(top, other.top);
    std::swap(bottom, other.bottom);
    std::swap(originMode, other.originMode);
    std::swap(autoWrap, other.autoWrap);
    std::swap(wrapPending, other.wrapPending);
    std::swap(insertMode, other.insertMode);
    std::swap(activeSet, other.activeSet);
}

}  // namespace terminal
