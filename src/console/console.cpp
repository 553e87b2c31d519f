#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "console/broadcast.h"
#include "console/exit.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "console/shown_text.h"

namespace console {

ConsoleTable table;

void resetConsoleState() {
    table.clear();
    resetSettings();
    overlays = Overlays{};
    quitting = false;
    sessionControl = SessionControl{};
    setBroadcast(0);
}

ConsoleTable::~ConsoleTable() { clear(); }

void ConsoleTable::clear() {
    for (int i = 0; i < CONSOLE_COUNT; ++i) {
        if (destroy_[i]) destroy_[i](consoles[i]);
        destroy_[i] = nullptr;
        consoles[i] = nullptr;
    }
    activeConsole = 0;
}

void ConsoleTable::place(int n, Console* console, void (*destroy)(Console*)) {
    if (destroy_[n - 1]) destroy_[n - 1](consoles[n - 1]);
    consoles[n - 1] = console;
    destroy_[n - 1] = destroy;
}

Console::Console(int n, const char* initialTitle) : Terminal(static_cast<int8_t>(n), initialTitle) {
    screenBuffer = platform::sys().createScreenBuffer();
    setTitle(initialTitle);
}

void Console::setTitle(const char* text) {
    title = text ? text : "";
    if (isActive()) platform::sys().setConsoleTitle(shownTitle(*this));
}

void Console::scrollPositionChanged(int, int, int) {
    // The view moves under the underlined matches: every cell again.
    if (searchOpen_ && !searchText_.empty()) invalidateAll();
}

void Console::userInput(const char* bytes, int count) {
    markActivity();
    keyInput(bytes, count);
}

void Console::markActivity() { lastActivity = platform::sys().tickCount(); }

bool Console::isActive() const { return table.activeConsole == number; }

void Console::onActivate() {
    auto& p = platform::sys();
    p.setCursorPosition(screenBuffer, cursorPosition.column, cursorPosition.row);
    p.setCursorInfo(screenBuffer, cursorInfo.size, cursorInfo.visible);
    switch (statusMark) {
    case 13:
    case '|':
    case '\\':
    case '/':
    case '-': statusMark = ' '; break;
    default: break;
    }
}

void switchConsole(int n) {
    if (n == table.activeConsole) return;
    Console* next = consoleAt(n);
    if (!next) return;
    next->onActivate();
    platform::sys().setConsoleTitle(shownTitle(*next));
    if (overlays.popupShown) removePopup();
    int old = table.activeConsole;
    table.activeConsole = n;
    refreshStatusBox();
    platform::sys().setActiveScreenBuffer(next->screenBuffer);
    if (overlays.statusBoxShown && old != 0) eraseStatusBox(old);
}

namespace {

std::mutex pendingMutex;
std::vector<std::string> pendingLog;

// Log lines carry texts from outside (addresses, names, a server's words);
// none of the program's own holds a control, so the whole line is filtered.
void writeLog(const char* text) {
    Console* log = consoleAt(LOG_CONSOLE);
    if (!log) return;
    platform::LocalTime t = platform::sys().localTime();
    log->print("[%02d:%02d:%02d] %s\n\r", t.hour, t.minute, t.second, withoutControlBytes(text, log->encoding).c_str());
}

}  // namespace

void drainPendingLog() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        lines.swap(pendingLog);
    }
    for (const auto& line : lines) writeLog(line.c_str());
}

void logLine(const char* format, ...) {
    char text[300];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto& p = platform::sys();
    if (p.onMainThread()) {
        drainPendingLog();
        writeLog(text);
        renderConsole(LOG_CONSOLE);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingLog.emplace_back(text);
    }
    p.send(MSG_REDRAW, LOG_CONSOLE, 0);
}

void renderConsole(int n) {
    if (n == LOG_CONSOLE) drainPendingLog();
    Console* c = consoleAt(n);
    if (!c || !c->hasQueuedInput()) return;
    c->processInput();
    c->redraw();
}

}  // namespace console
