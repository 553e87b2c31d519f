#include "console/exit.h"

#include "console/console.h"
#include "platform/platform.h"

namespace console {

bool quitting = false;
SessionControl sessionControl;

namespace {

bool anySessionBusy() {
    if (!sessionControl.busy) return false;
    for (int n = 1; n <= SESSION_CONSOLES; ++n)
        if (sessionControl.busy(n)) return true;
    return false;
}

void disconnectAll() {
    if (!sessionControl.requestDisconnect) return;
    for (int n = 1; n <= SESSION_CONSOLES; ++n) sessionControl.requestDisconnect(n);
}

}  // namespace

void checkExit() {
    if (!quitting) return;
    if (!anySessionBusy()) platform::sys().postQuit();
}

void quitAll() {
    disconnectAll();
    quitting = true;
    checkExit();
}

void breakQuit() {
    disconnectAll();
    quitting = true;
    platform::sys().postQuit();
}

}  // namespace console
