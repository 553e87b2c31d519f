// First outline of console drawing; the drawing work completes it.
#include <algorithm>

#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"

namespace console {

int colorMap[COLOR_MAP_SIZE] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15, 7, 15, 0, 8, 0, 0, 10, 10};
const int defaultColorMap[COLOR_MAP_SIZE] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15, 7, 15, 0, 8, 0, 0, 10, 10};
bool popupShown = false;
int popupWidth = 30;
bool statusBoxShown = false;
bool flashOn = false;
bool consoleLocked = false;

void Console::drawText(int column, int row, char* text, int count, uint32_t attributes) {
    auto& p = platform::sys();
    int f = static_cast<int>((attributes >> 12) & 15) * 2;
    int b = static_cast<int>((attributes >> 16) & 15) * 2;
    if (attributes & terminal::ATTR_INVERSE) std::swap(f, b);
    if (attributes & terminal::ATTR_BOLD) f += 1;
    uint16_t attr = static_cast<uint16_t>(colorMap[f] | (colorMap[b] << 4));
    platform::ConsoleCell cells[200];
    int n = std::min(count, 200);
    for (int i = 0; i < n; ++i) cells[i] = {p.ansiToConsoleChar(static_cast<uint8_t>(text[i])), attr};
    if (attributes & terminal::ATTR_CURSOR) {
        cursorPosition = {static_cast<int16_t>(column), static_cast<int16_t>(row)};
        cursorInfo.visible = true;
        drawnCursor = cursorPosition;
        if (isActive()) {
            p.setCursorPosition(screenBuffer, column, row);
            p.setCursorInfo(screenBuffer, cursorSize, true);
        }
    }
    p.writeCells(screenBuffer, column, row, n, 1, cells, n);
}

void Console::beep() {
    platform::sys().messageBeep(settings.beepMode);
    logLine("con%d: beep", number);
}

void showPopup(const char*) {}
void removePopup() { popupShown = false; }
void drawStatusBox() {}
void refreshStatusBox() {
    if (statusBoxShown && !consoleLocked) drawStatusBox();
}
void eraseStatusBox(int n) {
    Console* c = consoleAt(n);
    if (c) c->invalidateRect(terminal::geometry.screenWidth - 25, 0, terminal::geometry.screenWidth, 10);
}

}  // namespace console

namespace console {
void popupTimer() {}
void flashTimer() {}
}  // namespace console
