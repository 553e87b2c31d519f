#include "sessions/session_console.h"

#include <cstdio>

#include "console/exit.h"

namespace sessions {

SessionConsole::SessionConsole(int n) : Console(n, "") {
    char text[40];
    std::snprintf(text, sizeof text, "(no connection) [%d]", n);
    setTitle(text);
    setOwnTitle(text);
}

int SessionConsole::socketEvent(intptr_t socket, uint32_t) { return socket == sock ? 1 : 2; }

bool SessionConsole::sessionLine(char*) { return false; }

void SessionConsole::keyInput(const char*, int) {}

int SessionConsole::requestDisconnect() { return busy() ? 0 : 1; }

int SessionConsole::forceDisconnect(bool) { return busy() ? 0 : 1; }

void SessionConsole::sendKeepalive() {}

SessionConsole* sessionConsole(int n) {
    return (n >= 1 && n <= 9) ? static_cast<SessionConsole*>(console::consoleAt(n)) : nullptr;
}

void installSessionControl() {
    console::sessionControl.busy = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return s && s->busy();
    };
    console::sessionControl.requestDisconnect = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return s ? s->requestDisconnect() : 1;
    };
}

}  // namespace sessions
