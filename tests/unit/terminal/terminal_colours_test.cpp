// Cell colours as the host gave them: SGR 38/48 in their forms, the colour
// table's numbers and their reuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "unit/terminal/recording_terminal.h"

namespace terminal_test {
namespace {

using namespace terminal;

// A colour as text: "d" the default, "0".."7" with "+" for bright, "i<n>" a
// palette entry, "#rrggbb" an RGB value.
std::string colourName(Colour c) {
    char text[16];
    switch (c & COLOUR_KIND) {
    case COLOUR_INDEXED: std::snprintf(text, sizeof text, "i%u", c & 255); return text;
    case COLOUR_RGB: std::snprintf(text, sizeof text, "#%06x", c & 0xFFFFFF); return text;
    default: break;
    }
    const Colour field = c & 15;
    if (field == DEFAULT_FOREGROUND || field == DEFAULT_BACKGROUND) return "d";
    return std::to_string(field) + ((c & COLOUR_CLASSIC_BRIGHT) ? "+" : "");
}

TEST_F(TerminalTest, SgrColoursAreKeptAsGiven) {
    struct Case {
        const char* sgr;
        const char* foreground;
        const char* background;
    } cases[] = {
        {"38;5;196", "i196", "d"},
        {"48;5;21", "d", "i21"},
        {"38;5;9;48;5;4", "1+", "4"},  // the first 16 are the colour map's
        {"38;5;16;48;5;255", "i16", "i255"},
        {"38;2;255;128;0", "#ff8000", "d"},
        {"48;2;0;0;0", "d", "#000000"},
        {"38:5:200", "i200", "d"},
        {"38:2::1:2:3", "#010203", "d"},   // with an empty colour space
        {"38:2:0:1:2:3", "#010203", "d"},  // with a colour space
        {"38:2:1:2:3", "#010203", "d"},    // without one
        {"48:2::10:20:30;38:5:100", "i100", "#0a141e"},
        {"38;2;1;2;3;41", "#010203", "1"},
        {"38;2;1;2;3;1", "#010203", "d"},  // bold after it: the colour stays
        {"38;5;100;31", "1", "d"},         // back to the 16
        {"38;5;100;48;2;9;9;9;39", "d", "#090909"},
        {"38;5;100;0", "d", "d"},
        {"31;38;5;300", "1", "d"},      // out of range: nothing changes
        {"31;38;2;256;0;0", "1", "d"},  // nor here
        {"31;38;5", "1", "d"},          // fields missing
        {"31;38;2;1;2", "1", "d"},
        {"31;38:2:1:2", "1", "d"},
        {"31;38:5", "1", "d"},
        {"31;38;7;42", "1", "2"},  // an unknown kind: the fields after it are read on
        {"38;2;99999999;0;0", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sgr);
        RecordingTerminal t(4, 20);
        t.feed(std::string("\x1b[") + c.sgr + "mx");
        const ColourPair pair = t.cellColours(t.screenCell(0, 0));
        EXPECT_EQ(colourName(pair.foreground), c.foreground);
        EXPECT_EQ(colourName(pair.background), c.background);
        // The 16 and the defaults stay in the cell's own bits.
        EXPECT_EQ((t.attr & ATTR_EXTENDED) != 0, !isClassic(pair.foreground) || !isClassic(pair.background));
    }
}

// Erased cells take the background; equal colours are one number.
TEST_F(TerminalTest, ErasedCellsAndEqualColoursShareTheNumber) {
    RecordingTerminal t(4, 20);
    t.feed("\x1b[38;5;50;48;2;10;20;30mab\x1b[K\x1b[m\r\n\x1b[48;2;10;20;30;38;5;50mc");
    EXPECT_EQ(colourName(t.cellColours(t.screenCell(0, 10)).background), "#0a141e");
    EXPECT_EQ(cellAttr(t.screenCell(0, 0)), cellAttr(t.screenCell(1, 0)));
    EXPECT_EQ(t.colourTable().inUse(), 1u);
    EXPECT_EQ(t.classicColours(t.screenCell(0, 0)) & ATTR_EXTENDED, 0u);
}

// Many different colours over time: numbers no cell holds come back, and a
// cell never shows a colour other than its own, on the screen or as drawn
// (a number drawn with one pair and handed out again is drawn anew).
TEST_F(TerminalTest, ColourNumbersNoCellUsesAreReused) {
    RecordingTerminal t(4, 20, 8);
    auto rgb = [](int i) { return COLOUR_RGB | static_cast<Colour>(i * 2654435761u & 0xFFFFFF); };
    for (int i = 0; i < 60000; ++i) {
        const Colour c = rgb(i);
        char sgr[48];
        std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;%u;48;5;%dmx", c >> 16 & 255, c >> 8 & 255, c & 255,
                      16 + i % 240);
        if (i % 7 == 0) {
            t.show(sgr);
            ASSERT_TRUE(t.paintedMatches()) << i;
        } else {
            t.feed(sgr);
        }
        const ColourPair pair = t.cellColours(t.screenCell(t.row, t.col - 1));
        ASSERT_EQ(pair.foreground, c) << i;
        ASSERT_EQ(colourName(pair.background), "i" + std::to_string(16 + i % 240)) << i;
        if (i % 10 == 9) t.feed("\r\n");
    }
    t.show("");
    EXPECT_TRUE(t.paintedMatches());
    EXPECT_LT(t.colourTable().numberCount(), 2000u) << "the table keeps near what the cells hold";
    // One cell drawn, then overwritten with other colours without a redraw
    // until its number is collected and handed out again.
    for (int fill = 60; fill < 200; ++fill) {
        SCOPED_TRACE(fill);
        RecordingTerminal u(4, 20, 2);
        u.show("\x1b[38;2;1;1;1mx");
        std::string text;
        for (int i = 0; i < fill; ++i)
            text += "\x1b[H\x1b[38;2;2;" + std::to_string(i / 256) + ";" + std::to_string(i % 256) + "mx";
        u.show(text);
        ASSERT_TRUE(u.paintedMatches());
    }
}

}  // namespace
}  // namespace terminal_test
