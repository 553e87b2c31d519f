#include "terminal/input_queue.h"

#include <cstring>

namespace terminal {

namespace {

// The library's copy: inline, the compiler turns a copy into the ring (whose
// size it knows) into a string instruction that is slow to start for the
// few hundred bytes a piece has.
__attribute__((noinline)) void copyBytes(uint8_t* to, const uint8_t* from, size_t n) { std::memcpy(to, from, n); }

}  // namespace

void InputQueue::queueBytes(const void* data, size_t length) {
    size_t n = room();
    if (length < n) n = length;
    if (n == 0) return;
    auto bytes = static_cast<const uint8_t*>(data);
    // At most two copies: up to the end of the ring, then from its start.
    size_t first = SIZE - writeIndex;
    if (first > n) first = n;
    copyBytes(buffer + writeIndex, bytes, first);
    if (n > first) copyBytes(buffer, bytes + first, n - first);
    writeIndex = static_cast<unsigned>((writeIndex + n) % SIZE);
}

}  // namespace terminal
