// Why a session's socket is not being read. Each reason is set and cleared
// by the one feature that owns it; the connection reads its socket while no
// reason is set, and switches reading on or off only when the set turns
// empty or stops being empty, so no feature can resume what another one
// still holds.
#pragma once

#include <bitset>
#include <cstddef>

namespace sessions {

enum class ReadPause : unsigned {
    OUTPUT_LOCK,          // the user locked the console's output
    FORWARD_FULL,         // a forwarded channel holds more than its local client took
    COMMAND_OUTPUT_FULL,  // a remote command's output waits for a slow reader
    COPY_RATE_LIMIT,      // a copy is ahead of its rate limit (-l)
    COUNT,
};

class ReadPauses {
public:
    // What set() asks of the socket's reading.
    enum class Switch { NONE, STOP, RESUME };

    // Sets or clears `reason`: STOP when it was the first reason, RESUME
    // when it was the last, NONE otherwise (also when nothing changed).
    Switch set(ReadPause reason, bool on) {
        const bool wasEmpty = reasons_.none();
        reasons_.set(index(reason), on);
        if (wasEmpty == reasons_.none()) return Switch::NONE;
        return wasEmpty ? Switch::STOP : Switch::RESUME;
    }
    bool empty() const { return reasons_.none(); }
    bool has(ReadPause reason) const { return reasons_.test(index(reason)); }
    void clear() { reasons_.reset(); }

private:
    static size_t index(ReadPause reason) { return static_cast<size_t>(reason); }
    std::bitset<static_cast<size_t>(ReadPause::COUNT)> reasons_;
};

}  // namespace sessions
