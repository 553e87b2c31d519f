// Address splitting, #n references, the address prompt's editor output and
// the session list's idle column.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/app.h"
#include "console/settings.h"
#include "sessions/address.h"
#include "sessions/address_history.h"
#include "sessions/session_console.h"
#include "support/fake_platform.h"
#include "terminal/terminal.h"

namespace {

using sessions::AddressEditor;
using sessions::AddressParts;

// The first @ ends the user, so a@b@c:1:2 gives user a and host b@c. The port is read as a leading
// number and what follows is ignored: " +80x" is 80 and "1:2" is 1. A number too large for an int
// stops at 2147483647.
TEST(SplitAddress, Forms) {
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        int port;
        // Stays true when a colon introduced a port, even an empty one, which counts as 0.
        bool hasPort = true;
    } cases[] = {
        {"user1@server1:222", "user1", "server1", 222},
        {"test@[::1]:2222", "test", "::1", 2222},
        {"[fe80::1%eth0]", "", "fe80::1%eth0", 22, false},
        {"[::1]:", "", "::1", 0},
        {"[::1", "", "[", 0},  // no closing bracket: the first ':' ends the host
        {"server1", "", "server1", 22, false},
        {"@server1", "account", "server1", 22, false},
        {"@", "account", "", 22, false},
        {"server1:", "", "server1", 0},
        {"server1:-1", "", "server1", -1},
        {"server1: +80x", "", "server1", 80},
        {"a@b@c:1:2", "a", "b@c", 1},
        {"u@h:99999999999", "u", "h", 2147483647},
        {"10.0.0.1:2022", "", "10.0.0.1", 2022},
        // Two or more ':' and only what an IPv6 literal holds: no port.
        {"::1", "", "::1", 22, false},
        {"test@fe80::1%eth0", "test", "fe80::1%eth0", 22, false},
        {"::ffff:10.0.0.1", "", "::ffff:10.0.0.1", 22, false},
        {"fe80::1%", "", "fe80", 0},  // an empty zone is no literal
        {"h:1:2", "", "h", 1},
    };
    for (const Case& c : cases) {
        AddressParts p;
        // The second argument is the user name for an @ with nothing before it. Without an @ the
        // user stays empty.
        sessions::splitAddress(c.text, "account", p);
        EXPECT_STREQ(p.userName, c.user) << c.text;
        EXPECT_STREQ(p.hostPart, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.hasPort, c.hasPort) << c.text;
    }
    // -1 becomes the SSH default port 22, while 0 is passed on as it is.
    EXPECT_EQ(sessions::effectivePort(-1), 22);
    EXPECT_EQ(sessions::effectivePort(0), 0);
}

TEST(SplitAddress, LongPartsAreCut) {
    // Parts are cut to 99 and 255 characters only after the split, so the port behind the overlong
    // host is still found.
    std::string text = std::string(150, 'u') + "@" + std::string(300, 'h') + ":2";
    AddressParts p;
    sessions::splitAddress(text.c_str(), "x", p);
    EXPECT_EQ(std::string(p.userName), std::string(99, 'u'));
    EXPECT_EQ(std::string(p.hostPart), std::string(255, 'h'));
    EXPECT_EQ(p.port, 2);
}

// Gives each test an editor, a host list of two entries and a fake platform with an empty folder.
// Settings, screen geometry and the installed platform are process-wide, so state is reset both
// before and after a test.
class HostListTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::resetProcessState();
        // A configuration folder of its own: the history is read from it.
        static int serial = 0;
        // The random number keeps test processes running side by side apart, the counter the tests
        // within one process.
        auto folder = std::filesystem::temp_directory_path() /
                      ("dovrel-address-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(folder);
        fake.directory = folder.generic_string();
        platform::install(&fake);
        std::snprintf(console::settings.hostList[0], sizeof console::settings.hostList[0], "alpha");
        std::snprintf(console::settings.hostList[1], sizeof console::settings.hostList[1], "bob@beta:2");
        console::settings.hostCount = 2;
        // A narrow screen brings the row end within a few keys: "Enter address: " takes 15 of the
        // 20 columns.
        terminal::geometry.screenWidth = 20;
    }
    void TearDown() override {
        app::resetProcessState();
        // The global pointer is cleared here because the fake is a member and is destroyed with
        // the fixture.
        platform::install(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(fake.directory, ignored);
    }

    // Feeds bytes; returns the concatenated output.
    std::string feed(const std::string& bytes, AddressEditor::Action* last = nullptr) {
        std::string out;
        for (char c : bytes) {
            // Output adds up over all bytes, while the action reported is that of the last byte
            // alone.
            AddressEditor::Action a = editor.key(static_cast<uint8_t>(c), out);
            if (last) *last = a;
        }
        return out;
    }

    AddressEditor editor;
    platform::FakePlatform fake;
};

