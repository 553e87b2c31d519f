// The POSIX presenter, read back through a small model of the terminal it
// writes to: the model's screen must equal the console buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/presenter.h"

namespace {

using platform::ConsoleCell;
using platform::posix::Presenter;
using platform::posix::ScreenBufferState;

// Just enough of a terminal for what the presenter may write; anything else
// is recorded as unexpected. Its own default colours are DEFAULT_COLOUR. Its widths are a terminal's for the characters
// the tests use: CJK ideographs and emoji take two columns (the right one
// holds 0), combining marks join the cell before.
struct TerminalModel {
    static constexpr int DEFAULT_COLOUR = -1;
    // SGR 1, 7 and 4.
    static constexpr int BOLD = 1, REVERSE = 2, UNDERLINE = 4;
    struct Cell {
        uint32_t ch = ' ';
        int fg = DEFAULT_COLOUR, bg = DEFAULT_COLOUR;
        std::vector<uint32_t> marks;
        int style = 0;
    };
    static int widthOf(uint32_t ch) {
        if (ch >= 0x300 && ch < 0x370) return 0;
        return (ch >= 0x4E00 && ch < 0xA000) || (ch >= 0x1F300 && ch < 0x1FB00) ? 2 : 1;
    }
    // Writing over either half of a wide glyph blanks the other, as tmux does.
    void breakWide(int c, int r) {
        if (at(c, r).ch == 0 && c > 0) at(c - 1, r) = {' ', at(c - 1, r).fg, at(c - 1, r).bg, {}, at(c - 1, r).style};
        if (c + 1 < columns && at(c + 1, r).ch == 0)
            at(c + 1, r) = {' ', at(c + 1, r).fg, at(c + 1, r).bg, {}, at(c + 1, r).style};
    }
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0, fg = DEFAULT_COLOUR, bg = DEFAULT_COLOUR, style = 0;
    bool cursorVisible = true;
    int cursorShape = 0;
    std::string title;
    std::string unexpected;
    int top = 0, bottom;
    int scrolls = 0;

    TerminalModel(int c, int r) : columns(c), rows(r), cells(static_cast<size_t>(c * r)), bottom(r - 1) {}
    Cell& at(int c, int r) { return cells[static_cast<size_t>(r * columns + c)]; }

    static int sgrColor(int code, int base) {
        if (code >= base && code < base + 8) return code - base;
        if (code >= base + 60 && code < base + 68) return code - base - 60 + 8;
        return -1;
    }

