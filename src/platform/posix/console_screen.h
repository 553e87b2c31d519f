// The console screen buffers of the POSIX build: grids of cells in memory,
// the active one mirrored to the terminal by the presenter at the pace of
// FramePacer, with the console window's title and bell. The console's size
// follows the terminal's at start and on every resize. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/presenter.h"

namespace platform::posix {

class ConsoleScreen {
public:
    ConsoleScreen();

    // Takes the terminal's size as the console's and sets the program's
    // terminal modes (Presenter::enterSequence); the next frame paints all.
    void start();
    // Sets the terminal modes again and paints the whole screen anew, as
    // when another program wrote over it. Nothing while the terminal is not
    // the program's.
    void repaint();
    // The terminal changed size: the console takes its size.
    void followTerminalSize();

    BufferHandle createScreenBuffer();
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride, const ConsoleMarks* marks);
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill);
    void setCursorPosition(BufferHandle buffer, int column, int row);
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible);
    void setActiveScreenBuffer(BufferHandle buffer);
    // No buffer is shown any more (the terminal goes back to the user).
    void showNoBuffer() { active_ = NO_BUFFER; }
    // False, with nothing changed, for a size larger than the terminal.
    bool setConsoleSize(int columns, int rows);
    void consoleSize(int& columns, int& rows) const {
        columns = consoleColumns_;
        rows = consoleRows_;
    }
    void setTitle(const std::string& title);
    // Rings the terminal's bell with the next frame.
    void bell();

    // -- Frames, for the event loop.
    // Whether the screen changed since its last frame and can be shown.
    bool changed() const;
    // Milliseconds until the next frame is due (FramePacer::wait).
    uint64_t frameWait(bool moreWaiting) const { return pacer_.wait(nowMs(), moreWaiting); }
    // Presents when the frame allows; `moreWaiting`: events are ready to be
    // handled at once.
    void presentIfDue(bool moreWaiting);
    // The loop waited `idleMs` for events.
    void waited(uint64_t idleMs) { pacer_.waited(idleMs); }
    // An input record was handled: what it shows goes out now.
    void inputHandled() { pacer_.inputHandled(); }

private:
    ScreenBufferState* bufferAt(BufferHandle h);
    uint64_t nowMs() const;
    void readTerminalSize();

    Presenter presenter_;
    FramePacer pacer_;
    std::chrono::steady_clock::time_point start_;
    std::vector<ScreenBufferState> buffers_;
    BufferHandle active_ = NO_BUFFER;
    std::string title_;
    ScrollLog scrolls_;  // moves of the active buffer since the last present
    bool dirty_ = false;
    bool bellPending_ = false;
    int terminalColumns_ = 80, terminalRows_ = 24;
    int consoleColumns_ = 80, consoleRows_ = 24;
};

}  // namespace platform::posix
