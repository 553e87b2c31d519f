// The escape-sequence parser: bytes in, cursor, modes, cells and replies out.
#include <gtest/gtest.h>

#include "recording_terminal.h"

namespace terminal_test {
namespace {

using namespace terminal;

struct CursorCase {
    const char* name;
    const char* input;
    int row, col;
    bool wrapPending;
};

class CursorTest : public TerminalTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorTest, EndsWhereExpected) {
    const CursorCase& c = GetParam();
    RecordingTerminal t;
    t.feed(c.input);
    EXPECT_EQ(t.row, c.row) << c.input;
    EXPECT_EQ(t.col, c.col) << c.input;
    EXPECT_EQ(t.wrapPending, c.wrapPending) << c.input;
}

const CursorCase CURSOR_CASES[] = {
    {"LastTwoColumns", "\x1b[1;79HAB", 0, 79, true},
    {"WrapsOnThird", "\x1b[1;79HABC", 1, 1, false},
    {"NoAutoWrapStays", "\x1b[?7l\x1b[1;79HABCD", 0, 79, false},
    {"BackspaceWrapsUp", "\x1b[6;1H\b", 4, 79, false},
    {"BackspaceAtHome", "\b", 0, 0, false},
    {"BackspaceClearsPending", "\x1b[1;79HAB\b", 0, 79, false},
    {"PresentZeroIsOne", "\x1b[10;10H\x1b[0A", 8, 9, false},
    {"AbsentIsOne", "\x1b[10;10H\x1b[A", 8, 9, false},
    {"UpStopsAtRegionTop", "\x1b[5;10r\x1b[7;1H\x1b[9A", 4, 0, false},
    {"BelowRegionMovesFreely", "\x1b[5;10r\x1b[20;1H\x1b[5A", 14, 0, false},
    {"DownStopsAtRegionBottom", "\x1b[5;10r\x1b[8;1H\x1b[10B", 9, 0, false},
    {"OriginModeHome", "\x1b[5;10r\x1b[?6h\x1b[1;1H", 4, 0, false},
    {"OriginModeClampsToRegion", "\x1b[5;10r\x1b[?6h\x1b[20;1H", 9, 0, false},
    {"OriginModeVpa", "\x1b[5;10r\x1b[?6h\x1b[2d", 5, 0, false},
    {"CupClampsToScreen", "\x1b[100;200H", 23, 79, false},
    {"CupOneField", "\x1b[3;7H\x1b[5H", 4, 0, false},
    {"Cha", "\x1b[5G", 0, 4, false},
    {"CnlCpl", "\x1b[5;5H\x1b[2E\x1b[F", 5, 0, false},
    {"HugeParameterClamps", "\x1b[99999999999999999999C", 0, 79, false},
    {"RegionSetHomesCursor", "\x1b[9;9H\x1b[3;20r", 0, 0, false},
    {"RegionRefusedWhenInverted", "\x1b[9;9H\x1b[20;3r", 8, 8, false},
    {"RegionRefusedWithThreeFields", "\x1b[9;9H\x1b[1;2;3r", 8, 8, false},
    {"TabToNextStop", "ab\t", 0, 8, false},
    {"TabStopsAtLastColumn", "\x1b[1;75H\t\t", 0, 79, false},
    {"NoStopsAfterClearAll", "\x1b[3g\t", 0, 79, false},
    {"ClearWithTwoFieldsIgnored", "\x1b[0;3g\t", 0, 8, false},
    {"SetStop", "\x1b[1;4H\x1bH\r\t", 0, 3, false},
    {"ClearStopAtCursor", "\x1b[1;9H\x1b[g\r\t", 0, 16, false},
    {"CrInsideCsiExecutesAndTheSequenceGoesOn", "\x1b[10;50H\x1b[5\rA", 4, 0, false},
    {"EscEscCsi", "\x1b[5;5H\x1b\x1b[A", 3, 4, false},
    {"ReverseIndexAtTop", "\x1bM", 0, 0, false},
    {"NelAtBottomScrolls",
     "\x1b[24;5H\x1b"
     "E",
     23, 0, false},
    {"LineFeedKeepsColumn", "abc\n", 1, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Parser, CursorTest, ::testing::ValuesIn(CURSOR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, WrapMarksTheLineAndPrintsOnTheNext) {
    RecordingTerminal t;
    t.feed("\x1b[1;79HABC");
    EXPECT_EQ(t.screenCell(0, 80), ATTR_WRAP);
    EXPECT_EQ(t.screenCell(1, 0), DEFAULT_ATTR | characterBits('C'));
    EXPECT_EQ(t.screenCell(0, 79), DEFAULT_ATTR | characterBits('B'));
    // At the bottom margin the wrap scrolls.
    t.feed("\x1b[24;80HXY");
    EXPECT_EQ(t.row, 23);
    EXPECT_EQ(t.rowText(22), std::string(79, ' ') + "X");
    EXPECT_EQ(t.rowText(23), "Y");
    EXPECT_EQ(t.historyLinesInUse(), 1);
}

TEST_F(TerminalTest, WithoutAutoWrapTheLastColumnIsOverwritten) {
    RecordingTerminal t;
    t.feed("\x1b[?7l\x1b[1;79HABCD");
    EXPECT_EQ(t.rowText(0), std::string(78, ' ') + "AD");
    EXPECT_EQ(t.screenCell(0, 80), BLANK_CELL);
    EXPECT_EQ(t.rowText(1), "");
}

TEST_F(TerminalTest, BackspaceAfterLastColumnOnlyClearsPending) {
    RecordingTerminal t;
    t.feed("\x1b[1;79HAB\bZ");
    EXPECT_EQ(t.rowText(0), std::string(78, ' ') + "AZ");
    EXPECT_EQ(t.row, 0);
}

TEST_F(TerminalTest, OriginModeCursorReportIsAbsolute) {
    RecordingTerminal t;
    t.feed("\x1b[5;10r\x1b[?6h\x1b[1;1H\x1b[6n");
    EXPECT_EQ(t.replies, "\x1b[5;1R");
}

struct ReplyCase {
    const char* name;
    const char* input;
    const char* reply;
};

class ReplyTest : public TerminalTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, Answers) {
    RecordingTerminal t;
    t.feed(GetParam().input);
    EXPECT_EQ(t.replies, GetParam().reply);
}

const ReplyCase REPLY_CASES[] = {
    {"Enq", "\x05", "\x1b[?1;2c"},
    {"Decid", "\x1bZ", "\x1b[?6c"},
    {"Da", "\x1b[c", "\x1b[?6c"},
    {"DaWithParameters", "\x1b[?1;2c", "\x1b[?6c"},
    {"DaWithIntermediateIsText", "\x1b[>c", ""},
    {"Reqtparm0", "\x1b[x", "\x1b[2;1;1;112;112;1;0x"},
    {"Reqtparm1", "\x1b[1x", "\x1b[3;1;1;112;112;1;0x"},
    {"Reqtparm2", "\x1b[2x", ""},
    {"Dsr6", "\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
    {"Dsr5", "\x1b[5n", ""},
    {"EnqInsideCsiIsAnswered", "\x1b[1\x05", "\x1b[?1;2c"},
};

INSTANTIATE_TEST_SUITE_P(Parser, ReplyTest, ::testing::ValuesIn(REPLY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, IntermediatesAndOtherPrivateMarkersAreConsumedWhole) {
    RecordingTerminal t;
    t.feed("\x1b[>c\x1b[1 q\x1b[!p\x1b[$x\x1b[>4;1m\x1b[=5u\x1b[?1$p\x1b[<0;1;1M");
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.replies, "");
    EXPECT_EQ(t.attr, DEFAULT_ATTR);
}

TEST_F(TerminalTest, CsiKeepsThirtyTwoFields) {
    RecordingTerminal t;
    // 31 zeros and a 1: the 32nd field is applied.
    std::string kept = "\x1b[";
    for (int i = 0; i < 31; ++i) kept += "0;";
    t.feed(kept + "1m");
    EXPECT_EQ(t.parameterCount(), 32);
    EXPECT_EQ(t.attr, DEFAULT_ATTR | ATTR_BOLD);
    // 32 zeros and a 4: the 33rd field is dropped.
    std::string dropped = "\x1b[";
    for (int i = 0; i < 32; ++i) dropped += "0;";
    t.feed(dropped + "4m");
    EXPECT_EQ(t.attr, DEFAULT_ATTR);
    // A hundred fields do not write past the slots.
    std::string many = "\x1b[";
    for (int i = 0; i < 100; ++i) many += "7;";
    t.feed(many + "m");
    EXPECT_EQ(t.attr, DEFAULT_ATTR | ATTR_INVERSE);
}

TEST_F(TerminalTest, SequenceSplitAcrossRuns) {
    RecordingTerminal t;
    t.feed("\x1b[1");
    EXPECT_EQ(t.parserState(), ParserState::Csi);
    t.feed("0;2");
    t.feed("0H");
    EXPECT_EQ(t.row, 9);
    EXPECT_EQ(t.col, 19);
    EXPECT_EQ(t.parserState(), ParserState::Ground);
}

struct SgrCase {
    const char* input;
    Cell attr;
};

TEST_F(TerminalTest, SelectGraphicRendition) {
    const SgrCase cases[] = {
        {"\x1b[1;4;7m", DEFAULT_ATTR | ATTR_BOLD | ATTR_UNDERLINE | ATTR_INVERSE},
        {"\x1b[21m", DEFAULT_ATTR | ATTR_UNDERLINE},
        {"\x1b[31;42m", 0x00021000},
        {"\x1b[1;31;42m\x1b[22;39;49m", DEFAULT_ATTR},
        {"\x1b[4;7m\x1b[24;27m", DEFAULT_ATTR},
        {"\x1b[1;33m\x1b[m", DEFAULT_ATTR},
        {"\x1b[1;33m\x1b[0m", DEFAULT_ATTR},
        {"\x1b[38;5;196m", 0x00091000 | ATTR_BRIGHT},  // 256 colours: the nearest of 16 for the 16-colour console
        {"\x1b[90;107;2;5;8m", 0x00070000 | ATTR_BRIGHT | ATTR_BRIGHT_BACKGROUND},  // blink (5) is ignored
        {"\x1b[37;40m", 0x00007000},
    };
    for (const auto& c : cases) {
        RecordingTerminal t;
        t.feed(c.input);
        EXPECT_EQ(t.classicColours(t.attr), c.attr) << c.input + 1;
    }
}

TEST_F(TerminalTest, PrintedCellsCarryAttributeAndCharset) {
    RecordingTerminal t;
    t.feed(
        "\x1b[1;31ma\x1b(0q\x1b)A\x0e#\xe9\x0f"
        "b");
    EXPECT_EQ(t.screenCell(0, 0), 0x00091100u | characterBits('a'));
    EXPECT_EQ(t.screenCell(0, 1), 0x00091100u | ATTR_GRAPHICS | characterBits('q'));
    EXPECT_EQ(t.screenCell(0, 2), 0x00091100u | ATTR_UK | characterBits('#'));
    EXPECT_EQ(t.screenCell(0, 3), 0x00091100u | characterBits(0x0439));  // no set bits above 0x7F
    EXPECT_EQ(t.screenCell(0, 4), 0x00091100u | ATTR_GRAPHICS | characterBits('b'));
}

TEST_F(TerminalTest, SaveAndRestoreCursorWithCharset) {
    RecordingTerminal t;
    t.feed(
        "\x1b[5;6H\x1b[1m\x1b(0\x1b"
        "7\x1b[m\x1b(B\x1b[1;1H\x1b"
        "8");
    EXPECT_EQ(t.row, 4);
    EXPECT_EQ(t.col, 5);
    EXPECT_EQ(t.attr, DEFAULT_ATTR | ATTR_BOLD);
    EXPECT_EQ(t.g0, ATTR_GRAPHICS);
    t.feed("\x1b[2;2H\x1b[s\x1b[9;9H\x1b[u");
    EXPECT_EQ(t.row, 1);
    EXPECT_EQ(t.col, 1);
}

TEST_F(TerminalTest, RestoredCursorIsClampedToAShrunkScreen) {
    RecordingTerminal t;
    t.feed(
        "\x1b[20;70H\x1b"
        "7");
    t.resizeTo(10, 40, 1024);
    t.feed(
        "\x1b"
        "8");
    EXPECT_EQ(t.row, 9);
    EXPECT_EQ(t.col, 39);
}

struct EraseCase {
    const char* name;
    const char* input;  // after a screen of 'x' with the cursor at row 2, column 5
    const char* row1;
    const char* row2;
    const char* row3;
};

TEST_F(TerminalTest, EraseAndShift) {
    const std::string full(80, 'x');
    const EraseCase cases[] = {
        {"ElToEnd", "\x1b[K", "full", "xxxxx", "full"},
        {"ElFromStart", "\x1b[1K", "full", "      xxx", "full"},
        {"ElWhole", "\x1b[2K", "full", "", "full"},
        {"EdToEnd", "\x1b[J", "full", "xxxxx", ""},
        {"EdFromStart", "\x1b[1J", "", "      xxx", "full"},
        {"EdWhole", "\x1b[2J", "", "", ""},
        {"EdOtherValue", "\x1b[3J", "full", "xxxxxxxxx", "full"},
        {"Ech", "\x1b[2X", "full", "xxxxx  xx", "full"},
        {"Dch", "\x1b[2P", "full", "xxxxxxx", "full"},
        {"Ich", "\x1b[2@", "full", "xxxxx  xxxx", "full"},
        {"InsertMode", "\x1b[4hAB", "full", "xxxxxABxxxx", "full"},
        {"InsertLine", "\x1b[L", "full", "", "xxxxxxxxx"},
        {"DeleteLine", "\x1b[M", "full", "full", "full"},
    };
    for (const auto& c : cases) {
        RecordingTerminal t(5, 80, 100);
        // Rows 0-4: full rows, except row 2 holds nine x.
        t.feed(full + full + "xxxxxxxxx\r\n" + full + full);
        t.feed("\x1b[3;6H");
        t.feed(c.input);
        auto expect = [&](const char* want) { return std::string(want) == "full" ? full : std::string(want); };
        EXPECT_EQ(t.rowText(1), expect(c.row1)) << c.name;
        EXPECT_EQ(t.rowText(2), expect(c.row2)) << c.name;
        EXPECT_EQ(t.rowText(3), expect(c.row3)) << c.name;
        EXPECT_EQ(t.historyLinesInUse(), 0) << c.name;
    }
}

TEST_F(TerminalTest, EraseToLineEndRemovesTheWrapMark) {
    RecordingTerminal t;
    t.feed(std::string(81, 'w'));
    ASSERT_EQ(t.screenCell(0, 80), ATTR_WRAP);
    t.feed("\x1b[1;1H\x1b[K");
    EXPECT_EQ(t.screenCell(0, 80), BLANK_CELL);
    EXPECT_EQ(t.rowText(0), "");
}

TEST_F(TerminalTest, DeletedLinesNeverEnterTheHistory) {
    RecordingTerminal t(4, 10, 100);
    t.feed("a\r\nb\r\nc\r\nd\x1b[1;1H\x1b[2M");
    EXPECT_EQ(t.rowText(0), "c");
    EXPECT_EQ(t.rowText(1), "d");
    EXPECT_EQ(t.historyLinesInUse(), 0);
    // A partial region loses what scrolls out of it.
    t.feed("\x1b[2;3r\x1b[3;1Hx\ny\nz");
    EXPECT_EQ(t.historyLinesInUse(), 0);
    EXPECT_EQ(t.rowText(0), "c");
    EXPECT_EQ(t.rowText(1), " y");
    EXPECT_EQ(t.rowText(2), "  z");
}

TEST_F(TerminalTest, ReverseIndexScrollsTheRegionDown) {
    RecordingTerminal t(4, 10, 100);
    t.feed("a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[2;1H\x1bM");
    EXPECT_EQ(t.rowText(0), "a");
    EXPECT_EQ(t.rowText(1), "");
    EXPECT_EQ(t.rowText(2), "b");
    EXPECT_EQ(t.rowText(3), "d");
}

TEST_F(TerminalTest, AlignmentFillsTheScreen) {
    RecordingTerminal t(3, 4, 10);
    t.feed("\x1b#8");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c <= 4; ++c) EXPECT_EQ(t.screenCell(r, c), ALIGNMENT_CELL);
}

TEST_F(TerminalTest, ModesOnlyTheFirstParameter) {
    RecordingTerminal t;
    t.feed("\x1b[?1;7l");
    EXPECT_FALSE(t.appCursorKeys);
    EXPECT_TRUE(t.autoWrap);
    t.feed("\x1b[?1;7h");
    EXPECT_TRUE(t.appCursorKeys);
    t.feed("\x1b[?h\x1b[4h");
    EXPECT_TRUE(t.insertMode);
    t.feed("\x1b[?4l");  // private 4 is not insert mode
    EXPECT_TRUE(t.insertMode);
}

TEST_F(TerminalTest, AlternateScreenKeepsTheNormalOne) {
    RecordingTerminal t(5, 20, 100);
    t.feed("normal\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[4h");
    t.feed("\x1b[?47h");
    EXPECT_TRUE(t.alternateActive);
    EXPECT_EQ(t.rowText(0), "");
    EXPECT_EQ(t.row, 0);
    EXPECT_EQ(t.bottom, 4);
    EXPECT_FALSE(t.originMode);
    EXPECT_FALSE(t.insertMode);
    t.feed("\x1b[10;1Halternate");
    EXPECT_EQ(t.rowText(4), "alternate");
    t.feed("\x1b[?47l");
    EXPECT_EQ(t.rowText(0), "normal");
    EXPECT_EQ(t.rowText(4), "");
    EXPECT_EQ(t.row, 2);
    EXPECT_EQ(t.col, 2);
    EXPECT_EQ(t.top, 1);
    EXPECT_EQ(t.bottom, 3);
    EXPECT_TRUE(t.originMode);
    EXPECT_TRUE(t.insertMode);
    // And the alternate contents are still there for the next switch.
    t.feed("\x1b[?47h");
    EXPECT_EQ(t.rowText(4), "alternate");
}

TEST_F(TerminalTest, ResetBlanksBothScreensAndKeepsHistory) {
    RecordingTerminal t(3, 10, 100);
    t.feed("h1\r\nh2\r\nh3\r\nh4\x1b[?47hal\x1b[1;31m\x1b]W1;ab\x07");
    ASSERT_EQ(t.historyLinesInUse(), 1);
    t.feed(
        "\x1b"
        "c");
    EXPECT_FALSE(t.alternateActive);
    EXPECT_EQ(t.attr, DEFAULT_ATTR);
    EXPECT_EQ(t.historyLinesInUse(), 1);
    EXPECT_EQ(t.historyText(0), "h1");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(t.rowText(r), "");
    EXPECT_EQ(wordClasses.classes[static_cast<uint8_t>('a')], 2);
    t.feed("\x1b[?47h");
    EXPECT_EQ(t.rowText(0), "");
    t.reinitialize();
    EXPECT_EQ(t.titles.back(), "recorder");
}

TEST_F(TerminalTest, ResetCopiesTheModeDefaults) {
    defaults.autoWrap = false;
    defaults.originMode = true;
    defaults.appCursorKeys = true;
    defaults.lineFeedCr = true;
    RecordingTerminal t;
    EXPECT_FALSE(t.autoWrap);
    EXPECT_TRUE(t.originMode);
    EXPECT_TRUE(t.appCursorKeys);
    t.feed("abc\n");
    EXPECT_EQ(t.col, 0);
    EXPECT_EQ(t.row, 1);
}

TEST_F(TerminalTest, OperatingSystemCommands) {
    RecordingTerminal t;
    t.feed("\x1b]0;first\x07\x1b]2;second\x1b\\\x1b]21;third\x9c\x1b]1;name\x07");
    EXPECT_EQ(t.titles, (std::vector<std::string>{"first", "second", "third", "name"}));
    // A bad string terminator abandons the command; the byte acts as after ESC.
    t.feed("\x1b]2;lost\x1b[5;5H");
    EXPECT_EQ(t.titles.size(), 4u);
    EXPECT_EQ(t.row, 4);
    // 'L' turns 2 into 1 (icon title), which is taken as the title.
    t.feed("\x1b]2L;icon\x07");
    EXPECT_EQ(t.titles.back(), "icon");
    EXPECT_EQ(t.rowText(0), "");
}

TEST_F(TerminalTest, OscTextStopsAtTheLimit) {
    RecordingTerminal t;
    t.feed("\x1b]0;" + std::string(OSC_TEXT_MAX - 1, 'a') + "b" + std::string(500, 'c') + "\x07");
    ASSERT_EQ(t.titles.size(), 1u);
    EXPECT_EQ(t.titles[0].size(), static_cast<size_t>(OSC_TEXT_MAX));
    EXPECT_EQ(t.titles[0].back(), 'b');
}

const char* popupText = nullptr;

TEST_F(TerminalTest, EncodingSwitchFromServer) {
    hooks.showPopup = [](const char* text) { popupText = text; };
    RecordingTerminal t;
    t.feed("\x1b]25;KOI8-R\x07");
    EXPECT_EQ(t.encoding, Encoding::Koi8);
    EXPECT_STREQ(popupText, "'Koi8-R' from server");
    t.feed("\x1b]25;Win-1251\x07");
    EXPECT_EQ(t.encoding, Encoding::Win1251);
    EXPECT_STREQ(popupText, "'Win-1251' from server");
    t.feed("\x1b]25;UTF-8\x07");
    EXPECT_EQ(t.encoding, Encoding::Utf8);
    EXPECT_STREQ(popupText, "'UTF-8' from server");
    popupText = nullptr;
    t.feed("\x1b]25;koi8-rx\x07\x1b]25;utf8\x07");
    EXPECT_EQ(t.encoding, Encoding::Utf8);
    EXPECT_EQ(popupText, nullptr);
}

TEST_F(TerminalTest, WordClassesFromServer) {
    RecordingTerminal t;
    t.feed("\x1b]W2;,.\x07");
    EXPECT_EQ(wordClasses.classes[static_cast<uint8_t>(',')], 2);
    EXPECT_EQ(wordClasses.classes[static_cast<uint8_t>('.')], 2);
    EXPECT_EQ(wordClasses.classes[static_cast<uint8_t>(';')], 1);
    t.feed("\x1b]W0;a\x07");
    EXPECT_EQ(wordClasses.classes[static_cast<uint8_t>('a')], 0);
    resetWordClasses();
}

TEST_F(TerminalTest, DefaultWordClasses) {
    resetWordClasses();
    const struct {
        int code, wordClass;
    } samples[] = {{0x00, 0}, {0x20, 0}, {'!', 1},  {'"', 2},  {'#', 1},  {',', 1}, {'-', 2}, {'9', 2},
                   {':', 1},  {'@', 1},  {'A', 2},  {'[', 1},  {'_', 2},  {'`', 1}, {'z', 2}, {'{', 1},
                   {0xBF, 1}, {0xC0, 2}, {0xD7, 1}, {0xD8, 2}, {0xF7, 1}, {0xFF, 2}};
    for (const auto& s : samples) EXPECT_EQ(wordClasses.classes[s.code], s.wordClass) << s.code;
}

TEST_F(TerminalTest, PaletteAndPaletteResetRepaintEverything) {
    RecordingTerminal t(3, 10, 10);
    t.show("x");
    for (const char* input : {"\x1b]P0123456", "\x1b]R"}) {
        t.show(input);
        EXPECT_EQ(t.drawnCells(), 30) << input + 1;
        EXPECT_EQ(t.parserState(), ParserState::Ground);
        EXPECT_EQ(t.rowText(0), "x");
    }
    // A byte outside the palette set ends it without a repaint.
    t.show("\x1b]P0z");
    EXPECT_EQ(t.drawnCells(), 0);
}

TEST_F(TerminalTest, BellBeeps) {
    RecordingTerminal t;
    t.feed("\x07\x1b]0;t\x07");
    EXPECT_EQ(t.beeps, 1);
}

TEST_F(TerminalTest, Koi8TextIsStoredAsWindows1251) {
    defaults.encoding = Encoding::Koi8;
    RecordingTerminal t;
    t.feed("\xf0\xd2\xc9\xd7\xc5\xd4 \xa4");
    EXPECT_EQ(t.rowText(0), "\xcf\xf0\xe8\xe2\xe5\xf2 \xba");
    t.toggleEncoding();
    t.feed("\xa4\x9c");  // 0x9C is ST, never printed
    EXPECT_EQ(t.rowText(0), "\xcf\xf0\xe8\xe2\xe5\xf2 \xba\xa4");
}

// Text runs are written many cells a step: a run ends exactly at its last
// printable byte whatever stops it (an escape sequence, a control, a byte
// above 0x7F, the end of what is queued, the last column), wherever it lies
// in the input ring, and the cells after it keep what they held.
TEST_F(TerminalTest, TextRunsEndAtTheirLastByte) {
    struct Stop {
        std::string bytes;
        char after;  // the cell after the run
    };
    const Stop stops[] = {{"\x1b"
                           "7",
                           'E'},
                          {"\r", 'E'},
                          {"\xe9", static_cast<char>(0xe9)},
                          {"", 'E'}};
    for (const auto& stop : stops)
        for (int start : {0, 3, 37})
            for (int length = 1; length <= 42; ++length) {
                RecordingTerminal t(4, 80);
                // The ring position moves with every case: a different
                // prefix length before the run.
                t.feed(std::string(static_cast<size_t>((length * 7 + start) % 61), '\a'));
                t.feed("\x1b#8\x1b[2;" + std::to_string(start + 1) + "H");
                std::string text;
                for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
                t.feed(text + stop.bytes);
                std::string want(static_cast<size_t>(start), 'E');
                want += text;
                want += stop.after;
                want.resize(80, 'E');
                EXPECT_EQ(t.rowText(1), want)
                    << "stop " << stop.bytes.size() << " start " << start << " length " << length;
                EXPECT_EQ(t.rowText(0), std::string(80, 'E'));
                EXPECT_EQ(t.rowText(2), std::string(80, 'E'));
            }
}

}  // namespace
}  // namespace terminal_test
