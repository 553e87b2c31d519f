// The main loop's message procedure: sockets, redraw requests, timers and
// input records, all handled on the main thread.
#include "app/app.h"
#include "app/keyboard.h"
#include "app/paste.h"
#include "app/startup_internal.h"
#include "console/console.h"
#include "console/overlay.h"
#include "sessions/session_console.h"
#include "shell/lock.h"

namespace app {

namespace {

// Timer ids above the confirmation base belong to the session consoles.
void sessionConfirmTimeout(unsigned id) {
    int n = static_cast<int>(id) - static_cast<int>(console::TIMER_CONFIRM_BASE);
    if (sessions::SessionConsole* s = sessions::sessionConsole(n)) s->forceDisconnect(false);
}

void keepaliveTimer() {
    console::logLine("Sending keep-alives");
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n)
        if (sessions::SessionConsole* s = sessions::sessionConsole(n)) s->sendKeepalive();
}

intptr_t socketMessage(uintptr_t socket, intptr_t event) {
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) {
        console::Console* c = console::consoleAt(n);
        if (!c) continue;
        terminal::SocketResult result = c->socketEvent(static_cast<intptr_t>(socket), static_cast<uint32_t>(event));
        if (result == terminal::SocketResult::NOT_MINE) continue;
        console::renderConsole(n);
        break;
    }
    return 0;
}

}  // namespace

intptr_t windowProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case platform::WM_TIMER:
        if (wParam == console::TIMER_KEEPALIVE) {
            keepaliveTimer();
        } else if (wParam == console::TIMER_FLASH) {
            console::flashTimer();
        } else if (wParam == console::TIMER_POPUP) {
            console::popupTimer();
        } else if (wParam == TIMER_PASTE) {
            pasteTimer();
        } else if (wParam == shell::TIMER_LOCK_PAUSE) {
            shell::lockPauseTimer();
        } else if (wParam > sessions::TIMER_IDENT_BASE && wParam <= sessions::TIMER_IDENT_BASE + 9) {
            if (auto* s = sessions::sessionConsole(static_cast<int>(wParam - sessions::TIMER_IDENT_BASE)))
                s->setupTimeout();
        } else if (wParam > sessions::TIMER_RECONNECT_BASE && wParam <= sessions::TIMER_RECONNECT_BASE + 9) {
            if (auto* s = sessions::sessionConsole(static_cast<int>(wParam - sessions::TIMER_RECONNECT_BASE)))
                s->reconnectTimer();
        } else if (wParam > console::TIMER_CONFIRM_BASE && wParam <= console::TIMER_CONFIRM_BASE + 9) {
            sessionConfirmTimeout(static_cast<unsigned>(wParam));
        }
        return 0;
    case console::MSG_SOCKET: return socketMessage(wParam, lParam);
    case console::MSG_REDRAW: console::renderConsole(static_cast<int>(wParam)); return 0;
    case platform::MSG_CONSOLE_RESIZED: consoleResized(); return 0;
    case platform::MSG_SESSION_ENDING: sessionEnding(); return 0;
    default: return dispatchExtraMessage(message, wParam, lParam);
    }
}

void MainWindow::inputRecord(const platform::InputRecord& record) {
    handleInputEvent(record);
    console::renderConsole(console::SYSTEM_CONSOLE);
    console::renderConsole(console::LOG_CONSOLE);
}

intptr_t MainWindow::windowProc(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return app::windowProc(message, wParam, lParam);
}

}  // namespace app
