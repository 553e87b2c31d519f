/*
 * Turns terminal bytes into key, mouse, focus and paste records, working on a buffer that feed()
 * extends and cuts from the front. decodeOne() looks at the first bytes and hands over to the
 * text, SS3 or CSI decoder; a return of 0 means the item is incomplete, so its bytes stay buffered
 * for the next feed(). After a paste start mark, collectPaste() takes over until the end mark
 * arrives. flush() has to follow a quiet time, since only then can a lone ESC be told from the
 * start of a sequence. Held mouse buttons and the Alt latch carry over between calls.
 */
#include "platform/posix/input_decoder.h"

#include "platform/codepages.h"

#include <algorithm>

namespace platform::posix {

namespace {

constexpr uint8_t ESC = 27;
constexpr size_t SEQUENCE_MAX = 64;  // bytes of one CSI sequence before it is taken as text
constexpr uint16_t VK_OEM_6 = 0xDD;  // the ] key
constexpr int WHEEL_DELTA = 120;
// xterm's modifier parameter of Ctrl alone: the Alt stand-in is Ctrl+F12.
constexpr int CTRL_MODIFIER = 5;

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (Meta 8 counts as Alt).
uint32_t modifierState(int parameter) {
    // 0 and 1 both mean no modifier. Otherwise the bits show after subtracting 1: 6 gives 5, which
    // is 1 + 4, Shift and Ctrl.
    if (parameter < 2) return 0;
    int bits = parameter - 1;
    uint32_t state = 0;
    if (bits & 1) state |= SHIFT_PRESSED;
    if (bits & (2 | 8)) state |= LEFT_ALT_PRESSED;
    if (bits & 4) state |= LEFT_CTRL_PRESSED;
    return state;
}

bool altAlone(uint32_t state) { return (state & ALT_PRESSED) && !(state & CTRL_PRESSED) && !(state & SHIFT_PRESSED); }

// The virtual key of "CSI n ~".
uint16_t tildeKey(int n) {
    switch (n) {
    case 1:
    case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4:
    case 8: return VK_END;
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
uint16_t letterKey(uint8_t c) {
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

// The virtual key of a printable character on a US keyboard, with Shift
// where the character needs it; 0 for characters without a key of their own.
uint16_t printableKey(uint32_t ch, uint32_t& state) {
    // Virtual-key codes of letters are the uppercase ASCII codes, so a and A share 0x41 and only
    // Shift tells them apart. `state` is changed in place, so callers must read it after this
    // call.
    if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(ch - 'a' + 'A');
    if (ch >= 'A' && ch <= 'Z') {
        state |= SHIFT_PRESSED;
        return static_cast<uint16_t>(ch);
    }
    if (ch >= '0' && ch <= '9') return static_cast<uint16_t>(ch);
    if (ch == ' ') return VK_SPACE;
    if (ch == '-') return VK_OEM_MINUS;
    if (ch == '_') {
        state |= SHIFT_PRESSED;
        return VK_OEM_MINUS;
    }
    return 0;
}

// Parameters of a CSI sequence: up to 8 numbers, absent ones 0; the
// sub-parameters after ':' are skipped.
struct Parameters {
    int value[8] = {};
    int count = 0;
    // An explicit 0 falls back just as a missing number does.
    int get(int i, int fallback) const { return i < count && value[i] > 0 ? value[i] : fallback; }
};

// An empty body gives count 0, while a semicolon opens a new number even when nothing follows:
// "5;" has count 2 with values 5 and 0, and "4:3;5" gives 4 and 5.
Parameters parseParameters(const std::string& body) {
    Parameters p;
    if (body.empty()) return p;
    p.count = 1;
    bool sub = false;
    for (char c : body) {
        if (c == ';') {
            if (p.count == 8) break;
            ++p.count;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (c >= '0' && c <= '9' && !sub) {
            int& v = p.value[p.count - 1];
            // Digits stop counting once the number reaches 100000, so the largest result is 999999
            // and a long run cannot overflow int.
            if (v < 100000) v = v * 10 + (c - '0');
        }
    }
    return p;
}

}  // namespace

size_t decodeUtf8(const uint8_t* bytes, size_t length, bool final, uint32_t& ch) {
    // A fresh decoder runs on each call, so a character split across reads is decoded again from
    // its first byte; callers must keep the bytes when 0 comes back.
    Utf8Decoder decoder;
    for (size_t i = 0; i < length; ++i) {
        switch (decoder.feed(bytes[i], ch)) {
        case Utf8Decoder::MORE: break;
        case Utf8Decoder::CHARACTER:
        case Utf8Decoder::INVALID: return i + 1;
        case Utf8Decoder::INVALID_AGAIN: return i;  // bytes[i] starts the next sequence
        }
    }
    if (length == 0 || !final) return 0;  // a valid start whose rest has not come yet
    ch = REPLACEMENT_CHARACTER;
    return length;
}

KeyEvent charKey(uint32_t ch, uint32_t state) {
    KeyEvent k;
    k.ch = ch;
    switch (ch) {
    case 0:
        k.virtualKeyCode = VK_SPACE;
        state |= LEFT_CTRL_PRESSED;
        break;  // Ctrl+Space, Ctrl+@
    case 8:
        k.virtualKeyCode = 'H';
        state |= LEFT_CTRL_PRESSED;
        break;  // Ctrl+H
    case 9: k.virtualKeyCode = VK_TAB; break;
    case 13: k.virtualKeyCode = VK_RETURN; break;
    case 27: k.virtualKeyCode = VK_ESCAPE; break;
    // The character is cleared so that the break key types nothing. decodeCsi() handles code 0x1C
    // before it calls charKey(), so this case serves the plain byte.
    case 0x1C:
        k.virtualKeyCode = VK_CANCEL;
        k.ch = 0;
        state |= LEFT_CTRL_PRESSED;
        break;  // Ctrl+\ is Ctrl+Break
    case 0x1D:
        k.virtualKeyCode = VK_OEM_6;
        state |= LEFT_CTRL_PRESSED;
        break;
    case 0x1E:
        k.virtualKeyCode = '6';
        state |= LEFT_CTRL_PRESSED;
        break;
    case 0x1F:
        k.virtualKeyCode = VK_OEM_MINUS;
        state |= LEFT_CTRL_PRESSED;
        break;
    case 0x7F:
        k.virtualKeyCode = VK_BACK;
        k.ch = 8;
        break;
    default:
        if (ch < 0x20) {
            // Byte 3 gives 'A' + 2, which is 'C', so Ctrl+C; 9, 13 and 27 have been taken above as
            // keys of their own.
            k.virtualKeyCode = static_cast<uint16_t>('A' + ch - 1);
            state |= LEFT_CTRL_PRESSED;
        } else {
            k.virtualKeyCode = printableKey(ch, state);
        }
        break;
    }
    k.controlKeyState = state;
    return k;
}

void InputDecoder::key(std::vector<InputRecord>& out, uint16_t vk, uint32_t ch, uint32_t state) {
    // Any key other than an Alt-only combination drops the latch, without a key-up record for Alt.
    // The next Ctrl+F12 then presses Alt again instead of releasing it.
    if (!altAlone(state)) altLatched_ = false;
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

void InputDecoder::toggleAlt(std::vector<InputRecord>& out) {
    InputRecord r;
    r.kind = InputKind::Key;
    r.key.virtualKeyCode = VK_MENU;
    // One record per call, so Alt stays down between two presses: the first gives key-down with
    // LEFT_ALT_PRESSED, the second key-up with state 0. key() would push both halves at once.
    r.key.keyDown = !altLatched_;
    r.key.controlKeyState = altLatched_ ? 0 : LEFT_ALT_PRESSED;
    altLatched_ = !altLatched_;
    out.push_back(r);
}

void InputDecoder::mouse(std::vector<InputRecord>& out, int code, int x, int y, bool release) {
    InputRecord r;
    r.kind = InputKind::Mouse;
    // Column 0 in a report arrives here as -1 after the caller's subtraction; large SGR numbers
    // are cut to the int16_t maximum instead of wrapping.
    r.mouse.x = static_cast<int16_t>(x < 0 ? 0 : x > 0x7FFF ? 0x7FFF : x);
    r.mouse.y = static_cast<int16_t>(y < 0 ? 0 : y > 0x7FFF ? 0x7FFF : y);
    if (code & 4) r.mouse.controlKeyState |= SHIFT_PRESSED;
    if (code & 8) r.mouse.controlKeyState |= LEFT_ALT_PRESSED;
    if (code & 16) r.mouse.controlKeyState |= LEFT_CTRL_PRESSED;
    const int button = code & 3;
    const uint32_t bit = button == 0   ? FROM_LEFT_1ST_BUTTON_PRESSED
                         : button == 1 ? FROM_LEFT_2ND_BUTTON_PRESSED
                         : button == 2 ? RIGHTMOST_BUTTON_PRESSED
                                       : 0;
    if (code & 64) {
        if (button > 1) return;  // horizontal wheel
        r.mouse.eventFlags = MOUSE_WHEELED;
        int delta = button == 0 ? WHEEL_DELTA : -WHEEL_DELTA;
        // The signed delta goes into the high word, the held buttons into the low one: 120 gives
        // 0x00780000 and -120 gives 0xFF880000.
        r.mouse.buttonState = buttons_ | (static_cast<uint32_t>(delta) << 16);
    } else if (code & 32) {
        r.mouse.eventFlags = MOUSE_MOVED;
        r.mouse.buttonState = buttons_ | bit;
    } else if (release) {
        // An X10 release (button 3) does not say which button: all are up.
        buttons_ = bit ? (buttons_ & ~bit) : 0;
        r.mouse.buttonState = buttons_;
    } else {
        buttons_ |= bit;
        r.mouse.buttonState = buttons_;
    }
    out.push_back(r);
}

void InputDecoder::feed(const uint8_t* bytes, size_t length, std::vector<InputRecord>& out) {
    buffer_.append(reinterpret_cast<const char*>(bytes), length);
    while (!buffer_.empty()) {
        // Checked on each round because decodeOne() may just have begun a paste; the start mark is
        // erased first, so collectPaste() sees only what follows it.
        if (paste_) {
            if (collectPaste(out) == 0) break;
            continue;
        }
        size_t used = decodeOne(false, out);
        if (used == 0) break;
        buffer_.erase(0, used);
    }
}

size_t InputDecoder::collectPaste(std::vector<InputRecord>& out) {
    static const char END_MARK[] = "\x1b[201~";
    constexpr size_t END_LENGTH = sizeof END_MARK - 1;
    size_t end = buffer_.find(END_MARK, 0, END_LENGTH);
    const bool done = end != std::string::npos;
    size_t take = done ? end : buffer_.size();
    if (!done) {
        // The start of an end mark at the tail waits for its rest.
        for (size_t k = std::min(END_LENGTH - 1, take); k > 0; --k) {
            // Tries the longest prefix first. With abc ESC[2 buffered, take starts at 6 and k = 3
            // matches, so abc is decoded and the three mark bytes stay.
            if (buffer_.compare(take - k, k, END_MARK, k) == 0) {
                take -= k;
                break;
            }
        }
    }
    const auto* data = reinterpret_cast<const uint8_t*>(buffer_.data());
    size_t at = 0;
    while (at < take) {
        uint32_t ch = 0;
        // Once the end mark is found, `done` makes a character cut off before it final, so it is
        // refused rather than waited for.
        size_t n = decodeUtf8(data + at, take - at, done, ch);
        if (n == 0) break;  // a character cut by the read: the rest comes next
        at += n;
        if (ch == REPLACEMENT_CHARACTER) continue;  // what the strict decoder refused
        std::string utf8;
        appendUtf8(utf8, ch);
        // Characters go in whole, so the limit cannot split one. Reading goes on past it, or the
        // rest of the paste would be decoded as key presses.
        if (paste_->size() + utf8.size() <= PASTE_MAX) paste_->append(utf8);
        else pasteCut_ = true;
    }
    if (!done) {
        // Returning 0 makes feed() wait, though the decoded bytes are already gone: unlike
        // decodeOne(), this method erases from buffer_ itself.
        buffer_.erase(0, at);
        return 0;
    }
    buffer_.erase(0, end + END_LENGTH);
    endPaste(out);
    return end + END_LENGTH;
}

void InputDecoder::endPaste(std::vector<InputRecord>& out) {
    InputRecord r;
    r.kind = InputKind::Paste;
    r.pasteText = std::move(paste_);
    r.pasteCut = pasteCut_;
    // A null paste_ is what sends feed() back to decodeOne(), so both fields are reset before the
    // next byte is looked at.
    paste_.reset();
    pasteCut_ = false;
    out.push_back(std::move(r));
}

void InputDecoder::flush(std::vector<InputRecord>& out) {
    if (paste_) {
        // The end mark never came: what arrived is the paste.
        buffer_ += "\x1b[201~";
        collectPaste(out);
    }
    while (!buffer_.empty()) {
        size_t used = decodeOne(true, out);
        // Keeps the loop moving, as a step of 0 would repeat it on the same bytes without end.
        if (used == 0) used = 1;
        buffer_.erase(0, used);
    }
}

size_t InputDecoder::decodeOne(bool final, std::vector<InputRecord>& out) {
    const auto b0 = static_cast<uint8_t>(buffer_[0]);
    if (b0 != ESC) return decodeText(0, false, final, out);
    if (buffer_.size() == 1) {
        if (!final) return 0;
        key(out, VK_ESCAPE, ESC, 0);
        return 1;
    }
    const auto b1 = static_cast<uint8_t>(buffer_[1]);
    if (b1 == '[' || b1 == 'O') {
        size_t n = b1 == '[' ? decodeCsi(2, false, out) : decodeSs3(2, false, out);
        if (n == 0 && final) {
            // Never completed: the user typed Alt+[ or Alt+Shift+O.
            key(out, b1 == '[' ? 0 : 'O', b1, LEFT_ALT_PRESSED | (b1 == 'O' ? SHIFT_PRESSED : 0));
            // Only the two introducer bytes are used up; what follows is decoded as text, so ESC[1
            // at flush() gives Alt+[ and then 1.
            return 2;
        }
        return n;
    }
    if (b1 == ESC) {
        // ESC ESC: Alt with a sequence (rxvt), or Escape typed twice.
        if (buffer_.size() == 2 && !final) return 0;
        if (buffer_.size() >= 3 && (buffer_[2] == '[' || buffer_[2] == 'O')) {
            size_t n = buffer_[2] == '[' ? decodeCsi(3, true, out) : decodeSs3(3, true, out);
            if (n) return n;
            if (!final) return 0;
        }
        // Uses only the first ESC. The second is looked at again in the next round and may start
        // an Alt key or a sequence of its own.
        key(out, VK_ESCAPE, ESC, 0);
        return 1;
    }
    return decodeText(1, true, final, out);
}

size_t InputDecoder::decodeText(size_t start, bool alt, bool final, std::vector<InputRecord>& out) {
    const uint32_t altState = alt ? LEFT_ALT_PRESSED : 0;
    uint32_t ch = 0;
    const size_t used = decodeUtf8(reinterpret_cast<const uint8_t*>(buffer_.data()) + start, buffer_.size() - start,
                                   final, ch);
    // Returning 0 rather than `start` keeps the Alt prefix ESC in the buffer until the character
    // is complete.
    if (used == 0) return 0;
    KeyEvent k = charKey(ch, altState);
    key(out, k.virtualKeyCode, k.ch, k.controlKeyState);
    return start + used;
}

size_t InputDecoder::decodeSs3(size_t start, bool alt, std::vector<InputRecord>& out) {
    // Some terminals put a modifier digit between SS3 and the letter.
    size_t i = start;
    while (i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9') ++i;
    if (i >= buffer_.size()) return 0;
    const auto c = static_cast<uint8_t>(buffer_[i]);
    // ESC O 5 P reads the digit as modifier 5, giving Ctrl+F1; without a digit the fallback 1
    // means no modifier.
    uint32_t state = (alt ? LEFT_ALT_PRESSED : 0) |
                     modifierState(parseParameters(buffer_.substr(start, i - start)).get(0, 1));
    if (uint16_t vk = letterKey(c)) key(out, vk, 0, state);
    else if (c == 'M') key(out, VK_RETURN, 13, state);  // keypad Enter
    return i + 1;
}

size_t InputDecoder::decodeCsi(size_t start, bool alt, std::vector<InputRecord>& out) {
    // Parameters and intermediates up to the final byte 0x40..0x7E.
    size_t i = start;
    while (i < buffer_.size()) {
        auto c = static_cast<uint8_t>(buffer_[i]);
        if (c >= 0x40 && c <= 0x7E) break;
        // Not a sequence after all: the introducer is dropped, the rest is text.
        if (c < 0x20 || i - start >= SEQUENCE_MAX) return start;
        ++i;
    }
    if (i >= buffer_.size()) return 0;
    const auto finalByte = static_cast<uint8_t>(buffer_[i]);
    std::string body = buffer_.substr(start, i - start);
    size_t used = i + 1;
    const uint32_t altState = alt ? LEFT_ALT_PRESSED : 0;

    // X10 mouse report: CSI M and three bytes (button + 32, column + 33, row + 33).
    if (finalByte == 'M' && body.empty()) {
        if (buffer_.size() < used + 3) return 0;
        int code = static_cast<uint8_t>(buffer_[used]) - 32;
        int x = static_cast<uint8_t>(buffer_[used + 1]) - 33;
        int y = static_cast<uint8_t>(buffer_[used + 2]) - 33;
        // Low bits 3 mean release only outside motion and wheel codes: byte 35 gives code 3, a
        // release, while byte 67 gives code 35, motion with no button.
        mouse(out, code, x, y, (code & 3) == 3 && !(code & (32 | 64)));
        return used + 3;
    }
    // The Linux console's F1..F5: CSI [ A..E.
    if (finalByte == '[' && body.empty()) {
        if (buffer_.size() <= used) return 0;
        auto c = static_cast<uint8_t>(buffer_[used]);
        if (c >= 'A' && c <= 'E') key(out, static_cast<uint16_t>(VK_F1 + (c - 'A')), 0, altState);
        return used + 1;
    }

    char prefix = 0;
    if (!body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>' || body[0] == '=')) {
        prefix = body[0];
        body.erase(0, 1);
    }
    const Parameters p = parseParameters(body);

    // SGR cells count from 1 and records from 0: CSI <0;10;5M is a left press at 9, 4. A final m
    // is the release and names its button.
    if (prefix == '<') {
        if ((finalByte == 'M' || finalByte == 'm') && p.count >= 3)
            mouse(out, p.value[0], p.value[1] - 1, p.value[2] - 1, finalByte == 'm');
        return used;
    }
    if (prefix != 0) return used;  // replies to queries the program never sends

    if (body.empty() && (finalByte == 'I' || finalByte == 'O')) {
        InputRecord r;
        r.kind = InputKind::Focus;
        r.focusGained = finalByte == 'I';
        out.push_back(r);
        return used;
    }

    int code = 0, modifier = 1;
    bool otherKey = false;
    if (finalByte == '~' && p.get(0, 0) == 27 && p.count >= 3) {
        code = p.value[2];  // modifyOtherKeys in xterm's first format: CSI 27;m;code~
        modifier = p.get(1, 1);
        otherKey = true;
    } else if (finalByte == 'u') {
        code = p.get(0, 0);  // CSI code;m u
        modifier = p.get(1, 1);
        otherKey = true;
    }
    if (otherKey) {
        uint32_t state = modifierState(modifier) | altState;
        const bool ctrl = state & CTRL_PRESSED;
        uint32_t ch = static_cast<uint32_t>(code);
        if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return used;  // no such character
        // Ctrl+\\ is the immediate exit only in the forms terminals send
        // for it; any other report of the key is the 0x1C byte.
        const bool breakReport = finalByte == 'u' ? (body == "92;5" || body == "28;5") : body == "27;5;92";
        if (breakReport) {
            key(out, VK_CANCEL, 0, state);
            return used;
        }
        // Has to come before charKey(), which turns 0x1C into the break key. VK_OEM_8 with the
        // character 0x1C keeps the ordinary key distinct from it.
        if (ch == 0x1C || (ctrl && ch == '\\')) {
            key(out, VK_OEM_8, 0x1C, state | LEFT_CTRL_PRESSED);
            return used;
        }
        uint32_t keyState = state;
        KeyEvent k = charKey(ch, 0);
        uint16_t vk = k.virtualKeyCode;
        if (ch >= 0x20 && ch != 0x7F) {
            vk = printableKey(ch, keyState);
            if (ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
            else if (ctrl && (ch == '@' || ch == '2' || ch == ' ')) ch = 0;
            else if (ctrl && (ch == '^' || ch == '6')) ch = 0x1E;
            else if (ctrl && (ch == '_' || ch == '-')) ch = 0x1F;
            else if (ctrl && ch == ']') ch = 0x1D;
            else if ((state & SHIFT_PRESSED) && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
        } else {
            ch = k.ch;
        }
        key(out, vk, ch, keyState);
        return used;
    }

    if (finalByte == '~') {
        if (p.get(0, 0) == 200 && p.count == 1) {
            paste_ = std::make_shared<std::string>();
            pasteCut_ = false;
            return used;
        }
        if (p.get(0, 0) == 201) return used;  // an end mark without its start
        uint16_t vk = tildeKey(p.get(0, 0));
        if (!vk) return used;
        int mod = p.get(1, 1);
        // The modifier must be exactly 5, so CSI 24;5~ toggles Alt, while Ctrl+Shift+F12 (24;6) or
        // a leading ESC gives an ordinary F12 key.
        if (vk == VK_F12 && mod == CTRL_MODIFIER && !alt) toggleAlt(out);
        else key(out, vk, 0, modifierState(mod) | altState);
        return used;
    }
    if (uint16_t vk = letterKey(finalByte)) {
        // The modifier is the second number: CSI 1;3P gives 3 - 1 = 2, Alt+F1. Plain CSI A has no
        // numbers and falls back to 1.
        key(out, vk, 0, modifierState(p.get(1, 1)) | altState);
        return used;
    }
    if (finalByte == 'Z') {
        key(out, VK_TAB, 9, SHIFT_PRESSED | altState);
        return used;
    }
    return used;  // an unknown sequence is swallowed whole
}

}  // namespace platform::posix