TEST_F(HostListTest, ExpandHostRef) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"#1", "alpha"}, {"#2", "bob@beta:2"}, {"#0", ""}, {"#3", ""}, {"#x", ""}, {"host#1", "host#1"}};
    // References count from 1, so #2 is hostList[1]. Zero, a number past the list and text that is
    // no number leave an empty string; a # that is not the first character means nothing.
    for (const Case& c : cases) {
        std::string s = c.in;
        sessions::expandHostRef(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST_F(HostListTest, InsertAndWrapAtRowEnd) {
    // With 20 columns the prompt fills 15; index 4 is the row's last cell.
    EXPECT_EQ(feed("abcd"), "\x1b[sa\x1b[u\x1b[C\x1b[sb\x1b[u\x1b[C\x1b[sc\x1b[u\x1b[C\x1b[sd\x1b[u\x1b[C");
    // This character fills column 20, where a step right has no effect, so the cursor is sent down
    // one row and to column 1.
    EXPECT_EQ(feed("e"), "\x1b[se\x1b[u\x1b[B\x1b[G");
    EXPECT_EQ(editor.text(), "abcde");
    // Left from the first cell of the second row goes up to the last column.
    EXPECT_EQ(feed("\x1b[D"), "\x1b[A\x1b[20G");
    // From column 20 to 19 there is no row to cross, so a plain step is enough.
    EXPECT_EQ(feed("\x1b[D"), "\x1b[D");
    EXPECT_EQ(feed("\x1b[C"), "\x1b[C");
    EXPECT_EQ(feed("\x1b[C"), "\x1b[B\x1b[G");
    EXPECT_EQ(feed("\x1b[C"), "");  // at the end
    // Backspace from the first cell of a row.
    EXPECT_EQ(feed("\x7f"), "\x1b[A\x1b[20G\x1b[s\x1b[J\x1b[u");
    // 0x08 deletes to the left just as 0x7f does. The move comes first, then everything from the
    // new position on is cleared between saving and restoring the cursor.
    EXPECT_EQ(feed("\x08"), "\x1b[D\x1b[s\x1b[J\x1b[u");
    EXPECT_EQ(editor.text(), "abc");
}

TEST_F(HostListTest, InsertInTheMiddleAndLimit) {
    feed("ac\x1b[D");
    // The new character is drawn together with the tail behind it. Restoring the cursor and
    // stepping once then leaves it before the c.
    EXPECT_EQ(feed("b"), "\x1b[sbc\x1b[u\x1b[C");
    EXPECT_EQ(editor.text(), "abc");
    editor.clear();
    feed(std::string(300, 'x'));
    EXPECT_EQ(editor.lineLength, 255);
    // The line is full at 255 characters; a further key changes nothing and draws nothing.
    EXPECT_EQ(feed("y"), "");
}

TEST_F(HostListTest, HomeEndAndEscapes) {
    feed("abc");
    // The sequence ending in 2~ goes to the start and the one ending in 5~ to the end. Column 16
    // is the first after the prompt; the way to the end writes the text again, which also carries
    // the cursor over row ends.
    EXPECT_EQ(feed("\x1b[2~"), "\x1b[16G");
    EXPECT_EQ(editor.cursor, 0);
    EXPECT_EQ(feed("\x1b[5~"), "abc");
    EXPECT_EQ(editor.cursor, 3);
    EXPECT_EQ(feed("\x1bxq"), "\x1b[sq\x1b[u\x1b[C");  // ESC x drops the x
    // A second ESC empties the line, as Ctrl+Y does below.
    EXPECT_EQ(feed("\x1b\x1b"), "\x1b[16G\x1b[J");
    EXPECT_EQ(editor.lineLength, 0);
    feed("abc");
    EXPECT_EQ(feed("\x19"), "\x1b[16G\x1b[J");  // Ctrl+Y
    EXPECT_EQ(editor.lineLength, 0);
    feed("ab");
    // Ctrl+L resets the terminal, draws prompt and text anew and sets the cursor to column 18,
    // after 15 columns of prompt and 2 of text. The expected literal is split because c is a hex
    // digit and would be read as part of the \x1b escape.
    EXPECT_EQ(feed("\x0c"),
              "\x1b"
              "cEnter address: ab\x1b[1d\x1b[18G");
}

TEST_F(HostListTest, BrowseTheHostList) {
    EXPECT_EQ(feed("\x1b[B"), "");  // no entry shown yet
    // No history has been written in this test, so Up begins with the first host list entry.
    EXPECT_EQ(feed("\x1b[A"), "\x1b[16Galpha\x1b[J");
    // ESC O A is the same arrow key in application cursor mode. alpha ends in column 20, which
    // leaves the cursor on the second row, so the redraw has to go up one row to reach the start
    // of the text.
    EXPECT_EQ(feed("\x1bOA"), "\x1b[16G\x1b[1Abob@beta:2\x1b[J");
    EXPECT_EQ(feed("\x1b[A"), "");  // last entry
    EXPECT_EQ(editor.text(), "bob@beta:2");
    EXPECT_EQ(feed("\x1b[B"), "\x1b[16G\x1b[1Aalpha\x1b[J");
    // Down from the first entry returns to an empty line, with browseIndex at -1 for nothing
    // shown.
    EXPECT_EQ(feed("\x1b[B"), "\x1b[16G\x1b[1A\x1b[J");
    EXPECT_EQ(editor.lineLength, 0);
    EXPECT_EQ(editor.browseIndex, -1);
}

TEST_F(HostListTest, EnterExpandsAndConnects) {
    AddressEditor::Action a = AddressEditor::NONE;
    EXPECT_EQ(feed("\r", &a), "");
    EXPECT_EQ(a, AddressEditor::NONE);
    // The entry replaces the reference on screen before the line end goes out, so the user sees
    // the address that is connected to.
    EXPECT_EQ(feed("#2\r", &a), "\x1b[s#\x1b[u\x1b[C\x1b[s2\x1b[u\x1b[C\x1b[16Gbob@beta:2\x1b[J\r\n");
    EXPECT_EQ(a, AddressEditor::CONNECT);
    EXPECT_EQ(editor.text(), "bob@beta:2");
    editor.clear();
    // The list has no seventh entry, so the reference expands to nothing. The line is emptied and
    // no connection is asked for.
    feed("#7\r", &a);
    EXPECT_EQ(a, AddressEditor::NONE);
    EXPECT_EQ(editor.lineLength, 0);
    EXPECT_EQ(editor.cursor, 0);
    std::string out;
    // Bytes 3 and 4 are Ctrl+C and Ctrl+D.
    EXPECT_EQ(editor.key(3, out), AddressEditor::RESET);
    EXPECT_EQ(out,
              "\x1b"
              "c");
    EXPECT_EQ(editor.key(4, out), AddressEditor::EXIT_REQUEST);
}

TEST_F(HostListTest, HistoryKeepsTheNewestHundredOnceEach) {
    for (int i = 0; i < 105; ++i) EXPECT_TRUE(sessions::rememberAddress("host" + std::to_string(i)));
    // The loop leaves host104 down to host5. Moving host50 to the front adds no entry, so host5
    // keeps the hundredth place.
    EXPECT_TRUE(sessions::rememberAddress("host50"));  // again: moves to the front
    std::vector<std::string> h = sessions::addressHistory();
    ASSERT_EQ(h.size(), 100u);
    EXPECT_EQ(h[0], "host50");
    EXPECT_EQ(h[1], "host104");
    EXPECT_EQ(h[99], "host5");
    EXPECT_EQ(std::count(h.begin(), h.end(), "host50"), 1);
#ifndef _WIN32
    struct stat facts {};
    ASSERT_EQ(::stat(sessions::addressHistoryPath().c_str(), &facts), 0);
    // Only the owner may read or write the list of addresses used.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
#endif
    // A line end would split the entry; nothing is written for it.
    EXPECT_FALSE(sessions::rememberAddress("a\nb"));
    EXPECT_EQ(sessions::addressHistory()[0], "host50");
}

TEST_F(HostListTest, UpWalksTheHistoryThenTheHostList) {
    {
        // Written by another run (CR LF from Windows), with a control byte.
        std::ofstream out(sessions::addressHistoryPath(), std::ios::binary);
        // The mode is set explicitly afterwards, because the umask of the test run could leave the
        // file writable for others, and it would then be ignored.
        out << "-l u -p 2 gamma\r\nbad\x01line\nalpha\n";
    }
#ifndef _WIN32
    ::chmod(sessions::addressHistoryPath().c_str(), 0600);
#endif
    feed("\x1b[A");
    // The first line of the file is the newest entry, and its CR is gone.
    EXPECT_EQ(editor.text(), "-l u -p 2 gamma");
    feed("\x1b[A");
    // The line with the control byte is passed over.
    EXPECT_EQ(editor.text(), "alpha");
    feed("\x1b[A");
    EXPECT_EQ(editor.text(), "bob@beta:2");  // alpha is not offered twice
    EXPECT_EQ(feed("\x1b[A"), "");
    // Three steps back: alpha, the gamma line, then the empty line.
    feed("\x1b[B\x1b[B\x1b[B");
    EXPECT_EQ(editor.lineLength, 0);
#ifndef _WIN32
    // A history file others may write is not read.
    ::chmod(sessions::addressHistoryPath().c_str(), 0622);
    feed("\x1b[A");
    // With the history left out, the first Up offers the start of the host list.
    EXPECT_EQ(editor.text(), "alpha");
#endif
}

TEST_F(HostListTest, TabCompletesTheLastWord) {
    sessions::rememberAddress("-p 2201 test@127.0.0.1");
    sessions::rememberAddress("test@127.0.0.2");
    struct Case {
        const char* typed;
        const char* after;
    } cases[] = {
        {"te", "test@127.0.0."},                         // as far as the candidates agree
        {"-l x test@127.0.0.1", "-l x test@127.0.0.1"},  // complete already
        {"-C bo", "-C bob@beta:2"},                      // a host list entry, after an option
        {"al", "alpha"},
        {"zz", "zz"},
        {"", ""},
    };
    for (const Case& c : cases) {
        editor.clear();
        feed(c.typed);
        // Only the word after the last space is completed; options typed before it stay as they
        // are.
        feed("\t");
        EXPECT_EQ(editor.text(), c.after) << c.typed;
        EXPECT_EQ(editor.cursor, editor.lineLength) << c.typed;
    }
    // Only with the cursor at the end.
    editor.clear();
    // Left puts the cursor before the l, so Tab changes nothing.
    feed("al\x1b[D\t");
    EXPECT_EQ(editor.text(), "al");
}

TEST(HostText, IPv6LiteralsInBracketsAndEveryHostWithItsPort) {
    struct Case {
        const char* host;
        int port;
        const char* text;
    } cases[] = {
        {"::1", 22, "[::1]"},
        {"::1", -1, "[::1]"},
        {"::1", 2222, "[::1]:2222"},
        {"fe80::1%eth0", 22, "[fe80::1%eth0]"},
        {"127.0.0.1", 22, "127.0.0.1"},
        {"127.0.0.1", 2222, "127.0.0.1:2222"},
        {"127.0.0.1", -1, "127.0.0.1"},
        {"host.example", 2222, "host.example:2222"},
        {"", 22, ""},
    };
    // An IPv6 literal is bracketed even without a port, so its own colons cannot be taken for the
    // port separator. The port is left out when it is 22 or -1.
    for (const Case& c : cases) EXPECT_EQ(sessions::hostText(c.host, c.port), c.text) << c.host << " " << c.port;
}

TEST(IdleText, Forms) {
    struct Case {
        uint32_t seconds;
        const char* text;
    } cases[] = {{0, "  :00"},     {59, "  :59"},      {60, " 1:00"},      {3599, "59:59"},
                 {3600, " 1:00m"}, {172799, "47:59m"}, {172800, " 2days"}, {8640000, "100days"}};
    // Below an hour the text is minutes and seconds, below 48 hours it is hours and minutes with
    // an m, and from then on whole days: 172799 seconds give 47:59m and one more gives 2days.
    for (const Case& c : cases) EXPECT_EQ(sessions::idleText(c.seconds), c.text) << c.seconds;
}

}  // namespace
