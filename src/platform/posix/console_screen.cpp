#include "platform/posix/console_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/descriptor.h"
#include "platform/posix/process.h"

namespace platform::posix {

namespace {

void writeToStandardOutput(const char* text) { writeAll(STDOUT_FILENO, text, std::strlen(text)); }

}  // namespace

ConsoleScreen::ConsoleScreen() : presenter_(STDOUT_FILENO), start_(std::chrono::steady_clock::now()) {}

void ConsoleScreen::start() {
    readTerminalSize();
    consoleColumns_ = terminalColumns_;
    consoleRows_ = terminalRows_;
    writeToStandardOutput(Presenter::enterSequence());
    presenter_.invalidate();
}

void ConsoleScreen::repaint() {
    if (!terminalIsTaken()) return;
    // Another program may also have reset the terminal's modes.
    writeToStandardOutput(Presenter::enterSequence());
    presenter_.invalidate();
    dirty_ = true;
}

void ConsoleScreen::followTerminalSize() {
    readTerminalSize();
    presenter_.invalidate();
    dirty_ = true;
    consoleColumns_ = terminalColumns_;
    consoleRows_ = terminalRows_;
    setConsoleSize(terminalColumns_, terminalRows_);
}

BufferHandle ConsoleScreen::createScreenBuffer() {
    ScreenBufferState b;
    b.assign(consoleColumns_, consoleRows_, defaultBlank());
    buffers_.push_back(std::move(b));
    return static_cast<BufferHandle>(buffers_.size() - 1);
}

void ConsoleScreen::writeCells(BufferHandle buffer, int column, int row, int width, int height,
                               const ConsoleCell* cells, int stride, const ConsoleMarks* marks) {
    ScreenBufferState* b = bufferAt(buffer);
    if (!b) return;
    // The part of each row inside the buffer, copied whole.
    const int from = std::max(column, 0), to = std::min(column + width, b->columns);
    if (from >= to) return;
    for (int y = 0; y < height; ++y) {
        int r = row + y;
        if (r < 0 || r >= b->rows) continue;
        const size_t first = static_cast<size_t>(y * stride + (from - column));
        std::copy(cells + first, cells + first + static_cast<size_t>(to - from), b->row(r) + from);
        if (marks)
            for (int c = from; c < to; ++c)
                if (cells[first + static_cast<size_t>(c - from)].marked)
                    b->setMarks(c, r, marks[first + static_cast<size_t>(c - from)]);
    }
    if (buffer == active_) dirty_ = true;
}

void ConsoleScreen::scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill) {
    ScreenBufferState* b = bufferAt(buffer);
    if (!b) return;
    top = std::max(top, 0);
    bottom = std::min(bottom, b->rows - 1);
    if (lines == 0 || top > bottom) return;
    moveRows(*b, top, bottom, lines, fill);
    if (buffer == active_) {
        scrolls_.add(top, bottom, lines);
        dirty_ = true;
    }
}

void ConsoleScreen::setCursorPosition(BufferHandle buffer, int column, int row) {
    if (ScreenBufferState* b = bufferAt(buffer)) {
        b->cursorColumn = column;
        b->cursorRow = row;
        if (buffer == active_) dirty_ = true;
    }
}

void ConsoleScreen::setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) {
    if (ScreenBufferState* b = bufferAt(buffer)) {
        b->cursorSize = sizePercent;
        b->cursorVisible = visible;
        if (buffer == active_) dirty_ = true;
    }
}

void ConsoleScreen::setActiveScreenBuffer(BufferHandle buffer) {
    if (buffer != active_) scrolls_.clear();
    active_ = buffer;
    dirty_ = true;
}

bool ConsoleScreen::setConsoleSize(int columns, int rows) {
    // A console larger than the terminal would put its lower rows (the
    // prompt) and right columns out of sight.
    if (columns < 1 || rows < 1 || columns > terminalColumns_ || rows > terminalRows_) return false;
    consoleColumns_ = columns;
    consoleRows_ = rows;
    for (auto& b : buffers_) {
        ScreenBufferState sized;
        sized.assign(columns, rows, defaultBlank());
        for (int r = 0; r < rows && r < b.rows; ++r) {
            const int n = std::min(columns, b.columns);
            std::copy_n(b.row(r), n, sized.row(r));
            for (int c = 0; c < n; ++c)
                if (b.at(c, r).marked) sized.setMarks(c, r, b.marksAt(c, r));
        }
        b.cells = std::move(sized.cells);
        b.marks = std::move(sized.marks);
        b.rowStart = std::move(sized.rowStart);
        b.columns = columns;
        b.rows = rows;
    }
    presenter_.invalidate();
    scrolls_.clear();
    dirty_ = true;
    return true;
}

void ConsoleScreen::setTitle(const std::string& title) {
    title_ = title;
    dirty_ = true;
}

void ConsoleScreen::bell() {
    bellPending_ = true;
    dirty_ = true;
}

bool ConsoleScreen::changed() const { return dirty_ && terminalIsTaken(); }

void ConsoleScreen::presentIfDue(bool moreWaiting) {
    if (!changed()) return;
    const uint64_t now = nowMs();
    if (pacer_.wait(now, moreWaiting) > 0) return;
    pacer_.presented(now);
    dirty_ = false;
    if (bellPending_) {
        writeToStandardOutput("\a");
        bellPending_ = false;
    }
    ScreenBufferState* b = bufferAt(active_);
    if (!b) return;
    presenter_.present(*b, title_, terminalColumns_, terminalRows_, scrolls_);
    scrolls_.clear();
}

ScreenBufferState* ConsoleScreen::bufferAt(BufferHandle h) {
    if (h < 0 || h >= static_cast<int>(buffers_.size())) return nullptr;
    return &buffers_[static_cast<size_t>(h)];
}

uint64_t ConsoleScreen::nowMs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

void ConsoleScreen::readTerminalSize() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        terminalColumns_ = ws.ws_col;
        terminalRows_ = ws.ws_row;
    }
}

}  // namespace platform::posix
