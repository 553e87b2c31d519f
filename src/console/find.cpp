// Finding text in a console's scrollback and screen, and what is drawn over
// the view: the search line on the bottom row and the position mark at the
// top right. Both live in the console's own screen buffer, drawn again after
// every redraw that reached their rows.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/overlay.h"
#include "terminal/unicode.h"

namespace console {

namespace {

constexpr uint16_t OVERLAY_ATTR = 0x70;  // black on light grey
constexpr const char* SEARCH_PROMPT = "Find: ";

}  // namespace

void Console::openSearch() {
    if (!built()) return;
    searchOpen_ = true;
    searchText_.clear();
    found_ = false;
    searchDirty_ = true;
    redraw();
}

void Console::closeSearch() {
    if (!searchOpen_) return;
    searchOpen_ = false;
    found_ = false;
    clearSelection();
    invalidateAll();
    scrollView(-1, 0);
    // The cursor back where the terminal last drew it.
    if (isActive()) {
        platform::sys().setCursorPosition(screenBuffer, cursorPosition.column, cursorPosition.row);
        platform::sys().setCursorInfo(screenBuffer, cursorInfo.size, cursorInfo.visible);
    }
}

void Console::setSearchText(const std::string& utf8) {
    searchText_ = utf8;
    searchDirty_ = true;
    // Every cell again: the underlined matches change.
    invalidateAll();
    terminal::TextMatch m;
    // Backwards from the bottom of the screen.
    found_ = terminal::findText(*this, searchText_, historyAllocated + rows(), 0, true, m);
    if (found_) {
        match_ = m;
        showMatch();
        return;
    }
    clearSelection();
    redraw();
}

void Console::searchStep(bool older) {
    if (!searchOpen_ || searchText_.empty()) return;
    if (!found_) {
        setSearchText(searchText_);
        return;
    }
    terminal::TextMatch m;
    if (!terminal::findText(*this, searchText_, match_.line, match_.column, older, m)) {
        beep();
        return;
    }
    match_ = m;
    showMatch();
}

void Console::showMatch() {
    // The match is shown as the selection is, and is no selection to copy.
    clearSelection();
    selStart = lineStart(match_.line) + match_.column;
    selEnd = selStart + match_.cells;
    // The view moves only when the match is out of it (the search line
    // hides the bottom row); then the match comes to the middle.
    const int top = viewTopIndex();
    if (match_.line < top || match_.line > top + rows() - 2) {
        scrollView(1, match_.line - oldestLineIndex() - rows() / 2);
        return;
    }
    redraw();
}

std::string Console::positionMark() const {
    if (!built() || viewTopIndex() >= historyAllocated) return std::string();
    return "[" + std::to_string(viewTopIndex() - oldestLineIndex() + 1) + "/" +
           std::to_string(historyLinesInUse() + rows()) + "]";
}

void Console::viewDrawn() {
    if (!built() || inViewDrawn_) return;
    inViewDrawn_ = true;
    auto& p = platform::sys();
    const int width = columns(), bottomRow = rows() - 1;
    // The status box covers the top right of the shown console.
    const std::string mark = overlays.statusBoxShown && isActive() ? std::string() : positionMark();
    // What an overlay no longer covers shows the view again.
    if (drawnMark_.size() > mark.size()) {
        const int left = width - static_cast<int>(drawnMark_.size());
        drawnMark_.clear();
        if (!overlays.statusBoxShown || !isActive()) invalidateRect(left, 0, width, 1);
    }
    if (drawnSearch_ && !searchOpen_) {
        drawnSearch_ = false;
        invalidateRect(0, bottomRow, width, bottomRow + 1);
    }
    if (!mark.empty() && (mark != drawnMark_ || overlayHit_)) {
        std::vector<platform::ConsoleCell> cells;
        for (char c : mark) cells.push_back({static_cast<uint32_t>(c), OVERLAY_ATTR});
        const int n = std::min(static_cast<int>(cells.size()), width);
        p.writeCells(screenBuffer, width - n, 0, n, 1, cells.data(), n);
    }
    drawnMark_ = mark;
    if (searchOpen_ && (overlayHit_ || searchDirty_ || !drawnSearch_)) {
        std::vector<platform::ConsoleCell> cells;
        auto add = [&](const std::string& text) {
            terminal::decodeUtf8(text, [&](uint32_t ch) {
                const int w = terminal::characterWidth(ch);
                if (w == 0) return;  // a mark: the line shows the letters
                cells.push_back({p.unicodeToConsoleChar(w < 0 ? 0xFFFD : ch), OVERLAY_ATTR});
                if (w == 2) cells.push_back({0, OVERLAY_ATTR, 0, 1});
            });
        };
        add(SEARCH_PROMPT + searchText_);
        const int cursorColumn = std::min(static_cast<int>(cells.size()), width - 1);
        if (!searchText_.empty() && !found_) add("  (not found)");
        cells.resize(static_cast<size_t>(width), platform::ConsoleCell{' ', OVERLAY_ATTR});
        if (cells[static_cast<size_t>(width) - 1].ch != 0 &&
            terminal::characterWidth(cells[static_cast<size_t>(width) - 1].ch) == 2)
            cells[static_cast<size_t>(width) - 1] = {' ', OVERLAY_ATTR};
        p.writeCells(screenBuffer, 0, bottomRow, width, 1, cells.data(), width);
        if (isActive()) {
            p.setCursorPosition(screenBuffer, cursorColumn, bottomRow);
            p.setCursorInfo(screenBuffer, cursorInfo.size, true);
        }
        drawnSearch_ = true;
        searchDirty_ = false;
    }
    overlayHit_ = false;
    inViewDrawn_ = false;
}

}  // namespace console
