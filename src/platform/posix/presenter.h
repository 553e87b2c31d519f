// Mirrors the active console buffer to the real terminal: the alternate
// screen while the program runs, at most one frame per FRAME_MS while
// output keeps arriving and soon after it stops, each frame one write of
// only what changed. Rows the buffer moved are moved by the terminal itself
// (a scroll region and CSI S / CSI T), so a scrolling screen costs its new
// rows, not all rows.
// It writes only glyphs, cursor moves, colours and a cleaned title of its
// own, never bytes from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/locale_posix.h"

namespace platform::posix {

// A console screen buffer. Its rows are found through an index, so a scroll
// moves row numbers, not cells: row r is the `columns` cells from
// cells[rowStart[r]].
struct ScreenBufferState {
    int columns = 0, rows = 0;
    std::vector<ConsoleCell> cells;
    std::vector<size_t> rowStart;
    int cursorColumn = 0, cursorRow = 0;
    int cursorSize = 25;
    bool cursorVisible = true;

    // A buffer of that size, every cell `fill`, the rows in order.
    void assign(int columnCount, int rowCount, ConsoleCell fill);
    ConsoleCell* row(int r) { return cells.data() + rowStart[static_cast<size_t>(r)]; }
    const ConsoleCell* row(int r) const { return cells.data() + rowStart[static_cast<size_t>(r)]; }
    ConsoleCell& at(int column, int r) { return row(r)[column]; }
    const ConsoleCell& at(int column, int r) const { return row(r)[column]; }
    // The marks of a `marked` cell. They are kept beside the cells, at the
    // same place, so they move with the rows; made only once a cell has some.
    const ConsoleMarks& marksAt(int column, int r) const {
        static const ConsoleMarks none{};
        if (r < 0 || r >= rows || column < 0 || column >= columns) return none;
        const size_t at = rowStart[static_cast<size_t>(r)] + static_cast<size_t>(column);
        return at < marks.size() ? marks[at] : none;
    }
    void setMarks(int column, int r, const ConsoleMarks& m) {
        if (marks.size() != cells.size()) marks.resize(cells.size());
        marks[rowStart[static_cast<size_t>(r)] + static_cast<size_t>(column)] = m;
    }
    std::vector<ConsoleMarks> marks;
};

// A blank in the outer terminal's own default colours: what new buffers
// hold and what is shown beyond a buffer smaller than the terminal.
constexpr ConsoleCell defaultBlank() {
    ConsoleCell blank{' ', 0x07};
    blank.defaultForeground = 1;
    blank.defaultBackground = 1;
    return blank;
}

// Moves rows top..bottom (inclusive) of a grid `columns` wide `lines` rows
// up (negative: down) within those rows; the rows left behind get `fill`.
void moveRows(std::vector<ConsoleCell>& cells, int columns, int top, int bottom, int lines, ConsoleCell fill);
// The same for a buffer, by its row index: only the rows left behind are
// written.
void moveRows(ScreenBufferState& buffer, int top, int bottom, int lines, ConsoleCell fill);

// The row moves of a buffer since it was last presented, in order. Moves of
// one region in one direction add up; past MAX_MOVES the log gives up and
// the next present compares every cell.
class ScrollLog {
public:
    struct Move {
        int top, bottom, lines;
    };
    static constexpr size_t MAX_MOVES = 16;

    void add(int top, int bottom, int lines);
    void clear() {
        moves_.clear();
        overflow_ = false;
    }
    bool overflow() const { return overflow_; }
    const std::vector<Move>& moves() const { return moves_; }

private:
    std::vector<Move> moves_;
    bool overflow_ = false;
};

// When to present. Output that keeps arriving is shown at most once per
// FRAME_MS: at once when the last frame is at least that old, otherwise at
// the frame's end. Output has stopped when the loop has waited QUIET_MS for
// more: a batch that ends after such a pause (the first frame after a quiet
// spell) is shown as soon as nothing more waits, and any other is shown once
// QUIET_MS pass without more, so a screen that stops changing is held back
// by at most QUIET_MS. What a key shows (the echo of typing) goes out at
// once. Frames are skipped, never data: the buffers always hold the latest
// state.
class FramePacer {
public:
    static constexpr uint64_t FRAME_MS = 15;
    static constexpr uint64_t QUIET_MS = 1;

    // Milliseconds until a present is due: 0 now, else how long the loop may
    // wait for more output first. `moreWaiting`: events or bytes are ready
    // to be handled right away.
    uint64_t wait(uint64_t nowMs, bool moreWaiting) const {
        if (urgent_ || !presented_ || nowMs >= last_ + FRAME_MS) return 0;
        const uint64_t frameRest = last_ + FRAME_MS - nowMs;
        if (moreWaiting) return frameRest;
        if (quiet_) return 0;
        return frameRest < QUIET_MS ? frameRest : QUIET_MS;
    }
    // The loop waited `idleMs` for events.
    void waited(uint64_t idleMs) {
        if (idleMs >= QUIET_MS) quiet_ = true;
    }
    void presented(uint64_t nowMs) {
        last_ = nowMs;
        presented_ = true;
        urgent_ = false;
        quiet_ = false;
    }
    // A key (or other input record) was handled: what it shows goes out now.
    void inputHandled() { urgent_ = true; }

private:
    uint64_t last_ = 0;
    bool presented_ = false;
    bool urgent_ = false;
    bool quiet_ = false;  // output paused for QUIET_MS since the last frame
};

class Presenter {
public:
    // Terminal modes the program sets at start: alternate screen, mouse
    // reports (1002 + 1006), focus reports (1004), xterm's modifyOtherKeys.
    static const char* enterSequence();
    // Undoes every mode of enterSequence; safe to write from a signal handler.
    static const char* leaveSequence();

    explicit Presenter(int fd);
    // The colours beyond the 16 the terminal is sent as they are (the
    // environment's TERM and COLORTERM choose at first).
    void setColourDepth(ColourDepth depth) { colourDepth_ = depth; }
    // Forgets what the terminal shows, so the next present repaints all.
    void invalidate() {
        shown_.clear();
        cursorSize_ = -1;
    }
    // Brings the terminal up to date with `buffer` and `title`; `moves` are
    // the row moves of the buffer since the last present.
    void present(const ScreenBufferState& buffer, const std::string& title, int terminalColumns, int terminalRows,
                 const ScrollLog& moves = ScrollLog());

    // The bytes present would write, for tests; clears the pending output.
    std::string takeOutput();
    void setWriteEnabled(bool enabled) { writeEnabled_ = enabled; }

private:
    void emit(const std::string& text);
    void appendAttr(std::string& out, const ConsoleCell& cell) const;
    // Lets the terminal move the rows the buffer moved; false when it cannot.
    bool replayMoves(const ScrollLog& moves, int columns, int rows);

    int fd_;
    ColourDepth colourDepth_ = ColourDepth::Sixteen;
    bool writeEnabled_ = true;
    std::string output_;
    std::string frame_;  // the bytes of one present, reused
    std::vector<ConsoleCell> shown_;
    std::vector<ConsoleMarks> shownMarks_;  // beside shown_, once a cell with marks was drawn
    int shownColumns_ = 0, shownRows_ = 0;
    std::string shownTitle_;
    bool titleShown_ = false;
    int cursorColumn_ = -1, cursorRow_ = -1;
    bool cursorVisible_ = false;
    bool cursorKnown_ = false;
    int cursorSize_ = -1;  // the size whose shape the terminal shows
};

}  // namespace platform::posix
