// The console class: a terminal with its own screen buffer, title and cursor
// bookkeeping, and the table of the eleven consoles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "dovrel_version.h"
#include "platform/platform.h"
#include "terminal/search.h"
#include "terminal/terminal.h"

namespace console {

constexpr int CONSOLE_COUNT = 11;
// Consoles 1..SESSION_CONSOLES hold one SSH session each.
constexpr int SESSION_CONSOLES = 9;
constexpr int SYSTEM_CONSOLE = 10;
constexpr int LOG_CONSOLE = 11;

// The build's version text (DOVREL_VERSION in CMakeLists.txt).
constexpr const char* VERSION = DOVREL_VERSION;

constexpr unsigned MSG_SOCKET = platform::WM_USER + 1;  // 1025
constexpr unsigned MSG_REDRAW = platform::WM_USER + 4;  // 1028
constexpr unsigned TIMER_POPUP = 2;
constexpr unsigned TIMER_FLASH = 3;
constexpr unsigned TIMER_KEEPALIVE = 4;
constexpr unsigned TIMER_CONFIRM_BASE = 10;

struct CellPosition {
    int16_t column = 0, row = 0;
};

struct CursorInfo {
    int size = 20;
    bool visible = true;
};

class Console : public terminal::Terminal {
public:
    Console(int number, const char* title);

    void setTitle(const char* text) override;                                                                  // slot 0
    void scrollPositionChanged(int totalLines, int firstVisible, int visibleLines) override;                   // 1
    void beep() override;                                                                                      // slot 2
    void drawText(int column, int row, const terminal::Cell* cells, int count, uint32_t attributes) override;  // 3
    void userInput(const char* bytes, int count) override;                                                     // slot 4
    void markActivity() override;                                                                              // slot 8
    virtual void keyInput(const char* bytes, int count) = 0;                                                   // slot 9
    void scrollRegion(int top, int bottom, int lines, terminal::Cell fill) override;  // after the slots
    // The kinds of port forward the console's session has, as the status box
    // marks them: any of 'L' (local), 'R' (remote), 'D' (dynamic); none by
    // default.
    virtual std::string forwardMarks() const { return {}; }

    // Applies the stored cursor to the buffer and clears passing marks.
    void onActivate();
    bool isActive() const;

    // ---- Finding text (find.cpp). While the search line is open on the
    // bottom row, typed text is searched backwards from where the search
    // began, through the scrollback and the screen; the match is
    // highlighted and the view scrolls to it. While the view is scrolled
    // back, its position shows at the top right ("[1234/4096]").
    bool searchOpen() const { return searchOpen_; }
    void openSearch();
    // Leaves the search with the view back at the bottom.
    void closeSearch();
    const std::string& searchText() const { return searchText_; }
    // The text changed: the nearest match from where the search began.
    void setSearchText(const std::string& utf8);
    // The next older (Enter, Up) or newer (Down) match.
    void searchStep(bool older);
    bool searchFound() const { return found_; }
    const terminal::TextMatch& searchMatch() const { return match_; }
    // The position mark while the view is scrolled back, else empty.
    std::string positionMark() const;
    void viewDrawn() override;

    CellPosition drawnCursor;
    CellPosition cursorPosition;
    CursorInfo cursorInfo;
    platform::BufferHandle screenBuffer = platform::NO_BUFFER;
    std::string title;
    uint32_t lastActivity = 0;

protected:
    ~Console() = default;

private:
    void showMatch();
    // drawText for a run of one attribute word, as it is to be shown.
    platform::ConsoleCell runColours(uint32_t attributes) const;
    void drawRun(int column, int row, const terminal::Cell* cells, int count, uint32_t attributes);
    bool searchOpen_ = false;
    std::string searchText_;
    terminal::TextMatch match_;
    bool found_ = false;
    // What is drawn over the view: the mark's text, the search line.
    std::string drawnMark_;
    bool drawnSearch_ = false;
    bool searchDirty_ = false;
    // A drawText run reached a row an overlay is on.
    bool overlayHit_ = false;
    bool inViewDrawn_ = false;
};

// The console table: console n at consoles[n - 1], and the console shown.
// The table owns what is installed in it and destroys each console as the
// class it was made as (no console has a virtual destructor).
class ConsoleTable {
public:
    ConsoleTable() = default;
    ConsoleTable(const ConsoleTable&) = delete;
    ConsoleTable& operator=(const ConsoleTable&) = delete;
    ~ConsoleTable();

    // Puts `console` into slot n (1..CONSOLE_COUNT), destroying what the
    // slot owned; returns it. Only final classes: the one destructor run is
    // then the right one.
    template <class T>
    T* install(int n, std::unique_ptr<T> console) {
        static_assert(std::is_final_v<T>, "a console is destroyed as its own class: make it final");
        T* raw = console.release();
        place(n, raw, [](Console* c) { delete static_cast<T*>(c); });
        return raw;
    }
    // Destroys every console; every slot empty and none shown.
    void clear();

    Console* consoles[CONSOLE_COUNT] = {};
    // Number of the console shown; 0 before the first switch.
    int activeConsole = 0;

private:
    void place(int n, Console* console, void (*destroy)(Console*));
    void (*destroy_[CONSOLE_COUNT])(Console*) = {};
};

extern ConsoleTable table;

inline Console* consoleAt(int n) { return (n >= 1 && n <= CONSOLE_COUNT) ? table.consoles[n - 1] : nullptr; }

// Puts the console layer's process-wide state back as it is at start-up:
// every console destroyed, the settings with the colour map, the overlays,
// the exit protocol's flag and session hooks. One step of the one reset of the
// whole program's state (app::resetProcessState).
void resetConsoleState();

void switchConsole(int n);

// Writes "[hh:mm:ss] text\n\r" into the log console; any thread.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Moves log lines written by other threads into the log console (main thread).
void drainPendingLog();

// Parses and renders console n if it has queued bytes (the MSG_REDRAW work).
void renderConsole(int n);

}  // namespace console
