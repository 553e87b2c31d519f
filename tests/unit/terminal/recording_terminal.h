// A terminal whose console records what the terminal asks of it: the runs of
// drawText (and a screen painted from them), replies, titles, beeps and view
// reports. Terminal tests drive it with bytes and look at the results.
// TypingTerminal records only what is typed into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "platform/codepages.h"
#include "terminal/terminal.h"

namespace terminal_test {

using terminal::Cell;

struct Run {
    int column, row;
    std::string text;
    uint32_t attributes;
};

struct RegionScroll {
    int top, bottom, lines;
    Cell fill;
};

struct ScrollReport {
    int total, first, visible;
};

class RecordingTerminal final : public terminal::Terminal {
public:
    explicit RecordingTerminal(int rows = 24, int columns = 80, int limit = 1024, int8_t n = 1)
        : Terminal(n, "recorder") {
        resizeTo(rows, columns, limit);
    }

    void setTitle(const char* text) override { titles.emplace_back(text); }
    void scrollPositionChanged(int total, int first, int visible) override {
        scrolls.push_back({total, first, visible});
    }
    void beep() override { ++beeps; }
    void drawText(int column, int row, const Cell* cells, int count, uint32_t attributes) override {
        std::string text;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(terminal::cellAttr(cells[i]), attributes) << "a run of one attribute word";
            text += cellByte(cells[i]);
            painted[static_cast<size_t>(row * columns() + column + i)] = cells[i];
            paintedMarks[static_cast<size_t>(row * columns() + column + i)] = cellMarks(cells[i]);
            paintedColours[static_cast<size_t>(row * columns() + column + i)] = cellColours(cells[i]);
        }
        runs.push_back({column, row, text, attributes});
    }
    void userInput(const char* bytes, int count) override { replies.append(bytes, static_cast<size_t>(count)); }
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::CLOSED; }
    bool sessionLine(char*) override { return false; }
    void markActivity() override {}
    // The painted rows move as a console buffer's do; the rows left hold the
    // fill, which the terminal must draw over wherever its cells differ.
    void scrollRegion(int top, int bottom, int lines, Cell fill) override {
        regionScrolls.push_back({top, bottom, lines, fill});
        const size_t width = static_cast<size_t>(columns());
        for (int i = 0; i <= bottom - top; ++i) {
            const int r = lines > 0 ? top + i : bottom - i, from = r + lines;
            for (size_t c = 0; c < width; ++c) {
                const size_t to = static_cast<size_t>(r) * width + c, at = static_cast<size_t>(from) * width + c;
                const bool moved = from >= top && from <= bottom;
                painted[to] = moved ? painted[at] : fill;
                paintedMarks[to] = moved ? paintedMarks[at] : terminal::MarkSequence{};
                paintedColours[to] = moved ? paintedColours[at] : cellColours(fill);
            }
        }
    }

    // Resizes with the geometry bookkeeping a caller of resize does.
    void resizeTo(int rows, int columns, int limit) {
        terminal::geometry.screenHeight = built() ? this->rows() : -1;
        terminal::geometry.screenWidth = built() ? this->columns() : -1;
        if (!built() || rows != this->rows() || columns != this->columns()) {
            painted.assign(static_cast<size_t>(rows * columns), 0);
            paintedMarks.assign(static_cast<size_t>(rows * columns), terminal::MarkSequence{});
            paintedColours.assign(static_cast<size_t>(rows * columns), terminal::ColourPair{});
        }
        resize(rows, columns, limit);
    }

    // Queues the bytes without loss and parses them (no redraw of its own).
    void feed(std::string_view bytes) {
        queueBytesLossless(bytes.data(), bytes.size());
        processInput();
    }
    // Feeds and redraws, keeping only the runs drawn meanwhile.
    void show(std::string_view bytes) {
        runs.clear();
        feed(bytes);
        redraw();
    }

    // Characters of a live screen row, trailing blanks cut.
    std::string rowText(int r) const { return lineText(screenLine(r)); }
    std::string lineText(const Cell* line) const {
        std::string s;
        for (int c = 0; c < columns(); ++c) s += cellByte(line[c]);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // A cell's character as one byte: Windows-1251, '?' for a character it
    // lacks, '~' for the right half of a wide character (and the byte of a
    // line-drawing cell).
    static char cellByte(Cell c) {
        const uint32_t ch = terminal::cellChar(c);
        if (ch == terminal::CONTINUATION_CODE) return '~';
        const int b = platform::unicodeToCp1251(ch);
        return b >= 0 ? static_cast<char>(b) : '?';
    }
    // Text of history line i (0 = oldest in use).
    std::string historyText(int i) const { return lineText(storeLine(oldestLineIndex() + i)); }

    // What the screen should show now: the cells at the view with the
    // selection, the screen reversal and the cursor mark.
    Cell wanted(int r, int c) const {
        Cell v = storeLine(viewTopIndex() + r)[c];
        terminal::CellPos p = lineStart(viewTopIndex() + r) + c;
        if (p >= selStart && p < selEnd) v ^= terminal::ATTR_INVERSE;
        if (reverseScreen) v ^= terminal::ATTR_INVERSE;
        if (historyAllocated - viewTopIndex() + row == r && c == col) v |= terminal::ATTR_CURSOR;
        return v;
    }
    // True when the painted screen equals what the terminal holds, marks
    // and colours (as they were when painted) included.
    ::testing::AssertionResult paintedMatches() const {
        for (int r = 0; r < rows(); ++r)
            for (int c = 0; c < columns(); ++c) {
                const size_t at = static_cast<size_t>(r * columns() + c);
                if (painted[at] != wanted(r, c))
                    return ::testing::AssertionFailure() << "cell " << r << "," << c << " painted " << std::hex
                                                         << painted[at] << " wanted " << wanted(r, c);
                if (!(paintedMarks[at] == cellMarks(wanted(r, c))))
                    return ::testing::AssertionFailure() << "cell " << r << "," << c << " painted other marks";
                if (!(paintedColours[at] == cellColours(wanted(r, c))))
                    return ::testing::AssertionFailure() << "cell " << r << "," << c << " painted other colours";
            }
        return ::testing::AssertionSuccess();
    }
    int drawnCells() const {
        int n = 0;
        for (const auto& run : runs) n += static_cast<int>(run.text.size());
        return n;
    }

    std::vector<Run> runs;
    std::vector<Cell> painted;
    std::vector<terminal::MarkSequence> paintedMarks;
    std::vector<terminal::ColourPair> paintedColours;
    std::vector<std::string> titles;
    std::vector<ScrollReport> scrolls;
    std::vector<RegionScroll> regionScrolls;
    std::string replies;
    int beeps = 0;
};

// A terminal that draws nothing and records each userInput call on its own
// (what a paste types).
class TypingTerminal final : public terminal::Terminal {
public:
    explicit TypingTerminal(int rows = 4, int columns = 20, int limit = 10) : Terminal(1, "typing") {
        resize(rows, columns, limit);
    }
    void setTitle(const char*) override {}
    void scrollPositionChanged(int, int, int) override {}
    void beep() override {}
    void drawText(int, int, const Cell*, int, uint32_t) override {}
    void userInput(const char* bytes, int count) override { calls.emplace_back(bytes, static_cast<size_t>(count)); }
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::CLOSED; }
    bool sessionLine(char*) override { return false; }
    void markActivity() override {}
    void scrollRegion(int, int, int, Cell) override {}

    // Everything typed, the calls joined.
    std::string typed() const {
        std::string s;
        for (const auto& call : calls) s += call;
        return s;
    }
    std::vector<std::string> calls;
};

// The geometry and hooks are process-wide: every test starts from defaults.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::resetProcessState();
        terminal::defaults.encoding = terminal::Encoding::Win1251;
    }
};

}  // namespace terminal_test
