// Console drawing: colours, character substitutions, clipping around the
// overlays, cursor bookkeeping, the popup, the status box and beeps, on the
// in-memory platform.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "support/fake_platform.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

using platform::ConsoleCell;
using terminal::ATTR_BOLD;
using terminal::ATTR_CURSOR;
using terminal::ATTR_GRAPHICS;
using terminal::ATTR_INVERSE;
using terminal::ATTR_UK;
using terminal::DEFAULT_ATTR;

constexpr uint32_t ANSI_TAG = 0x1000000;
constexpr uint32_t OEM_TAG = 0x2000000;
constexpr uint32_t UNICODE_TAG = 0x4000000;

// The fake platform, optionally tagging each converted character with the
// conversion it went through, and recording the width of every write.
class DrawPlatform : public platform::FakePlatform {
public:
    using FakePlatform::FakePlatform;
    uint32_t ansiToConsoleChar(uint8_t ansi) override { return tag ? (ANSI_TAG | ansi) : ansi; }
    uint32_t unicodeToConsoleChar(uint32_t ch) override { return tag ? (UNICODE_TAG | ch) : ch; }
    uint32_t oemToConsoleChar(uint8_t oem) override { return tag ? (OEM_TAG | oem) : oem; }
    void writeCells(platform::BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride, const platform::ConsoleMarks* marks) override {
        writeWidths.push_back(width);
        FakePlatform::writeCells(buffer, column, row, width, height, cells, stride, marks);
    }
    bool showsDefaultColors() const override { return terminalDefaults; }
    bool tag = false;
    bool terminalDefaults = false;  // a platform that shows SGR 39 and 49
    std::vector<int> writeWidths;
};

class TestConsole final : public console::Console {
public:
    explicit TestConsole(int n) : Console(n, "test") {}
    ~TestConsole() = default;
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::NOT_MINE; }
    bool sessionLine(char* buffer) override {
        if (line.empty()) return false;
        std::strcpy(buffer, line.c_str());
        return true;
    }
    void keyInput(const char*, int) override {}
    std::string forwardMarks() const override { return marks; }
    std::string line;
    std::string marks;
};

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::install(&fake);
        app::resetProcessState();
        build(80, 25);
    }
    void TearDown() override {
        destroy();
        platform::install(nullptr);
    }

    void build(int columns, int rows) {
        fake.setConsoleSize(columns, rows);
        for (int n = 1; n <= console::CONSOLE_COUNT; ++n)
            console::table.install(n, std::make_unique<TestConsole>(n))->resize(rows, columns, 100);
        console::switchConsole(1);
        fake.writeWidths.clear();
    }
    void destroy() { app::resetProcessState(); }

    TestConsole* con(int n) { return static_cast<TestConsole*>(console::consoleAt(n)); }
    const platform::FakePlatform::Buffer& buffer(int n) { return fake.buffers[con(n)->screenBuffer]; }
    ConsoleCell cell(int n, int column, int row) {
        const auto& b = buffer(n);
        return b.cells[static_cast<size_t>(row * b.columns + column)];
    }
    // Fills console n's buffer with a marker so untouched cells show.
    void fill(int n, uint32_t ch) {
        for (auto& c : fake.buffers[con(n)->screenBuffer].cells) c = {ch, 0x99};
    }
    // Draws Windows-1251 text as a run of cells.
    void draw(int n, int column, int row, const std::string& text, terminal::Cell attributes = DEFAULT_ATTR) {
        std::vector<terminal::Cell> cells;
        for (char b : text)
            cells.push_back(terminal::characterBits(terminal::win1251Character(static_cast<uint8_t>(b))) | attributes);
        drawCells(n, column, row, cells);
    }
    void drawCells(int n, int column, int row, const std::vector<terminal::Cell>& cells) {
        con(n)->drawText(column, row, cells.data(), static_cast<int>(cells.size()), terminal::cellAttr(cells[0]));
    }
    // Columns of `row` that hold something other than `marker`.
    std::string written(int n, int row, uint32_t marker = '.') {
        std::string s;
        for (int c = 0; c < buffer(n).columns; ++c) s.push_back(cell(n, c, row).ch == marker ? '.' : 'x');
        return s;
    }

    DrawPlatform fake{80, 25};
};

