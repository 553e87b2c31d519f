// The system console's line editor: echo sequences, history, Ctrl+D.
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace shelltest {
namespace {

using LineEditor = ShellTest;

const std::string PROMPT = shell::PROMPT;

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

struct EchoCase {
    const char* what;
    std::string setup;     // typed first, output ignored
    std::string keys;      // typed next
    std::string expected;  // what the editor writes for `keys`
    std::string line;      // the line afterwards
    int cursor;
};

TEST_F(LineEditor, EchoSequences) {
    // 80 columns, prompt width 8: the character at index 71 ends the first row.
    const std::vector<EchoCase> cases = {
        {"insert at the end", "ab", "c", "\x1b[sc\x1b[u\x1b[C", "abc", 3},
        {"insert in the middle", "abc\x1b[D\x1b[D", "X", "\x1b[sXbc\x1b[u\x1b[C", "aXbc", 2},
        {"insert filling the row", repeat('a', 71), "b", "\x1b[sb\x1b[u\x1b[B\x1b[G", repeat('a', 71) + "b", 72},
        {"DEL at the end", "abc", "\x7f", "\x1b[D\x1b[s\x1b[J\x1b[u", "ab", 2},
        {"backspace in the middle", "abc\x1b[D", "\b", "\x1b[D\x1b[sc\x1b[J\x1b[u", "ac", 1},
        {"backspace from a row start", repeat('a', 72), "\x7f", "\x1b[A\x1b[80G\x1b[s\x1b[J\x1b[u", repeat('a', 71),
         71},
        {"backspace on an empty line", "", "\x7f", "", "", 0},
        {"left", "ab", "\x1b[D", "\x1b[D", "ab", 1},
        {"left in application mode", "ab", "\x1bOD", "\x1b[D", "ab", 1},
        {"left onto the previous row", repeat('a', 72), "\x1b[D", "\x1b[A\x1b[80G", repeat('a', 72), 71},
        {"left at the start", "", "\x1b[D", "", "", 0},
        {"right onto the next row", repeat('a', 72) + "\x1b[D", "\x1b[C", "\x1b[B\x1b[G", repeat('a', 72), 72},
        {"right at the end", "ab", "\x1b[C", "", "ab", 2},
        {"Ctrl+L", "abc", "\x0c",
         "\x1b"
         "c" +
             PROMPT + "abc\x1b[1d\x1b[12G",
         "abc", 3},
        {"Ctrl+Y", "abc", "\x19", "\x1b[9G\x1b[J", "", 0},
        {"Ctrl+Y on a second row", repeat('a', 100), "\x19", "\x1b[9G\x1b[1A\x1b[J", "", 0},
        {"ESC ESC", "abc", "\x1b\x1b", "\x1b[9G\x1b[J", "", 0},
        {"Insert goes to the start", "abc", "\x1b[2~", "\x1b[9G", "abc", 0},
        {"PageUp goes to the end", "abc\x1b[D\x1b[D", "\x1b[5~", "bc", "abc", 3},
        {"Home does nothing", "abc", "\x1b[1~", "", "abc", 3},
        {"End does nothing", "abc", "\x1b[4~", "", "abc", 3},
        {"Delete does nothing", "abc", "\x1b[3~", "", "abc", 3},
        {"F12 inserts nothing", "abc", "\x1b[24~", "", "abc", 3},
        {"Alt+x is dropped", "abc", "\x1bx", "", "abc", 3},
        {"other control bytes do nothing", "abc", "\x01\x02\x05\x0e", "", "abc", 3},
        {"Enter with the cursor inside", "echo hi\x1b[D\x1b[D\x1b[D", "\r", " hi\n\rhi\r\n" + PROMPT, "", 0},
        {"Enter on an empty line", "", "\r", "\n\r" + PROMPT, "", 0},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.what);
        sc->printPrompt();
        type(c.setup);
        EXPECT_EQ(type(c.keys), c.expected);
        EXPECT_EQ(std::string(sc->lineBuffer), c.line);
        EXPECT_EQ(sc->lineLength, static_cast<int>(c.line.size()));
        EXPECT_EQ(sc->cursor, c.cursor);
    }
}

TEST_F(LineEditor, LineHoldsAtMost255Characters) {
    type(repeat('a', 255));
    EXPECT_EQ(sc->lineLength, 255);
    EXPECT_EQ(type("b"), "");
    EXPECT_EQ(sc->lineLength, 255);
    EXPECT_EQ(std::string(sc->lineBuffer), repeat('a', 255));
}

TEST_F(LineEditor, HistoryBrowsing) {
    EXPECT_EQ(type("\x1b[A"), "") << "nothing to recall yet";
    for (const char* line : {"echo one", "echo two", "echo three"}) type(std::string(line) + "\r");
    type("\r");  // empty lines are not kept

    EXPECT_EQ(type("\x1b[A"), "\x1b[9Gecho three\x1b[J");
    EXPECT_EQ(sc->cursor, 10);
    type("\x1b[A\x1b[A");
    EXPECT_EQ(std::string(sc->lineBuffer), "echo one");
    EXPECT_EQ(type("\x1b[A"), "") << "the oldest line is the end";
    type("\x1b[B");
    EXPECT_EQ(std::string(sc->lineBuffer), "echo two");
    type("\x1b[B");
    EXPECT_EQ(type("\x1b[B"), "\x1b[9G\x1b[J") << "past the newest line the line is empty";
    EXPECT_EQ(sc->lineLength, 0);
    EXPECT_EQ(type("\x1b[B"), "");

    // A recalled line runs like a typed one and browsing starts over.
    type("\x1b[A\x1b[A\r");
    type("\x1b[A");
    EXPECT_EQ(std::string(sc->lineBuffer), "echo two");
}

TEST_F(LineEditor, HistoryKeepsTheLast99Lines) {
    for (int i = 1; i <= 100; ++i) type("echo " + std::to_string(i) + "\r");
    std::string oldest;
    for (int i = 0; i < 150; ++i) {
        type("\x1b[A");
        oldest = sc->lineBuffer;
    }
    EXPECT_EQ(oldest, "echo 2");
    type("\x1b[B");
    EXPECT_EQ(std::string(sc->lineBuffer), "echo 3");
}

// Sessions 1..9 as the exit protocol sees them.
bool busyConsoles[10];
int disconnectRequests = 0;

class CtrlD : public ShellTest {
protected:
    // A connection console that has a session line to show.
    class ListedConsole final : public console::Console {
    public:
        explicit ListedConsole(int n) : Console(n, "listed") {}
        void sizeChanged() override {}
        terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::NOT_MINE; }
        bool sessionLine(char* buffer) override {
            std::strcpy(buffer, "09:05:07   :03   koi 3des      @example");
            return true;
        }
        void keyInput(const char*, int) override {}
    };

    void SetUp() override {
        ShellTest::SetUp();
        for (bool& b : busyConsoles) b = false;
        disconnectRequests = 0;
        console::sessionControl.busy = [](int n) { return busyConsoles[n]; };
        console::sessionControl.requestDisconnect = [](int) {
            ++disconnectRequests;
            return 1;
        };
    }

    // Shows `listed` in place of session console 4 while `body` runs (after
    // console 4 the editor parses nothing, so the whole listing stays queued).
    template <typename F>
    void withListedConsole4(F body) {
        ListedConsole listed(4);
        console::Console* real = console::table.consoles[3];
        console::table.consoles[3] = &listed;
        body();
        console::table.consoles[3] = real;
    }
};