    void feed(const std::string& bytes) {
        size_t i = 0;
        auto next = [&]() -> uint32_t {
            auto b = static_cast<uint8_t>(bytes[i++]);
            if (b < 0x80) return b;
            int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            uint32_t cp = b & (0x3F >> more);
            while (more-- > 0 && i < bytes.size()) cp = (cp << 6) | (static_cast<uint8_t>(bytes[i++]) & 0x3F);
            return cp;
        };
        while (i < bytes.size()) {
            uint32_t ch = next();
            if (ch == 0x1B && i < bytes.size() && bytes[i] == '[') {
                ++i;
                std::string params;
                while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) params += bytes[i++];
                char final = i < bytes.size() ? bytes[i++] : 0;
                csi(params, final);
            } else if (ch == 0x1B && i < bytes.size() && bytes[i] == ']') {
                ++i;
                std::string text;
                while (i < bytes.size() && bytes[i] != 7 && bytes[i] != 0x1B) text += bytes[i++];
                if (i < bytes.size() && bytes[i] == 7) ++i;
                else unexpected += "[OSC without BEL]";
                if (text.rfind("0;", 0) == 0) title = text.substr(2);
                else unexpected += "[OSC " + text + "]";
            } else if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) {
                unexpected += "[control " + std::to_string(ch) + "]";
            } else if (widthOf(ch) == 0) {
                if (column > 0 && row < rows) at(column - 1, row).marks.push_back(ch);
            } else {
                const int width = widthOf(ch);
                if (column < columns && row < rows) {
                    breakWide(column, row);
                    at(column, row) = {ch, fg, bg, {}, style};
                    if (width == 2 && column + 1 < columns) {
                        breakWide(column + 1, row);
                        at(column + 1, row) = {0, fg, bg, {}, style};
                    }
                }
                column = std::min(column + width, columns);
            }
        }
    }

    void csi(const std::string& params, char final) {
        std::vector<int> p;
        int v = -1;
        for (char c : params) {
            if (c >= '0' && c <= '9') v = (v < 0 ? 0 : v * 10) + (c - '0');
            else if (c == ';') p.push_back(v), v = -1;
        }
        p.push_back(v);
        auto get = [&](size_t k, int d) { return k < p.size() && p[k] >= 0 ? p[k] : d; };
        if (final == 'H') {
            row = get(0, 1) - 1;
            column = get(1, 1) - 1;
        } else if (final == 'J' && params == "2") {
            for (auto& c : cells) c = {' ', fg, bg, {}, style};
        } else if (final == 'm') {
            for (size_t k = 0; k < p.size(); ++k) {
                int code = get(k, 0);
                if (code == 0) fg = bg = DEFAULT_COLOUR, style = 0;
                else if (code == 39) fg = DEFAULT_COLOUR;
                else if (code == 49) bg = DEFAULT_COLOUR;
                else if (code == 1) style |= BOLD;
                else if (code == 7) style |= REVERSE;
                else if (code == 4) style |= UNDERLINE;
                else if (sgrColor(code, 30) >= 0) fg = sgrColor(code, 30);
                else if (sgrColor(code, 40) >= 0) bg = sgrColor(code, 40);
                else unexpected += "[SGR " + std::to_string(code) + "]";
            }
        } else if (final == 'r' && params.find('?') == std::string::npos) {
            top = get(0, 1) - 1;
            bottom = get(1, rows) - 1;
            row = column = 0;
        } else if (final == 'S' || final == 'T') {
            // Rows come in with the current colours, as tmux and xterm fill them.
            int n = get(0, 1);
            for (int k = 0; k < n; ++k) {
                if (final == 'S')
                    for (int r = top; r < bottom; ++r)
                        for (int c = 0; c < columns; ++c) at(c, r) = at(c, r + 1);
                else
                    for (int r = bottom; r > top; --r)
                        for (int c = 0; c < columns; ++c) at(c, r) = at(c, r - 1);
                for (int c = 0; c < columns; ++c) at(c, final == 'S' ? bottom : top) = {' ', fg, bg, {}, style};
            }
            ++scrolls;
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
            cursorVisible = final == 'h';
        } else if (final == 'q' && !params.empty() && params.back() == ' ') {
            cursorShape = get(0, 0);
        } else {
            unexpected += "[CSI " + params + final + "]";
        }
    }
};

// The ANSI colour number of a console colour (bit 1 blue, 2 green, 4 red,
// 8 bright), worked out from the bits.
int ansiOf(int console) {
    return ((console & 4) ? 1 : 0) | ((console & 2) ? 2 : 0) | ((console & 1) ? 4 : 0) | (console & 8);
}

