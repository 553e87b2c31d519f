// The system console's line editor: echo sequences, history, Ctrl+D.
#include <string>
#include <vector>

#include "app/keyboard.h"
#include "shell_fixture.h"
#include "terminal/selection.h"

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
        {"Delete at the end does nothing", "abc", "\x1b[3~", "", "abc", 3},
        {"F12 inserts nothing", "abc", "\x1b[24~", "", "abc", 3},
        {"Alt+x is dropped", "abc", "\x1bx", "", "abc", 3},
        {"other control bytes do nothing", "abc", "\x02\x0e\x0f\x10", "", "abc", 3},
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

struct UnicodeCase {
    const char* what;
    terminal::Encoding encoding;  // console 10's
    std::string setup;            // typed first (UTF-8, as keys arrive)
    std::string keys;
    std::string expected;
    std::string line;
    int cursor;  // a byte offset
};

TEST_F(LineEditor, UnicodeLinesByCharactersAndColumns) {
    using E = terminal::Encoding;
    const std::string wide60 = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "日";
        return s;
    }();
    // 80 columns, prompt width 8.
    const std::vector<UnicodeCase> cases = {
        {"a Greek letter is kept", E::Utf8, "", "ω", "\x1b[sω\x1b[u\x1b[C", "ω", 2},
        {"a wide character takes two columns", E::Utf8, "", "日", "\x1b[s日\x1b[u\x1b[2C", "日", 3},
        {"typed in the middle, the rest moves", E::Utf8, "日本\x1b[D", "ω", "\x1b[sω本\x1b[u\x1b[C", "日ω本", 5},
        {"Backspace takes a whole character", E::Utf8, "a日", "\x7f", "\x1b[2D\x1b[s\x1b[J\x1b[u", "a", 1},
        {"left over a wide character", E::Utf8, "日本", "\x1b[D", "\x1b[2D", "日本", 3},
        {"right over a letter and its mark", E::Utf8, "e\xcc\x81x\x1b[D\x1b[D", "\x1b[C", "\x1b[C", "e\xcc\x81x", 3},
        {"a mark joins the letter before", E::Utf8, "e", "\xcc\x81", "\x1b[s\xcc\x81\x1b[u", "e\xcc\x81", 3},
        {"Backspace takes a letter with its mark", E::Utf8, "xe\xcc\x81", "\x7f", "\x1b[D\x1b[s\x1b[J\x1b[u", "x", 1},
        {"Delete takes the character under the cursor", E::Utf8, "日本\x1b[D\x1b[D", "\x1b[3~", "\x1b[s本\x1b[J\x1b[u",
         "本", 0},
        {"Delete at the end does nothing", E::Utf8, "日本", "\x1b[3~", "", "日本", 6},
        {"a wide character does not start in the last column", E::Utf8, repeat('a', 71), "日",
         "\x1b[s日\x1b[u\x1b[B\x1b[3G", repeat('a', 71) + "日", 74},
        {"Ctrl+L counts columns", E::Utf8, "日本", "\x0c",
         "\x1b"
         "c" +
             PROMPT + "日本\x1b[1d\x1b[13G",
         "日本", 6},
        {"Ctrl+Y from the second row of wide characters", E::Utf8, wide60, "\x19", "\x1b[9G\x1b[1A\x1b[J", "", 0},
        {"Insert goes back by columns", E::Utf8, wide60, "\x1b[2~", "\x1b[9G\x1b[1A", wide60, 0},
        {"a broken sequence is dropped, the byte after it kept", E::Utf8, "",
         "\xce"
         "a",
         "\x1b[sa\x1b[u\x1b[C", "a", 1},
        {"a C1 control is no text", E::Utf8, "", "\xc2\x85", "", "", 0},
        {"Tab before wide text", E::Utf8, "he 日本\x1b[D\x1b[D\x1b[D", "\t", "\x1b[9G\x1b[shelp  日本\x1b[u\x1b[14G",
         "help  日本", 5},
        {"a KOI8-R console shows Cyrillic in KOI8-R", E::Koi8, "", "ж", "\x1b[s\xd6\x1b[u\x1b[C", "ж", 2},
        {"a letter KOI8-R lacks shows as ? and stays", E::Koi8, "", "ω", "\x1b[s?\x1b[u\x1b[C", "ω", 2},
        {"in KOI8-R a wide character takes one column", E::Koi8, "", "日", "\x1b[s?\x1b[u\x1b[C", "日", 3},
        {"in KOI8-R a mark is a character of its own", E::Koi8, "e\xcc\x81", "\x7f", "\x1b[D\x1b[s\x1b[J\x1b[u", "e",
         1},
        {"in Windows-1251 a letter whose byte is CSI shows as ?", E::Win1251, "", "\xe2\x80\xba", "\x1b[s?\x1b[u\x1b[C",
         "\xe2\x80\xba", 3},
        {"a character that does not fit is dropped whole", E::Utf8, repeat('a', 254), "ж", "", repeat('a', 254), 254},
    };
    for (const UnicodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        sc->setEncoding(c.encoding);
        sc->printPrompt();
        type(c.setup);
        EXPECT_EQ(type(c.keys), c.expected);
        EXPECT_EQ(std::string(sc->lineBuffer), c.line);
        EXPECT_EQ(sc->lineLength, static_cast<int>(c.line.size()));
        EXPECT_EQ(sc->cursor, c.cursor);
    }
}

