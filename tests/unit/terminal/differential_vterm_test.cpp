// Recorded sessions of real programs (vim, less, htop, dialog with
// TERM=xterm, made by tests/differential/record.py) fed to our terminal and
// to libvterm at the same size: the final screens hold the same text, the
// cursor stands in the same place, and cells whose colours both of them keep
// as one of the 16 have the same colours (the foreground of blanks aside).
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "recording_terminal.h"
#include "terminal/unicode.h"

namespace terminal_test {
namespace {

using namespace terminal;

struct Recording {
    std::string name;
    int columns, rows;
};

// "vim-132x40.bin": the size is the end of the name.
Recording recordingOf(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    const size_t dash = stem.rfind('-'), x = stem.rfind('x');
    return {stem, std::stoi(stem.substr(dash + 1, x - dash - 1)), std::stoi(stem.substr(x + 1))};
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A colour as both sides can say it: "d" default, "0".."255" for the
// palette, "?" for RGB (libvterm reads the colon form with an empty colour
// space, 38:2::r:g:b, one field off).
std::string vtermColour(const VTermColor& c, bool background) {
    if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return "d";
    if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
    return "?";
}

std::string ourColour(const Terminal& t, Cell cell, bool background) {
    const ColourPair pair = t.cellColours(cell);
    const Colour colour = background ? pair.background : pair.foreground;
    switch (colour & COLOUR_KIND) {
    case COLOUR_INDEXED: return std::to_string(colour & 255);
    case COLOUR_RGB: {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", colour & 0xFFFFFF);
        return text;
    }
    default: break;
    }
    const Colour index = colour & 15;
    if (index == (background ? DEFAULT_BACKGROUND : DEFAULT_FOREGROUND)) return "d";
    return std::to_string(index + ((colour & COLOUR_CLASSIC_BRIGHT) ? 8 : 0));
}

class Differential : public TerminalTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(Differential, SameScreenAsLibvterm) {
    const std::filesystem::path file = std::filesystem::path(DIFFERENTIAL_RECORDINGS) / GetParam();
    const Recording rec = recordingOf(file);
    const std::string bytes = readFile(file);
    ASSERT_FALSE(bytes.empty()) << file;

    defaults.encoding = Encoding::Utf8;
    RecordingTerminal ours(rec.rows, rec.columns);
    ours.feed(bytes);

    VTerm* vt = vterm_new(rec.rows, rec.columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());

    int textDiffs = 0, colourDiffs = 0, coloursCompared = 0;
    std::ostringstream report;
    for (int r = 0; r < rec.rows; ++r) {
        std::string oursLine, theirsLine;
        for (int c = 0; c < rec.columns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            const Cell mine = ours.screenCell(r, c);
            if (isContinuation(mine)) continue;
            uint32_t theirs = cell.chars[0] == 0 ? ' ' : cell.chars[0];
            uint32_t own = cellCharacter(mine);
            appendUtf8(oursLine, own);
            appendUtf8(theirsLine, theirs);
            if (cell.width == 2) ++c;
            if (own != theirs) continue;
            for (bool background : {false, true}) {
                // A blank shows no foreground; erases give it only the
                // background (libvterm keeps the whole pen).
                if (!background && own == ' ') continue;
                const std::string a = ourColour(ours, mine, background);
                const std::string b = vtermColour(background ? cell.bg : cell.fg, background);
                if (b == "?") continue;
                ++coloursCompared;
                if (a != b && colourDiffs++ < 5)
                    report << (background ? "background" : "foreground") << " at " << r << "," << c << ": ours " << a
                           << ", libvterm " << b << "\n";
            }
        }
        if (oursLine != theirsLine && textDiffs++ < 5)
            report << "row " << r << "\n  ours:     [" << oursLine << "]\n  libvterm: [" << theirsLine << "]\n";
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    vterm_free(vt);

    EXPECT_EQ(textDiffs, 0) << report.str();
    EXPECT_EQ(colourDiffs, 0) << report.str();
    EXPECT_GT(coloursCompared, 0);
    EXPECT_EQ(ours.row, cursor.row);
    EXPECT_EQ(ours.col, cursor.col);
}

std::vector<std::string> recordings() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DIFFERENTIAL_RECORDINGS))
        if (entry.path().extension() == ".bin") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Recordings, Differential, ::testing::ValuesIn(recordings()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 4);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace terminal_test
