// The bytes of one answer to the host (a device report), built piece by
// piece so that no length is counted by hand.
//
// Promises: the writer never writes past its REPLY_MAX bytes; what does not
// fit is dropped and failed() turns true.
#pragma once

#include <cstddef>

namespace terminal {

constexpr int REPLY_MAX = 64;  // bytes of one reply

class ReplyWriter {
public:
    ReplyWriter& byte(char c) {
        if (length_ < REPLY_MAX) buffer_[length_++] = c;
        else failed_ = true;
        return *this;
    }
    // The bytes of `text` up to its NUL.
    ReplyWriter& text(const char* text) {
        while (*text) byte(*text++);
        return *this;
    }
    // `n` in decimal (n >= 0).
    ReplyWriter& number(int n) {
        char digits[12];
        int count = 0;
        unsigned v = n < 0 ? 0u : static_cast<unsigned>(n);
        do {
            digits[count++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (count > 0) byte(digits[--count]);
        return *this;
    }
    // The control sequence introducer, ESC [.
    ReplyWriter& csi() { return byte('\x1b').byte('['); }

    const char* data() const { return buffer_; }
    int size() const { return length_; }
    bool failed() const { return failed_; }

private:
    char buffer_[REPLY_MAX];
    int length_ = 0;
    bool failed_ = false;
};

}  // namespace terminal
