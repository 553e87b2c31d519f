// Turns the bytes an xterm-compatible terminal sends into console input
// records: keys with virtual-key codes and control-key state, mouse reports,
// focus changes. The key table with the POSIX equivalents is docs/keys.md.
//
// Promises:
// - Every key becomes a key-down and a key-up record, as a console delivers
//   them; typed text carries its Unicode code point in `ch`.
// - Modifier parameters (CSI 1;3P is Alt+F1), modifyOtherKeys reports
//   (CSI 76;6u and CSI 27;6;76~ are Ctrl+Shift+L), SS3 forms, ESC as the Alt
//   prefix, SGR and X10 mouse reports and focus reports are understood.
// - A sequence split across reads waits for its rest; flush() (after a short
//   quiet time) turns a lone ESC into the Escape key.
// - Keys a terminal cannot report have stand-ins: Ctrl+F12 presses Alt (the
//   status box) and, pressed again, releases it; Ctrl+\ is Ctrl+Break (the
//   byte 0x1C, or CSI 92;5u, CSI 28;5u, CSI 27;5;92~, and nothing else).
// - Text is strict UTF-8: an overlong form, a surrogate or a code point above
//   U+10FFFF is one U+FFFD, never a control character.
// - A bracketed paste (ESC[200~ ... ESC[201~) is one Paste record holding its
//   text, however long, cut at PASTE_MAX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepages.h"
#include "platform/platform.h"

namespace platform::posix {

class InputDecoder {
public:
    // Decodes what can be decoded; an incomplete sequence waits for more.
    void feed(const uint8_t* bytes, size_t length, std::vector<InputRecord>& out);
    // True while an ESC, an unfinished sequence or a paste waits for more bytes.
    bool pending() const { return !buffer_.empty() || paste_ != nullptr; }
    // How long to wait for more bytes before flush(): a paste may pause
    // longer than a sequence.
    int quietMilliseconds() const { return paste_ ? PASTE_QUIET_MS : SEQUENCE_QUIET_MS; }
    // Called when no more bytes came for a while: a lone ESC is the Escape
    // key, an unfinished sequence is taken as typed, a paste whose end mark
    // never came ends there.
    void flush(std::vector<InputRecord>& out);

    static constexpr int SEQUENCE_QUIET_MS = 40;
    static constexpr int PASTE_QUIET_MS = 1000;

private:
    // Decodes one item at the start of buffer_; returns bytes used, 0 when
    // more are needed.
    size_t decodeOne(bool final, std::vector<InputRecord>& out);
    size_t decodeCsi(size_t start, bool alt, std::vector<InputRecord>& out);
    size_t decodeSs3(size_t start, bool alt, std::vector<InputRecord>& out);
    size_t decodeText(size_t start, bool alt, bool final, std::vector<InputRecord>& out);
    // A key-down and key-up record, keeping track of the Alt stand-in.
    void key(std::vector<InputRecord>& out, uint16_t vk, uint32_t ch, uint32_t state);
    void mouse(std::vector<InputRecord>& out, int code, int x, int y, bool release);
    // The Alt stand-in key: Alt pressed, or released when it is down.
    void toggleAlt(std::vector<InputRecord>& out);

    // Bracketed paste (ESC[200~ text ESC[201~): the text so far, converted
    // to Windows-1251 as it comes; null outside a paste.
    size_t collectPaste(std::vector<InputRecord>& out);
    void endPaste(std::vector<InputRecord>& out);
    std::shared_ptr<std::string> paste_;
    bool pasteCut_ = false;

    std::string buffer_;
    uint32_t buttons_ = 0;     // mouse buttons held, as console button bits
    bool altLatched_ = false;  // the stand-in has pressed Alt
};

// The record of a typed character code (controls included) and its key.
KeyEvent charKey(uint32_t ch, uint32_t state);

// Decodes one UTF-8 character at the start of `bytes`, strictly: no overlong
// form, no surrogate, nothing above U+10FFFF. Returns the bytes it takes
// (at least 1) with the code point in `ch`; an invalid sequence (its longest
// valid-looking start, or one stray byte) gives REPLACEMENT_CHARACTER. A
// valid start cut off by the end of `bytes` returns 0 unless `final`.
size_t decodeUtf8(const uint8_t* bytes, size_t length, bool final, uint32_t& ch);

}  // namespace platform::posix
