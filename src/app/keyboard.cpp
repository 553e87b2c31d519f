// First outline of key handling; the keyboard work replaces it.
#include "app/keyboard.h"

#include "console/console.h"
#include "console/exit.h"

namespace app {

void handleInputEvent(const platform::InputRecord& record) {
    if (record.kind != platform::InputKind::Key || !record.key.keyDown) return;
    const platform::KeyEvent& k = record.key;
    if ((k.controlKeyState & platform::ALT_PRESSED) && k.virtualKeyCode >= platform::VK_F1 &&
        k.virtualKeyCode <= platform::VK_F11) {
        console::switchConsole(k.virtualKeyCode - platform::VK_F1 + 1);
        return;
    }
    if (k.ch == 0) return;
    int ansi = platform::sys().consoleCharToAnsi(k.ch);
    if (ansi < 0) return;
    char c = static_cast<char>(ansi);
    if (console::Console* active = console::consoleAt(console::activeConsole)) active->userInput(&c, 1);
}

void resetClickCounter() {}

void consoleCtrlHandler(int controlType) {
    if (controlType == 0) return;
    console::breakQuit();
}

}  // namespace app