uint32_t colors(int fg, int bg) { return (static_cast<uint32_t>(fg) << 12) | (static_cast<uint32_t>(bg) << 16); }

TEST_F(DrawTest, ColoursFollowTheMapWithInverseBeforeBold) {
    struct Case {
        terminal::Cell attributes;
        uint16_t expected;
    } cases[] = {
        {DEFAULT_ATTR, 0x07},                               // light grey on black
        {DEFAULT_ATTR | ATTR_BOLD, 0x0F},                   // white on black
        {DEFAULT_ATTR | ATTR_INVERSE, 0x70},                // black on light grey
        {DEFAULT_ATTR | ATTR_INVERSE | ATTR_BOLD, 0x78},    // dark grey (entry 19) on light grey (16)
        {colors(1, 4) | ATTR_BOLD, 0x1C},                   // light red on blue
        {colors(1, 4) | ATTR_INVERSE | ATTR_BOLD, 0x49},    // light blue on red: background never bright
        {colors(10, 9), 0x00},                              // cursor colour pair
        {colors(11, 11) | ATTR_BOLD, 0xAA},                 // the fixed entries
        {colors(3, 9) | terminal::ATTR_UNDERLINE, 0x8006},  // underline: the console's underscore bit
        // Bright colours are the bold entries, and stay with their colour.
        {colors(1, 9) | terminal::ATTR_BRIGHT, 0x0C},
        {colors(1, 9) | terminal::ATTR_BRIGHT | ATTR_BOLD, 0x0C},
        {colors(1, 4) | terminal::ATTR_BRIGHT_BACKGROUND, 0x94},
        {colors(1, 4) | terminal::ATTR_BRIGHT_BACKGROUND | ATTR_INVERSE, 0x49},
        {colors(1, 4) | terminal::ATTR_BRIGHT | ATTR_INVERSE | ATTR_BOLD, 0xC9},
    };
    for (const Case& c : cases) {
        draw(1, 0, 0, "x", c.attributes);
        EXPECT_EQ(cell(1, 0, 0).attr, c.expected) << std::hex << c.attributes;
    }
    console::settings.colorMap[2] = 13;  // ansired -> light magenta
    draw(1, 0, 0, "x", colors(1, 9));
    EXPECT_EQ(cell(1, 0, 0).attr, 0x0D);
}

// Where the platform shows the terminal's own default colours, the default
// foreground and background are those (not the map's grey on black) while
// the map's four default entries are the built-in ones; inverse and bold of
// them are left to the terminal, the basic colours stay bright when bold.
// Any default entry set otherwise gives the map for all, as `color -d`
// undoes; scrolled-in rows get the same colours as drawn ones.
TEST_F(DrawTest, DefaultColoursAreTheTerminalsOwnUntilTheMapSetsThem) {
    struct Case {
        terminal::Cell attributes;
        bool fg, bg, bold, reverse;
        uint16_t attr;
    } cases[] = {
        {DEFAULT_ATTR, true, true, false, false, 0x07},
        {DEFAULT_ATTR | ATTR_BOLD, true, true, true, false, 0x07},
        {DEFAULT_ATTR | ATTR_INVERSE, true, true, false, true, 0x07},
        {colors(1, 9), false, true, false, false, 0x04},
        {colors(1, 9) | ATTR_BOLD, false, true, false, false, 0x0C},                  // bold red is light red
        {colors(8, 4) | ATTR_INVERSE, true, false, false, true, 0x17},                // not exchanged: reverse video
        {colors(1, 4) | ATTR_INVERSE | ATTR_BOLD, false, false, false, false, 0x49},  // no default: the map
        {colors(8, 9) | terminal::ATTR_UNDERLINE, true, true, false, false, 0x8007},
    };
    fake.terminalDefaults = true;
    for (const Case& c : cases) {
        draw(1, 0, 0, "x", c.attributes);
        const ConsoleCell got = cell(1, 0, 0);
        EXPECT_EQ(got.defaultForeground, c.fg) << std::hex << c.attributes;
        EXPECT_EQ(got.defaultBackground, c.bg) << std::hex << c.attributes;
        EXPECT_EQ(got.bold, c.bold) << std::hex << c.attributes;
        EXPECT_EQ(got.reverse, c.reverse) << std::hex << c.attributes;
        EXPECT_EQ(got.attr, c.attr) << std::hex << c.attributes;
    }
    con(1)->scrollRegion(0, 3, 1, terminal::BLANK_CELL);
    EXPECT_TRUE(cell(1, 0, 3).defaultForeground && cell(1, 0, 3).defaultBackground);

    for (int entry : {16, 17, 18, 19}) {
        console::settings.colorMap[entry] = 1;  // a blue default entry
        draw(1, 0, 0, "x", DEFAULT_ATTR | ATTR_INVERSE);
        EXPECT_FALSE(cell(1, 0, 0).defaultForeground || cell(1, 0, 0).defaultBackground || cell(1, 0, 0).reverse)
            << entry;
        console::settings.colorMap[entry] = console::defaultColorMap[entry];
    }
    draw(1, 0, 0, "x", DEFAULT_ATTR);
    EXPECT_TRUE(cell(1, 0, 0).defaultForeground);

    // The classic console: the map, as always.
    fake.terminalDefaults = false;
    draw(1, 0, 0, "x", DEFAULT_ATTR | ATTR_INVERSE);
    EXPECT_FALSE(cell(1, 0, 0).defaultForeground || cell(1, 0, 0).defaultBackground || cell(1, 0, 0).reverse);
    EXPECT_EQ(cell(1, 0, 0).attr, 0x70);
}

