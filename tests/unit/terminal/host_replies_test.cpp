// The answers to the host's queries by the family of the TERM it was told:
// xterm hosts get xterm's answers, the VT types the classic ones.
#include <gtest/gtest.h>

#include <string>

#include "dovrel_version.h"
#include "recording_terminal.h"

namespace {

using namespace terminal;
using terminal_test::RecordingTerminal;
using terminal_test::TerminalTest;

constexpr HostTerm OTHER = HostTerm::Other, VT100 = HostTerm::Vt100, VT220 = HostTerm::Vt220, XTERM = HostTerm::Xterm;

const std::string VERSION_REPLY = std::string("\x1bP>|Dovrel ") + DOVREL_VERSION + "\x1b\\";

TEST_F(TerminalTest, RepliesFollowTheHostsTerm) {
    struct Case {
        HostTerm term;
        const char* what;
        std::string input, reply;
    };
    const Case cases[] = {
        // Device attributes: a VT102 to the VT types, a VT220 with colour to xterm's.
        {OTHER, "DA", "\x1b[c", "\x1b[?6c"},
        {VT100, "DA", "\x1b[c", "\x1b[?6c"},
        {VT220, "DA", "\x1b[0c", "\x1b[?6c"},
        {XTERM, "DA", "\x1b[c", "\x1b[?62;22c"},
        {XTERM, "DECID", "\x1bZ", "\x1b[?62;22c"},
        {XTERM, "ENQ stays", "\x05", "\x1b[?1;2c"},
        // Secondary DA and XTVERSION, to xterm hosts only.
        {VT220, "DA2", "\x1b[>c", ""},
        {XTERM, "DA2", "\x1b[>c", "\x1b[>41;354;0c"},
        {XTERM, "DA2 with 0", "\x1b[>0c", "\x1b[>41;354;0c"},
        {XTERM, "DA2 with 1", "\x1b[>1c", ""},
        {XTERM, "tertiary DA", "\x1b[=c", ""},
        {XTERM, "two markers", "\x1b[>=c", ""},
        {VT100, "XTVERSION", "\x1b[>q", ""},
        {XTERM, "XTVERSION", "\x1b[>q", VERSION_REPLY},
        {XTERM, "XTVERSION with 0", "\x1b[>0q", VERSION_REPLY},
        {XTERM, "cursor style is not a query", "\x1b[2 q", ""},
        // DECRQM: 1 set, 2 reset, 0 unknown; ANSI modes without '?'.
        {VT220, "DECRQM", "\x1b[?1$p", ""},
        {XTERM, "DECCKM reset", "\x1b[?1$p", "\x1b[?1;2$y"},
        {XTERM, "DECCKM set", "\x1b[?1h\x1b[?1$p", "\x1b[?1;1$y"},
        {XTERM, "autowrap set at start", "\x1b[?7$p", "\x1b[?7;1$y"},
        {XTERM, "mouse and SGR", "\x1b[?1000;1006h\x1b[?1000$p\x1b[?1002$p\x1b[?1006$p",
         "\x1b[?1000;1$y\x1b[?1002;2$y\x1b[?1006;1$y"},
        {XTERM, "alternate screen", "\x1b[?1049h\x1b[?1049$p\x1b[?1049l\x1b[?1049$p", "\x1b[?1049;1$y\x1b[?1049;2$y"},
        {XTERM, "bracketed paste", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
        {XTERM, "DECCOLM", "\x1b[?3$p", "\x1b[?3;2$y"},
        {XTERM, "unknown DEC mode", "\x1b[?1004$p", "\x1b[?1004;0$y"},
        {XTERM, "IRM", "\x1b[4h\x1b[4$p\x1b[4l\x1b[4$p", "\x1b[4;1$y\x1b[4;2$y"},
        {XTERM, "unknown ANSI mode", "\x1b[20$p", "\x1b[20;0$y"},
        {XTERM, "two modes at once", "\x1b[?1;7$p", ""},
        // Colour queries, ended as the query was.
        {VT100, "foreground", "\x1b]10;?\x07", ""},
        {XTERM, "foreground", "\x1b]10;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07"},
        {XTERM, "background with ST", "\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {XTERM, "both at once", "\x1b]10;?;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07\x1b]11;rgb:0000/0000/0000\x07"},
        {XTERM, "setting is not ours", "\x1b]10;#ffffff\x07", ""},
        {XTERM, "palette 1", "\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {XTERM, "palette 9", "\x1b]4;9;?\x07", "\x1b]4;9;rgb:ffff/0000/0000\x07"},
        {XTERM, "cube and grey", "\x1b]4;196;?;232;?\x1b\\",
         "\x1b]4;196;rgb:ffff/0000/0000\x1b\\\x1b]4;232;rgb:0808/0808/0808\x1b\\"},
        {XTERM, "past the palette", "\x1b]4;256;?\x07", ""},
        {XTERM, "no index", "\x1b]4;;?\x07", ""},
    };
    for (const Case& c : cases) {
        RecordingTerminal t;
        t.hostTerm = c.term;
        t.feed(c.input);
        EXPECT_EQ(t.replies, c.reply) << c.what << " (term " << static_cast<int>(c.term) << ")";
    }
}

// The colours asked for are those the colour map shows: the default
// foreground and background entries and the 16 colours through it.
TEST_F(TerminalTest, ColourQueriesReadTheColourMap) {
    static int map[24];
    for (int i = 0; i < 24; ++i) map[i] = 7;
    map[16] = 14;  // default foreground: yellow (Windows order 14, xterm 11)
    map[18] = 1;   // default background: dark blue (xterm 4)
    map[2] = 12;   // red shown as bright red (xterm 9)
    hooks.mappedColour = [](int entry) { return map[entry]; };
    RecordingTerminal t;
    t.hostTerm = HostTerm::Xterm;
    t.feed("\x1b]10;?\x07\x1b]11;?\x07\x1b]4;1;?\x07");
    EXPECT_EQ(t.replies, "\x1b]10;rgb:ffff/ffff/0000\x07\x1b]11;rgb:0000/0000/eeee\x07\x1b]4;1;rgb:ffff/0000/0000\x07");
}

}  // namespace
