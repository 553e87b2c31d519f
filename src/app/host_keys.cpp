#include "app/host_keys.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace app {

namespace {

using terminal::HostTerm;

constexpr int OUT_ROOM = 16;

int write(char* out, const char* bytes) {
    const int n = static_cast<int>(std::strlen(bytes));
    std::memcpy(out, bytes, static_cast<size_t>(n));
    return n;
}

bool isFunctionKey(uint16_t vk) { return vk >= platform::VK_F1 && vk <= platform::VK_F12; }

// vt100: PF1-PF4 for F1-F4 and the application keypad's codes for F5-F10
// (kf5-kf10 of its terminfo); F11 and F12 have none. No modifiers.
int vt100Key(uint16_t vk, char* out) {
    if (!isFunctionKey(vk)) return -1;
    static const char LETTERS[] = "PQRStuvlwx";
    const int i = vk - platform::VK_F1;
    if (i >= 10) return 0;
    out[0] = '\x1b';
    out[1] = 'O';
    out[2] = LETTERS[i];
    return 3;
}

// vt220: PF1-PF4 for F1-F4 and F5 without a code (its terminfo has no kf5);
// everything else as the classic rules send it.
int vt220Key(uint16_t vk, const KeyModifiers& m, char* out) {
    if (!isFunctionKey(vk) || m.shift) return -1;
    const int i = vk - platform::VK_F1;
    if (i == 4) return 0;
    if (i > 4) return -1;
    out[0] = '\x1b';
    out[1] = 'O';
    out[2] = static_cast<char>('P' + i);
    return 3;
}

// xterm: SS3 or CSI letters and CSI n ~ codes, with xterm's modifier
// parameter (1 + Shift 1 + Alt 2 + Ctrl 4) as the second field when a
// modifier is held ("CSI 1 ; 5 A").
int xtermKey(uint16_t vk, const KeyModifiers& m, char* out) {
    const int modifier = 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0);
    char letter = 0;
    int code = 0;
    bool cursorKey = false;  // SS3 in application cursor mode
    switch (vk) {
    case platform::VK_UP: letter = 'A', cursorKey = true; break;
    case platform::VK_DOWN: letter = 'B', cursorKey = true; break;
    case platform::VK_RIGHT: letter = 'C', cursorKey = true; break;
    case platform::VK_LEFT: letter = 'D', cursorKey = true; break;
    case platform::VK_CLEAR: letter = 'E', cursorKey = true; break;  // keypad 5: kbeg
    case platform::VK_HOME: letter = 'H', cursorKey = true; break;
    case platform::VK_END: letter = 'F', cursorKey = true; break;
    case platform::VK_INSERT: code = 2; break;
    case platform::VK_DELETE: code = 3; break;
    case platform::VK_PRIOR: code = 5; break;
    case platform::VK_NEXT: code = 6; break;
    case platform::VK_TAB:
        if (!m.shift || m.ctrl || m.alt) return -1;
        return write(out, "\x1b[Z");  // kcbt
    default:
        if (!isFunctionKey(vk)) return -1;
        {
            static const int CODES[8] = {15, 17, 18, 19, 20, 21, 23, 24};
            const int i = vk - platform::VK_F1;
            if (i < 4) letter = static_cast<char>('P' + i);
            else code = CODES[i - 4];
        }
        break;
    }
    if (letter) {
        if (modifier > 1) return std::snprintf(out, OUT_ROOM, "\x1b[1;%d%c", modifier, letter);
        return std::snprintf(out, OUT_ROOM, "\x1b%c%c", (cursorKey && !m.appCursorKeys) ? '[' : 'O', letter);
    }
    if (modifier > 1) return std::snprintf(out, OUT_ROOM, "\x1b[%d;%d~", code, modifier);
    return std::snprintf(out, OUT_ROOM, "\x1b[%d~", code);
}

}  // namespace

int hostKeyBytes(HostTerm term, uint16_t vk, const KeyModifiers& m, char* out) {
    switch (term) {
    case HostTerm::Vt100: return vt100Key(vk, out);
    case HostTerm::Vt220: return vt220Key(vk, m, out);
    case HostTerm::Xterm: return xtermKey(vk, m, out);
    default: return -1;
    }
}

}  // namespace app
