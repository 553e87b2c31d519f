// Mirrors the active console buffer to the real terminal: the alternate
// screen while the program runs, only changed cells written, one write per
// batch of work. It writes only glyphs, cursor moves, colours and a cleaned
// title of its own, never bytes from elsewhere.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

struct ScreenBufferState {
    int columns = 0, rows = 0;
    std::vector<ConsoleCell> cells;
    int cursorColumn = 0, cursorRow = 0;
    int cursorSize = 25;
    bool cursorVisible = true;
};

class Presenter {
public:
    // Terminal modes the program sets at start: alternate screen, mouse
    // reports (1002 + 1006), focus reports (1004), xterm's modifyOtherKeys.
    static const char* enterSequence();
    // Undoes every mode of enterSequence; safe to write from a signal handler.
    static const char* leaveSequence();

    explicit Presenter(int fd) : fd_(fd) {}
    // Forgets what the terminal shows, so the next present repaints all.
    void invalidate() {
        shown_.clear();
        cursorSize_ = -1;
    }
    // Brings the terminal up to date with `buffer` and `title`.
    void present(const ScreenBufferState& buffer, const std::string& title, int terminalColumns,
                 int terminalRows);

    // The bytes present would write, for tests; clears the pending output.
    std::string takeOutput();
    void setWriteEnabled(bool enabled) { writeEnabled_ = enabled; }

private:
    void emit(const std::string& text);
    static void appendAttr(std::string& out, uint16_t attr);

    int fd_;
    bool writeEnabled_ = true;
    std::string output_;
    std::vector<ConsoleCell> shown_;
    int shownColumns_ = 0, shownRows_ = 0;
    std::string shownTitle_;
    bool titleShown_ = false;
    int cursorColumn_ = -1, cursorRow_ = -1;
    bool cursorVisible_ = false;
    bool cursorKnown_ = false;
    int cursorSize_ = -1;  // the size whose shape the terminal shows
};

}  // namespace platform::posix