// Colours beyond the 16 reach the console as the host gave them beside the
// nearest of the 16 through the map, exchanged by inverse as the map's are
// (and left to the terminal's reverse video where its defaults show).
TEST_F(DrawTest, PaletteAndRgbColoursGoToTheConsoleAsGiven) {
    constexpr uint32_t RGB = 0x02000000, INDEXED = 0x01000000;
    struct Case {
        bool terminalDefaults;
        const char* sgr;
        uint32_t foreground, background;
        uint16_t attr;
        bool reverse;
    } cases[] = {
        {false, "38;2;255;128;0", RGB | 0xFF8000, 0, 0x06, false},  // nearest: yellow on black
        {false, "48;5;21", 0, INDEXED | 21, 0x17, false},           // blue background
        {false, "7;38;5;100;48;2;1;2;3", RGB | 0x010203, INDEXED | 100, 0x60, false},
        {false, "38;5;100;41", INDEXED | 100, 0, 0x46, false},
        {true, "7;38;2;1;2;3", RGB | 0x010203, 0, 0x00, true},  // default background: reverse video
        {true, "38;5;1", 0, 0, 0x04, false},                    // the 16: the map alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr);
        fake.terminalDefaults = c.terminalDefaults;
        const std::string text = std::string("\x1b[H\x1b[0;") + c.sgr + "mx";
        con(1)->queueBytes(text.data(), text.size());
        con(1)->processInput();
        con(1)->redraw();
        const ConsoleCell got = cell(1, 0, 0);
        EXPECT_EQ(got.foreground, c.foreground);
        EXPECT_EQ(got.background, c.background);
        EXPECT_EQ(got.attr & 0xFF, c.attr);
        EXPECT_EQ(got.reverse, c.reverse);
    }
}

// Cells are drawn as their Unicode character, in every plane; the right
// half of a wide one has none.
TEST_F(DrawTest, CellsGiveTheirCharacters) {
    for (uint32_t ch : {0x2500u, 0x4E2Du, 0x03BBu, 0x1F600u, 0x10348u}) {
        drawCells(1, 5, 2, {terminal::characterBits(ch) | DEFAULT_ATTR});
        EXPECT_EQ(cell(1, 5, 2).ch, ch);
    }
    drawCells(1, 6, 2, {terminal::WIDE_CONTINUATION | DEFAULT_ATTR});
    EXPECT_EQ(cell(1, 6, 2).ch, 0u);
}

