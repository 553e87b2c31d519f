// Keyboard and mouse input on the main thread: hot keys, the translation of
// keys into the bytes a VT100-family terminal sends, the status box while Alt
// is held, mouse clicks for the selection, and the console control handler.
#pragma once

#include "platform/platform.h"

namespace console {
class Console;
}

namespace app {

// Room in a translateKey output buffer; no translation writes more than 7
// (xterm's ESC [ 24 ; 8 ~).
constexpr int KEY_OUTPUT_SIZE = 160;

// Handles one input record: noise, the status box, hot keys, typed bytes to
// the active console, mouse events to its selection.
void handleInputEvent(const platform::InputRecord& record);

// Translates a key-down record; runs the hot keys it stands for. Returns the
// number of bytes written to `out` (0: nothing to send).
int translateKey(const platform::KeyEvent& key, char* out);
// The same with the modes and encoding of console `c` (a console the active
// one broadcasts to); the hot keys still act on the active console.
int translateKey(const platform::KeyEvent& key, char* out, console::Console* c);

// Reports a button press to the active console's selection with its click
// count (1, 2, 3, then 1 again for quick presses of one button); returns it.
int countClick(int button, int column, int row);
// Resets the click counter and reads the double-click time.
void resetClickCounter();

// The console control handler: Ctrl+C becomes a typed key (byte 3 reaches the
// remote host); every other event (Ctrl+Break, close, SIGTERM, SIGHUP) ends
// the program at once, on the main thread.
void consoleCtrlHandler(int controlType);

}  // namespace app
