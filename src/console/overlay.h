// Drawing over the active console: the popup notice, the status box, the
// colour map, the console lock flag that both respect.
#pragma once

#include <cstdint>

namespace console {

constexpr int COLOR_MAP_SIZE = 24;
extern int colorMap[COLOR_MAP_SIZE];
extern const int defaultColorMap[COLOR_MAP_SIZE];

extern bool popupShown;
extern int popupWidth;
constexpr int popupHeight = 2;
extern bool statusBoxShown;
extern bool flashOn;
constexpr int cursorSize = 20;

// The whole program is locked (the console lock); set by the lock command.
extern bool consoleLocked;

// Shows a framed one-line notice (at most 36 characters) centred on the
// active console for at least a second.
void showPopup(const char* text);
// Removes the popup now (timer stopped, its area repainted).
void removePopup();
void drawStatusBox();
// Draws the status box if it is shown and the lock is off.
void refreshStatusBox();
// Repaints the status box area of console n from its screen model.
void eraseStatusBox(int n);
// WM_TIMER handlers of the popup (id 2) and the window flashing (id 3).
void popupTimer();
void flashTimer();

}  // namespace console