// A cell's combining marks go to the console cell with its character.
TEST_F(DrawTest, MarksGoWithTheirCharacter) {
    con(1)->setEncoding(terminal::Encoding::Utf8);
    const std::string text = "e\xcc\x81\xd7\x91\xd6\xbc\xd6\xb8x";  // é, bet with dagesh and qamats, x
    con(1)->queueBytes(text.data(), text.size());
    con(1)->processInput();
    con(1)->redraw();
    auto marksAt = [&](int column) { return buffer(1).marks[static_cast<size_t>(column)]; };
    EXPECT_EQ(cell(1, 0, 0).ch, uint32_t('e'));
    EXPECT_TRUE(cell(1, 0, 0).marked);
    EXPECT_EQ(marksAt(0), (platform::ConsoleMarks{0x301, 0, 0, 0}));
    EXPECT_EQ(cell(1, 1, 0).ch, 0x05D1u);
    EXPECT_EQ(marksAt(1), (platform::ConsoleMarks{0x5BC, 0x5B8, 0, 0}));
    EXPECT_FALSE(cell(1, 2, 0).marked);
}

TEST_F(DrawTest, UkAndLineDrawingSetsGiveCodePage437Glyphs) {
    fake.tag = true;
    struct Case {
        std::string text;
        uint32_t attributes;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"a#b", ATTR_UK, {UNICODE_TAG | 'a', OEM_TAG | 0x9C, UNICODE_TAG | 'b'}},
        {"#", 0, {UNICODE_TAG | '#'}},
        {"lqkxmj",
         ATTR_GRAPHICS,
         {OEM_TAG | 0xDA, OEM_TAG | 0xC4, OEM_TAG | 0xBF, OEM_TAG | 0xB3, OEM_TAG | 0xC0, OEM_TAG | 0xD9}},
        {"`afg}~",
         ATTR_GRAPHICS,
         {OEM_TAG | 0x2A, OEM_TAG | 0xB1, OEM_TAG | 0xF8, OEM_TAG | 0xF1, OEM_TAG | 0x9C, OEM_TAG | 0xFA}},
        {"_A\x7f\xc0", ATTR_GRAPHICS, {UNICODE_TAG | '_', UNICODE_TAG | 'A', UNICODE_TAG | 0x7F, UNICODE_TAG | 0x0410}},
        {"\xcf\xf0", 0, {UNICODE_TAG | 0x041F, UNICODE_TAG | 0x0440}},
    };
    for (const Case& c : cases) {
        draw(1, 5, 2, c.text, DEFAULT_ATTR | c.attributes);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(cell(1, 5 + static_cast<int>(i), 2).ch, c.expected[i]) << c.text << " at " << i;
    }
}

TEST_F(DrawTest, StatusBoxCutsRunsOnTheTopTenRowsOfTheActiveConsole) {
    console::overlays.statusBoxShown = true;
    fill(1, '.');
    fill(2, '.');
    draw(1, 50, 3, std::string(20, 'a'));   // cut at column 80 - 26 = 54
    draw(1, 60, 4, std::string(5, 'b'));    // starts inside the box: nothing
    draw(1, 50, 10, std::string(20, 'c'));  // below the box: whole run
    draw(2, 50, 3, std::string(20, 'd'));   // inactive console: whole run
    EXPECT_EQ(written(1, 3), std::string(50, '.') + std::string(5, 'x') + std::string(25, '.'));
    EXPECT_EQ(written(1, 4), std::string(80, '.'));
    EXPECT_EQ(written(1, 10), std::string(50, '.') + std::string(20, 'x') + std::string(10, '.'));
    EXPECT_EQ(written(2, 3), std::string(50, '.') + std::string(20, 'x') + std::string(10, '.'));
}

TEST_F(DrawTest, PopupRowsKeepTheFrameAndDrawAroundIt) {
    console::showPopup("Hello");  // 9 cells wide: columns 36..44, rows 11..13
    EXPECT_EQ(console::overlays.popupWidth, 8);
    for (int row : {10, 11, 13, 14}) draw(1, 30, row, std::string(20, 'z'));
    std::string around = std::string(30, '.') + std::string(6, 'x') + std::string(9, '-') + std::string(5, 'x') +
                         std::string(30, '.');
    auto shape = [&](int row) {
        std::string s;
        for (int c = 0; c < 80; ++c) {
            uint32_t ch = cell(1, c, row).ch;
            s.push_back(ch == 'z' ? 'x' : (cell(1, c, row).attr == 0x1B ? '-' : '.'));
        }
        return s;
    };
    EXPECT_EQ(shape(11), around);
    EXPECT_EQ(shape(13), around);
    EXPECT_EQ(shape(10), std::string(30, '.') + std::string(20, 'x') + std::string(30, '.'));
    EXPECT_EQ(shape(14), std::string(30, '.') + std::string(20, 'x') + std::string(30, '.'));
}

