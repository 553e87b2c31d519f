// UTF-8 text from the host, the character table behind cells that
// Windows-1251 lacks, wide characters, KOI8-R's frames, the 256-colour and
// truecolour SGR forms, and the way back: copies, pastes and dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/clipboard.h"
#include "terminal/selection.h"
#include "terminal/unicode.h"
#include "unit/terminal/recording_terminal.h"

namespace terminal_test {
namespace {

using namespace terminal;

// The characters of a screen row as UTF-8, each with its marks,
// continuation cells left out and trailing blanks cut.
std::string utf8Row(const Terminal& t, int r) {
    std::string s;
    for (int c = 0; c < t.columns(); ++c) {
        const Cell cell = t.screenCell(r, c);
        const uint32_t ch = cellCharacter(cell);
        if (ch == 0) continue;
        appendUtf8(s, ch);
        for (uint32_t mark : t.cellMarks(cell).marks)
            if (mark != 0) appendUtf8(s, mark);
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class UnicodeTest : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        defaults.encoding = Encoding::Utf8;
        hooks.setClipboardUtf8 = platform::clipboard::setClipboardUtf8;
        hooks.getClipboardUtf8 = platform::clipboard::getClipboardUtf8;
    }
};

TEST_F(UnicodeTest, Utf8TextBecomesCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;  // UTF-8
        int col;
    } cases[] = {
        {"ASCII", "abc", "abc", 3},
        {"Cyrillic keeps Windows-1251 bytes", "\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8", 3},
        {"box drawing", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90", 3},
        {"Greek and Latin-1", "\xce\xbb \xc3\xa9", "\xce\xbb \xc3\xa9", 3},
        {"a wide character takes two columns",
         "\xe4\xb8\xad"
         "x",
         "\xe4\xb8\xad"
         "x",
         3},
        {"a combining mark joins the cell before", "e\xcc\x81!", "e\xcc\x81!", 2},
        {"beyond the first plane", "\xf0\x90\x8d\x88.", "\xf0\x90\x8d\x88.", 2},
        {"wide emoji as hosts count them", "\xe2\x9c\x85|\xe2\x9a\xa1", "\xe2\x9c\x85|\xe2\x9a\xa1", 5},
        {"a wide character beyond the first plane", "\xf0\x9f\x98\x80.", "\xf0\x9f\x98\x80.", 3},
        {"angle brackets are wide", "\xe2\x8c\xa9\xe2\x8c\xaa", "\xe2\x8c\xa9\xe2\x8c\xaa", 4},
        {"Thai with two marks in one column", "\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88|END",
         "\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88|END", 5},
        {"an unassigned code point", "\xcd\xb8x", "\xef\xbf\xbdx", 2},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a\xef\xbf\xbd"
         "b",
         3},
        {"an overlong form",
         "\xc0\xaf"
         "z",
         "\xef\xbf\xbd\xef\xbf\xbdz", 3},
        {"a surrogate",
         "\xed\xa0\x80"
         "z",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz", 4},
        {"a truncated sequence before ASCII",
         "\xe2\x94"
         "A",
         "\xef\xbf\xbd"
         "A",
         2},
        {"C1 bytes are parts of characters, not controls", "\xd0\x9b\xd0\x9c\xd0\x9d", "\xd0\x9b\xd0\x9c\xd0\x9d", 3},
        {"decoded C1 controls are dropped",
         "a\xc2\x9b"
         "b",
         "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTerminal t(4, 20);
        t.feed(c.bytes);
        EXPECT_EQ(utf8Row(t, 0), c.shown);
        EXPECT_EQ(t.col, c.col);
    }
}

// Zero-width characters join the cell before the cursor as its marks.
TEST_F(UnicodeTest, ZeroWidthCharactersAreMarksOfTheCellBefore) {
    struct Case {
        const char* name;
        int columns;
        std::string bytes;
        std::string shown;  // UTF-8, marks after their character
        int col;
    } cases[] = {
        {"e and an acute accent", 20, "e\xcc\x81", "e\xcc\x81", 1},
        {"a decomposed name keeps its accents", 20, "nai\xcc\x88ve\xcc\x81.txt", "nai\xcc\x88ve\xcc\x81.txt", 9},
        {"points stacked on one Hebrew letter", 20, "\xd7\x91\xd6\xbc\xd6\xb8\xd6\xb0!",
         "\xd7\x91\xd6\xbc\xd6\xb8\xd6\xb0!", 2},
        {"shin with its dot, dagesh and qamats", 20, "\xd7\xa9\xd7\x81\xd6\xbc\xd6\xb8",
         "\xd7\xa9\xd7\x81\xd6\xbc\xd6\xb8", 1},
        {"four marks at most", 20, "a\xcc\x80\xcc\x81\xcc\x82\xcc\x83\xcc\x84", "a\xcc\x80\xcc\x81\xcc\x82\xcc\x83", 1},
        {"no cell before the first column", 20, "\xcc\x81x", "x", 1},
        {"the left half of a wide character", 20, "\xe4\xb8\xad\xcc\x81x", "\xe4\xb8\xad\xcc\x81x", 3},
        {"the last column while a wrap is pending", 5, "abcde\xcc\x81", "abcde\xcc\x81", 4},
        {"a joiner and a variation selector", 20,
         "a\xe2\x80\x8d\xef\xb8\x8f"
         "b",
         "a\xe2\x80\x8d\xef\xb8\x8f"
         "b",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTerminal t(4, c.columns);
        t.feed(c.bytes);
        EXPECT_EQ(utf8Row(t, 0), c.shown);
        EXPECT_EQ(t.col, c.col);
        t.redraw();
        EXPECT_TRUE(t.paintedMatches());
    }
}

// A cell whose marks change is drawn again, though its character and
// attributes stay; and the marks go wherever the cell goes.
TEST_F(UnicodeTest, MarksAreDrawnCopiedAndDumpedWithTheirCell) {
    RecordingTerminal t(4, 20);
    t.show("e\xcc\x81");
    t.show("\re\xcc\x80");
    ASSERT_FALSE(t.runs.empty());
    EXPECT_EQ(t.runs[0].column, 0);
    EXPECT_TRUE(t.paintedMatches());
    t.show("\x1b[1;1H\x1b[2@");  // moved right by an insert
    EXPECT_EQ(utf8Row(t, 0), "  e\xcc\x80");
    EXPECT_TRUE(t.paintedMatches());

    t.selStart = t.lineStart(t.historyAllocated);
    t.selEnd = t.selStart + 20;
    std::string text;
    selectionUtf8(t, text);
    EXPECT_EQ(text, "  e\xcc\x80\r\n");
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    t.dumpText(f);
    std::rewind(f);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "  e\xcc\x80\n");
}

// Sequences of marks that no cell holds any more give their numbers back,
// and a number that comes back with other marks is never drawn stale: a
// cell drawn with marks is overwritten without a redraw, other sequences
// fill the table until its numbers are collected, and the same character
// then takes new marks (which may get the number drawn before).
TEST_F(UnicodeTest, MarkNumbersNoCellUsesAreReused) {
    auto mark = [](std::string& s, int i) { appendUtf8(s, 0x300 + static_cast<uint32_t>(i % 112)); };
    for (int fill = 100; fill < 200; ++fill) {
        for (int last = 1; last <= 2; ++last) {
            SCOPED_TRACE(testing::Message() << fill << " fillers, " << last << " last marks");
            RecordingTerminal t(4, 20, 2);
            t.show("x\xcc\x81");
            std::string text = "\rx";
            for (int i = 0; i < fill; ++i) {
                text += "\x1b[1;3Hy";
                mark(text, i);
                mark(text, i / 112 + 1);
            }
            text += "\rx";
            for (int k = 0; k < last; ++k) appendUtf8(text, 0x20D0 + static_cast<uint32_t>(k));
            t.show(text);
            ASSERT_TRUE(t.paintedMatches());
            EXPECT_LT(t.markTable().numberCount(), 200u) << "the table keeps near its starting size";
        }
    }
    // Lines scrolled through the store give theirs back too.
    RecordingTerminal t(4, 20, 2);
    for (int i = 0; i < 6000; ++i) {
        std::string line = "\r\nx";
        mark(line, i);
        mark(line, i / 112);
        t.show(line);
        ASSERT_TRUE(t.paintedMatches()) << i;
    }
    EXPECT_LT(t.markTable().numberCount(), 200u);
    EXPECT_EQ(utf8Row(t, 3), "x\xcc\xbf\xcc\xb5");  // 5999: U+033F, then U+0335
}

// Cells hold their characters themselves: no table fills up, in this
// console or another, however many different characters were seen.
TEST_F(UnicodeTest, EveryCharacterKeepsItselfHoweverManyWereSeen) {
    RecordingTerminal t(24, 80, 100);
    std::string text;
    for (uint32_t ch = 0x4E00; ch < 0x4E00 + 20000; ++ch) appendUtf8(text, ch);
    t.feed(text);
    t.feed("\r\n\xea\x80\x80\xc4\x80\xf0\x90\x8d\x88");  // U+A000, U+0100, U+10348
    EXPECT_EQ(utf8Row(t, 23), "\xea\x80\x80\xc4\x80\xf0\x90\x8d\x88");
    RecordingTerminal other(4, 20);
    other.feed("\xea\xb0\x80");  // U+AC00
    EXPECT_EQ(utf8Row(other, 0), "\xea\xb0\x80");
}

TEST_F(UnicodeTest, ASequenceSplitAcrossDeliveriesIsOneCharacter) {
    RecordingTerminal t(4, 20);
    const std::string text = "\xd0\x96\xe2\x95\x90\xe4\xb8\xad";  // Ж ═ 中
    for (char b : text) t.feed(std::string(1, b));
    EXPECT_EQ(utf8Row(t, 0), text);
    EXPECT_EQ(cellChar(t.screenCell(0, 0)), 0x0416u);
    EXPECT_EQ(cellChar(t.screenCell(0, 1)), 0x2550u);
    EXPECT_EQ(cellChar(t.screenCell(0, 2)), 0x4E2Du);
    EXPECT_TRUE(isContinuation(t.screenCell(0, 3)));
}

TEST_F(UnicodeTest, AnInvalidSequenceIsNeverAControl) {
    RecordingTerminal t(4, 20);
    // 0xC3 then ESC: the ESC still starts a sequence, the 0xC3 is one U+FFFD.
    t.feed("\xc3\x1b[2Cx");
    EXPECT_EQ(utf8Row(t, 0), "\xef\xbf\xbd  x");
    // Raw 0x9B is no CSI and 0x9C no ST in UTF-8.
    t.feed(
        "\r\n\x9b"
        "1m\x1b]0;a\x9c"
        "b\x07");
    EXPECT_EQ(utf8Row(t, 1),
              "\xef\xbf\xbd"
              "1m");
    ASSERT_EQ(t.titles.size(), 1u);
    EXPECT_EQ(t.titles[0],
              "a\xef\xbf\xbd"
              "b");
}

TEST_F(UnicodeTest, WideCharactersWrapAndOverwriteWhole) {
    RecordingTerminal t(4, 5);
    t.feed("abcd\xe4\xb8\xad");  // no room in the last column: wraps first
    EXPECT_EQ(utf8Row(t, 0), "abcd");
    EXPECT_EQ(utf8Row(t, 1), "\xe4\xb8\xad");
    EXPECT_EQ(t.col, 2);
    t.feed("\x1b[2;2Hx");  // over the right half: the left half goes too
    EXPECT_EQ(utf8Row(t, 1), " x");
    t.feed("\x1b[3;1H\xe4\xb8\xad\x1b[3;1Hy");  // over the left half
    EXPECT_EQ(utf8Row(t, 2), "y");
}

// Where a wide character lies in a row that does not hold both its halves
// as a pair: "" when every one does.
std::string brokenWideCharacters(const Terminal& t) {
    std::string out;
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c < t.columns(); ++c) {
            const Cell cell = t.screenCell(r, c);
            const bool wide = characterWidth(cellChar(cell)) == 2;
            const bool pairedRight = c > 0 && characterWidth(cellChar(t.screenCell(r, c - 1))) == 2;
            if ((isContinuation(cell) && !pairedRight) ||
                (wide && !(c + 1 < t.columns() && isContinuation(t.screenCell(r, c + 1)))))
                out += std::to_string(r) + "," + std::to_string(c) + " ";
        }
    return out;
}

// Erasing, deleting, inserting or overwriting either half of a wide
// character blanks the other, and a narrower screen cuts a wide character
// whole: no half is ever left alone.
TEST_F(UnicodeTest, WideCharactersGoWhole) {
    const std::string cjk =
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"
        "abc";  // 中文字abc
    const std::string zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87", zi = "\xe5\xad\x97";
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"DCH on a right half", cjk + "\x1b[1;2H\x1b[P", " " + wen + zi + "abc"},
        {"DCH on a left half", cjk + "\x1b[1;1H\x1b[P", " " + wen + zi + "abc"},
        {"ECH on a right half", cjk + "\x1b[1;2H\x1b[X", "  " + wen + zi + "abc"},
        {"ECH on a left half", cjk + "\x1b[1;3H\x1b[X", zhong + "  " + zi + "abc"},
        {"EL from a right half", cjk + "\x1b[1;4H\x1b[K", zhong},
        {"EL to a left half", cjk + "\x1b[1;3H\x1b[1K", "    " + zi + "abc"},
        {"ED from a right half", cjk + "\x1b[1;2H\x1b[J", ""},
        {"ED to a left half", cjk + "\x1b[1;1H\x1b[1J", "  " + wen + zi + "abc"},
        {"ICH between the halves", cjk + "\x1b[1;2H\x1b[@", "   " + wen + zi + "abc"},
        {"ICH pushing a wide character past the end", "abcdefgh" + zhong + "\x1b[1;1H\x1b[@", " abcdefgh"},
        {"insert mode between the halves", cjk + "\x1b[4h\x1b[1;2Hx", " x " + wen + zi + "abc"},
        {"a wide character over two halves", cjk + "\x1b[1;2H" + zhong, " " + zhong + " " + zi + "abc"},
        {"a narrow one over a right half", cjk + "\x1b[1;4Hx", zhong + " x" + zi + "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTerminal t(4, 10);
        t.show(c.bytes);
        EXPECT_EQ(utf8Row(t, 0), c.shown);
        EXPECT_EQ(brokenWideCharacters(t), "");
        EXPECT_TRUE(t.paintedMatches());
    }
    RecordingTerminal t(4, 10);
    t.feed(cjk);
    t.resizeTo(4, 5, 10);
    EXPECT_EQ(utf8Row(t, 0), zhong + wen);
    EXPECT_EQ(brokenWideCharacters(t), "");
}

// A title is the host's text in the console's encoding, whole, as UTF-8.
TEST_F(TerminalTest, TitlesAreDecodedByTheConsolesEncoding) {
    const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // Привет
    struct Case {
        Encoding encoding;
        std::string osc;
        std::string title;
    } cases[] = {
        {Encoding::Koi8, "\x1b]0;\xf0\xd2\xc9\xd7\xc5\xd4\x07", privet},
        {Encoding::Win1251, "\x1b]2;\xcf\xf0\xe8\xe2\xe5\xf2\x07", privet},
        {Encoding::Utf8, "\x1b]0;" + privet + " \xe4\xb8\xad\xf0\x9f\x98\x80\x07",
         privet + " \xe4\xb8\xad\xf0\x9f\x98\x80"},
        {Encoding::Koi8, "\x1b]1;\x80\x9a\x01x\x07", "\xe2\x94\x80\xc2\xa0x"},  // a frame, a no-break space, no control
        {Encoding::Utf8,
         "\x1b]0;a\x7f\xc2\x85"
         "b\x07",
         "ab"},
    };
    for (const Case& c : cases) {
        RecordingTerminal t;
        t.setEncoding(c.encoding);
        t.feed(c.osc);
        ASSERT_EQ(t.titles.size(), 1u) << c.osc;
        EXPECT_EQ(t.titles[0], c.title) << c.osc;
    }
}

TEST_F(UnicodeTest, CellsOfTheThreeKinds) {
    struct Case {
        Cell cell;
        uint32_t ch;
    } cases[] = {
        {characterBits('q') | ATTR_GRAPHICS, 0x2500},
        {characterBits('#') | ATTR_UK, 0x00A3},
        {characterBits('#'), '#'},
        {characterBits(0x0410), 0x0410},
        {characterBits(0x1F600), 0x1F600},
        {WIDE_CONTINUATION, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cellCharacter(c.cell | DEFAULT_ATTR), c.ch) << std::hex << c.cell;
}

TEST_F(TerminalTest, Koi8FramesAreLineDrawing) {
    defaults.encoding = Encoding::Koi8;
    RecordingTerminal t(4, 20);
    // mc's frame: ┌──┐ ║ ╔═╗, then letters and symbols of 0x80-0xBF.
    t.feed("\x82\x80\x80\x83 \xa1 \xa5\xa0\xa8\r\n\xa3\xb3\xa4 \x9a\x9e\xbf\x8d");
    EXPECT_EQ(utf8Row(t, 0),
              "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xe2\x95\x91 "
              "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97");
    EXPECT_EQ(utf8Row(t, 1), "\xd1\x91\xd0\x81\xd1\x94 \xc2\xa0\xc2\xb7\xc2\xa9\xe2\x96\x88");
    EXPECT_EQ(cellChar(t.screenCell(1, 0)), 0x0451u) << "ё";
    EXPECT_EQ(cellChar(t.screenCell(1, 4)), 0x00A0u) << "no-break space";
}

// A colour as text: "0".."7", with "+" for the bright ones; "d" the default.
std::string colourText(Cell a, bool background) {
    const Cell field = background ? (a & ATTR_BACKGROUND) >> BACKGROUND_SHIFT
                                  : (a & ATTR_FOREGROUND) >> FOREGROUND_SHIFT;
    if (field == (background ? DEFAULT_BACKGROUND : DEFAULT_FOREGROUND)) return "d";
    return std::to_string(field) + ((a & (background ? ATTR_BRIGHT_BACKGROUND : ATTR_BRIGHT)) ? "+" : "");
}

TEST_F(TerminalTest, ExtendedAndBrightColours) {
    struct Case {
        const char* sgr;
        const char* foreground;
        const char* background;
    } cases[] = {
        {"38;5;46", "2+", "d"},       // the cube's green: bright green, no cyan background
        {"38;5;1;48;5;4", "1", "4"},  // the first 16 as themselves
        {"38;5;9", "1+", "d"},
        {"38;5;196", "1+", "d"},          // cube red
        {"38;5;232;48;5;255", "0", "7"},  // the grey ramp's ends (255 is eeeeee)
        {"38;5;244", "0+", "d"},          // mid grey: bright black
        {"38;5;250", "7", "d"},           // light grey: white
        {"38;2;205;0;0", "1", "d"},       // xterm's red exactly
        {"38;2;250;10;10;1", "1+", "d"},  // the 1 after it is bold, a field of its own
        {"48;2;0;0;240", "d", "4"},
        {"38:5:46", "2+", "d"},          // colon forms
        {"38:2::0:255:255", "6+", "d"},  // with an empty colour space
        {"38:2:0:255:255", "6+", "d"},   // without one
        {"38:5:46;41", "2+", "1"},
        {"38;5;300", "d", "d"},  // out of range: nothing
        {"38;7;31", "1", "d"},   // an unknown kind: the fields after it are read on
        {"91;101", "1+", "1+"},  // bright colours
        {"91;31", "1", "d"},     // 30-37 take the brightness back
        {"101;49", "d", "d"},
        {"4:0", "d", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sgr);
        RecordingTerminal t(4, 20);
        t.feed(std::string("\x1b[") + c.sgr + "m");
        EXPECT_EQ(colourText(t.classicColours(t.attr), false), c.foreground);
        EXPECT_EQ(colourText(t.classicColours(t.attr), true), c.background);
    }
    RecordingTerminal t(4, 20);
    t.feed("\x1b[4m\x1b[4:0m");
    EXPECT_FALSE(t.attr & ATTR_UNDERLINE);
    t.feed("\x1b[4:3mx");
    EXPECT_TRUE(t.attr & ATTR_UNDERLINE) << "curly underline shows as underline";
    EXPECT_EQ(t.screenCell(0, 0) & ATTR_UNDERLINE, ATTR_UNDERLINE);
}

TEST_F(TerminalTest, NearestOfXtermsSixteen) {
    struct Case {
        int r, g, b, colour;
    } cases[] = {
        {0, 0, 0, 0},        {205, 0, 0, 1},    {0, 205, 0, 2},     {205, 205, 0, 3},   {0, 0, 238, 4},
        {205, 0, 205, 5},    {0, 205, 205, 6},  {229, 229, 229, 7}, {127, 127, 127, 8}, {255, 0, 0, 9},
        {0, 255, 0, 10},     {255, 255, 0, 11}, {92, 92, 255, 12},  {255, 0, 255, 13},  {0, 255, 255, 14},
        {255, 255, 255, 15}, {30, 30, 30, 0},   {100, 100, 100, 8}, {180, 20, 20, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(nearestColour(c.r, c.g, c.b), c.colour) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(paletteColour(16), 0);
    EXPECT_EQ(paletteColour(231), 15);
    EXPECT_EQ(paletteColour(21), 4) << "the cube's blue 0000ff: xterm's blue 0000ee, not 5c5cff";
}

TEST_F(UnicodeTest, CopyPasteAndDumpAreUtf8) {
    RecordingTerminal t(4, 20);
    t.feed("\xd0\x96 \xe4\xb8\xad\xe2\x94\x80!");
    t.selStart = t.lineStart(t.historyAllocated);
    t.selEnd = t.selStart + 20;
    t.selState = SEL_SELECTING;
    copySelection(t);
    std::string clip;
    ASSERT_TRUE(platform::clipboard::getClipboardUtf8(clip));
    EXPECT_EQ(clip, "\xd0\x96 \xe4\xb8\xad\xe2\x94\x80!\r\n");
    ASSERT_TRUE(platform::clipboard::getClipboardText(clip));
    EXPECT_EQ(clip,
              "\xc6 ?"
              "?!\r\n")
        << "read as Windows-1251, what it lacks is '?'";

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    t.dumpText(f);
    std::rewind(f);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "\xd0\x96 \xe4\xb8\xad\xe2\x94\x80!\n");
}

TEST_F(UnicodeTest, DoubleClickSelectsAWordOfTableCharacters) {
    RecordingTerminal t(4, 20);
    t.feed(
        "\xe2\x94\x82\xe4\xb8\xad\xe6\x96\x87"
        "ab\xe2\x94\x82 x");               // │中文ab│ x
    selectEvent(t, SELECT_LEFT, 2, 3, 0);  // on the right half of 文
    std::string text;
    selectionUtf8(t, text);
    EXPECT_EQ(text,
              "\xe4\xb8\xad\xe6\x96\x87"
              "ab");
}

// Pastes from a Unicode clipboard into each encoding: what the encoding
// lacks is dropped, KOI8-R gets its frames back.
TEST_F(TerminalTest, PasteIsEncodedForTheConsole) {
    struct Case {
        Encoding encoding;
        std::string typed;
    } cases[] = {
        {Encoding::Utf8, "\xd0\x96\xe2\x94\x80\xe4\xb8\xad\r"},
        {Encoding::Win1251, "\xc6\r"},
        {Encoding::Koi8, "\xf6\x80\r"},
    };
    hooks.getClipboardUtf8 = platform::clipboard::getClipboardUtf8;
    for (const Case& c : cases) {
        TypingTerminal t(4, 20, 16);
        t.encoding = c.encoding;
        platform::clipboard::setClipboardUtf8("\xd0\x96\xe2\x94\x80\xe4\xb8\xad\r\n");
        selectEvent(t, SELECT_RIGHT, 1, 0, 0);
        EXPECT_EQ(t.typed(), c.typed) << static_cast<int>(c.encoding);
    }
}

TEST_F(TerminalTest, CharactersForTheHost) {
    struct Case {
        uint32_t ch;
        Encoding encoding;
        bool sent;
        std::string bytes;
    } cases[] = {
        {0x0416, Encoding::Utf8, true, "\xd0\x96"}, {0x0416, Encoding::Koi8, true, "\xf6"},
        {0x0416, Encoding::Win1251, true, "\xc6"},  {0x2500, Encoding::Koi8, true, "\x80"},
        {0x2500, Encoding::Win1251, false, ""},     {0x00B0, Encoding::Koi8, true, "\xb0"},
        {0x4E2D, Encoding::Koi8, false, ""},        {0x4E2D, Encoding::Utf8, true, "\xe4\xb8\xad"},
        {0xD800, Encoding::Utf8, false, ""},        {0x1F600, Encoding::Utf8, true, "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(encodeForHost(out, c.ch, c.encoding), c.sent) << std::hex << c.ch;
        EXPECT_EQ(out, c.bytes) << std::hex << c.ch;
    }
}

}  // namespace
}  // namespace terminal_test
