// Pastes on their way to a console. A paste is typed a piece at a time from
// the main loop, as fast as the console's socket takes it, so a long one
// neither holds up the loop (other consoles, keys, the exit) nor costs more
// memory than its own bytes.
#pragma once

#include <string>

#include "terminal/terminal.h"

namespace app {

constexpr unsigned TIMER_PASTE = 6;

// Queues the bytes (ready to type) of a paste into `t`; the first piece is
// typed at once. Pastes into one console follow each other in order.
void queuePaste(terminal::Terminal& t, std::string&& bytes);

// Types the next pieces; runs on TIMER_PASTE while pastes wait.
void pasteTimer();

// Drops every paste still waiting (shutdown, tests).
void dropPastes();

// Bytes of pastes still waiting to be typed.
size_t pastePending();

}  // namespace app