TEST_F(DrawTest, PopupRowInsideTheStatusBoxRowsRespectsBoth) {
    destroy();
    build(80, 12);              // popup rows 5..7, inside the box rows 0..9
    console::showPopup("abc");  // 7 cells: columns 37..43
    console::overlays.statusBoxShown = true;
    fill(1, '.');
    draw(1, 30, 6, std::string(50, 'z'));
    EXPECT_EQ(written(1, 6), std::string(30, '.') + std::string(7, 'x') + std::string(7, '.') + std::string(11, 'x') +
                                 std::string(25, '.'));
}

TEST_F(DrawTest, RunsWiderThanTwoHundredCellsAreSplit) {
    destroy();
    build(300, 25);
    fill(1, '.');
    std::string text(260, 'w');
    text[199] = 'A';
    text[200] = 'B';
    draw(1, 20, 5, text);
    for (int w : fake.writeWidths) EXPECT_LE(w, 200);
    EXPECT_EQ(written(1, 5), std::string(20, '.') + std::string(260, 'x') + std::string(20, '.'));
    EXPECT_EQ(cell(1, 20 + 199, 5).ch, uint32_t('A'));
    EXPECT_EQ(cell(1, 20 + 200, 5).ch, uint32_t('B'));
}

TEST_F(DrawTest, CursorFollowsCursorRunsAndHidesWhenItsCellIsRedrawn) {
    const auto& b = buffer(1);
    draw(1, 7, 3, " ", DEFAULT_ATTR | ATTR_CURSOR);
    EXPECT_EQ(b.cursorColumn, 7);
    EXPECT_EQ(b.cursorRow, 3);
    EXPECT_TRUE(b.cursorVisible);
    EXPECT_EQ(b.cursorSize, 20);
    draw(1, 0, 3, "abc");  // another part of the row
    EXPECT_TRUE(b.cursorVisible);
    draw(1, 5, 3, "abcd");  // covers column 7 without the cursor mark
    EXPECT_FALSE(b.cursorVisible);
    EXPECT_FALSE(con(1)->cursorInfo.visible);
    draw(1, 9, 4, " ", DEFAULT_ATTR | ATTR_CURSOR);
    EXPECT_TRUE(b.cursorVisible);
    EXPECT_EQ(b.cursorColumn, 9);
}

TEST_F(DrawTest, InactiveConsoleKeepsTheCursorForItsActivation) {
    const auto& b = buffer(4);
    int column = b.cursorColumn, row = b.cursorRow;
    draw(4, 12, 6, " ", DEFAULT_ATTR | ATTR_CURSOR);
    EXPECT_EQ(b.cursorColumn, column);
    EXPECT_EQ(b.cursorRow, row);
    EXPECT_EQ(con(4)->cursorPosition.column, 12);
    EXPECT_EQ(con(4)->cursorPosition.row, 6);
    draw(4, 10, 6, "xyz");
    EXPECT_FALSE(con(4)->cursorInfo.visible);
    console::switchConsole(4);
    EXPECT_EQ(b.cursorColumn, 12);
    EXPECT_EQ(b.cursorRow, 6);
    EXPECT_FALSE(b.cursorVisible);
}

