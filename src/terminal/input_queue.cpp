#include "terminal/input_queue.h"

#include <cstring>

namespace terminal {

void InputQueue::queueBytes(const void* data, size_t length) {
    size_t n = room();
    if (length < n) n = length;
    if (n == 0) return;
    auto bytes = static_cast<const uint8_t*>(data);
    // At most two copies: up to the end of the ring, then from its start.
    size_t first = SIZE - writeIndex;
    if (first > n) first = n;
    std::memcpy(buffer + writeIndex, bytes, first);
    std::memcpy(buffer, bytes + first, n - first);
    writeIndex = static_cast<unsigned>((writeIndex + n) % SIZE);
}

}  // namespace terminal
