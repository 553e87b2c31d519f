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
//   status box) and, pressed again, releases it; Ctrl+\ is Ctrl+Break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

class InputDecoder {
public:
    // Decodes what can be decoded; an incomplete sequence waits for more.
    void feed(const uint8_t* bytes, size_t length, std::vector<InputRecord>& out);
    // True while an ESC or an unfinished sequence waits for more bytes.
    bool pending() const { return !buffer_.empty(); }
    // Called when no more bytes came for a while: a lone ESC is the Escape
    // key, an unfinished sequence is taken as typed.
    void flush(std::vector<InputRecord>& out);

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

    std::string buffer_;
    uint32_t buttons_ = 0;     // mouse buttons held, as console button bits
    bool altLatched_ = false;  // the stand-in has pressed Alt
};

// The record of a typed character code (controls included) and its key.
KeyEvent charKey(uint32_t ch, uint32_t state);

}  // namespace platform::posix