TEST_F(DrawTest, PopupIsFramedCentredAndTimed) {
    fake.tag = true;
    console::showPopup("Output locked");  // L = 13: 17 cells, left (80 - 16) / 2 = 32, top 11
    EXPECT_TRUE(console::overlays.popupShown);
    EXPECT_EQ(console::overlays.popupWidth, 16);
    EXPECT_EQ(fake.timers[console::TIMER_POPUP], 1000u);
    EXPECT_EQ(cell(1, 32, 11).ch, OEM_TAG | 0xC9);
    EXPECT_EQ(cell(1, 33, 11).ch, OEM_TAG | 0xCD);
    EXPECT_EQ(cell(1, 48, 11).ch, OEM_TAG | 0xBB);
    EXPECT_EQ(cell(1, 32, 12).ch, OEM_TAG | 0xBA);
    EXPECT_EQ(cell(1, 33, 12).ch, uint32_t(' '));
    EXPECT_EQ(cell(1, 34, 12).ch, ANSI_TAG | 'O');
    EXPECT_EQ(cell(1, 46, 12).ch, ANSI_TAG | 'd');
    EXPECT_EQ(cell(1, 47, 12).ch, uint32_t(' '));
    EXPECT_EQ(cell(1, 48, 12).ch, OEM_TAG | 0xBA);
    EXPECT_EQ(cell(1, 32, 13).ch, OEM_TAG | 0xC8);
    EXPECT_EQ(cell(1, 48, 13).ch, OEM_TAG | 0xBC);
    for (int c = 32; c <= 48; ++c)
        for (int r = 11; r <= 13; ++r) EXPECT_EQ(cell(1, c, r).attr, 0x1B);
    EXPECT_NE(cell(1, 31, 12).attr, 0x1B);
    EXPECT_NE(cell(1, 49, 12).attr, 0x1B);
}

TEST_F(DrawTest, SecondPopupRepaintsTheFirstAndGrowsAroundTheCentre) {
    console::showPopup("Disconnect");  // 14 cells at 33..46
    console::showPopup("abc");         // 7 cells at 37..43
    EXPECT_EQ(console::overlays.popupWidth, 6);
    EXPECT_EQ(cell(1, 37, 11).attr, 0x1B);
    EXPECT_EQ(cell(1, 43, 13).attr, 0x1B);
    // The old frame outside the new one is the screen model again.
    EXPECT_EQ(cell(1, 33, 11).attr, 0x07);
    EXPECT_EQ(cell(1, 46, 13).attr, 0x07);
    console::showPopup("Terminal reinitialized");  // 26 cells at 27..52
    EXPECT_EQ(cell(1, 27, 12).attr, 0x1B);
    EXPECT_EQ(cell(1, 52, 12).attr, 0x1B);
    EXPECT_NE(cell(1, 53, 12).attr, 0x1B);
    EXPECT_EQ(cell(1, 29, 12).ch, uint32_t('T'));
}

TEST_F(DrawTest, OverlongPopupTextIsCutToTheFrame) {
    console::showPopup("0123456789012345678901234567890123456789xyz");
    EXPECT_EQ(console::overlays.popupWidth, 39);
    EXPECT_EQ(cell(1, 2 + (80 - 39) / 2 + 35, 12).ch, uint32_t('5'));
}

TEST_F(DrawTest, PopupTimerWaitsForTheForeground) {
    console::showPopup("Beep from con#3");
    fake.foreground = false;
    console::popupTimer();
    EXPECT_TRUE(console::overlays.popupShown);
    EXPECT_EQ(fake.timers.count(console::TIMER_POPUP), 1u);
    fake.foreground = true;
    console::popupTimer();
    EXPECT_FALSE(console::overlays.popupShown);
    EXPECT_EQ(fake.timers.count(console::TIMER_POPUP), 0u);
    EXPECT_EQ(cell(1, 32, 12).attr, 0x07);
}

TEST_F(DrawTest, SwitchingConsolesTakesThePopupAlong) {
    console::showPopup("Output locked");
    console::switchConsole(2);
    EXPECT_FALSE(console::overlays.popupShown);
    EXPECT_EQ(fake.timers.count(console::TIMER_POPUP), 0u);
    EXPECT_EQ(cell(1, 40, 12).attr, 0x07);
    EXPECT_NE(cell(2, 40, 12).attr, 0x1B);
}

