#include "app/paste.h"

#include <algorithm>
#include <deque>

#include "console/console.h"
#include "console/exit.h"
#include "platform/platform.h"
#include "terminal/selection.h"

namespace app {

namespace {

// Most bytes typed in one round of the loop: the rest waits for the next, so
// socket events and keys are handled in between.
constexpr size_t PASTE_ROUND = 256 * 1024;

struct PendingPaste {
    int console;
    std::string bytes;
    size_t typed;
    // The console had a connection when the paste came: once that is gone,
    // the rest is not typed into the address prompt that replaced it.
    bool connected;
};

std::deque<PendingPaste> pending;

bool sessionBusy(int n) {
    return n >= 1 && n <= console::SESSION_CONSOLES && console::sessionControl.busy && console::sessionControl.busy(n);
}

bool socketTakesMore(int n) {
    return !(n >= 1 && n <= console::SESSION_CONSOLES) || !console::sessionControl.writable ||
           console::sessionControl.writable(n);
}

void typeSome() {
    size_t budget = PASTE_ROUND;
    while (!pending.empty() && budget > 0) {
        PendingPaste& p = pending.front();
        console::Console* c = console::consoleAt(p.console);
        if (!c || p.typed >= p.bytes.size() || (p.connected && !sessionBusy(p.console))) {
            pending.pop_front();
            continue;
        }
        if (!socketTakesMore(p.console)) break;
        const size_t n = std::min({terminal::PASTE_CHUNK, p.bytes.size() - p.typed, budget});
        const size_t at = p.typed;
        p.typed += n;
        budget -= n;
        c->userInput(p.bytes.data() + at, static_cast<int>(n));
        console::renderConsole(c->number);
    }
    auto& sys = platform::sys();
    if (pending.empty()) sys.killTimer(TIMER_PASTE);
    else sys.setTimer(TIMER_PASTE, 1);
}

}  // namespace

void queuePaste(terminal::Terminal& t, std::string&& bytes) {
    if (bytes.empty()) return;
    pending.push_back(PendingPaste{t.number, std::move(bytes), 0, sessionBusy(t.number)});
    if (pending.size() == 1) typeSome();
}

void pasteTimer() { typeSome(); }

void dropPastes() {
    pending.clear();
    platform::sys().killTimer(TIMER_PASTE);
}

size_t pastePending() {
    size_t n = 0;
    for (const PendingPaste& p : pending) n += p.bytes.size() - p.typed;
    return n;
}

}  // namespace app
