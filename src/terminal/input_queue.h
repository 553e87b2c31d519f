// The byte ring of one console: every producer appends to it, the parser
// drains it. It holds at most QUEUE_SIZE - 1 bytes; what does not fit is
// dropped (the loss-free path of Terminal parses first instead).
#pragma once

#include <cstddef>
#include <cstdint>

namespace terminal {

constexpr unsigned QUEUE_SIZE = 2048;

class InputQueue {
public:
    static constexpr unsigned SIZE = QUEUE_SIZE;

    // Appends the prefix of `data` that fits; the rest is dropped.
    void queueBytes(const void* data, size_t length);
    // The next byte (0-255), or -1 when the ring is empty.
    int readByte() {
        if (readIndex == writeIndex) return -1;
        int b = buffer[readIndex];
        readIndex = (readIndex + 1) % SIZE;
        return b;
    }
    bool empty() const { return writeIndex == readIndex; }
    // Bytes that can be appended before the ring is full.
    size_t room() const { return (readIndex + SIZE - writeIndex - 1) % SIZE; }
    // Discards everything queued.
    void discard() { writeIndex = readIndex; }

    unsigned writeIndex = 0, readIndex = 0;
    uint8_t buffer[SIZE] = {};
};

}  // namespace terminal
