// Tab completion of command names and of the commands' fixed words.
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace shelltest {
namespace {

using Completion = ShellTest;

const std::string PROMPT = shell::PROMPT;

// The redraw after completion for a line on the prompt's row.
std::string redrawn(const std::string& line, int cursor) {
    return "\x1b[9G\x1b[s" + line + "\x1b[u\x1b[" + std::to_string(cursor + 9) + "G";
}

// The column listing of `names`, five columns at 80 columns.
std::string listing(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& row : rows) out += "\r\n" + row;
    return out + "\r\n" + PROMPT;
}

std::string cell(const std::string& name) { return name + " " + std::string(15 - name.size() - 1, ' ') + " "; }

TEST_F(Completion, Table) {
    struct Case {
        const char* what;
        std::string typed;
        std::string expected;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"unique command", "he", redrawn("help ", 5), "help "},
        {"a complete name gains its blank", "help", redrawn("help ", 5), "help "},
        {"shared prefix only", "con", listing({cell("condump") + cell("connect")}) + redrawn("con", 3), "con"},
        {"several without a longer prefix", "e",
         listing({cell("echo") + cell("encoding") + cell("exec") + cell("exit")}) + redrawn("e", 1), "e"},
        {"second word", "cipher b", redrawn("cipher blowfish ", 16), "cipher blowfish "},
        {"second word after several blanks", "cipher   3", redrawn("cipher   3des ", 14), "cipher   3des "},
        {"help completes command names", "help sa", redrawn("help save ", 10), "help save "},
        {"keyprefix words", "keyprefix ctrl+",
         listing({cell("ctrl+alt") + cell("ctrl+shift")}) + redrawn("keyprefix ctrl+", 15), "keyprefix ctrl+"},
        {"colour names", "color ansiredb", redrawn("color ansiredbd ", 16), "color ansiredbd "},
        {"console colour names", "color ansired lt",
         listing(
             {cell("ltblue") + cell("ltgray") + cell("ltgreen") + cell("ltmagenta") + cell("ltred"), cell("ltcyan")}) +
             redrawn("color ansired lt", 16),
         "color ansired lt"},
        {"commands added after the original ones", "ho",
         listing({cell("hostkeycheck") + cell("hostkeys") + cell("hostlist")}) + redrawn("host", 4), "host"},
        {"an added command alone", "pa", redrawn("passwordtries ", 14), "passwordtries "},
        {"an added command's words", "hostkeys r", redrawn("hostkeys remove ", 16), "hostkeys remove "},
        {"hostkeys import", "hostkeys i", redrawn("hostkeys import ", 16), "hostkeys import "},
        {"knownhosts none", "knownhosts n", redrawn("knownhosts none ", 16), "knownhosts none "},
        {"terminal types", "term xterm", listing({cell("xterm") + cell("xterm-256color")}) + redrawn("term xterm", 10),
         "term xterm"},
        {"the 256-colour type", "term xterm-", redrawn("term xterm-256color ", 20), "term xterm-256color "},
        {"vt220", "term vt2", redrawn("term vt220 ", 11), "term vt220 "},
        {"no match", "xyz", "\a", "xyz"},
        {"commands match case-sensitively", "HE", "\a", "HE"},
        {"a command without words", "connect ho", "\a", "connect ho"},
        {"text after the word", "cipher des x", "\a", "cipher des x"},
        {"the word list is the command's", "cipher k", "\a", "cipher k"},
        {"a fourth word", "color ansired red x", "\a", "color ansired red x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sc->printPrompt();
        type(c.typed);
        EXPECT_EQ(type("\t"), c.expected);
        EXPECT_EQ(std::string(sc->lineBuffer), c.line);
        EXPECT_EQ(sc->lineLength, static_cast<int>(c.line.size()));
    }
}

TEST_F(Completion, EmptyLineListsAllCommandsColumnByColumn) {
    // 41 names in alphabetical order in 5 columns, filled column by column:
    // 8 names in each, and the one left over in a last row.
    std::string expected = listing({
        cell("about") + cell("compression") + cell("exit") + cell("keyprefix") + cell("save"),
        cell("addhost") + cell("condump") + cell("forward") + cell("knownhosts") + cell("screenbuffer"),
        cell("backmode") + cell("connect") + cell("help") + cell("log") + cell("sesslist"),
        cell("beepmode") + cell("date") + cell("hostkeycheck") + cell("ls") + cell("size"),
        cell("broadcast") + cell("dc") + cell("hostkeys") + cell("passwordtries") + cell("switch"),
        cell("cd") + cell("echo") + cell("hostlist") + cell("quit") + cell("term"),
        cell("cipher") + cell("encoding") + cell("identity") + cell("reconnect") + cell("ver"),
        cell("clear") + cell("exec") + cell("keepalive") + cell("rmhost") + cell("vlock"),
        cell("color"),
    });
    EXPECT_EQ(type("\t"), expected + redrawn("", 0));
    EXPECT_EQ(sc->lineLength, 0);
}

TEST_F(Completion, CompletesInTheMiddleOfTheLine) {
    type("he world\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");
    ASSERT_EQ(sc->cursor, 2);
    EXPECT_EQ(type("\t"), "\x1b[9G\x1b[shelp  world\x1b[u\x1b[14G");
    EXPECT_EQ(std::string(sc->lineBuffer), "help  world");
    EXPECT_EQ(sc->cursor, 5);
}

TEST_F(Completion, ColourWordAfterBlankListsAllConsoleColours) {
    type("color ansired ");
    std::string out = type("\t");
    for (const char* name : {"black", "blue", "brown", "cyan", "darkgray", "green", "ltblue", "ltcyan", "ltgray",
                             "ltgreen", "ltmagenta", "ltred", "magenta", "red", "white", "yellow"})
        EXPECT_NE(out.find(cell(name)), std::string::npos) << name;
    EXPECT_EQ(std::string(sc->lineBuffer), "color ansired ");
}

}  // namespace
}  // namespace shelltest
