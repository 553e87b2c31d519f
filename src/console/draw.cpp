// Drawing into console screen buffers: runs of terminal cells turned into
// console characters and colours, the popup notice and the status box drawn
// over the active console, beeps and the flashing of the console window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/broadcast.h"
#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "terminal/unicode.h"

namespace console {

Overlays overlays;

namespace {

constexpr int RUN_LIMIT = 200;
constexpr int POPUP_COLUMNS = 40;
constexpr int POPUP_ROWS = 3;
constexpr int POPUP_TEXT_MAX = POPUP_COLUMNS - 4;
constexpr int BOX_COLUMNS = 25;
constexpr int BOX_ROWS = 10;
constexpr uint16_t POPUP_ATTR = 0x1B;
constexpr uint16_t BOX_ATTR = 0x1F;
constexpr uint16_t BOX_SELECTED_ATTR = 0x70;

// The DEC special graphics set for 0x60..0x7E, as code-page-437 bytes.
constexpr uint8_t decGraphics[0x7F - 0x60] = {
    0x2A, 0xB1, 0x2A, 0x2A, 0x2A, 0x2A, 0xF8, 0xF1, 0x2A, 0x2A, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0x2A, 0x2A, 0x2A, 0x2A, 0x9C, 0xFA,
};

int screenWidth() { return terminal::geometry.screenWidth; }
int screenHeight() { return terminal::geometry.screenHeight; }

int popupLeft() { return (screenWidth() - overlays.popupWidth) / 2; }
int popupTop() { return (screenHeight() - popupHeight) / 2; }

// Colour map entry `index`; indexes past the map (colour numbers 12..15,
// which the terminal never stores) fall back to light grey.
int mapColor(int index) { return index < COLOR_MAP_SIZE ? settings.colorMap[index] : 7; }

// The console's underline attribute (COMMON_LVB_UNDERSCORE).
constexpr uint16_t CONSOLE_UNDERLINE = 0x8000;

// The map entries of the default colours: defcolor, defcolorbd, defbgcolor
// and defbgcolorbd.
constexpr int DEFAULT_COLOR_ENTRIES[] = {2 * terminal::DEFAULT_FOREGROUND, 2 * terminal::DEFAULT_FOREGROUND + 1,
                                         2 * terminal::DEFAULT_BACKGROUND, 2 * terminal::DEFAULT_BACKGROUND + 1};

// The outer terminal's own default colours stand for the default entries
// while all four are the built-in ones, where the platform shows them; a
// user who set any of them gets the map for all.
bool terminalDefaultColours() {
    if (!platform::sys().showsDefaultColors()) return false;
    for (int entry : DEFAULT_COLOR_ENTRIES)
        if (settings.colorMap[entry] != defaultColorMap[entry]) return false;
    return true;
}

// The colours of a cell of these attributes: its console attribute, and
// where the terminal's defaults are in force (`terminalDefaults`) and the
// cell has a default colour, that colour marked as the terminal's own.
platform::ConsoleCell consoleColours(uint32_t attributes, bool terminalDefaults) {
    // The bright colours (90-97, 100-107) are the bold entries of the map;
    // they stay with their colour when inverse exchanges the two.
    const auto foreground = static_cast<int>((attributes >> 12) & 15);
    const auto background = static_cast<int>((attributes >> 16) & 15);
    int f = foreground * 2 + ((attributes & terminal::ATTR_BRIGHT) ? 1 : 0);
    int b = background * 2 + ((attributes & terminal::ATTR_BRIGHT_BACKGROUND) ? 1 : 0);
    platform::ConsoleCell cell;
    const bool defaultForeground = terminalDefaults && foreground == terminal::DEFAULT_FOREGROUND;
    const bool defaultBackground = terminalDefaults && background == terminal::DEFAULT_BACKGROUND;
    if (defaultForeground || defaultBackground) {
        // The terminal exchanges and brightens its own colours: the cell
        // asks for its reverse video and, on its default foreground, its
        // bold; the basic colours stay bright when bold.
        cell.defaultForeground = defaultForeground;
        cell.defaultBackground = defaultBackground;
        cell.reverse = (attributes & terminal::ATTR_INVERSE) != 0;
        if (attributes & terminal::ATTR_BOLD) {
            if (defaultForeground) cell.bold = 1;
            else f |= 1;
        }
    } else {
        if (attributes & terminal::ATTR_INVERSE) std::swap(f, b);
        if (attributes & terminal::ATTR_BOLD) f |= 1;
    }
    cell.attr = static_cast<uint16_t>(mapColor(f) | (mapColor(b) << 4));
    if (attributes & terminal::ATTR_UNDERLINE) cell.attr |= CONSOLE_UNDERLINE;
    return cell;
}

// The console character for one cell.
uint32_t consoleChar(terminal::Cell cell) {
    auto& p = platform::sys();
    const uint32_t ch = terminal::cellChar(cell);
    if (ch < 0x80) {
        if (cell & terminal::ATTR_UK) {
            if (ch == '#') return p.oemToConsoleChar(0x9C);
        } else if ((cell & terminal::ATTR_GRAPHICS) && ch >= 0x60 && ch <= 0x7E) {
            return p.oemToConsoleChar(decGraphics[ch - 0x60]);
        }
    }
    return p.unicodeToConsoleChar(terminal::cellCharacter(cell));
}

// Repaints a rectangle of the active console from its screen model.
void repaintActive(int left, int top, int right, int bottom) {
    if (Console* c = consoleAt(table.activeConsole)) c->invalidateRect(left, top, right, bottom);
}

void repaintPopupArea() {
    int left = popupLeft(), top = popupTop();
    repaintActive(left, top, left + overlays.popupWidth + 1, top + popupHeight + 1);
}

}  // namespace

void Console::drawText(int column, int row, const terminal::Cell* runCells, int count, uint32_t attributes) {
    if (count <= 0) return;
    if (row == 0 || row == rows() - 1) overlayHit_ = true;
    if (searchOpen_ && !searchText_.empty()) {
        // The matches other than the current one (shown as the selection)
        // are underlined; the run goes out in pieces of one attribute word.
        const int line = viewTopIndex() + row;
        std::vector<terminal::Cell> cells(runCells, runCells + count);
        bool any = false;
        for (const terminal::TextMatch& m : terminal::matchesInLine(*this, searchText_, line)) {
            if (found_ && m.line == match_.line && m.column == match_.column) continue;
            for (int c = std::max(m.column, column); c < std::min(m.column + m.cells, column + count); ++c) {
                cells[static_cast<size_t>(c - column)] ^= terminal::ATTR_UNDERLINE;
                any = true;
            }
        }
        if (any) {
            for (int start = 0; start < count;) {
                int end = start + 1;
                while (end < count && terminal::cellAttr(cells[static_cast<size_t>(end)]) ==
                                          terminal::cellAttr(cells[static_cast<size_t>(start)]))
                    ++end;
                drawRun(column + start, row, cells.data() + start, end - start,
                        terminal::cellAttr(cells[static_cast<size_t>(start)]) | (attributes & ~terminal::ATTR_WORD));
                start = end;
            }
            return;
        }
    }
    drawRun(column, row, runCells, count, attributes);
}

// Colours beyond the 16 go to the console as they are beside the nearest
// of the 16 through the map, and follow inverse as the map's colours do.
platform::ConsoleCell Console::runColours(uint32_t attributes) const {
    const bool terminalDefaults = terminalDefaultColours();
    if (!(attributes & terminal::ATTR_EXTENDED)) return consoleColours(attributes, terminalDefaults);
    platform::ConsoleCell cell = consoleColours(static_cast<uint32_t>(classicColours(attributes)), terminalDefaults);
    const terminal::ColourPair pair = cellColours(attributes);
    uint32_t foreground = terminal::isClassic(pair.foreground) ? 0 : pair.foreground;
    uint32_t background = terminal::isClassic(pair.background) ? 0 : pair.background;
    if (!cell.defaultForeground && !cell.defaultBackground && (attributes & terminal::ATTR_INVERSE))
        std::swap(foreground, background);
    cell.foreground = foreground;
    cell.background = background;
    return cell;
}

void Console::drawRun(int column, int row, const terminal::Cell* runCells, int count, uint32_t attributes) {
    auto& p = platform::sys();
    const bool active = isActive();

    cursorInfo.size = cursorSize;
    if (attributes & terminal::ATTR_CURSOR) {
        cursorPosition = {static_cast<int16_t>(column), static_cast<int16_t>(row)};
        cursorInfo.visible = true;
        drawnCursor = cursorPosition;
        if (active) {
            p.setCursorPosition(screenBuffer, column, row);
            p.setCursorInfo(screenBuffer, cursorInfo.size, true);
        }
    } else if (drawnCursor.row == row && column <= drawnCursor.column && drawnCursor.column < column + count) {
        cursorInfo.visible = false;
        if (active) p.setCursorInfo(screenBuffer, cursorInfo.size, false);
    }

    int right = column + count - 1;
    if (overlays.statusBoxShown && active && row < BOX_ROWS) right = std::min(right, screenWidth() - BOX_COLUMNS - 1);
    if (right < column) return;

    // The visible part of the run: one segment, or two around the popup.
    int segments[2][2] = {{column, right}, {0, -1}};
    if (overlays.popupShown && active && row >= popupTop() && row <= popupTop() + popupHeight) {
        int left = popupLeft(), frameRight = left + overlays.popupWidth;
        segments[0][1] = std::min(right, left - 1);
        segments[1][0] = std::max(column, frameRight + 1);
        segments[1][1] = right;
    }

    const platform::ConsoleCell colours = runColours(attributes);
    // Without a substituting character set the run converts in one call.
    const bool plain = !(attributes & terminal::ATTR_CHARSET);
    // Kept from call to call: a fresh array would construct all its cells
    // for every run, however short.
    thread_local platform::ConsoleCell cells[RUN_LIMIT];
    thread_local platform::ConsoleMarks marks[RUN_LIMIT];
    uint32_t chars[RUN_LIMIT];
    for (const auto& segment : segments) {
        for (int start = segment[0]; start <= segment[1]; start += RUN_LIMIT) {
            const int n = std::min(RUN_LIMIT, segment[1] - start + 1);
            const terminal::Cell* from = runCells + (start - column);
            if (plain) {
                for (int i = 0; i < n; ++i) chars[i] = terminal::cellCharacter(from[i]);
                p.unicodeToConsoleChars(chars, n);
            } else {
                for (int i = 0; i < n; ++i) chars[i] = consoleChar(from[i]);
            }
            terminal::Cell all = 0;
            for (int i = 0; i < n; ++i) {
                cells[i] = colours;
                cells[i].ch = chars[i];
                cells[i].rightHalf = terminal::isContinuation(from[i]);
                all |= from[i];
            }
            // Marks are rare: a second look only when a cell has some.
            const bool anyMarks = (all & (terminal::MARK_LOW | terminal::MARK_HIGH)) != 0;
            if (anyMarks)
                for (int i = 0; i < n; ++i)
                    if (terminal::cellMarkNumber(from[i]) != 0) {
                        cells[i].marked = 1;
                        marks[i] = cellMarks(from[i]).marks;
                    }
            p.writeCells(screenBuffer, start, row, n, 1, cells, n, anyMarks ? marks : nullptr);
        }
    }
}

// The terminal scrolled rows top..bottom: the buffer's rows move with it,
// and the rows left get the fill as drawText would draw it. The popup and
// the status box sit in the active buffer outside any screen model, so while
// one is shown the rows are repainted instead of moved.
void Console::scrollRegion(int top, int bottom, int lines, terminal::Cell fill) {
    // So are the rows under this console's own search line and position mark.
    if ((isActive() && (overlays.popupShown || overlays.statusBoxShown)) || !drawnMark_.empty() || drawnSearch_) {
        invalidateRows(top, bottom);
        return;
    }
    platform::ConsoleCell blank = runColours(terminal::cellAttr(fill));
    blank.ch = consoleChar(fill);
    platform::sys().scrollRows(screenBuffer, top, bottom, lines, blank);
}

void Console::beep() {
    auto& p = platform::sys();
    p.messageBeep(settings.beepMode);
    if (!p.consoleIsForeground()) {
        overlays.flashOn = false;
        p.setTimer(TIMER_FLASH, 500);
    }
    if (!isActive()) {
        char text[40];
        std::snprintf(text, sizeof text, "Beep from con#%d", number);
        showPopup(text);
        statusMark = 13;
        refreshStatusBox();
    }
    logLine("con%d: beep", number);
}

void showPopup(const char* text) {
    auto& p = platform::sys();
    int length = std::min(static_cast<int>(std::strlen(text)), POPUP_TEXT_MAX);

    platform::ConsoleCell cells[POPUP_ROWS][POPUP_COLUMNS];
    for (auto& line : cells)
        for (auto& cell : line) cell = {' ', POPUP_ATTR};

    if (overlays.popupShown) {
        p.killTimer(TIMER_POPUP);
        overlays.popupShown = false;
        repaintPopupArea();
    }

    const uint32_t horizontal = p.oemToConsoleChar(0xCD);
    cells[0][0].ch = p.oemToConsoleChar(0xC9);
    cells[0][length + 3].ch = p.oemToConsoleChar(0xBB);
    cells[1][0].ch = cells[1][length + 3].ch = p.oemToConsoleChar(0xBA);
    cells[2][0].ch = p.oemToConsoleChar(0xC8);
    cells[2][length + 3].ch = p.oemToConsoleChar(0xBC);
    for (int i = 1; i <= length + 2; ++i) cells[0][i].ch = cells[2][i].ch = horizontal;
    for (int i = 0; i < length; ++i) cells[1][i + 2].ch = p.ansiToConsoleChar(static_cast<uint8_t>(text[i]));

    overlays.popupShown = true;
    overlays.popupWidth = length + 3;
    if (Console* c = consoleAt(table.activeConsole))
        p.writeCells(c->screenBuffer, popupLeft(), popupTop(), length + 4, POPUP_ROWS, &cells[0][0], POPUP_COLUMNS);
    p.setTimer(TIMER_POPUP, 1000);
}

void removePopup() {
    platform::sys().killTimer(TIMER_POPUP);
    if (!overlays.popupShown) return;
    overlays.popupShown = false;
    repaintPopupArea();
}

namespace {

// A session that forwards ports has the last three columns of its address
// for the marks, each kind in its own column (L 20, R 21, D 22), and a blank
// before them.
void drawForwardMarks(platform::ConsoleCell* rowCells, const std::string& marks) {
    if (marks.empty()) return;
    auto& p = platform::sys();
    for (int column = 19; column <= 22; ++column) rowCells[column].ch = p.ansiToConsoleChar(' ');
    for (char mark : marks) {
        const int column = mark == 'L' ? 20 : mark == 'R' ? 21 : mark == 'D' ? 22 : 0;
        if (column) rowCells[column].ch = p.ansiToConsoleChar(static_cast<uint8_t>(mark));
    }
}

}  // namespace

void drawStatusBox() {
    Console* active = consoleAt(table.activeConsole);
    if (!active) return;
    auto& p = platform::sys();

    platform::ConsoleCell cells[BOX_ROWS][BOX_COLUMNS];
    for (auto& line : cells)
        for (auto& cell : line) cell = {' ', BOX_ATTR};

    char line[1024];
    for (int n = 1; n <= SESSION_CONSOLES; ++n) {
        platform::ConsoleCell* rowCells = cells[n - 1];
        rowCells[0].ch = p.oemToConsoleChar(0xBA);
        rowCells[1].ch = static_cast<uint32_t>('0' + n);
        Console* c = consoleAt(n);
        if (!c) continue;
        char mark = c->statusMark;
        std::memset(line, 0, sizeof line);
        if (c->sessionLine(line)) {
            size_t len = strnlen(line, sizeof line);
            for (int i = 0; i < 20; ++i) {
                size_t k = static_cast<size_t>(32 + i);
                uint8_t ch = k < len ? static_cast<uint8_t>(line[k]) : ' ';
                rowCells[3 + i].ch = p.ansiToConsoleChar(ch);
            }
            drawForwardMarks(rowCells, c->forwardMarks());
        } else if (mark == 13 || mark == '-' || mark == '/' || mark == '\\' || mark == '|') {
            mark = ' ';
        }
        if (broadcasting(n)) rowCells[2].ch = '+';
        // Mark 13 is the note glyph of code page 437; the others are plain.
        rowCells[24].ch = mark == 13 ? p.oemToConsoleChar(13) : p.ansiToConsoleChar(static_cast<uint8_t>(mark));
    }
    if (table.activeConsole >= 1 && table.activeConsole <= SESSION_CONSOLES)
        for (int i = 1; i < BOX_COLUMNS; ++i) cells[table.activeConsole - 1][i].attr = BOX_SELECTED_ATTR;
    cells[9][0].ch = p.oemToConsoleChar(0xC8);
    for (int i = 1; i < BOX_COLUMNS; ++i) cells[9][i].ch = p.oemToConsoleChar(0xCD);

    p.writeCells(active->screenBuffer, screenWidth() - BOX_COLUMNS, 0, BOX_COLUMNS, BOX_ROWS, &cells[0][0],
                 BOX_COLUMNS);
}

void refreshStatusBox() {
    if (overlays.statusBoxShown && !overlays.consoleLocked) drawStatusBox();
}

void eraseStatusBox(int n) {
    if (Console* c = consoleAt(n)) c->invalidateRect(screenWidth() - BOX_COLUMNS, 0, screenWidth(), BOX_ROWS);
}

void popupTimer() {
    auto& p = platform::sys();
    if (!p.consoleIsForeground()) return;
    p.killTimer(TIMER_POPUP);
    if (!overlays.popupShown) return;
    overlays.popupShown = false;
    repaintPopupArea();
}

void flashTimer() {
    auto& p = platform::sys();
    if (p.consoleIsForeground()) {
        p.killTimer(TIMER_FLASH);
        p.flashWindow(false);
        return;
    }
    overlays.flashOn = !overlays.flashOn;
    p.flashWindow(overlays.flashOn);
}

}  // namespace console