// The moving and deleting keys: by characters and columns, across rows.
TEST_F(LineEditor, MovingAndDeletingKeys) {
    using E = terminal::Encoding;
    const std::string line = "echo hello world";
    const std::string back6 = "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D";  // the cursor after "hello"
    std::string wide60;
    for (int i = 0; i < 60; ++i) wide60 += "日";
    const std::vector<UnicodeCase> cases = {
        {"Ctrl+A goes to the start", E::Utf8, line, "\x01", "\x1b[9G", line, 0},
        {"Home goes to the start", E::Utf8, line, "\x1b[1~", "\x1b[9G", line, 0},
        {"Home as ESC [ H", E::Utf8, line, "\x1b[H", "\x1b[9G", line, 0},
        {"Home as ESC O H", E::Utf8, line, "\x1bOH", "\x1b[9G", line, 0},
        {"Ctrl+A from the second row", E::Utf8, wide60, "\x01", "\x1b[9G\x1b[1A", wide60, 0},
        {"Ctrl+E goes to the end", E::Utf8, line + "\x01", "\x05", line, line, 16},
        {"End goes to the end", E::Utf8, line + back6, "\x1b[4~", " world", line, 16},
        {"End as ESC [ F", E::Utf8, line + back6, "\x1b[F", " world", line, 16},
        {"Ctrl+U deletes before the cursor", E::Utf8, line + back6, "\x15", "\x1b[10D\x1b[s world\x1b[J\x1b[u",
         " world", 0},
        {"Ctrl+U over two rows", E::Utf8, wide60, "\x15", "\x1b[A\x1b[9G\x1b[s\x1b[J\x1b[u", "", 0},
        {"Ctrl+U at the start does nothing", E::Utf8, line + "\x01", "\x15", "", line, 0},
        {"Ctrl+K deletes from the cursor", E::Utf8, line + back6, "\x0b", "\x1b[s\x1b[J\x1b[u", "echo hello", 10},
        {"Ctrl+K at the end does nothing", E::Utf8, line, "\x0b", "", line, 16},
        {"Ctrl+W deletes the word before", E::Utf8, line, "\x17", "\x1b[5D\x1b[s\x1b[J\x1b[u", "echo hello ", 11},
        {"Ctrl+W takes the blanks after the word too", E::Utf8, "echo hello  ", "\x17", "\x1b[7D\x1b[s\x1b[J\x1b[u",
         "echo ", 5},
        {"Ctrl+W in the middle keeps the rest", E::Utf8, line + back6, "\x17", "\x1b[5D\x1b[s world\x1b[J\x1b[u",
         "echo  world", 5},
        {"Ctrl+W goes to a blank, not a slash", E::Utf8, "cd /usr/lib", "\x17", "\x1b[8D\x1b[s\x1b[J\x1b[u", "cd ", 3},
        {"Ctrl+W takes a wide word by columns", E::Utf8, "日本 語", "\x17", "\x1b[2D\x1b[s\x1b[J\x1b[u", "日本 ", 7},
        {"Ctrl+W at the start does nothing", E::Utf8, "", "\x17", "", "", 0},
        {"Alt+Backspace stops at a slash", E::Utf8, "cd /usr/lib", "\x1b\x7f", "\x1b[3D\x1b[s\x1b[J\x1b[u", "cd /usr/",
         8},
        {"Alt+Backspace as ESC BS", E::Utf8, "cd /usr/lib/", "\x1b\x08", "\x1b[4D\x1b[s\x1b[J\x1b[u", "cd /usr/", 8},
        {"Alt+B goes to the word's start", E::Utf8, line,
         "\x1b"
         "b",
         "\x1b[5D", line, 11},
        {"Alt+B twice", E::Utf8, line,
         "\x1b"
         "b\x1b"
         "b",
         "\x1b[5D\x1b[6D", line, 5},
        {"Alt+B over a letter and its mark", E::Utf8, "cafe\xcc\x81",
         "\x1b"
         "b",
         "\x1b[4D", "cafe\xcc\x81", 0},
        {"Alt+B over wide characters", E::Utf8, "日本 語",
         "\x1b"
         "b",
         "\x1b[2D", "日本 語", 7},
        {"Alt+B at the start does nothing", E::Utf8, line + "\x01",
         "\x1b"
         "b",
         "", line, 0},
        {"Alt+F goes to the word's end", E::Utf8, line + "\x01",
         "\x1b"
         "f",
         "\x1b[4C", line, 4},
        {"Alt+F twice", E::Utf8, line + "\x01",
         "\x1b"
         "f\x1b"
         "f",
         "\x1b[4C\x1b[6C", line, 10},
        {"Alt+F over wide characters", E::Utf8, "日本 語\x01",
         "\x1b"
         "f",
         "\x1b[4C", "日本 語", 6},
        {"Alt+F at the end does nothing", E::Utf8, line,
         "\x1b"
         "f",
         "", line, 16},
        {"in KOI8-R a wide character is one column", E::Koi8, "日本 語", "\x17", "\x1b[D\x1b[s\x1b[J\x1b[u", "日本 ",
         7},
    };
    for (const UnicodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        sc->setEncoding(c.encoding);
        sc->printPrompt();
        type(c.setup);
        EXPECT_EQ(type(c.keys), c.expected);
        EXPECT_EQ(std::string(sc->lineBuffer), c.line);
        EXPECT_EQ(sc->lineLength, static_cast<int>(c.line.size()));
        EXPECT_EQ(sc->cursor, c.cursor);
    }
}

