// Keyboard and mouse input. Every record arrives on the main thread, posted
// by the input thread that only reads them; everything here runs there.
#include "app/keyboard.h"

#include "app/host_keys.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/broadcast.h"
#include "console/console.h"
#include "console/exit.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "crypto/random.h"
#include "terminal/encoding.h"
#include "terminal/selection.h"

namespace app {

namespace {

using platform::KeyEvent;

constexpr char ESC = 0x1B;
constexpr int WHEEL_LINES = 3;

// Click counter: last button pressed, its count and the time of the press.
int lastButton = 0;
int clickCount = 0;
uint32_t lastPressTime = 0;
unsigned doubleClickMs = 0;

console::Console* activeConsoleObject() { return console::consoleAt(console::table.activeConsole); }

// Event noise for the random pool: the key code or mouse position.
void feedInputNoise(uint32_t value) { crypto::addEventNoise(value); }

// The selection of the active console (press with click count 1..3, 4 move
// with a button held, 5 release). A right-button paste goes to the consoles
// the active one broadcasts to as well.
void selectionEvent(console::Console* c, int button, int action, int column, int row) {
    if (!c) return;
    terminal::selectEvent(*c, button, action, column, row);
    if (button == 3 && action >= 1 && action <= 3 && c == activeConsoleObject())
        for (console::Console* t : console::broadcastTargets(console::table.activeConsole))
            terminal::pasteClipboard(*t);
}

// Copies the active console's selection to the clipboard again.
void copyActiveSelection(console::Console* c) {
    if (c) terminal::copySelection(*c);
}

bool altHeld(uint32_t state) { return (state & platform::ALT_PRESSED) != 0; }
bool ctrlHeld(uint32_t state) { return (state & platform::CTRL_PRESSED) != 0; }
bool shiftHeld(uint32_t state) { return (state & platform::SHIFT_PRESSED) != 0; }

bool isModifierKey(uint16_t vk) {
    return vk == platform::VK_SHIFT || vk == platform::VK_CONTROL || vk == platform::VK_MENU;
}

// The hot-key prefix of the settings is held (further modifiers do not matter).
bool prefixHeld(uint32_t state) {
    switch (console::settings.keyPrefix) {
    case 1: return ctrlHeld(state) && altHeld(state);
    case 2: return altHeld(state) && shiftHeld(state);
    default: return ctrlHeld(state) && shiftHeld(state);
    }
}

// The prefix hot keys; false when `vk` is none of them.
bool prefixHotKey(uint16_t vk) {
    const int n = console::table.activeConsole;
    console::Console* c = activeConsoleObject();
    if (!c) return false;
    switch (vk) {
    case 'B':
        c->clearScrollback();
        console::showPopup("Scrollback cleared");
        return true;
    case 'L': {
        bool locked = c->toggleOutputLock();
        c->statusMark = locked ? '*' : ' ';
        console::refreshStatusBox();
        console::showPopup(locked ? "Output locked" : "Output unlocked");
        return true;
    }
    case 'R':
        c->reinitialize();
        console::showPopup("Terminal reinitialized");
        return true;
    case 'D':
        if (n >= 1 && n <= console::SESSION_CONSOLES && console::sessionControl.busy &&
            console::sessionControl.busy(n)) {
            if (console::sessionControl.requestDisconnect) console::sessionControl.requestDisconnect(n);
            console::showPopup("Disconnect");
        }
        return true;
    case 'M':
        // Whose the mouse is while the host asks for it: the host's or the
        // local selection's.
        c->mouseToHost = !c->mouseToHost;
        console::showPopup(c->mouseToHost ? "Mouse to host" : "Mouse selects locally");
        return true;
    case 'W':
        // Another program writing to the same terminal garbles the screen.
        platform::sys().repaintConsole();
        console::showPopup("Screen repainted");
        return true;
    case 'K':
        console::showPopup((std::string(terminal::encodingTitle(c->toggleEncoding())) + " Encoding").c_str());
        return true;
    case 'F':
        // The system console has its line editor instead.
        if (n != console::SYSTEM_CONSOLE) {
            if (c->searchOpen()) c->closeSearch();
            else c->openSearch();
        }
        return true;
    case 'G':
        // Only session consoles broadcast.
        if (n >= 1 && n <= console::SESSION_CONSOLES) {
            const bool on = console::toggleBroadcast(n);
            console::logLine("con%d: broadcast %s", n, on ? "on" : "off");
            console::showPopup(on ? "Broadcast on" : "Broadcast off");
        }
        return true;
    default: return false;
    }
}

// The "\e[%d~" code of an editing or function key, 0 for other keys.
int tildeCode(uint16_t vk, bool shift) {
    static const int functionCodes[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    static const int shiftedCodes[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    switch (vk) {
    case platform::VK_HOME: return 1;
    case platform::VK_INSERT: return 2;
    case platform::VK_DELETE: return 3;
    case platform::VK_END: return 4;
    case platform::VK_PRIOR: return 5;
    case platform::VK_NEXT: return 6;
    default: break;
    }
    if (vk >= platform::VK_F1 && vk <= platform::VK_F12) {
        int i = vk - platform::VK_F1;
        return (shift && i < 10) ? shiftedCodes[i] : functionCodes[i];
    }
    return 0;
}

// The character of a key that some consoles deliver without one (Wine's
// gives Esc no character, so vi could never leave insert mode); 0 for keys
// that have none.
uint32_t characterOfKey(uint16_t vk) {
    switch (vk) {
    case platform::VK_ESCAPE: return 0x1B;
    case platform::VK_RETURN: return 0x0D;
    case platform::VK_TAB: return 0x09;
    default: return 0;
    }
}

int writeBytes(char* out, const char* bytes) {
    int n = static_cast<int>(std::strlen(bytes));
    std::memcpy(out, bytes, static_cast<size_t>(n));
    return n;
}

// Shows the status box while Alt alone is held and removes it otherwise. Only
// a record of a modifier key itself opens it: terminals that cannot report
// Alt alone send Alt combinations without a release, and those must not
// leave the box standing.
void followAltState(const KeyEvent& key) {
    uint32_t s = key.controlKeyState;
    bool altAlone = altHeld(s) && !ctrlHeld(s) && !shiftHeld(s);
    if (altAlone == console::overlays.statusBoxShown) return;
    if (console::overlays.statusBoxShown) {
        console::overlays.statusBoxShown = false;
        console::eraseStatusBox(console::table.activeConsole);
    } else if (isModifierKey(key.virtualKeyCode)) {
        console::overlays.statusBoxShown = true;
        if (!console::overlays.consoleLocked) console::drawStatusBox();
    }
}

// The record that stands for Ctrl+Break: the POSIX key for it, and what the
// control handler posts when it runs on another thread.
bool isBreakKey(const KeyEvent& key) {
    return key.virtualKeyCode == platform::VK_CANCEL && ctrlHeld(key.controlKeyState);
}

// A key while the search line is open: true when the search took it. Keys
// it leaves (the hot keys, scrolling, console switching) do their usual
// work, and nothing typed reaches the host meanwhile.
bool searchKey(console::Console& c, const KeyEvent& key) {
    const uint32_t s = key.controlKeyState;
    if (prefixHeld(s) || (altHeld(s) && !ctrlHeld(s))) return false;
    switch (key.virtualKeyCode) {
    case platform::VK_ESCAPE: c.closeSearch(); return true;
    case platform::VK_RETURN:
    case platform::VK_UP:
        if (shiftHeld(s)) return false;
        c.searchStep(true);
        return true;
    case platform::VK_DOWN:
        if (shiftHeld(s)) return false;
        c.searchStep(false);
        return true;
    case platform::VK_BACK: {
        std::string text = c.searchText();
        // Back over one whole character.
        while (!text.empty() && (static_cast<uint8_t>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty()) text.pop_back();
        c.setSearchText(text);
        return true;
    }
    default: break;
    }
    const uint32_t ch = key.ch ? platform::sys().consoleCharToUnicode(key.ch) : 0;
    if (ch == 0x1B) {
        c.closeSearch();
        return true;
    }
    // Controls and keys without a character go their usual way (their
    // bytes are dropped while searching).
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) return false;
    std::string text = c.searchText();
    terminal::appendUtf8(text, ch);
    c.setSearchText(text);
    return true;
}

void handleKey(const KeyEvent& key) {
    feedInputNoise(key.virtualKeyCode);
    followAltState(key);
    if (!key.keyDown || isModifierKey(key.virtualKeyCode)) return;
    if (isBreakKey(key)) {
        console::breakQuit();
        return;
    }
    if (console::Console* c = activeConsoleObject(); c && c->searchOpen() && searchKey(*c, key)) return;
    char out[KEY_OUTPUT_SIZE];
    int n = translateKey(key, out);
    if (n <= 0) return;
    console::Console* c = activeConsoleObject();
    if (!c || c->searchOpen()) return;
    c->userInput(out, n);
    // Each console that takes the key gets it as its own modes and encoding
    // have it.
    for (console::Console* t : console::broadcastTargets(console::table.activeConsole)) {
        char bytes[KEY_OUTPUT_SIZE];
        const int count = translateKey(key, bytes, t);
        if (count > 0) t->userInput(bytes, count);
    }
}

// The buttons held at the last mouse record the host was told of.
uint32_t hostButtons = 0;

// Mouse records for a host that asked for them (modes 1000, 1002): presses,
// releases, drags and the wheel in xterm's form. Shift held keeps the mouse
// for the local selection, and so does the prefix hot key M. False when the
// record is the local selection's.
bool mouseToHost(console::Console* c, const platform::MouseEvent& mouse) {
    if (!c || c->mouseTracking == terminal::MouseTracking::None || !c->mouseToHost ||
        (mouse.controlKeyState & platform::SHIFT_PRESSED)) {
        hostButtons = 0;
        return false;
    }
    int modifiers = 0;
    if (mouse.controlKeyState & platform::ALT_PRESSED) modifiers |= 8;
    if (mouse.controlKeyState & platform::CTRL_PRESSED) modifiers |= 16;
    static const uint32_t BITS[3] = {platform::FROM_LEFT_1ST_BUTTON_PRESSED, platform::FROM_LEFT_2ND_BUTTON_PRESSED,
                                     platform::RIGHTMOST_BUTTON_PRESSED};
    const uint32_t buttons = mouse.buttonState & 0xFFFF;
    if (mouse.eventFlags == platform::MOUSE_WHEELED) {
        const bool up = static_cast<int16_t>(mouse.buttonState >> 16) > 0;
        c->reportMouse(up ? 64 : 65, true, false, mouse.x, mouse.y, modifiers);
    } else if (mouse.eventFlags == platform::MOUSE_MOVED) {
        for (int b = 0; b < 3; ++b)
            if (buttons & BITS[b]) {
                c->reportMouse(b, true, true, mouse.x, mouse.y, modifiers);
                break;
            }
    } else {
        for (int b = 0; b < 3; ++b) {
            const bool now = (buttons & BITS[b]) != 0, before = (hostButtons & BITS[b]) != 0;
            if (now != before) c->reportMouse(b, now, false, mouse.x, mouse.y, modifiers);
        }
    }
    hostButtons = buttons;
    return true;
}

void handleMouse(const platform::MouseEvent& mouse) {
    console::Console* c = activeConsoleObject();
    if (mouseToHost(c, mouse)) {
        platform::sys().post(console::MSG_REDRAW, static_cast<uintptr_t>(console::table.activeConsole), 0);
        return;
    }
    if (mouse.eventFlags == platform::MOUSE_WHEELED) {
        // The view, three lines a notch, when the host has not asked for
        // the wheel.
        if (c) c->scrollView(0, static_cast<int16_t>(mouse.buttonState >> 16) > 0 ? -WHEEL_LINES : WHEEL_LINES);
        return;
    }
    const bool left = (mouse.buttonState & platform::FROM_LEFT_1ST_BUTTON_PRESSED) != 0;
    const bool right = (mouse.buttonState & platform::RIGHTMOST_BUTTON_PRESSED) != 0;
    if (mouse.eventFlags == platform::MOUSE_MOVED) {
        feedInputNoise(static_cast<uint16_t>(mouse.x) | (static_cast<uint32_t>(static_cast<uint16_t>(mouse.y)) << 16));
        if (!left && !right) return;
        selectionEvent(c, left ? 1 : 3, 4, mouse.x, mouse.y);
    } else {
        if (left) countClick(1, mouse.x, mouse.y);
        else selectionEvent(c, 1, 5, mouse.x, mouse.y);
        if (right) countClick(3, mouse.x, mouse.y);
        else selectionEvent(c, 3, 5, mouse.x, mouse.y);
    }
    platform::sys().post(console::MSG_REDRAW, static_cast<uintptr_t>(console::table.activeConsole), 0);
}

static_assert(terminal::PASTE_MAX == platform::PASTE_MAX, "a paste is cut at one length everywhere");

// A paste from the terminal goes the way of a right-button paste.
void handlePaste(const platform::InputRecord& record) {
    console::Console* c = activeConsoleObject();
    if (!c || !record.pasteText) return;
    if (c->searchOpen()) {
        // Into the search text: its first line, without controls.
        std::string text = c->searchText();
        terminal::decodeUtf8(record.pasteText->substr(0, record.pasteText->find_first_of("\r\n")), [&](uint32_t ch) {
            if (ch >= 0x20 && ch != 0x7F && (ch < 0x80 || ch >= 0xA0)) terminal::appendUtf8(text, ch);
        });
        c->setSearchText(text);
        return;
    }
    const bool whole = terminal::pasteText(*c, *record.pasteText);
    for (console::Console* t : console::broadcastTargets(console::table.activeConsole))
        terminal::pasteText(*t, *record.pasteText);
    if (record.pasteCut || !whole) console::showPopup("Paste cut to 16 MiB");
    platform::sys().post(console::MSG_REDRAW, static_cast<uintptr_t>(console::table.activeConsole), 0);
}

}  // namespace

void handleInputEvent(const platform::InputRecord& record) {
    switch (record.kind) {
    case platform::InputKind::Key: handleKey(record.key); break;
    case platform::InputKind::Mouse: handleMouse(record.mouse); break;
    case platform::InputKind::Paste: handlePaste(record); break;
    default: break;  // focus, size and menu records
    }
}

int translateKey(const KeyEvent& key, char* out) { return translateKey(key, out, activeConsoleObject()); }

int translateKey(const KeyEvent& key, char* out, console::Console* c) {
    const uint32_t s = key.controlKeyState;
    const uint16_t vk = key.virtualKeyCode;
    const bool alt = altHeld(s), ctrl = ctrlHeld(s), shift = shiftHeld(s);
    const int half = terminal::geometry.screenHeight / 2;

    if (!console::overlays.consoleLocked && prefixHeld(s) && prefixHotKey(vk)) return 0;

    if (shift) {
        bool scroll = true;
        int lines = 0;
        switch (vk) {
        case platform::VK_PRIOR: lines = -half; break;
        case platform::VK_NEXT: lines = half; break;
        case platform::VK_UP: lines = -1; break;
        case platform::VK_DOWN: lines = 1; break;
        default: scroll = false; break;
        }
        if (scroll) {
            if (c) c->scrollView(0, lines);
            return 0;
        }
    }

    if (ctrl && vk == platform::VK_RETURN) return writeBytes(out, "\x1b\r");
    if (ctrl && vk == platform::VK_TAB) return writeBytes(out, "\x1b\t");

    if (shift && (vk == platform::VK_HOME || vk == platform::VK_END)) {
        if (c) c->scrollView(vk == platform::VK_HOME ? 1 : -1, 0);
        return 0;
    }

    if (vk == platform::VK_INSERT && ctrl) {
        copyActiveSelection(c);
        return 0;
    }
    if (vk == platform::VK_INSERT && shift) {
        countClick(3, 0, 0);
        selectionEvent(c, 3, 5, 0, 0);
        return 0;
    }

    if (alt && vk >= platform::VK_F1 && vk <= platform::VK_F11) {
        if (!console::overlays.consoleLocked) console::switchConsole(vk - platform::VK_F1 + 1);
        return 0;
    }

    // The function, editing and cursor keys as the host's terminal type has
    // them; the classic codes below where it has no rule of its own.
    if (c) {
        KeyModifiers modifiers;
        modifiers.shift = shift;
        modifiers.alt = alt;
        modifiers.ctrl = ctrl;
        modifiers.appCursorKeys = c->appCursorKeys;
        const int n = hostKeyBytes(c->hostTerm, vk, modifiers, out);
        if (n >= 0) return n;
    }

    if (int code = tildeCode(vk, shift)) return std::snprintf(out, KEY_OUTPUT_SIZE, "\x1b[%d~", code);

    if (ctrl) {
        int byte = -1;
        switch (vk) {
        case '2':
        case platform::VK_SPACE: byte = 0x00; break;
        case '6': byte = 0x1E; break;
        case platform::VK_OEM_MINUS: byte = 0x1F; break;
        case platform::VK_OEM_8: byte = 0x1C; break;
        default: break;
        }
        if (byte >= 0) {
            out[0] = static_cast<char>(byte);
            return 1;
        }
    }

    int n0 = 0;
    switch (vk) {
    case platform::VK_BACK:
        // Alt+Backspace as ESC and the byte, as the other Alt keys go.
        if (alt) out[n0++] = ESC;
        out[n0++] = console::settings.backspaceSendsDel ? 0x7F : 0x08;
        return n0;
    case platform::VK_CLEAR: return writeBytes(out, "\x1b[G");
    case platform::VK_UP:
    case platform::VK_DOWN:
    case platform::VK_RIGHT:
    case platform::VK_LEFT: {
        static const char letters[] = "DACB";  // left, up, right, down
        bool application = c && c->appCursorKeys;
        out[0] = ESC;
        out[1] = application ? 'O' : '[';
        out[2] = letters[vk - platform::VK_LEFT];
        return 3;
    }
    default: break;
    }

    uint32_t ch = key.ch ? key.ch : characterOfKey(vk);
    if (ch == 0) return 0;
    const terminal::Encoding encoding = c ? c->inputEncoding() : terminal::defaults.encoding;
    int n = 0;
    if (encoding == terminal::Encoding::Utf8) {
        // A character that cannot be sent (none, or a lone surrogate) is dropped.
        std::string bytes;
        if (!terminal::encodeForHost(bytes, platform::sys().consoleCharToUnicode(ch), encoding) || bytes[0] == 0)
            return 0;
        if (alt) out[n++] = ESC;
        for (char b : bytes) out[n++] = b;
        return n;
    }
    int ansi = platform::sys().consoleCharToAnsi(ch);
    if (ansi < 0) return 0;  // a character the ANSI code page lacks
    if (alt) out[n++] = ESC;
    out[n++] = static_cast<char>(
        terminal::toServerByte(static_cast<uint8_t>(ansi), encoding == terminal::Encoding::Koi8));
    return n;
}

int countClick(int button, int column, int row) {
    auto& p = platform::sys();
    if (doubleClickMs == 0) doubleClickMs = p.doubleClickTime();
    uint32_t now = p.tickCount();
    if (button == lastButton && now - lastPressTime < doubleClickMs) {
        clickCount = clickCount % 3 + 1;
    } else {
        lastButton = button;
        clickCount = 1;
    }
    lastPressTime = now;
    selectionEvent(activeConsoleObject(), button, clickCount, column, row);
    return clickCount;
}

void resetClickCounter() {
    lastButton = 0;
    clickCount = 0;
    lastPressTime = 0;
    doubleClickMs = platform::sys().doubleClickTime();
}

void consoleCtrlHandler(int controlType) {
    auto& p = platform::sys();
    platform::InputRecord record;
    record.kind = platform::InputKind::Key;
    if (controlType == platform::CONTROL_C_EVENT) {
        // Ctrl+C as an ordinary key, so byte 3 reaches the remote host.
        record.key = {true, 1, 'C', 0x2E, 3, platform::RIGHT_CTRL_PRESSED};
        p.writeInput(record);
        record.key.keyDown = false;
        p.writeInput(record);
        return;
    }
    if (p.onMainThread()) {
        console::breakQuit();
        return;
    }
    // Everything else runs on the main thread: hand it the Ctrl+Break key.
    record.key = {true, 1, platform::VK_CANCEL, 0x46, 0, platform::RIGHT_CTRL_PRESSED};
    p.postInput(record);
}

}  // namespace app