class PresenterTest : public ::testing::Test {
protected:
    PresenterTest() : model(20, 6) {
        presenter.setWriteEnabled(false);
        buffer.assign(20, 6, ConsoleCell{' ', 0x07});
        buffer.cursorSize = 20;
    }
    ConsoleCell& cell(int c, int r) { return buffer.at(c, r); }
    std::string present(const std::string& title = "t") {
        presenter.present(buffer, title, model.columns, model.rows, moves);
        moves.clear();
        std::string out = presenter.takeOutput();
        model.feed(out);
        return out;
    }
    void expectModelShowsBuffer() {
        EXPECT_EQ(model.unexpected, "");
        for (int r = 0; r < model.rows; ++r)
            for (int c = 0; c < model.columns; ++c) {
                ConsoleCell want = platform::posix::defaultBlank();
                if (r < buffer.rows && c < buffer.columns) want = cell(c, r);
                const auto& have = model.at(c, r);
                // A right half without its left half shows as a blank.
                const bool rightHalf = want.ch == 0 && c > 0 && cell(c - 1, r).ch != 0;
                uint32_t ch = want.ch == 0 ? (rightHalf ? 0 : ' ') : want.ch < 0x20 ? '?' : want.ch;
                EXPECT_EQ(have.ch, ch) << c << "," << r;
                std::vector<uint32_t> marks;
                if (want.marked)
                    for (uint32_t m : buffer.marksAt(c, r))
                        if (m != 0) marks.push_back(m);
                EXPECT_EQ(have.marks, marks) << c << "," << r;
                EXPECT_EQ(have.fg, want.defaultForeground ? TerminalModel::DEFAULT_COLOUR : ansiOf(want.attr & 15))
                    << c << "," << r;
                EXPECT_EQ(have.bg,
                          want.defaultBackground ? TerminalModel::DEFAULT_COLOUR : ansiOf((want.attr >> 4) & 15))
                    << c << "," << r;
                const int style = (want.bold ? TerminalModel::BOLD : 0) | (want.reverse ? TerminalModel::REVERSE : 0) |
                                  ((want.attr & 0x8000) ? TerminalModel::UNDERLINE : 0);
                EXPECT_EQ(have.style, style) << c << "," << r;
            }
        if (buffer.cursorVisible) {
            EXPECT_EQ(model.column, buffer.cursorColumn);
            EXPECT_EQ(model.row, buffer.cursorRow);
        }
        EXPECT_EQ(model.cursorVisible, buffer.cursorVisible);
    }

    // Moves the buffer's rows as the platform does, and logs the move.
    void scroll(int top, int bottom, int lines) {
        platform::posix::moveRows(buffer, top, bottom, lines, ConsoleCell{' ', 0x07});
        moves.add(top, bottom, lines);
    }

    Presenter presenter{-1};
    platform::posix::ScrollLog moves;
    ScreenBufferState buffer;
    TerminalModel model;
};

TEST_F(PresenterTest, ShowsGlyphsColoursAndCursorThenOnlyChanges) {
    const char* text = "Hello";
    for (int i = 0; text[i]; ++i) cell(2 + i, 1) = {static_cast<uint32_t>(text[i]), static_cast<uint16_t>(0x10 + i)};
    cell(0, 0) = {0x416, 0x4E};    // Ж, yellow on red
    cell(19, 5) = {0x2500, 0xF0};  // ─ in the last cell, black on white
    cell(7, 3) = {0x1B, 0x07};     // a control never reaches the terminal
    buffer.cursorColumn = 4;
    buffer.cursorRow = 2;
    present();
    expectModelShowsBuffer();
    EXPECT_EQ(model.cursorShape, 3);

    EXPECT_EQ(present(), "");  // nothing changed: nothing written

    cell(10, 4) = {'x', 0x0C};
    std::string out = present();
    EXPECT_LT(out.size(), 40u) << out;
    expectModelShowsBuffer();
}

