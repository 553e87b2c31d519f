// The family of the terminal type a host was told in its pty request: what
// the host's terminfo then expects of the replies and of the keys.
#pragma once

#include <cstdint>
#include <cstring>

namespace terminal {

// Other: no pty request yet, or a type none of the others names; the keys
// and replies stay the classic ones (those of vt100 and vt220 replies).
enum class HostTerm : uint8_t { Other, Vt100, Vt220, Xterm };

// The terminal types the `term` command offers, in its completion order.
inline constexpr const char* OFFERED_TERMS[] = {"vt100", "vt220", "xterm", "xterm-256color"};

// The family of the terminfo name `name` (terminfo names are case-sensitive).
inline HostTerm hostTermOf(const char* name) {
    if (std::strcmp(name, "vt100") == 0) return HostTerm::Vt100;
    if (std::strcmp(name, "vt220") == 0) return HostTerm::Vt220;
    if (std::strcmp(name, "xterm") == 0 || std::strcmp(name, "xterm-256color") == 0) return HostTerm::Xterm;
    return HostTerm::Other;
}

}  // namespace terminal