TEST_F(CtrlD, QuitsAtOnceWithoutSessions) {
    type("ab");
    type("\x04");
    EXPECT_TRUE(console::quitting);
    EXPECT_EQ(fake.quitPosted, 1);
    EXPECT_EQ(disconnectRequests, 9);
}

TEST_F(CtrlD, ListsSessionsThenQuitsOnTheNextCtrlD) {
    busyConsoles[4] = true;
    busyConsoles[7] = true;  // connecting: busy, but without a session line
    withListedConsole4([&] {
        type("ab");
        std::string out = type("\x04");
        EXPECT_EQ(out,
                  "\r\n\r\nThere are active connection(s):\r\nCON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n"
                  "  4 09:05:07   :03   koi 3des      @example\n\r"
                  "Ctrl+D again to exit immediately\r\n\r\n" +
                      PROMPT + "\x1b[sab\x1b[u\x1b[11G");
        EXPECT_FALSE(console::quitting);
        type("\x04");
        EXPECT_TRUE(console::quitting);
        EXPECT_EQ(fake.quitPosted, 0) << "sessions are still open";
    });
}

TEST_F(CtrlD, AnyKeyInBetweenCancelsTheArming) {
    busyConsoles[9] = true;
    withListedConsole4([&] {
        type("\x04");
        type("x");
        EXPECT_NE(type("\x04").find("There are active connection(s):"), std::string::npos);
        EXPECT_FALSE(console::quitting);
        type("\x1b[D");  // a whole key sequence in between also cancels
        type("\x04");
        EXPECT_FALSE(console::quitting);
        type("\x04");
        EXPECT_TRUE(console::quitting);
    });
}

TEST_F(LineEditor, PasswordEntryTakesTheBytesWhilePending) {
    static std::string taken;
    taken.clear();
    shell::lockHooks.passwordInput = [](shell::SystemConsole& c, uint8_t b) {
        taken.push_back(static_cast<char>(b));
        if (b == 3) {
            c.passwordState = 0;
            return false;
        }
        return true;
    };
    std::string out = type("vlock -p\r");
    const std::string tail = "\n\rEnter new console password:";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << "no prompt while the entry is pending";
    EXPECT_EQ(type("secret"), "");
    type(
        "\x03"
        "dropped");
    EXPECT_EQ(taken, "secret\x03");
    EXPECT_EQ(sc->lineLength, 0);
    type("x");
    EXPECT_EQ(std::string(sc->lineBuffer), "x") << "the editor has the keys again";
}

}  // namespace
}  // namespace shelltest
