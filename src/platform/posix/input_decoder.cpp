#include "platform/posix/input_decoder.h"

#include <cstdlib>

namespace platform::posix {

namespace {

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
uint32_t modifierState(int parameter) {
    if (parameter < 2) return 0;
    int bits = parameter - 1;
    uint32_t state = 0;
    if (bits & 1) state |= SHIFT_PRESSED;
    if (bits & 2) state |= LEFT_ALT_PRESSED;
    if (bits & 4) state |= LEFT_CTRL_PRESSED;
    return state;
}

// The virtual key of "CSI n ~".
uint16_t tildeKey(int n) {
    switch (n) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 11: return VK_F1;
    case 12: return VK_F2;
    case 13: return VK_F3;
    case 14: return VK_F4;
    case 15: return VK_F5;
    case 17: return VK_F6;
    case 18: return VK_F7;
    case 19: return VK_F8;
    case 20: return VK_F9;
    case 21: return VK_F10;
    case 23: return VK_F11;
    case 24: return VK_F12;
    default: return 0;
    }
}

// The virtual key of a final letter (CSI or SS3 form).
uint16_t letterKey(char c) {
    switch (c) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'E': return VK_CLEAR;
    case 'P': return VK_F1;
    case 'Q': return VK_F2;
    case 'R': return VK_F3;
    case 'S': return VK_F4;
    default: return 0;
    }
}

// The key record of a typed character code (ASCII controls included).
void pushChar(std::vector<InputRecord>& out, uint32_t ch, uint32_t state) {
    uint16_t vk = 0;
    if (ch == 13) {
        vk = VK_RETURN;
    } else if (ch == 9) {
        vk = VK_TAB;
    } else if (ch == 0x7F || ch == 8) {
        vk = VK_BACK;
        ch = 8;
    } else if (ch == 27) {
        vk = VK_ESCAPE;
    } else if (ch == 0) {
        vk = '2';
        state |= LEFT_CTRL_PRESSED;
    } else if (ch < 0x20) {
        vk = static_cast<uint16_t>('A' + ch - 1);
        if (ch >= 0x1C) vk = 0;
        state |= LEFT_CTRL_PRESSED;
    } else if (ch == ' ') {
        vk = VK_SPACE;
    } else if (ch >= 'a' && ch <= 'z') {
        vk = static_cast<uint16_t>(ch - 'a' + 'A');
    } else if (ch >= 'A' && ch <= 'Z') {
        vk = static_cast<uint16_t>(ch);
        state |= SHIFT_PRESSED;
    } else if (ch >= '0' && ch <= '9') {
        vk = static_cast<uint16_t>(ch);
    }
    pushKey(out, vk, ch, state);
}

}  // namespace

void pushKey(std::vector<InputRecord>& out, uint16_t vk, uint32_t ch, uint32_t state) {
    InputRecord r;
    r.kind = InputKind::Key;
    r.key.keyDown = true;
    r.key.virtualKeyCode = vk;
    r.key.ch = ch;
    r.key.controlKeyState = state;
    out.push_back(r);
    r.key.keyDown = false;
    out.push_back(r);
}

void InputDecoder::feed(const uint8_t* bytes, size_t length, std::vector<InputRecord>& out) {
    buffer_.append(reinterpret_cast<const char*>(bytes), length);
    while (!buffer_.empty()) {
        size_t used = decodeOne(false, out);
        if (used == 0) break;
        buffer_.erase(0, used);
    }
}

void InputDecoder::flush(std::vector<InputRecord>& out) {
    while (!buffer_.empty()) {
        size_t used = decodeOne(true, out);
        if (used == 0) used = 1;
        buffer_.erase(0, used);
    }
}

size_t InputDecoder::decodeOne(bool final, std::vector<InputRecord>& out) {
    const auto b0 = static_cast<uint8_t>(buffer_[0]);
    if (b0 != 27) return decodeText(0, false, final, out);
    if (buffer_.size() == 1) {
        if (!final) return 0;
        pushKey(out, VK_ESCAPE, 27, 0);
        return 1;
    }
    char b1 = buffer_[1];
    if (b1 == '[') {
        size_t n = decodeCsi(2, false, out);
        if (n == 0 && final) {
            pushKey(out, '[', '[', LEFT_ALT_PRESSED);
            return 2;
        }
        return n;
    }
    if (b1 == 'O') {
        size_t n = decodeSs3(2, false, out);
        if (n == 0 && final) {
            pushKey(out, 'O', 'O', LEFT_ALT_PRESSED | SHIFT_PRESSED);
            return 2;
        }
        return n;
    }
    if (b1 == 27) {
        // ESC ESC: Alt held with a sequence, or Escape typed twice.
        if (buffer_.size() >= 3 && (buffer_[2] == '[' || buffer_[2] == 'O')) {
            size_t n = buffer_[2] == '[' ? decodeCsi(3, true, out) : decodeSs3(3, true, out);
            if (n) return n;
            if (!final) return 0;
        }
        pushKey(out, VK_ESCAPE, 27, 0);
        return 1;
    }
    // Alt + character.
    size_t n = decodeText(1, true, final, out);
    return n ? n : 0;
}

size_t InputDecoder::decodeText(size_t start, bool alt, bool final, std::vector<InputRecord>& out) {
    const auto b = static_cast<uint8_t>(buffer_[start]);
    uint32_t altState = alt ? LEFT_ALT_PRESSED : 0;
    if (b < 0x80) {
        pushChar(out, b, altState);
        return start + 1;
    }
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (need == 1) {
        // A stray continuation byte: typed as is (a Latin-1 terminal).
        pushKey(out, 0, b, altState);
        return start + 1;
    }
    if (buffer_.size() < start + need) {
        if (!final) return 0;
        pushKey(out, 0, b, altState);
        return start + 1;
    }
    uint32_t ch = b & (0x3F >> (need - 1));
    for (size_t i = 1; i < need; ++i) {
        auto c = static_cast<uint8_t>(buffer_[start + i]);
        if ((c & 0xC0) != 0x80) {
            pushKey(out, 0, b, altState);
            return start + 1;
        }
        ch = (ch << 6) | (c & 0x3F);
    }
    pushKey(out, 0, ch, altState);
    return start + need;
}