TEST_F(DrawTest, StatusBoxListsTheSessionConsoles) {
    fake.tag = true;
    con(2)->line = std::string(32, '-') + "alice@host.example.org tail";
    con(6)->line = "short";
    con(6)->statusMark = 13;
    con(3)->statusMark = '/';  // spinner of a console without a session: blank
    con(4)->statusMark = '*';
    con(5)->statusMark = 'C';
    console::switchConsole(2);
    console::drawStatusBox();
    const int left = 80 - 25;
    for (int r = 0; r < 9; ++r) {
        EXPECT_EQ(cell(2, left, r).ch, OEM_TAG | 0xBA);
        EXPECT_EQ(cell(2, left + 1, r).ch, static_cast<uint32_t>('1' + r));
        EXPECT_EQ(cell(2, left, r).attr, 0x1F);
        EXPECT_EQ(cell(2, left + 5, r).attr, r == 1 ? 0x70 : 0x1F);
        EXPECT_EQ(cell(2, left + 24, r).attr, r == 1 ? 0x70 : 0x1F);
    }
    std::string address;
    for (int c = 3; c <= 22; ++c) address.push_back(static_cast<char>(cell(2, left + c, 1).ch & 0xFF));
    EXPECT_EQ(address, "alice@host.example.o");
    EXPECT_EQ(cell(2, left + 24, 5).ch, OEM_TAG | 13);
    EXPECT_EQ(cell(2, left + 3, 5).ch, ANSI_TAG | ' ');
    EXPECT_EQ(cell(2, left + 24, 2).ch, ANSI_TAG | ' ');
    EXPECT_EQ(cell(2, left + 24, 3).ch, ANSI_TAG | '*');
    EXPECT_EQ(cell(2, left + 24, 4).ch, ANSI_TAG | 'C');
    EXPECT_EQ(con(3)->statusMark, '/');
    EXPECT_EQ(cell(2, left, 9).ch, OEM_TAG | 0xC8);
    EXPECT_EQ(cell(2, left + 24, 9).ch, OEM_TAG | 0xCD);
    EXPECT_NE(cell(2, left - 1, 0).attr, 0x1F);
}

TEST_F(DrawTest, StatusBoxMarksTheKindsOfForwardInTheirOwnColumns) {
    fake.tag = false;
    struct Case {
        int console;
        const char* marks;
        bool session;
        const char* shown;  // columns 3 to 22
    } cases[] = {
        {1, "", true, "alice@host.example.o"},
        {2, "L", true, "alice@host.examp L  "},
        {3, "D", true, "alice@host.examp   D"},
        {4, "LRD", true, "alice@host.examp LRD"},
        {5, "DL", true, "alice@host.examp L D"},
        {6, "LD", false, "                    "},  // no session: no line, no marks
    };
    for (const Case& c : cases) {
        if (c.session) con(c.console)->line = std::string(32, '-') + "alice@host.example.org";
        con(c.console)->marks = c.marks;
    }
    console::switchConsole(9);
    console::drawStatusBox();
    const int left = 80 - 25;
    for (const Case& c : cases) {
        std::string shown;
        for (int column = 3; column <= 22; ++column)
            shown.push_back(static_cast<char>(cell(9, left + column, c.console - 1).ch & 0xFF));
        EXPECT_EQ(shown, c.shown) << c.console;
    }
}

TEST_F(DrawTest, StatusBoxOnTheSystemConsoleMarksNoRowAndTheLockHidesIt) {
    console::switchConsole(10);
    console::overlays.statusBoxShown = true;
    console::refreshStatusBox();
    for (int r = 0; r < 9; ++r) EXPECT_EQ(cell(10, 80 - 20, r).attr, 0x1F);
    console::overlays.statusBoxShown = false;
    console::eraseStatusBox(10);
    EXPECT_EQ(cell(10, 80 - 20, 0).attr, 0x07);
    console::overlays.statusBoxShown = true;
    console::overlays.consoleLocked = true;
    console::refreshStatusBox();
    EXPECT_EQ(cell(10, 80 - 20, 0).attr, 0x07);
}

std::string logText(DrawPlatform& fake) {
    return fake.screenText(console::consoleAt(console::LOG_CONSOLE)->screenBuffer);
}

