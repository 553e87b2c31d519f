// The clipboard of a POSIX build: a text store inside the process. There is
// no clipboard service every terminal session can reach, so the program keeps
// its own; each copy is also offered to the terminal's clipboard with OSC 52,
// which terminals that allow it (xterm, tmux with set-clipboard, kitty, ...)
// take over, so the text can be pasted into other programs.
#include "platform/clipboard.h"

#include <cstdint>
#include <cstring>

#include "platform/posix/clipboard_posix.h"
#include "platform/codepages.h"

namespace platform::posix {

std::string clipboardSequence(const char* ansi, size_t length) {
    std::string utf8;
    utf8.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // The console table gives glyphs for control codes; text keeps them.
        const auto b = static_cast<uint8_t>(ansi[i]);
        appendUtf8(utf8, b < 0x80 ? b : cp1251ToUnicode[b]);
    }

    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "\x1b]52;c;";
    out.reserve(out.size() + (utf8.size() + 2) / 3 * 4 + 1);
    size_t i = 0;
    for (; i + 3 <= utf8.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(utf8[i]) << 16 | static_cast<uint8_t>(utf8[i + 1]) << 8 |
                     static_cast<uint8_t>(utf8[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
    }
    if (size_t rest = utf8.size() - i) {
        uint32_t v = static_cast<uint8_t>(utf8[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(utf8[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    out += '\a';
    return out;
}

}  // namespace platform::posix

namespace platform::clipboard {

namespace {

// The clipboard's text, as CF_TEXT would hold it (a NUL follows it).
std::string store;
bool holdsText = false;

}  // namespace

void setClipboardText(const char* text, size_t length) {
    store.assign(text ? text : "", text ? length : 0);
    holdsText = true;
    const char* held = store.c_str();
    posix::writeToTerminal(posix::clipboardSequence(held, std::strlen(held)));
}

bool getClipboardText(std::string& text) {
    text.clear();
    if (!holdsText) return false;
    // CF_TEXT ends at its first NUL.
    text.assign(store.c_str());
    return true;
}

}  // namespace platform::clipboard