size_t InputDecoder::decodeSs3(size_t start, bool alt, std::vector<InputRecord>& out) {
    if (buffer_.size() <= start) return 0;
    char c = buffer_[start];
    uint16_t vk = letterKey(c);
    uint32_t state = alt ? LEFT_ALT_PRESSED : 0;
    if (vk) pushKey(out, vk, 0, state);
    else if (c == 'M') pushKey(out, VK_RETURN, 13, state);
    return start + 1;
}

size_t InputDecoder::decodeCsi(size_t start, bool alt, std::vector<InputRecord>& out) {
    // Parameters and intermediates up to the final byte 0x40..0x7E.
    size_t i = start;
    while (i < buffer_.size()) {
        auto c = static_cast<uint8_t>(buffer_[i]);
        if (c >= 0x40 && c <= 0x7E) break;
        if (c < 0x20 || i - start > 64) {
            // Not a sequence after all: drop the introducer.
            return start;
        }
        ++i;
    }
    if (i >= buffer_.size()) return 0;
    char finalByte = buffer_[i];
    std::string body = buffer_.substr(start, i - start);
    size_t used = i + 1;

    char prefix = 0;
    if (!body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>')) {
        prefix = body[0];
        body.erase(0, 1);
    }
    int params[8] = {0};
    int count = 0;
    {
        const char* p = body.c_str();
        while (*p && count < 8) {
            params[count++] = std::atoi(p);
            while (*p && *p != ';') ++p;
            if (*p == ';') ++p;
        }
    }
    uint32_t altState = alt ? LEFT_ALT_PRESSED : 0;

    if (prefix == '<' && (finalByte == 'M' || finalByte == 'm') && count >= 3) {
        // SGR mouse report: button code, column, row (1-based).
        int code = params[0];
        InputRecord r;
        r.kind = InputKind::Mouse;
        r.mouse.x = static_cast<int16_t>(params[1] - 1);
        r.mouse.y = static_cast<int16_t>(params[2] - 1);
        if (code & 4) r.mouse.controlKeyState |= SHIFT_PRESSED;
        if (code & 8) r.mouse.controlKeyState |= LEFT_ALT_PRESSED;
        if (code & 16) r.mouse.controlKeyState |= LEFT_CTRL_PRESSED;
        int button = code & 3;
        if (code & 64) {
            r.mouse.eventFlags = MOUSE_WHEELED;
            r.mouse.buttonState = (button == 0) ? 0x00780000u : 0xFF880000u;
        } else {
            if (code & 32) r.mouse.eventFlags = MOUSE_MOVED;
            if (finalByte == 'M' && button != 3) {
                r.mouse.buttonState = button == 0 ? FROM_LEFT_1ST_BUTTON_PRESSED
                                      : button == 2 ? RIGHTMOST_BUTTON_PRESSED
                                                    : 0x0004u;
            }
        }
        out.push_back(r);
        return used;
    }
    if (prefix == 0 && body.empty() && (finalByte == 'I' || finalByte == 'O')) {
        InputRecord r;
        r.kind = InputKind::Focus;
        r.focusGained = finalByte == 'I';
        out.push_back(r);
        return used;
    }
    if (prefix == 0 && finalByte == '~' && count >= 1) {
        if (params[0] == 200 || params[0] == 201) return used;  // bracketed paste marks
        uint16_t vk = tildeKey(params[0]);
        if (vk) pushKey(out, vk, 0, modifierState(count >= 2 ? params[1] : 1) | altState);
        return used;
    }
    if (prefix == 0 && finalByte == 'u' && count >= 1) {
        // modifyOtherKeys / CSI u: character code and modifiers.
        uint32_t ch = static_cast<uint32_t>(params[0]);
        uint32_t state = modifierState(count >= 2 ? params[1] : 1) | altState;
        uint16_t vk = 0;
        if (ch >= 'a' && ch <= 'z') vk = static_cast<uint16_t>(ch - 'a' + 'A');
        else if (ch >= 'A' && ch <= 'Z') vk = static_cast<uint16_t>(ch);
        else if (ch >= '0' && ch <= '9') vk = static_cast<uint16_t>(ch);
        else if (ch == 13) vk = VK_RETURN;
        else if (ch == 9) vk = VK_TAB;
        else if (ch == 27) vk = VK_ESCAPE;
        else if (ch == 127 || ch == 8) vk = VK_BACK;
        else if (ch == ' ') vk = VK_SPACE;
        else if (ch == '-') vk = VK_OEM_MINUS;
        uint32_t typed = ch;
        if ((state & CTRL_PRESSED) && vk >= 'A' && vk <= 'Z') typed = vk - 'A' + 1;
        pushKey(out, vk, typed, state);
        return used;
    }
    if (prefix == 0 && letterKey(finalByte)) {
        int mod = count >= 2 ? params[1] : 1;
        pushKey(out, letterKey(finalByte), 0, modifierState(mod) | altState);
        return used;
    }
    if (prefix == 0 && finalByte == 'Z') {
        pushKey(out, VK_TAB, 9, SHIFT_PRESSED | altState);
        return used;
    }
    return used;  // an unknown sequence is swallowed whole
}

}  // namespace platform::posix
