// Consoles 1..9: one SSH-1 session each, with an address prompt when idle.
// (First outline; the sessions work replaces it, keeping these names.)
#pragma once

#include "console/console.h"
#include "platform/platform.h"

namespace sessions {

class SessionConsole : public console::Console {
public:
    explicit SessionConsole(int number);
    void sizeChanged() override {}
    int socketEvent(intptr_t socket, uint32_t event) override;
    bool sessionLine(char* buffer) override;
    void keyInput(const char* bytes, int count) override;

    // 0 when something was done, 1 when there was no connection.
    int requestDisconnect();
    int forceDisconnect(bool sendMessage);
    void sendKeepalive();
    bool busy() const { return sock != platform::INVALID_SOCKET_HANDLE || connecting != 0; }

    platform::Socket sock = platform::INVALID_SOCKET_HANDLE;
    int connecting = 0;
};

SessionConsole* sessionConsole(int n);
// Connects the exit protocol to the session consoles.
void installSessionControl();

}  // namespace sessions