TEST_F(LineEditor, HistoryKeepsUnicodeLines) {
    sc->setEncoding(terminal::Encoding::Utf8);
    type("echo ωμέγα 日本\r");
    EXPECT_EQ(type("\x1b[A"), "\x1b[9Gecho ωμέγα 日本\x1b[J");
    EXPECT_EQ(std::string(sc->lineBuffer), "echo ωμέγα 日本");
    // Back over 日本 and a blank: five columns, three characters.
    EXPECT_EQ(type("\x1b[D\x1b[D\x1b[D"), "\x1b[2D\x1b[2D\x1b[D");
}

TEST_F(LineEditor, PasswordEntryTakesCharactersInTheConsolesEncoding) {
    static std::string taken;
    shell::lockHooks.passwordInput = [](shell::SystemConsole&, uint8_t b) {
        taken.push_back(static_cast<char>(b));
        return true;
    };
    const struct {
        terminal::Encoding encoding;
        std::string want;
    } cases[] = {
        {terminal::Encoding::Koi8,
         "\xd6"
         "a"
         "ω"},
        {terminal::Encoding::Win1251,
         "\xe6"
         "a"
         "ω"},
        {terminal::Encoding::Utf8, "жaω"},
    };
    for (const auto& c : cases) {
        taken.clear();
        sc->setEncoding(c.encoding);
        sc->passwordState = 1;
        type("жaω");
        EXPECT_EQ(taken, c.want) << terminal::encodingName(c.encoding);
        sc->passwordState = 0;
    }
}

TEST_F(LineEditor, KeysAndPastesKeepEveryCharacterInEveryEncoding) {
    // The fake console gives Windows-1251 bytes below 256 (0xE6 is ж) and
    // Unicode above.
    console::switchConsole(console::SYSTEM_CONSOLE);
    for (terminal::Encoding e : {terminal::Encoding::Koi8, terminal::Encoding::Win1251, terminal::Encoding::Utf8}) {
        SCOPED_TRACE(terminal::encodingName(e));
        sc->setEncoding(e);
        sc->printPrompt();
        for (uint32_t ch : {0xE6u, 0x3C9u, 0x5B9Fu}) {
            platform::KeyEvent key;
            key.ch = ch;
            char out[16];
            const int n = app::translateKey(key, out);
            sc->userInput(out, n);
        }
        EXPECT_EQ(std::string(sc->lineBuffer), "жω実");
        terminal::pasteText(*sc, " ωμέγα.txt 実行.run");
        EXPECT_EQ(std::string(sc->lineBuffer), "жω実 ωμέγα.txt 実行.run");
    }
}

TEST_F(LineEditor, TypedTextComesBackInTheConsolesEncoding) {
    // Typed as UTF-8 keys; echoed by the editor and by `echo` as the console
    // shows Ёж.
    for (const TypedYozh& c : TYPED_YOZH) {
        SCOPED_TRACE(terminal::encodingName(c.encoding));
        sc->setEncoding(c.encoding);
        sc->printPrompt();
        drain();
        const std::string out = type("echo Ёж\r");
        EXPECT_NE(out.find("\x1b[s" + c.typedYozh.substr(c.typedYozh.size() / 2) + "\x1b[u"), std::string::npos)
            << "the editor's echo of the last letter";
        EXPECT_NE(out.find("\n\r" + c.typedYozh + "\r\n"), std::string::npos) << "echo's answer";
    }
}

}  // namespace
}  // namespace shelltest
