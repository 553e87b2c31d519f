// Drawing over the active console: the popup notice, the status box, the
// console lock flag that both respect. (The colour map is a setting:
// console/settings.h.)
#pragma once

#include <cstdint>

#include "console/settings.h"

namespace console {

constexpr int popupHeight = 2;
constexpr int cursorSize = 20;

// What is drawn over the active console, and the lock that hides it.
struct Overlays {
    bool popupShown = false;
    int popupWidth = 30;
    bool statusBoxShown = false;
    bool flashOn = false;
    // The whole program is locked (the console lock); set by the lock command.
    bool consoleLocked = false;
};

extern Overlays overlays;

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
