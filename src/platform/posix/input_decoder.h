// Turns the bytes an xterm-compatible terminal sends into console input
// records: keys with virtual-key codes and control-key state, mouse reports,
// focus changes.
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

    std::string buffer_;
};

// A key-down record (and the matching key-up) for a virtual key.
void pushKey(std::vector<InputRecord>& out, uint16_t vk, uint32_t ch, uint32_t state);

}  // namespace platform::posix
