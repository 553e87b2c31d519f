// The exit protocol: leave once the last session is closed, or at once.
#pragma once

namespace console {

extern bool quitting;

// What the exit protocol needs from session consoles 1..9; the sessions
// layer fills these at start-up.
struct SessionControl {
    // True while console n has an open socket or a connect in progress.
    bool (*busy)(int n) = nullptr;
    // Asks console n to disconnect; 0 when something was done, 1 when idle.
    int (*requestDisconnect)(int n) = nullptr;
    // True when console n's socket takes more bytes at once (or it has none).
    bool (*writable)(int n) = nullptr;
    // True while console n's shell runs (what is typed reaches the host).
    bool (*live)(int n) = nullptr;
};
extern SessionControl sessionControl;

// Posts WM_QUIT when quitting and no session is busy any more.
void checkExit();
// Asks every session to disconnect, then leaves when the last one is gone.
void quitAll();
// Asks every session to disconnect and leaves at once.
void breakQuit();

}  // namespace console