// Cells in the terminal's own default colours are drawn with SGR 39 and 49,
// its bold and reverse video with 1 and 7; a change of those alone is a
// change of colour (it is written, and breaks a rewritten gap).
TEST_F(PresenterTest, TerminalDefaultColoursBoldAndReverse) {
    auto styled = [](uint32_t ch, uint16_t attr, bool fg, bool bg, bool bold, bool reverse) {
        ConsoleCell c{ch, attr};
        c.defaultForeground = fg;
        c.defaultBackground = bg;
        c.bold = bold;
        c.reverse = reverse;
        return c;
    };
    struct Case {
        ConsoleCell cell;
        const char* sgr;
    } cases[] = {
        {styled('a', 0x07, true, true, false, false), "\x1b[0;39;49m"},
        {styled('b', 0x07, true, true, true, false), "\x1b[0;39;49;1m"},
        {styled('c', 0x07, true, true, false, true), "\x1b[0;39;49;7m"},
        {styled('d', 0x0C, false, true, false, false), "\x1b[0;91;49m"},
        {styled('e', 0x14, true, false, false, true), "\x1b[0;39;44;7m"},
        {styled('f', 0x8007, true, true, false, false), "\x1b[0;39;49;4m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr + 1);
        buffer.assign(20, 6, platform::posix::defaultBlank());
        presenter.invalidate();
        model = TerminalModel(20, 6);
        present();
        cell(3, 2) = c.cell;
        const std::string out = present();
        EXPECT_NE(out.find(c.sgr), std::string::npos) << out;
        expectModelShowsBuffer();
    }
    // Two cells apart whose colours differ only in being the default: the
    // gap is not rewritten in the wrong colours.
    buffer.assign(20, 6, platform::posix::defaultBlank());
    cell(5, 0) = styled(' ', 0x07, false, true, false, false);
    presenter.invalidate();
    model = TerminalModel(20, 6);
    present();
    cell(4, 0) = styled('x', 0x07, true, true, false, false);
    cell(6, 0) = styled('y', 0x07, true, true, false, false);
    present();
    expectModelShowsBuffer();
}

// Colours beyond the 16 go to the terminal as they are where it shows them:
// RGB as RGB on a truecolour terminal, as the nearest palette entry on a
// 256-colour one; on a terminal of 16 the cell's own (nearest) colour.
TEST_F(PresenterTest, PaletteAndRgbColoursByWhatTheTerminalShows) {
    using platform::posix::ColourDepth;
    constexpr uint32_t RGB = 0x02000000, INDEXED = 0x01000000;
    auto coloured = [](uint16_t attr, uint32_t fg, uint32_t bg, bool defaultForeground) {
        ConsoleCell c{'x', attr};
        c.foreground = fg;
        c.background = bg;
        c.defaultForeground = defaultForeground;
        return c;
    };
    struct Case {
        ConsoleCell cell;
        ColourDepth depth;
        const char* sgr;
    } cases[] = {
        {coloured(0x0C, RGB | 0xFF1000, 0, false), ColourDepth::TrueColour, "\x1b[0;38;2;255;16;0;40m"},
        {coloured(0x0C, RGB | 0xFF1000, 0, false), ColourDepth::Palette256, "\x1b[0;38;5;196;40m"},
        {coloured(0x0C, RGB | 0xFF1000, 0, false), ColourDepth::Sixteen, "\x1b[0;91;40m"},
        {coloured(0x0C, INDEXED | 208, 0, false), ColourDepth::TrueColour, "\x1b[0;38;5;208;40m"},
        {coloured(0x0C, INDEXED | 208, 0, false), ColourDepth::Palette256, "\x1b[0;38;5;208;40m"},
        {coloured(0x0C, INDEXED | 208, 0, false), ColourDepth::Sixteen, "\x1b[0;91;40m"},
        {coloured(0x17, 0, RGB | 0x000087, true), ColourDepth::TrueColour, "\x1b[0;39;48;2;0;0;135m"},
        {coloured(0x17, 0, RGB | 0x000087, true), ColourDepth::Palette256, "\x1b[0;39;48;5;18m"},
        {coloured(0x17, 0, RGB | 0x000087, true), ColourDepth::Sixteen, "\x1b[0;39;44m"},
        {coloured(0x07, RGB | 0x808080, RGB | 0x0A0A0A, false), ColourDepth::Palette256,
         "\x1b[0;38;5;244;48;5;232m"},  // greys: the ramp
        {coloured(0x07, RGB | 0x5F8700, 0, false), ColourDepth::Palette256, "\x1b[0;38;5;64;40m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr + 1);
        presenter.setColourDepth(c.depth);
        buffer.assign(20, 6, platform::posix::defaultBlank());
        presenter.invalidate();
        present();
        cell(3, 2) = c.cell;
        const std::string out = present();
        EXPECT_NE(out.find(c.sgr), std::string::npos) << out;
    }
    // Cells that differ only in such a colour are written each in its own.
    presenter.setColourDepth(ColourDepth::TrueColour);
    buffer.assign(20, 6, platform::posix::defaultBlank());
    presenter.invalidate();
    present();
    cell(0, 0) = coloured(0x07, RGB | 0x010101, 0, false);
    cell(1, 0) = coloured(0x07, RGB | 0x020202, 0, false);
    const std::string out = present();
    EXPECT_NE(out.find("38;2;1;1;1"), std::string::npos) << out;
    EXPECT_NE(out.find("38;2;2;2;2"), std::string::npos) << out;
}

// Marks follow their character, characters above U+FFFF go out as UTF-8, and
// the unchanged cells written again between two changes keep wide glyphs
// whole (a right half once came out as '?', and everything after it one
// column to the right).
TEST_F(PresenterTest, MarksWideGlyphsAndOtherPlanes) {
    auto marked = [&](int c, int r, uint32_t ch, platform::ConsoleMarks m) {
        cell(c, r) = {ch, 0x07, 1};
        buffer.setMarks(c, r, m);
    };
    marked(0, 0, 'e', {0x301, 0, 0, 0});
    cell(1, 0) = {0x1F600, 0x07};
    cell(2, 0) = {0, 0x07};
    cell(3, 0) = {0x10348, 0x07};  // one column wide
    cell(0, 1) = {'a', 0x07};
    cell(2, 1) = {0x4E2D, 0x07};
    cell(3, 1) = {0, 0x07};
    marked(4, 1, 'b', {0x302, 0x303, 0, 0});
    const std::string out = present();
    EXPECT_NE(out.find("e\xcc\x81\xf0\x9f\x98\x80\xf0\x90\x8d\x88"), std::string::npos) << out;
    expectModelShowsBuffer();
    cell(1, 1) = {'c', 0x07};
    cell(5, 1) = {'d', 0x07};
    present();
    expectModelShowsBuffer();
    // The marks alone change: the cell is written again.
    buffer.setMarks(4, 1, {0x304, 0, 0, 0});
    EXPECT_NE(present().find("b\xcc\x84"), std::string::npos);
    expectModelShowsBuffer();
}

TEST_F(PresenterTest, CursorVisibilityAndShapeFollowTheBuffer) {
    present();
    buffer.cursorVisible = false;
    present();
    EXPECT_FALSE(model.cursorVisible);
    buffer.cursorVisible = true;
    buffer.cursorColumn = 12;
    buffer.cursorRow = 5;
    buffer.cursorSize = 100;
    present();
    expectModelShowsBuffer();
    EXPECT_EQ(model.cursorShape, 1);
}

TEST_F(PresenterTest, TitleIsCleanedAndConverted) {
    present("host\x1b]0;evil\x07 \xd0\x9f\xf0\x9f\x98\x80\xff\xc2\x9b\x01");
    EXPECT_EQ(model.unexpected, "");
    // П and 😀 as they are; what is not UTF-8 as U+FFFD, controls (C1 too) left out.
    EXPECT_EQ(model.title, "host]0;evil \xd0\x9f\xf0\x9f\x98\x80\xef\xbf\xbd");
    present("host\x1b]0;evil\x07 \xd0\x9f\xf0\x9f\x98\x80\xff\xc2\x9b\x01");
    EXPECT_EQ(present("second"), "\x1b]0;second\x07");
}

TEST_F(PresenterTest, TerminalOfAnotherSizeIsFilledOrClipped) {
    cell(19, 0) = {'r', 0x07};
    model = TerminalModel(24, 8);
    present();
    expectModelShowsBuffer();
    EXPECT_EQ(model.at(19, 0).ch, uint32_t('r'));

    model = TerminalModel(10, 3);
    presenter.invalidate();
    present();
    EXPECT_EQ(model.unexpected, "");
    EXPECT_EQ(model.at(9, 2).ch, uint32_t(' '));
}

TEST_F(PresenterTest, InvalidateRepaintsEverything) {
    cell(3, 3) = {'q', 0x07};
    present();
    model = TerminalModel(20, 6);
    presenter.invalidate();
    present();
    expectModelShowsBuffer();
}

// Rows the buffer moved are moved by the terminal: a frame costs the rows
// that came in, not the screen.
TEST_F(PresenterTest, MovedRowsAreScrolledByTheTerminal) {
    struct Case {
        const char* name;
        std::vector<platform::posix::ScrollLog::Move> moves;
        int scrolls;  // scroll sequences written
    } cases[] = {
        {"whole screen up", {{0, 5, 1}}, 1},
        {"whole screen up, twice: one scroll", {{0, 5, 1}, {0, 5, 2}}, 1},
        {"a region down", {{1, 4, -2}}, 1},
        {"a region up, then down", {{2, 5, 1}, {2, 5, -1}}, 2},
        {"all rows: nothing to scroll", {{0, 5, 6}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = TerminalModel(20, 6);
        presenter.invalidate();
        for (int r = 0; r < 6; ++r)
            for (int col = 0; col < 20; ++col)
                cell(col, r) = {static_cast<uint32_t>('a' + r), static_cast<uint16_t>(0x10 * r + 7)};
        present();
        for (const auto& m : c.moves) scroll(m.top, m.bottom, m.lines);
        const int scrollsBefore = model.scrolls;
        std::string out = present();
        expectModelShowsBuffer();
        EXPECT_EQ(model.scrolls - scrollsBefore, c.scrolls);
        // Each move of n rows leaves n rows to draw; the rest stays.
        int rowsIn = 0;
        for (const auto& m : c.moves) rowsIn += std::min(std::abs(m.lines), m.bottom - m.top + 1);
        EXPECT_LT(out.size(), static_cast<size_t>(rowsIn * 20 + 80)) << out;
    }
}

TEST_F(PresenterTest, MovesPastTheLogsLimitRepaintTheChangedCells) {
    for (int r = 0; r < 6; ++r) cell(0, r) = {static_cast<uint32_t>('a' + r), 0x07};
    present();
    for (size_t i = 0; i <= platform::posix::ScrollLog::MAX_MOVES; ++i) scroll(static_cast<int>(i % 2), 5, 1);
    EXPECT_TRUE(moves.overflow());
    const int scrollsBefore = model.scrolls;
    present();
    EXPECT_EQ(model.scrolls, scrollsBefore);
    expectModelShowsBuffer();
}

TEST(FramePacerTest, OneFrameAtMostWhileChangesKeepComing) {
    using platform::posix::FramePacer;
    FramePacer pacer;
    EXPECT_EQ(pacer.wait(1000, true), 0u);  // nothing shown yet: at once
    pacer.presented(1000);
    // More output is waiting at every step.
    struct Step {
        uint64_t now;
        bool input;
        uint64_t wait;
    } steps[] = {
        {1001, false, FramePacer::FRAME_MS - 1},  // within the frame: held
        {1000 + FramePacer::FRAME_MS - 1, false, 1},
        {1000 + FramePacer::FRAME_MS, false, 0},  // the frame is over
        {1005, true, 0},                          // a key was handled: at once
    };
    for (const Step& s : steps) {
        if (s.input) pacer.inputHandled();
        EXPECT_EQ(pacer.wait(s.now, true), s.wait) << s.now;
    }
    pacer.presented(1005);
    EXPECT_EQ(pacer.wait(1006, true), FramePacer::FRAME_MS - 1);  // the key's urgency is spent
    EXPECT_EQ(pacer.wait(5000, true), 0u);                        // idle for long: at once
}

// Output that comes again without a pause (a flood whose pieces arrive a
// moment after the one before was handled) is not taken for its end: the
// frame waits up to QUIET_MS for more, so such a flood still coalesces.
TEST(FramePacerTest, AChangeWithoutAPauseBeforeItWaitsBrieflyForMore) {
    using platform::posix::FramePacer;
    FramePacer pacer;
    pacer.presented(100);
    pacer.waited(0);
    EXPECT_EQ(pacer.wait(101, false), FramePacer::QUIET_MS);
    EXPECT_EQ(pacer.wait(101, true), FramePacer::FRAME_MS - 1);
    pacer.waited(FramePacer::QUIET_MS);  // nothing more came
    EXPECT_EQ(pacer.wait(102, false), 0u);
    EXPECT_EQ(pacer.wait(102, true), FramePacer::FRAME_MS - 2) << "more came after all: the frame holds";
    pacer.presented(102);
    EXPECT_EQ(pacer.wait(103, false), FramePacer::QUIET_MS) << "a frame ends the quiet spell";
    EXPECT_EQ(pacer.wait(102 + FramePacer::FRAME_MS - 1, false), 1u) << "never past the frame's end";
}

// The event loop's use of the pacer on a fake clock: pieces of output arrive
// at the given milliseconds and each takes 1 ms to handle. After a piece the
// loop asks the pacer, saying whether the next piece has arrived already;
// when the pacer holds the frame and nothing waits, the loop waits as long
// as the pacer allows or until the next piece, and tells the pacer how long
// it waited. Returns when each present happened.
std::vector<uint64_t> presentsFor(const std::vector<uint64_t>& arrivals) {
    platform::posix::FramePacer pacer;
    std::vector<uint64_t> presents;
    uint64_t now = 0;
    size_t next = 0;
    bool dirty = false;
    while (next < arrivals.size() || dirty) {
        if (next < arrivals.size() && arrivals[next] <= now) {
            ++next;
            ++now;
            dirty = true;
        }
        const bool more = next < arrivals.size() && arrivals[next] <= now;
        if (dirty) {
            const uint64_t wait = pacer.wait(now, more);
            if (wait == 0) {
                pacer.presented(now);
                presents.push_back(now);
                dirty = false;
            } else if (!more) {
                const uint64_t until = next < arrivals.size() ? std::min(now + wait, arrivals[next]) : now + wait;
                pacer.waited(until - now);
                now = until;
            }
        } else if (!more && next < arrivals.size()) {
            pacer.waited(arrivals[next] - now);
            now = arrivals[next];
        }
    }
    return presents;
}

TEST(FramePacerTest, CoalescesOnlyWhileOutputKeepsArriving) {
    using platform::posix::FramePacer;
    // A reply 5 ms after the last frame, with nothing after it (a prompt):
    // shown as soon as it is handled, not at the frame's end.
    EXPECT_EQ(presentsFor({100, 105}), (std::vector<uint64_t>{101, 106}));
    // Output that trickles in, with pauses between the pieces: each piece is
    // shown at once.
    EXPECT_EQ(presentsFor({0, 4, 8, 12, 16}), (std::vector<uint64_t>{1, 5, 9, 13, 17}));

    // A flood: a piece every millisecond while each takes one to handle, so
    // the next has always arrived. At most one frame per FRAME_MS, and the
    // last piece is shown at most QUIET_MS after nothing more came.
    std::vector<uint64_t> flood;
    for (uint64_t t = 0; t < 300; ++t) flood.push_back(t);
    const std::vector<uint64_t> frames = presentsFor(flood);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 300 / FramePacer::FRAME_MS + 2);
    for (size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_GE(frames[i] - frames[i - 1], FramePacer::FRAME_MS) << i;
    EXPECT_LE(frames.back(), 300 + FramePacer::QUIET_MS);
    // Quiet for less than a frame after the flood, then one line: at once.
    flood.push_back(305);
    EXPECT_EQ(presentsFor(flood).back(), 306u);
}

// Within a frame: one cursor move to the first changed cell of a stretch,
// colours only where they change, a short unchanged gap written over
// rather than skipped.
TEST_F(PresenterTest, ChangesCostOneMoveAStretchAndColoursOnlyWhereTheyChange) {
    struct Case {
        const char* name;
        std::vector<int> columns;  // changed cells of row 2
        uint16_t secondAttr;       // the colours of the second and later cells
        int moves, colourChanges;
    } cases[] = {
        {"contiguous", {3, 4, 5}, 0x07, 2, 1},
        {"a gap of three", {3, 7}, 0x07, 2, 1},
        {"a gap too long", {3, 12}, 0x07, 3, 1},
        {"a gap in other colours", {3, 7}, 0x1E, 3, 2},
        {"other colours, contiguous", {3, 4}, 0x1E, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer.assign(20, 6, ConsoleCell{' ', 0x07});
        model = TerminalModel(20, 6);
        presenter.invalidate();
        present();
        for (size_t i = 0; i < c.columns.size(); ++i)
            cell(c.columns[i], 2) = {static_cast<uint32_t>('a' + i), i == 0 ? uint16_t(0x07) : c.secondAttr};
        // With other colours the gap between has colours of its own as well.
        if (c.secondAttr != 0x07)
            for (int k = c.columns[0] + 1; k < c.columns.back(); ++k) cell(k, 2).attr = 0x1F;
        present();
        // The frame measured: only the characters of the changed cells change.
        for (size_t i = 0; i < c.columns.size(); ++i) cell(c.columns[i], 2).ch = static_cast<uint32_t>('A' + i);
        std::string out = present();
        expectModelShowsBuffer();
        int moves = 0, colours = 0;
        for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
            size_t end = out.find_first_of("Hm", at);
            if (end == std::string::npos) break;
            if (out.find_first_not_of("0123456789;", at + 2) == end) (out[end] == 'H' ? moves : colours)++;
        }
        EXPECT_EQ(moves, c.moves) << out;  // the stretches, then the cursor
        EXPECT_EQ(colours, c.colourChanges) << out;
    }
}

}  // namespace

namespace {

int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(PresenterCells, UnderlineAndWideCharacters) {
    Presenter presenter{-1};
    presenter.setWriteEnabled(false);
    ScreenBufferState buffer;
    buffer.assign(10, 2, ConsoleCell{' ', 0x07});
    buffer.at(0, 0) = {'u', 0x8007};   // underlined (the console's underscore bit)
    buffer.at(2, 0) = {0x4E2D, 0x07};  // 中 and its right half (no character)
    buffer.at(3, 0) = {0, 0x07};
    buffer.at(4, 0) = {'x', 0x07};
    buffer.at(2, 1) = {0, 0x07};  // a right half without its left half
    const platform::posix::ScrollLog noMoves;
    presenter.present(buffer, "t", 10, 2, noMoves);
    const std::string out = presenter.takeOutput();
    EXPECT_NE(out.find(";4mu"), std::string::npos) << out;
    EXPECT_NE(out.find("\xe4\xb8\xadx"), std::string::npos) << "the wide glyph covers two columns: " << out;
    EXPECT_EQ(countOf(out, "\xe4\xb8\xad"), 1);

    // Only the right half changes attribute: the pair is written again, whole.
    buffer.at(3, 0).attr = 0x17;
    buffer.at(2, 0).attr = 0x17;
    presenter.present(buffer, "t", 10, 2, noMoves);
    const std::string again = presenter.takeOutput();
    EXPECT_EQ(countOf(again, "\xe4\xb8\xad"), 1) << again;
    EXPECT_EQ(again.find('x'), std::string::npos) << "the cell after the pair stays: " << again;
}

TEST(PresenterWrites, AFrameLargerThanAFullTerminalArrivesWhole) {
    // A terminal descriptor that another program left non-blocking, read
    // slowly: the frame must not stop at the first full write.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    ScreenBufferState buffer;
    buffer.assign(200, 100, ConsoleCell{' ', 0x07});
    for (int r = 0; r < buffer.rows; ++r)
        for (int c = 0; c < buffer.columns; ++c)
            buffer.at(c, r) = {static_cast<uint32_t>(0x410 + (c + r) % 32), static_cast<uint16_t>((c * 3 + r) & 0xFF)};
    Presenter unwritten{-1};
    unwritten.setWriteEnabled(false);
    unwritten.present(buffer, "t", buffer.columns, buffer.rows);
    const std::string frame = unwritten.takeOutput();
    ASSERT_GT(frame.size(), size_t(1) << 17) << "the frame must not fit in the pipe";

    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char piece[4096];
        ssize_t n;
        while ((n = ::read(fds[0], piece, sizeof piece)) > 0) got.append(piece, static_cast<size_t>(n));
    });
    Presenter presenter{fds[1]};
    presenter.present(buffer, "t", buffer.columns, buffer.rows);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got.size(), frame.size());
    EXPECT_TRUE(got == frame);
}