TEST_F(DrawTest, BeepOnAnInactiveConsoleInTheForeground) {
    con(3)->beep();
    EXPECT_EQ(fake.beeps, std::vector<uint32_t>{0xFFFFFFFFu});
    EXPECT_TRUE(console::overlays.popupShown);
    EXPECT_EQ(fake.rowText(con(1)->screenBuffer, 12).substr(31, 19), "\xba Beep from con#3 \xba");
    EXPECT_EQ(con(3)->statusMark, 13);
    EXPECT_NE(logText(fake).find("con3: beep"), std::string::npos) << logText(fake);
    EXPECT_EQ(fake.timers.count(console::TIMER_FLASH), 0u);
    EXPECT_TRUE(fake.flashes.empty());
}

TEST_F(DrawTest, BeepOnTheActiveConsoleOnlySoundsAndLogs) {
    console::settings.beepMode = 48;
    con(1)->beep();
    console::settings.beepMode = 0xFFFFFFFF;
    EXPECT_EQ(fake.beeps, std::vector<uint32_t>{48u});
    EXPECT_FALSE(console::overlays.popupShown);
    EXPECT_EQ(con(1)->statusMark, ' ');
    EXPECT_NE(logText(fake).find("con1: beep"), std::string::npos);
}

TEST_F(DrawTest, BeepInTheBackgroundFlashesUntilTheForegroundReturns) {
    fake.foreground = false;
    con(1)->beep();
    EXPECT_EQ(fake.timers[console::TIMER_FLASH], 500u);
    EXPECT_FALSE(console::overlays.flashOn);
    console::flashTimer();
    console::flashTimer();
    console::flashTimer();
    EXPECT_EQ(fake.flashes, (std::vector<bool>{true, false, true}));
    fake.foreground = true;
    console::flashTimer();
    EXPECT_EQ(fake.flashes.back(), false);
    EXPECT_EQ(fake.timers.count(console::TIMER_FLASH), 0u);
}

// Lines "l0".."l24" on console n, the cursor at the start of the last row.
void fillLines(console::Console* c) {
    for (int i = 0; i < 25; ++i) c->print(i < 24 ? "l%d\r\n" : "l%d\r", i);
    c->processInput();
    c->redraw();
}

TEST_F(DrawTest, TerminalScrollsMoveTheBufferRowsUnlessAnOverlayCoversThem) {
    auto rowOf = [&](int n, int row) {
        std::string text = fake.rowText(con(n)->screenBuffer, row);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    console::switchConsole(1);
    fillLines(con(1));
    fillLines(con(2));
    fake.scrolls.clear();

    // Active and inactive consoles alike: the buffer's own rows move, once
    // for the whole batch, and the new rows are drawn.
    for (int n : {1, 2}) {
        con(n)->print("\n\nnew");
        con(n)->processInput();
        con(n)->redraw();
        ASSERT_EQ(fake.scrolls.size(), 1u) << n;
        EXPECT_EQ(fake.scrolls[0].buffer, con(n)->screenBuffer);
        EXPECT_EQ(fake.scrolls[0].top, 0);
        EXPECT_EQ(fake.scrolls[0].bottom, 24);
        EXPECT_EQ(fake.scrolls[0].lines, 2);
        EXPECT_EQ(rowOf(n, 0), "l2") << n;
        EXPECT_EQ(rowOf(n, 22), "l24") << n;
        EXPECT_EQ(rowOf(n, 23), "") << n;
        EXPECT_EQ(rowOf(n, 24), "new") << n;
        fake.scrolls.clear();
    }

    // With the status box over the active console the rows are repainted
    // from the screen model instead: the box stays whole where it is.
    console::overlays.statusBoxShown = true;
    console::drawStatusBox();
    const int left = 80 - 25;
    con(1)->print("\r\nlast");
    con(1)->processInput();
    con(1)->redraw();
    EXPECT_TRUE(fake.scrolls.empty());
    for (int r = 0; r < 9; ++r) EXPECT_EQ(cell(1, left + 1, r).ch, static_cast<uint32_t>('1' + r)) << r;
    EXPECT_EQ(cell(1, left, 9).ch, 0xC8u);
    EXPECT_EQ(rowOf(1, 10).substr(0, 3), "l13");
    EXPECT_EQ(rowOf(1, 24), "last");
    console::overlays.statusBoxShown = false;
    console::eraseStatusBox(1);
    EXPECT_EQ(rowOf(1, 0), "l3");
    EXPECT_EQ(rowOf(1, 9), "l12");
}

}  // namespace
