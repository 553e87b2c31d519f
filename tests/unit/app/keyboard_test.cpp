// Key translation and the hot keys in their order, the status box while Alt
// is held, click counting and the control handler, on the in-memory platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/keyboard.h"
#include "console/broadcast.h"
#include "console/console.h"
#include "console/exit.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "crypto/random.h"
#include "platform/codepages.h"
#include "support/fake_platform.h"
#include "terminal/host_term.h"
#include "terminal/terminal.h"

namespace {

using namespace platform;

// A console without a session behind it: it gathers the bytes that keys, pastes and mouse reports
// would send to the host in typed, and answers the other callbacks with "not handled". Tests read
// typed to see what reached which console.
class TestConsole final : public console::Console {
public:
    explicit TestConsole(int n) : Console(n, "test") {}
    ~TestConsole() = default;
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::NOT_MINE; }
    bool sessionLine(char*) override { return false; }
    // The count is used instead of a terminating zero because a key may send a zero byte, as
    // Ctrl+2 and Ctrl+Space do.
    void keyInput(const char* bytes, int count) override { typed.append(bytes, static_cast<size_t>(count)); }
    std::string typed;
};

// Indexed by console number 1 to 11, so element 0 is unused. They live outside the fixture because
// the session hooks set in SetUp are lambdas without captures; SetUp clears them so that no test
// sees the flags of the one before.
bool busyConsoles[12];
bool liveConsoles[12];
std::vector<int> disconnectRequests;

// Fills the console table with TestConsoles on an in-memory platform and replaces the session
// hooks with the arrays above. Tests enter at two depths: translate calls translateKey directly
// and gives back its bytes, while press sends a record through handleInputEvent, which also covers
// delivery to consoles, broadcasting and the status box.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake goes in first, so that the reset, the new consoles and their resize run against
        // it and not against the platform of an earlier test.
        platform::install(&fake);
        app::resetProcessState();
        // The consoles get 24 rows and 80 columns, the size of the fake's screen; popupText and
        // the status box checks rely on these numbers.
        for (int n = 1; n <= console::CONSOLE_COUNT; ++n)
            console::table.install(n, std::make_unique<TestConsole>(n))->resize(24, 80, 200);
        console::switchConsole(1);
        std::memset(busyConsoles, 0, sizeof busyConsoles);
        std::memset(liveConsoles, 0, sizeof liveConsoles);
        console::sessionControl.live = [](int n) { return liveConsoles[n]; };
        disconnectRequests.clear();
        console::sessionControl.busy = [](int n) { return busyConsoles[n]; };
        // A request is only recorded here, so a test can check which console was asked without a
        // session to end.
        console::sessionControl.requestDisconnect = [](int n) {
            disconnectRequests.push_back(n);
            return 0;
        };
        // A click is counted by comparing it with the one before, so a click left by an earlier
        // test could turn this test's first click into a second one.
        app::resetClickCounter();
    }
    // The reset comes while the fake is still installed; clearing the pointer afterwards keeps the
    // platform from pointing at a member that is about to be destroyed.
    void TearDown() override {
        app::resetProcessState();
        platform::install(nullptr);
    }

    // The cast holds because SetUp puts a TestConsole into every slot from 1 to CONSOLE_COUNT. A
    // test that installs another kind of console must not use con for that number.
    TestConsole* con(int n) { return static_cast<TestConsole*>(console::consoleAt(n)); }
    // The bytes a key-down record gives, through translateKey.
    std::string translate(uint16_t vk, uint32_t ch, uint32_t state) {
        // Hot keys act inside translateKey, so this call can switch consoles or open a popup while
        // it returns an empty string. The bytes are only returned: typed stays as it was, and
        // nothing is broadcast.
        KeyEvent key{true, 1, vk, 0, ch, state};
        char out[app::KEY_OUTPUT_SIZE];
        int n = app::translateKey(key, out);
        return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
    }
    // Sends one key record down the path that real input takes. The state is that of the modifiers
    // after the event, so releasing Alt is written with down false and state 0.
    void press(uint16_t vk, uint32_t ch = 0, uint32_t state = 0, bool down = true) {
        InputRecord r;
        r.kind = InputKind::Key;
        r.key = {down, 1, vk, 0, ch, state};
        app::handleInputEvent(r);
    }
    // The popup's text as shown on the active console (row 12 of 24).
    std::string popupText() {
        if (!console::overlays.popupShown) return "";
        std::string row = fake.rowText(con(console::table.activeConsole)->screenBuffer, 12);
        // The byte 0xBA is the popup's vertical border, with one blank inside it on either side.
        // For "Output locked", 13 characters with the left border at column f, the right border is
        // at f + 16, so the text starts at f + 2 and its length is 16 - 3 = 13. A row without such
        // a frame gives "?", which matches no expected text.
        size_t first = row.find('\xba'), last = row.rfind('\xba');
        if (first == std::string::npos || last <= first + 2) return "?";
        return row.substr(first + 2, last - first - 3);
    }
    // Fills console 1 with numbered lines, leaving history behind the screen.
    void fillHistory(int lines) {
        for (int i = 0; i < lines; ++i) con(1)->print("line %d\r\n", i);
        con(1)->processInput();
        con(1)->redraw();
    }
    // Lines the view is scrolled back from the live screen. At the bottom the view's top index
    // equals historyAllocated and the result is 0; Shift+Up makes it 1.
    int viewBack(int n = 1) { return con(n)->historyAllocated - con(n)->viewTopIndex(); }

    FakePlatform fake{80, 24};
};

constexpr uint32_t LCTRL = LEFT_CTRL_PRESSED, RCTRL = RIGHT_CTRL_PRESSED, LALT = LEFT_ALT_PRESSED,
                   RALT = RIGHT_ALT_PRESSED, SHIFT = SHIFT_PRESSED;

// Runs with the terminal type a new console has, which gives the classic codes. Shift adds ten to
// F1 to F10, and the code numbers skip 16, 22, 27 and 30: Shift+F5 is F15 and sends 28, Shift+F7
// is F17 and sends 31. F11 and F12 ignore Shift. Alt puts an ESC before the bytes, and so does
// Ctrl with Enter or Tab.
TEST_F(KeyboardTest, KeysGiveTerminalBytes) {
    struct Case {
        uint16_t vk;
        uint32_t ch;
        uint32_t state;
        const char* bytes;
        // The length is given beside the bytes because a row may expect a single zero byte, which
        // would count as an empty C string.
        int length;
    } cases[] = {
        {VK_RETURN, 13, 0, "\r", 1},
        {VK_RETURN, 10, LCTRL, "\x1b\r", 2},
        {VK_TAB, 9, RCTRL, "\x1b\t", 2},
        {VK_HOME, 0, 0, "\x1b[1~", 4},
        {VK_INSERT, 0, 0, "\x1b[2~", 4},
        {VK_DELETE, 0, 0, "\x1b[3~", 4},
        {VK_END, 0, 0, "\x1b[4~", 4},
        {VK_PRIOR, 0, 0, "\x1b[5~", 4},
        {VK_NEXT, 0, 0, "\x1b[6~", 4},
        {VK_PRIOR, 0, LCTRL, "\x1b[5~", 4},
        {VK_HOME, 0, LALT, "\x1b[1~", 4},
        {VK_F1, 0, 0, "\x1b[11~", 5},
        {VK_F5, 0, 0, "\x1b[15~", 5},
        {VK_F6, 0, 0, "\x1b[17~", 5},
        {VK_F10, 0, 0, "\x1b[21~", 5},
        {VK_F11, 0, 0, "\x1b[23~", 5},
        {VK_F12, 0, 0, "\x1b[24~", 5},
        {VK_F1, 0, SHIFT, "\x1b[23~", 5},  // the same as F11
        {VK_F2, 0, SHIFT, "\x1b[24~", 5},
        {VK_F4, 0, SHIFT, "\x1b[26~", 5},
        {VK_F5, 0, SHIFT, "\x1b[28~", 5},
        {VK_F6, 0, SHIFT, "\x1b[29~", 5},
        {VK_F7, 0, SHIFT, "\x1b[31~", 5},
        {VK_F10, 0, SHIFT, "\x1b[34~", 5},
        {VK_F11, 0, SHIFT, "\x1b[23~", 5},
        {VK_F12, 0, SHIFT, "\x1b[24~", 5},
        {VK_F3, 0, LCTRL, "\x1b[13~", 5},
        {VK_F12, 0, LALT, "\x1b[24~", 5},  // only F1..F11 switch consoles
        {'2', 0, LCTRL, "\0", 1},
        {'6', 0x1E, RCTRL, "\x1e", 1},
        {VK_OEM_MINUS, 0x1F, LCTRL, "\x1f", 1},
        {VK_OEM_8, 0x1C, LCTRL, "\x1c", 1},
        {VK_SPACE, ' ', LCTRL, "\0", 1},
        {'2', '2', 0, "2", 1},
        {VK_SPACE, ' ', 0, " ", 1},
        {VK_BACK, 8, 0, "\x7f", 1},
        {VK_BACK, 0x7F, LCTRL, "\x7f", 1},
        {VK_BACK, 8, LALT, "\x1b\x7f", 2},  // Alt+Backspace: the word before goes
        {VK_CLEAR, 0, 0, "\x1b[G", 3},
        {VK_UP, 0, 0, "\x1b[A", 3},
        {VK_DOWN, 0, 0, "\x1b[B", 3},
        {VK_RIGHT, 0, 0, "\x1b[C", 3},
        {VK_LEFT, 0, LCTRL, "\x1b[D", 3},
        {'X', 'x', 0, "x", 1},
        {'X', 'X', SHIFT, "X", 1},
        {'X', 'x', LALT, "\x1bx", 2},
        {'X', 'x', RALT, "\x1bx", 2},
        {'C', 3, RCTRL, "\x03", 1},
        {'X', 0x18, LCTRL | SHIFT, "\x18", 1},  // the prefix with a key that is no hot key
        {VK_ESCAPE, 0x1B, 0, "\x1b", 1},
        // Keys that a console (Wine's) delivers without their character.
        {VK_ESCAPE, 0, 0, "\x1b", 1},
        {VK_ESCAPE, 0, LALT, "\x1b\x1b", 2},
        {VK_RETURN, 0, 0, "\r", 1},
        {VK_TAB, 0, 0, "\t", 1},
        {0xC0, 0xC0, 0, "\xe1", 1},  // Windows-1251 A in KOI8
        {0, 0x1234, 0, "", 0},       // a character Windows-1251 lacks
        {0, 0x1234, LALT, "", 0},    // ... sends no lone ESC either
        {0x5B, 0, 0, "", 0},         // a key without a character
    };
    for (const Case& c : cases) {
        std::string expected(c.bytes, static_cast<size_t>(c.length));
        EXPECT_EQ(translate(c.vk, c.ch, c.state), expected)
            << "vk " << std::hex << c.vk << " ch " << c.ch << " state " << c.state;
    }
}

// Typed characters in each encoding; what the encoding lacks is dropped.
// (The fake console delivers Windows-1251 bytes, and Unicode above 255.)
TEST_F(KeyboardTest, TypedCharactersFollowTheConsolesEncoding) {
    // The character 0xC6 stands for the same letter in each row but leaves in a different form:
    // U+0416 becomes D0 96 in UTF-8, F6 in KOI8-R, and stays C6 in Windows-1251. U+4E2D exists
    // only in UTF-8 among the three, so KOI8-R gives nothing for it. Half of a surrogate pair is
    // no character and gives nothing even in UTF-8.
    struct Case {
        terminal::Encoding encoding;
        uint32_t ch, state;
        std::string bytes;
    } cases[] = {
        {terminal::Encoding::Utf8, 0xC6, 0, "\xd0\x96"},  // Ж
        {terminal::Encoding::Utf8, 0xC6, LALT, "\x1b\xd0\x96"},
        {terminal::Encoding::Utf8, 0x4E2D, 0, "\xe4\xb8\xad"},  // 中
        {terminal::Encoding::Utf8, 'a', 0, "a"},
        {terminal::Encoding::Utf8, 0xD800, 0, ""},  // a lone surrogate
        {terminal::Encoding::Koi8, 0xC6, 0, "\xf6"},
        {terminal::Encoding::Koi8, 0x4E2D, 0, ""},
        {terminal::Encoding::Win1251, 0xC6, 0, "\xc6"},
    };
    for (const Case& c : cases) {
        con(1)->encoding = c.encoding;
        EXPECT_EQ(translate(0, c.ch, c.state), c.bytes) << std::hex << c.ch;
    }
}

TEST_F(KeyboardTest, MouseGoesToAHostThatAsksUnlessShiftOrThePrefixKeyKeepItLocal) {
    // Sends one mouse record and takes away what console 1 received for it, so that each
    // expectation sees the report of its own record only. An empty result means that the event
    // stayed local.
    auto mouse = [this](uint32_t buttons, uint32_t flags, int x, int y, uint32_t state = 0) {
        InputRecord r;
        r.kind = InputKind::Mouse;
        r.mouse.x = static_cast<int16_t>(x);
        r.mouse.y = static_cast<int16_t>(y);
        r.mouse.buttonState = buttons;
        r.mouse.eventFlags = flags;
        r.mouse.controlKeyState = state;
        app::handleInputEvent(r);
        std::string typed = con(1)->typed;
        con(1)->typed.clear();
        return typed;
    };
    con(1)->mouseTracking = terminal::MouseTracking::Drags;
    // SGR reports have the form ESC [ < button ; column ; row, then M for a press or m for a
    // release. Positions count from 1, so the record at 3, 4 is reported as 4;5. A move with a
    // button held adds 32 to the button and Ctrl adds 16: the right button is 2, and with Ctrl it
    // is 18.
    con(1)->mouseSgr = true;
    EXPECT_EQ(mouse(FROM_LEFT_1ST_BUTTON_PRESSED, 0, 3, 4), "\x1b[<0;4;5M");
    EXPECT_EQ(mouse(FROM_LEFT_1ST_BUTTON_PRESSED, MOUSE_MOVED, 5, 4), "\x1b[<32;6;5M");
    // The record of a release has no button bits, so the report must name the button that was down
    // before: 0 here, and 2 after the right button below.
    EXPECT_EQ(mouse(0, 0, 5, 4), "\x1b[<0;6;5m");
    EXPECT_EQ(mouse(RIGHTMOST_BUTTON_PRESSED, 0, 0, 0, LEFT_CTRL_PRESSED), "\x1b[<18;1;1M");
    EXPECT_EQ(mouse(0, 0, 0, 0), "\x1b[<2;1;1m");
    // The wheel's direction is the sign of the upper 16 bits of the button state. 0x0078 is +120,
    // one notch up, reported as 64; a value of zero is not positive and is reported as 65, wheel
    // down.
    EXPECT_EQ(mouse(0, MOUSE_WHEELED | 0, 1, 1) + mouse(0x00780000, MOUSE_WHEELED, 1, 1), "\x1b[<65;2;2M\x1b[<64;2;2M");
    EXPECT_EQ(con(1)->selState, 0) << "no local selection meanwhile";

    // Shift keeps the local selection; so does the prefix hot key M.
    EXPECT_EQ(mouse(FROM_LEFT_1ST_BUTTON_PRESSED, 0, 3, 4, SHIFT_PRESSED), "");
    EXPECT_NE(con(1)->selState, 0);
    // The release ends the local selection, so the press after the hot key starts from a state
    // without a held button.
    mouse(0, 0, 3, 4, SHIFT_PRESSED);
    // With Ctrl held the M key delivers the character 13. The hot key has to win over that
    // character, or the host would get an Enter.
    translate('M', 0x0D, LCTRL | SHIFT);
    EXPECT_FALSE(con(1)->mouseToHost);
    EXPECT_EQ(popupText(), "Mouse selects locally");
    EXPECT_EQ(mouse(FROM_LEFT_1ST_BUTTON_PRESSED, 0, 3, 4), "");
    mouse(0, 0, 3, 4);
    translate('M', 0x0D, LCTRL | SHIFT);
    EXPECT_EQ(popupText(), "Mouse to host");
    EXPECT_EQ(mouse(FROM_LEFT_1ST_BUTTON_PRESSED, 0, 3, 4), "\x1b[<0;4;5M");
}

// Both consoles deliver typed characters as Unicode; the platforms turn them
// into Windows-1251 by the fixed table, and the console's encoding decides
// what the host receives.
class UnicodeConsolePlatform : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    // The plain fake takes values below 256 as Windows-1251 bytes, so 0xC0 is a Cyrillic letter
    // there. Here the same number is U+00C0, a Latin letter that Windows-1251 lacks, and it gives
    // nothing.
    int consoleCharToAnsi(uint32_t ch) override { return platform::unicodeToCp1251(ch); }
};

TEST_F(KeyboardTest, TypedUnicodeReachesTheHostInTheConsolesEncoding) {
    UnicodeConsolePlatform unicode{80, 24};
    // This object is local to the test, so the fixture's fake has to be installed again before the
    // end: TearDown still works through the installed platform.
    platform::install(&unicode);
    auto typed = [&](const std::u32string& text) {
        std::string bytes;
        for (char32_t ch : text) bytes += translate(0, ch, 0);
        return bytes;
    };
    EXPECT_EQ(typed(U"echo привет Ё"), "echo \xD0\xD2\xC9\xD7\xC5\xD4 \xB3") << "KOI8-R";
    // One step of the encoding cycle leads from KOI8-R to Windows-1251, so the same typed text
    // must now leave as other bytes.
    con(1)->toggleEncoding();
    EXPECT_EQ(typed(U"echo привет Ё"), "echo \xEF\xF0\xE8\xE2\xE5\xF2 \xA8") << "Windows-1251";
    EXPECT_EQ(typed(U"\u00C0\u65E5"), "") << "characters Windows-1251 lacks are dropped";
    platform::install(&fake);
}

TEST_F(KeyboardTest, SettingsAndModesOfTheActiveConsoleChangeTheBytes) {
    // backspaceSendsDel is shared by all consoles, while the cursor key mode and the encoding
    // belong to one console: after the switch to console 2, Down sends the normal ESC [ B although
    // console 1 is still in application mode.
    console::settings.backspaceSendsDel = false;
    EXPECT_EQ(translate(VK_BACK, 8, 0), "\x08");
    con(1)->appCursorKeys = true;
    EXPECT_EQ(translate(VK_UP, 0, 0), "\x1bOA");
    EXPECT_EQ(translate(VK_LEFT, 0, 0), "\x1bOD");
    console::switchConsole(2);
    EXPECT_EQ(translate(VK_DOWN, 0, 0), "\x1b[B");
    con(2)->encoding = terminal::Encoding::Win1251;
    EXPECT_EQ(translate(0xC0, 0xC0, 0), "\xc0");
    EXPECT_EQ(translate(0xC0, 0xC0, LALT), "\x1b\xc0");
}

// The key capabilities (k...) of terminfo entry `term` as bytes, read from
// infocmp; empty when infocmp is not there.
std::map<std::string, std::string> terminfoKeys(const std::string& term) {
    std::map<std::string, std::string> keys;
    // With -1 infocmp prints one capability to a line, and -x adds the extended names such as kUP5
    // that xterm's entries use. Its error output is discarded, so a missing program or an unknown
    // entry simply yields no keys.
    FILE* pipe = popen(("infocmp -1 -x " + term + " 2>/dev/null").c_str(), "r");
    if (!pipe) return keys;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        const size_t start = text.find_first_not_of(" \t"), equals = text.find('=');
        // A useful line looks like a tab, then kcuu1=\EOA and a comma. Lines whose first character
        // is not k, and flags without a value, are left out.
        if (start == std::string::npos || text[start] != 'k' || equals == std::string::npos) continue;
        // The comma that ends the capability is the last one in the line; searching from the back
        // keeps a comma that belongs to the value.
        const size_t end = text.rfind(',');
        if (end == std::string::npos || end < equals) continue;
        const std::string value = text.substr(equals + 1, end - equals - 1);
        std::string bytes;
        // Turns terminfo's notation into bytes: \E becomes ESC, ^? becomes DEL, and ^H becomes 8
        // because 'H' is 0x48 and the mask 0x1f leaves 0x08. After a backslash, a character other
        // than E or e stands for itself.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                const char e = value[++i];
                bytes += (e == 'E' || e == 'e') ? '\x1b' : e;
            } else if (value[i] == '^' && i + 1 < value.size()) {
                const char e = value[++i];
                bytes += e == '?' ? '\x7f' : static_cast<char>(e & 0x1f);
            } else {
                bytes += value[i];
            }
        }
        keys[text.substr(start, equals - start)] = bytes;
    }
    pclose(pipe);
    return keys;
}

// One key for one terminfo capability of a terminal type.
struct KeyCap {
    std::string cap;
    uint16_t vk;
    uint32_t ch, state;
    bool appCursor;  // terminfo lists the cursor keys of DECCKM set (smkx)
};

// xterm's modifier parameter 2-8 as control-key state.
uint32_t xtermModifiers(int parameter) {
    // The parameter is 1 plus a bit mask: 1 for Shift, 2 for Alt, 4 for Ctrl. For example 6 gives
    // 5, that is Shift and Ctrl, and 7 gives 6, that is Alt and Ctrl.
    const int bits = parameter - 1;
    return ((bits & 1) ? SHIFT_PRESSED : 0u) | ((bits & 2) ? LEFT_ALT_PRESSED : 0u) |
           ((bits & 4) ? LEFT_CTRL_PRESSED : 0u);
}

// Keys the program keeps for itself: the view scroll, copy and paste, and
// the console switch.
bool isHotKey(uint16_t vk, uint32_t state) {
    // CTRL_PRESSED and ALT_PRESSED cover the left and the right key, so either side counts. The
    // prefix letters are not treated here, because no capability in the lists below uses a letter
    // key.
    const bool shift = state & SHIFT_PRESSED, ctrl = state & CTRL_PRESSED, alt = state & ALT_PRESSED;
    if (shift && (vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT || vk == VK_HOME || vk == VK_END ||
                  vk == VK_INSERT))
        return true;
    if (ctrl && vk == VK_INSERT) return true;
    // F12 is left out: there are eleven consoles, so Alt+F12 still goes to the host.
    return alt && vk >= VK_F1 && vk <= VK_F11;
}

// Lists the keys to compare for one terminal type. A name may be listed although the terminfo
// entry lacks it; the test then expects the key to send nothing. The last field has to match the
// cursor key mode in which the entry describes the key.
std::vector<KeyCap> capabilitiesOf(terminal::HostTerm term) {
    std::vector<KeyCap> caps;
    using terminal::HostTerm;
    const uint16_t arrows[4] = {VK_UP, VK_DOWN, VK_RIGHT, VK_LEFT};
    const char* const arrowCaps[4] = {"kcuu1", "kcud1", "kcuf1", "kcub1"};
    if (term == HostTerm::Vt100) {
        // F1 to F12 are tried although a VT100 entry need not have them all: names it lacks turn
        // into the expectation of no bytes.
        for (int i = 0; i < 12; ++i) caps.push_back({"kf" + std::to_string(i + 1), uint16_t(VK_F1 + i), 0, 0, false});
        for (int i = 0; i < 4; ++i) caps.push_back({arrowCaps[i], arrows[i], 0, 0, true});
    } else if (term == HostTerm::Vt220) {
        for (int i = 0; i < 12; ++i) caps.push_back({"kf" + std::to_string(i + 1), uint16_t(VK_F1 + i), 0, 0, false});
        // Shift+F1-F10 are F11-F20; F15 and F16 are the keys Help and Do.
        const char* const shifted[10] = {"kf11", "kf12", "kf13", "kf14", "khlp",
                                         "krdo", "kf17", "kf18", "kf19", "kf20"};
        // The array is indexed by the function key, so its order matters: index 4 is Shift+F5,
        // which is F15 and has the name khlp instead of kf15.
        for (int i = 0; i < 10; ++i) caps.push_back({shifted[i], uint16_t(VK_F1 + i), 0, SHIFT_PRESSED, false});
        for (int i = 0; i < 4; ++i) caps.push_back({arrowCaps[i], arrows[i], 0, 0, false});
        const std::pair<const char*, uint16_t> editing[] = {{"kfnd", VK_HOME},    {"kich1", VK_INSERT},
                                                            {"kdch1", VK_DELETE}, {"kslt", VK_END},
                                                            {"kpp", VK_PRIOR},    {"knp", VK_NEXT}};
        for (const auto& e : editing) caps.push_back({e.first, e.second, 0, 0, false});
    } else {
        // kf1-kf12 plain, then Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift.
        const uint32_t groups[6] = {0,
                                    SHIFT_PRESSED,
                                    LEFT_CTRL_PRESSED,
                                    LEFT_CTRL_PRESSED | SHIFT_PRESSED,
                                    LEFT_ALT_PRESSED,
                                    LEFT_ALT_PRESSED | SHIFT_PRESSED};
        // Twelve keys make a group: (n - 1) % 12 picks the key and (n - 1) / 12 the modifiers.
        // kf13 is Shift+F1, kf25 is Ctrl+F1, and kf63 gives 62 % 12 = 2 and 62 / 12 = 5,
        // Alt+Shift+F3. From the two Alt groups only kf60, Alt+F12, is compared later, since
        // isHotKey takes out the others.
        for (int n = 1; n <= 63; ++n)
            caps.push_back({"kf" + std::to_string(n), uint16_t(VK_F1 + (n - 1) % 12), 0, groups[(n - 1) / 12], false});
        for (int i = 0; i < 4; ++i) caps.push_back({arrowCaps[i], arrows[i], 0, 0, true});
        const std::pair<const char*, uint16_t> plain[] = {{"khome", VK_HOME},   {"kend", VK_END},  {"kich1", VK_INSERT},
                                                          {"kdch1", VK_DELETE}, {"kpp", VK_PRIOR}, {"knp", VK_NEXT},
                                                          {"kbeg", VK_CLEAR}};
        // The last field is true because xterm's entries describe Home and End, like the arrows,
        // in application mode, where End sends ESC O F and not ESC [ F.
        for (const auto& e : plain) caps.push_back({e.first, e.second, 0, 0, true});
        caps.push_back({"kcbt", VK_TAB, 9, SHIFT_PRESSED, false});
        const std::pair<const char*, uint16_t> modified[] = {
            {"kUP", VK_UP},   {"kDN", VK_DOWN},   {"kRIT", VK_RIGHT}, {"kLFT", VK_LEFT},  {"kHOM", VK_HOME},
            {"kEND", VK_END}, {"kIC", VK_INSERT}, {"kDC", VK_DELETE}, {"kPRV", VK_PRIOR}, {"kNXT", VK_NEXT}};
        for (const auto& e : modified) {
            // The bare name stands for Shift, modifier 2; the other modifiers are appended as a
            // digit, so kUP5 is Ctrl+Up and kUP3 is Alt+Up.
            caps.push_back({e.first, e.second, 0, SHIFT_PRESSED, false});
            for (int m = 3; m <= 7; ++m)
                caps.push_back({e.first + std::to_string(m), e.second, 0, xtermModifiers(m), false});
        }
    }
    return caps;
}

// For each terminal type, each key sends what that type's terminfo entry
// lists for it, and a key the entry has no capability for sends nothing.
TEST_F(KeyboardTest, KeysSendWhatTheTerminfoOfTheHostsTermLists) {
    const std::pair<const char*, terminal::HostTerm> terms[] = {{"vt100", terminal::HostTerm::Vt100},
                                                                {"vt220", terminal::HostTerm::Vt220},
                                                                {"xterm", terminal::HostTerm::Xterm},
                                                                {"xterm-256color", terminal::HostTerm::Xterm}};
    for (const auto& [name, term] : terms) {
        // The names told to the host must lead to the type under test, otherwise the keys of one
        // type would be compared with the entry of another. Both xterm names share one type.
        ASSERT_EQ(terminal::hostTermOf(name), term) << name;
        const auto terminfo = terminfoKeys(name);
        // A skip ends the whole test at once, so the types not reached yet are not compared
        // either. KeysByTermPinned needs no outside program.
        if (terminfo.empty()) GTEST_SKIP() << "infocmp is not installed (package ncurses-bin)";
        con(1)->hostTerm = term;
        int checked = 0;
        for (const KeyCap& k : capabilitiesOf(term)) {
            // Besides sending nothing, a hot key would act: Alt+F2 would make console 2 the active
            // one, while this loop sets the type and the mode on console 1.
            if (isHotKey(k.vk, k.state)) continue;
            con(1)->appCursorKeys = k.appCursor;
            const auto listed = terminfo.find(k.cap);
            // A capability missing from the entry becomes an empty expectation, so a key that
            // sends bytes the host's entry does not know is reported as a failure.
            const std::string want = listed == terminfo.end() ? "" : listed->second;
            EXPECT_EQ(translate(k.vk, k.ch, k.state), want) << name << " " << k.cap;
            ++checked;
        }
        // Guards against a loop that passes because the list was empty or the hot key filter
        // removed nearly everything.
        EXPECT_GT(checked, 10) << name;
    }
}

// The keys the terminfo entries name, pinned where infocmp cannot check
// them, and the classic keys of a host told another type.
TEST_F(KeyboardTest, KeysByTermPinned) {
    using terminal::HostTerm;
    struct Case {
        HostTerm term;
        uint16_t vk;
        uint32_t state;
        bool appCursor;
        const char* bytes;
    } cases[] = {
        {HostTerm::Vt100, VK_F1, 0, false, "\x1bOP"},
        {HostTerm::Vt100, VK_F5, 0, false, "\x1bOt"},
        {HostTerm::Vt100, VK_F8, 0, false, "\x1bOl"},
        {HostTerm::Vt100, VK_F10, 0, false, "\x1bOx"},
        {HostTerm::Vt100, VK_F10, SHIFT, false, "\x1bOx"},
        {HostTerm::Vt100, VK_F11, 0, false, ""},
        {HostTerm::Vt100, VK_HOME, 0, false, "\x1b[1~"},
        {HostTerm::Vt100, VK_UP, LCTRL, false, "\x1b[A"},
        {HostTerm::Vt220, VK_F3, 0, false, "\x1bOR"},
        {HostTerm::Vt220, VK_F5, 0, false, ""},
        {HostTerm::Vt220, VK_F6, 0, false, "\x1b[17~"},
        {HostTerm::Vt220, VK_F3, SHIFT, false, "\x1b[25~"},
        {HostTerm::Xterm, VK_UP, LCTRL, false, "\x1b[1;5A"},
        {HostTerm::Xterm, VK_UP, LCTRL, true, "\x1b[1;5A"},
        {HostTerm::Xterm, VK_UP, 0, true, "\x1bOA"},
        {HostTerm::Xterm, VK_HOME, 0, false, "\x1b[H"},
        {HostTerm::Xterm, VK_END, 0, true, "\x1bOF"},
        {HostTerm::Xterm, VK_F5, LCTRL, false, "\x1b[15;5~"},
        {HostTerm::Xterm, VK_F1, SHIFT, false, "\x1b[1;2P"},
        {HostTerm::Xterm, VK_F12, LALT, false, "\x1b[24;3~"},
        {HostTerm::Xterm, VK_DELETE, LCTRL | SHIFT, false, "\x1b[3;6~"},
        {HostTerm::Xterm, VK_LEFT, RALT | RCTRL, false, "\x1b[1;7D"},
        {HostTerm::Xterm, VK_TAB, SHIFT, false, "\x1b[Z"},
        {HostTerm::Xterm, VK_PRIOR, SHIFT, false, ""},  // still the view scroll
        {HostTerm::Xterm, VK_F2, LALT, false, ""},      // still the console switch
        {HostTerm::Other, VK_F1, 0, false, "\x1b[11~"},
        {HostTerm::Other, VK_UP, LCTRL, false, "\x1b[A"},
    };
    for (const Case& c : cases) {
        con(1)->hostTerm = c.term;
        con(1)->appCursorKeys = c.appCursor;
        // Tab is the one key in the table that needs its character, 9; the others are told apart
        // by their key code alone.
        EXPECT_EQ(translate(c.vk, c.vk == VK_TAB ? 9 : 0, c.state), c.bytes)
            << "term " << static_cast<int>(c.term) << " vk " << std::hex << c.vk << " state " << c.state;
    }
}

// Setting 0 asks for Ctrl+Shift, 1 for Ctrl+Alt and 2 for Alt+Shift. Either side's key counts, and
// with setting 0 an Alt held as well does not stop the hot key. The K key serves as the probe
// because its action, the next encoding, is easy to see.
TEST_F(KeyboardTest, PrefixHotKeysFollowThePrefixSetting) {
    struct Case {
        int prefix;
        uint32_t state;
        bool hotKey;
    } cases[] = {
        {0, LCTRL | SHIFT, true}, {0, RCTRL | SHIFT | LALT, true}, {0, LCTRL | LALT, false},
        {0, LALT | SHIFT, false}, {1, LCTRL | RALT, true},         {1, LCTRL | SHIFT, false},
        {2, LALT | SHIFT, true},  {2, LCTRL | LALT, false},        {2, SHIFT, false},
    };
    for (const Case& c : cases) {
        console::settings.keyPrefix = c.prefix;
        // Read anew for each row, since each row that is a hot key moves the encoding one step on.
        terminal::Encoding before = con(1)->encoding;
        std::string bytes = translate('K', 0x0B, c.state);
        EXPECT_EQ(con(1)->encoding != before, c.hotKey) << c.prefix << " " << c.state;
        // When the combination is not the prefix, K is an ordinary control character, 0x0B, with
        // ESC before it if Alt is among the modifiers.
        EXPECT_EQ(bytes, c.hotKey ? "" : (c.state & ALT_PRESSED) ? "\x1b\x0b" : "\x0b");
    }
}

// K goes round three encodings, so the third press is back at KOI8-R, where the test began. L is a
// switch whose state also shows as a star in the console's status mark.
TEST_F(KeyboardTest, PrefixHotKeysActOnTheActiveConsoleWithTheirPopups) {
    const uint32_t prefix = LCTRL | SHIFT;
    translate('K', 0x0B, prefix);
    EXPECT_EQ(con(1)->encoding, terminal::Encoding::Win1251);
    EXPECT_EQ(popupText(), "Win-1251 Encoding");
    translate('K', 0x0B, prefix);
    EXPECT_EQ(con(1)->encoding, terminal::Encoding::Utf8);
    EXPECT_EQ(popupText(), "UTF-8 Encoding");
    translate('K', 0x0B, prefix);
    EXPECT_EQ(popupText(), "Koi8-R Encoding");

    translate('L', 0x0C, prefix);
    EXPECT_TRUE(con(1)->outputLocked);
    EXPECT_EQ(con(1)->statusMark, '*');
    EXPECT_EQ(popupText(), "Output locked");
    translate('L', 0x0C, prefix);
    EXPECT_FALSE(con(1)->outputLocked);
    EXPECT_EQ(con(1)->statusMark, ' ');
    EXPECT_EQ(popupText(), "Output unlocked");

    fillHistory(60);
    ASSERT_GT(con(1)->historyLinesInUse(), 0);
    translate('B', 2, prefix);
    EXPECT_EQ(con(1)->historyLinesInUse(), 0);
    EXPECT_EQ(popupText(), "Scrollback cleared");

    translate('R', 0x12, prefix);
    EXPECT_EQ(popupText(), "Terminal reinitialized");

    // Earlier steps may have repainted too, so the count is compared with its value just before
    // the key.
    const int repaints = fake.repaints;
    translate('W', 0x17, prefix);
    EXPECT_EQ(fake.repaints, repaints + 1);
    EXPECT_EQ(popupText(), "Screen repainted");
    EXPECT_TRUE(con(1)->typed.empty());
}

// Broadcasting: consoles 1, 2, 4, 5 and 9 broadcast; 1, 2, 3, 5 have a live
// session. A key typed on a broadcasting console reaches the other live
// broadcasting ones, each in its own encoding and cursor key mode.
TEST_F(KeyboardTest, BroadcastKeysReachTheLiveBroadcastingConsoles) {
    // Console 4 broadcasts without a live session and console 3 has a session without
    // broadcasting, so the table can tell the two conditions apart.
    for (int n : {1, 2, 3, 5}) liveConsoles[n] = true;
    con(2)->appCursorKeys = true;
    con(5)->setEncoding(terminal::Encoding::Utf8);
    struct Case {
        const char* what;
        int active;
        bool locked;
        uint16_t vk;
        uint32_t ch;
        std::vector<std::string> typed;  // consoles 1..5 and 10
    } cases[] = {
        {"a letter", 1, false, 'X', 'x', {"x", "x", "", "", "x", ""}},
        {"Cyrillic in each console's encoding", 1, false, 0, 0xC6, {"\xf6", "\xf6", "", "", "\xd0\x96", ""}},
        {"cursor keys in each console's mode", 1, false, VK_UP, 0, {"\x1b[A", "\x1bOA", "", "", "\x1b[A", ""}},
        {"typed on another broadcasting console", 5, false, 'X', 'x', {"x", "x", "", "", "x", ""}},
        {"from one without a live session", 4, false, 'X', 'x', {"x", "x", "", "x", "x", ""}},
        {"a console that does not broadcast", 3, false, 'X', 'x', {"", "", "x", "", "", ""}},
        {"the system console never does", 10, false, 'X', 'x', {"", "", "", "", "", "x"}},
        {"the lock stops it", 1, true, 'X', 'x', {"x", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bit n stands for console n, so the mask is 2 + 4 + 16 + 32 + 512 = 566.
        console::setBroadcast((1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 9));
        console::switchConsole(c.active);
        console::overlays.consoleLocked = c.locked;
        for (int n = 1; n <= console::CONSOLE_COUNT; ++n) con(n)->typed.clear();
        // The shown console gets its key whatever its own state: typing on 4, which has no live
        // session, fills 4 itself and also 1, 2 and 5. Typing on 3 stays on 3, because the sender
        // is not in the set.
        press(c.vk, c.ch);
        const int shown[] = {1, 2, 3, 4, 5, 10};
        // The six texts belong to consoles 1 to 5 and 10, so the index goes through shown to find
        // the console number.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(con(shown[i])->typed, c.typed[static_cast<size_t>(i)]) << shown[i];
        // Console 9 broadcasts but is neither live nor shown in any row, so it must stay empty
        // throughout.
        EXPECT_EQ(con(9)->typed, "");
    }
    console::overlays.consoleLocked = false;
    // Scrolling and hot keys act once, on the shown console.
    console::switchConsole(1);
    for (int n = 1; n <= 5; ++n) con(n)->typed.clear();
    press(VK_PRIOR, 0, SHIFT);
    press('R', 0x12, LCTRL | SHIFT);
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(con(n)->typed, "") << n;
}

TEST_F(KeyboardTest, BroadcastPastesFollowTheKeys) {
    liveConsoles[1] = liveConsoles[2] = liveConsoles[3] = true;
    console::setBroadcast((1 << 1) | (1 << 2));
    console::switchConsole(1);
    InputRecord r;
    r.kind = InputKind::Paste;
    r.pasteText = std::make_shared<const std::string>("ls -l\r\n");
    app::handleInputEvent(r);
    // The line end CR LF arrives as a single CR, the byte that the Enter key sends; otherwise a
    // pasted command would be followed by an extra line.
    EXPECT_EQ(con(1)->typed, "ls -l\r");
    EXPECT_EQ(con(2)->typed, "ls -l\r");
    EXPECT_EQ(con(3)->typed, "");
    // The right button pastes the clipboard the same way.
    terminal::hooks.getClipboardUtf8 = [](std::string& text) {
        text = "uptime";
        return true;
    };
    for (int n = 1; n <= 3; ++n) con(n)->typed.clear();
    // Button 3 is the right one, and its first click pastes at once. The text comes from the hook
    // above and takes the same way to the broadcasting consoles as the Paste record did.
    app::countClick(3, 0, 0);
    EXPECT_EQ(con(1)->typed, "uptime");
    EXPECT_EQ(con(2)->typed, "uptime");
    EXPECT_EQ(con(3)->typed, "");
    // The hook belongs to the terminal code and not to the fixture, so it is taken out again here.
    terminal::hooks.getClipboardUtf8 = nullptr;
}

TEST_F(KeyboardTest, PrefixGTogglesBroadcastingOfTheShownConsole) {
    const uint32_t prefix = LCTRL | SHIFT;
    console::switchConsole(3);
    console::consoleAt(3)->setTitle("router3 [3]");
    EXPECT_EQ(translate('G', 0x07, prefix), "");
    EXPECT_TRUE(console::broadcasting(3));
    EXPECT_EQ(popupText(), "Broadcast on");
    EXPECT_EQ(fake.consoleTitle, "router3 [3] [broadcast]");
    // The mark is added to the shown title and is not part of the title that was set, so a new
    // title keeps it while broadcasting is on.
    console::consoleAt(3)->setTitle("router3 again [3]");
    EXPECT_EQ(fake.consoleTitle, "router3 again [3] [broadcast]");
    // The status box marks it after the console number.
    console::overlays.statusBoxShown = true;
    console::drawStatusBox();
    // The box is 25 columns wide at the right edge, so its left border is in column 55, and
    // console n has row n - 1. The border byte is a string of its own because the digit 3 would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(fake.rowText(con(3)->screenBuffer, 2).substr(80 - 25, 3),
              "\xba"
              "3+");
    EXPECT_EQ(fake.rowText(con(3)->screenBuffer, 1).substr(80 - 25, 3),
              "\xba"
              "2 ");
    translate('G', 0x07, prefix);
    EXPECT_FALSE(console::broadcasting(3));
    EXPECT_EQ(popupText(), "Broadcast off");
    EXPECT_EQ(fake.consoleTitle, "router3 again [3]");
    // Neither the system nor the log console broadcasts.
    for (int n : {10, 11}) {
        console::switchConsole(n);
        // The key is still swallowed on these two consoles: no byte comes out, and the set of
        // broadcasting consoles stays empty.
        EXPECT_EQ(translate('G', 0x07, prefix), "");
        EXPECT_EQ(console::broadcastSet(), 0) << n;
    }
}

TEST_F(KeyboardTest, DisconnectHotKeyOnlyForBusySessionConsoles) {
    const uint32_t prefix = LCTRL | SHIFT;
    // Console 1 is idle at first, so the hot key makes no request and shows no popup. With the
    // busy flag set, the same key asks for exactly one disconnect.
    translate('D', 4, prefix);
    EXPECT_TRUE(disconnectRequests.empty());
    EXPECT_FALSE(console::overlays.popupShown);
    busyConsoles[1] = true;
    translate('D', 4, prefix);
    EXPECT_EQ(disconnectRequests, std::vector<int>{1});
    EXPECT_EQ(popupText(), "Disconnect");
    console::switchConsole(10);
    busyConsoles[10] = true;  // not a session console: never asked
    // The system console takes the key without passing it on, and the list keeps the single
    // request made for console 1.
    EXPECT_EQ(translate('D', 4, prefix), "");
    EXPECT_EQ(disconnectRequests.size(), 1u);
}

TEST_F(KeyboardTest, AltFunctionKeysSwitchConsolesUnlessLocked) {
    EXPECT_EQ(translate(VK_F3, 0, LALT), "");
    EXPECT_EQ(console::table.activeConsole, 3);
    translate(VK_F11, 0, RALT);
    EXPECT_EQ(console::table.activeConsole, 11);
    // Shift held along with Alt makes no difference to the switch, and the left and right Alt keys
    // are equal.
    translate(VK_F10, 0, LALT | SHIFT);
    EXPECT_EQ(console::table.activeConsole, 10);
    console::overlays.consoleLocked = true;
    // Under the lock the key is swallowed, not handed to the host, and the active console stays
    // 10.
    EXPECT_EQ(translate(VK_F1, 0, LALT), "");
    EXPECT_EQ(console::table.activeConsole, 10);
}

TEST_F(KeyboardTest, TheLockStopsPrefixKeysButNotScrolling) {
    fillHistory(60);
    console::overlays.consoleLocked = true;
    // With the lock on, the prefix letters lose their meaning and go out as plain control
    // characters: 0x0B for K, 0x0C for L.
    EXPECT_EQ(translate('K', 0x0B, LCTRL | SHIFT), "\x0b");
    EXPECT_EQ(con(1)->encoding, terminal::Encoding::Koi8);
    EXPECT_EQ(translate('L', 0x0C, LCTRL | SHIFT), "\x0c");
    EXPECT_FALSE(con(1)->outputLocked);
    EXPECT_EQ(translate(VK_PRIOR, 0, SHIFT), "");
    // Shift+PageUp moves the view by 12 lines, half of the 24 rows.
    EXPECT_EQ(viewBack(), 12);
}

// The search line: typed text found backwards, Enter/Up older, Down newer,
// Esc back at the bottom; nothing reaches the host meanwhile.
TEST_F(KeyboardTest, PrefixFFindsTextInTheScrollback) {
    fillHistory(300);
    const uint32_t prefix = LCTRL | SHIFT;
    auto typeText = [this](const std::string& text) {
        // The cast to an unsigned byte keeps characters above 127 from turning into huge numbers
        // when they are widened to 32 bits.
        for (char ch : text) press(0, static_cast<uint8_t>(ch));
    };
    // The text of the line the match is on, and whether the view shows it.
    auto matchedLine = [this]() {
        const terminal::TextMatch& m = con(1)->searchMatch();
        std::string text;
        for (int c = 0; c < 80; ++c) {
            // A cell without a character is read as a blank, and the blanks at the end are cut off
            // below, so the text compares equal to what fillHistory printed.
            const uint32_t ch = terminal::cellChar(con(1)->storeLine(m.line)[c]);
            text += ch ? static_cast<char>(ch) : ' ';
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    auto bottomRow = [this]() { return fake.rowText(con(1)->screenBuffer, 23); };
    auto topRow = [this]() { return fake.rowText(con(1)->screenBuffer, 0); };

    press('F', 6, prefix);
    ASSERT_TRUE(con(1)->searchOpen());
    EXPECT_EQ(bottomRow().substr(0, 6), "Find: ");
    typeText("LINE 15");
    EXPECT_EQ(bottomRow().substr(0, 20), "Find: LINE 15  (not ");  // a capital: this case only
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    press(VK_BACK, 8);
    typeText("line 15");
    ASSERT_TRUE(con(1)->searchFound());
    EXPECT_EQ(matchedLine(), "line 159");  // the newest first
    const terminal::TextMatch first = con(1)->searchMatch();
    EXPECT_EQ(first.column, 0);
    EXPECT_EQ(first.cells, 7);
    EXPECT_EQ(con(1)->selStart, con(1)->lineStart(first.line));
    EXPECT_EQ(con(1)->selEnd, con(1)->selStart + 7);
    EXPECT_GE(first.line, con(1)->viewTopIndex());
    // The bottom row belongs to the search line, so the match must lie within the 23 rows above it
    // to be visible.
    EXPECT_LT(first.line, con(1)->viewTopIndex() + 23);
    // Scrolled back: the position mark at the top right.
    const std::string mark = con(1)->positionMark();
    // The mark is the number of the view's top line, counted from 1 at the oldest line kept, over
    // the number of lines in all: the history plus the 24 rows of the screen.
    EXPECT_EQ(mark, "[" + std::to_string(con(1)->viewTopIndex() - con(1)->oldestLineIndex() + 1) + "/" +
                        std::to_string(con(1)->historyLinesInUse() + 24) + "]");
    EXPECT_EQ(topRow().substr(80 - mark.size()), mark);
    EXPECT_EQ(bottomRow().substr(0, 13), "Find: line 15");
    // The other matches in view are underlined, the current one is not;
    // nothing else is.
    auto underlined = [this](const std::string& text) {
        for (int r = 0; r < 23; ++r) {
            const std::string row = fake.rowText(con(1)->screenBuffer, r);
            if (row.rfind(text + " ", 0) != 0) continue;
            const auto& b = fake.buffers[static_cast<size_t>(con(1)->screenBuffer)];
            std::string marks;
            for (int c = 0; c < 9; ++c)
                marks += (b.cells[static_cast<size_t>(r * b.columns + c)].attr & 0x8000) ? 'u' : '.';
            return marks;
        }
        return std::string("(not in view)");
    };
    EXPECT_EQ(underlined("line 158"), "uuuuuuu..");
    EXPECT_EQ(underlined("line 150"), "uuuuuuu..");
    EXPECT_EQ(underlined("line 159"), ".........");
    EXPECT_EQ(underlined("line 160"), ".........");

    const struct {
        uint16_t vk;
        uint32_t ch;
        const char* line;
    } steps[] = {
        {VK_UP, 0, "line 158"},
        {VK_RETURN, 13, "line 157"},
        {VK_DOWN, 0, "line 158"},
    };
    for (const auto& step : steps) {
        press(step.vk, step.ch);
        EXPECT_EQ(matchedLine(), step.line);
    }
    for (int i = 0; i < 9; ++i) press(VK_UP, 0);
    EXPECT_EQ(matchedLine(), "line 15");
    press(VK_UP, 0);  // nothing older: it stays
    EXPECT_EQ(matchedLine(), "line 15");
    EXPECT_EQ(con(1)->typed, "") << "nothing typed reached the host";

    press(VK_ESCAPE, 0x1B);
    EXPECT_FALSE(con(1)->searchOpen());
    // Esc undoes the whole search view: back to the live screen, no selection, no search line and
    // no position mark. The next letter goes to the host again.
    EXPECT_EQ(viewBack(), 0);
    EXPECT_FALSE(con(1)->hasSelection());
    EXPECT_EQ(bottomRow().find("Find:"), std::string::npos);
    EXPECT_EQ(topRow().find('['), std::string::npos);
    press('X', 'x');
    EXPECT_EQ(con(1)->typed, "x");

    // The log console searches too; the system console has its editor.
    console::switchConsole(console::LOG_CONSOLE);
    press('F', 6, prefix);
    EXPECT_TRUE(con(console::LOG_CONSOLE)->searchOpen());
    // The same hot key closes the line that it opened, so the log console is left without an open
    // search before the switch.
    press('F', 6, prefix);
    EXPECT_FALSE(con(console::LOG_CONSOLE)->searchOpen());
    console::switchConsole(console::SYSTEM_CONSOLE);
    press('F', 6, prefix);
    EXPECT_FALSE(con(console::SYSTEM_CONSOLE)->searchOpen());
}

// A paste while the search line is open goes into the text, its first line.
TEST_F(KeyboardTest, PasteIntoTheSearchLine) {
    fillHistory(50);
    press('F', 6, LCTRL | SHIFT);
    press('X', 'x');
    InputRecord r;
    r.kind = InputKind::Paste;
    // The control character 1 is dropped and the text ends at the line break, so "ne 4" is added
    // to the x typed before and "more" is ignored.
    r.pasteText = std::make_shared<const std::string>("ne 4\x01\r\nmore");
    app::handleInputEvent(r);
    EXPECT_EQ(con(1)->searchText(), "xne 4");
    EXPECT_EQ(con(1)->typed, "");
}

// The wheel scrolls the view three lines a notch, unless the host asked for
// mouse reports.
TEST_F(KeyboardTest, MouseWheelScrollsTheViewUnlessTheHostTakesIt) {
    fillHistory(100);
    auto wheel = [](int notch) {
        InputRecord r;
        r.kind = InputKind::Mouse;
        r.mouse.eventFlags = MOUSE_WHEELED;
        // One notch is 120 in the upper 16 bits, with a sign. The way through uint16_t keeps the
        // bits of a negative value: -120 becomes 0xFF88, which gives 0xFF880000 after the shift.
        r.mouse.buttonState = static_cast<uint32_t>(static_cast<uint16_t>(notch * 120)) << 16;
        app::handleInputEvent(r);
    };
    wheel(1);
    EXPECT_EQ(viewBack(), 3);
    wheel(1);
    EXPECT_EQ(viewBack(), 6);
    const std::string mark = con(1)->positionMark();
    EXPECT_EQ(mark, "[" + std::to_string(con(1)->historyLinesInUse() - 6 + 1) + "/" +
                        std::to_string(con(1)->historyLinesInUse() + 24) + "]");
    EXPECT_EQ(fake.rowText(con(1)->screenBuffer, 0).substr(80 - mark.size()), mark) << "the position mark";
    wheel(-1);
    EXPECT_EQ(viewBack(), 3);
    wheel(-1);
    // The first of these two notches reaches the live screen and the second has nothing left to
    // scroll, so the result stops at 0 and does not go below it.
    wheel(-1);
    EXPECT_EQ(viewBack(), 0);
    // Once the host asks for presses, the wheel becomes a report to it and the view stays where it
    // is.
    con(1)->mouseTracking = terminal::MouseTracking::Presses;
    wheel(1);
    EXPECT_EQ(viewBack(), 0);
    EXPECT_NE(con(1)->typed, "") << "the host got the wheel";
}

TEST_F(KeyboardTest, ViewScrollingKeys) {
    fillHistory(100);
    int history = con(1)->historyLinesInUse();
    // The steps below scroll back as far as 25 lines before they jump to the oldest line, so the
    // history has to be longer than that.
    ASSERT_GT(history, 30);
    struct Step {
        uint16_t vk;
        uint32_t state;
        // PageUp and PageDown move by 12 and the arrows by 1, and each row starts where the one
        // above it ended: 12, 13, 25, 24, 12. Home goes to the oldest line and End to the live
        // screen. The last PageDown starts one line back and stops at 0.
        int back;  // lines the view is behind the live screen afterwards
    } steps[] = {
        {VK_PRIOR, SHIFT, 12},
        {VK_UP, SHIFT, 13},
        {VK_PRIOR, LCTRL | SHIFT, 25},  // the Shift rule comes before the
                                        // prefix letters
        {VK_DOWN, SHIFT, 24},
        {VK_NEXT, SHIFT, 12},
        {VK_HOME, SHIFT, history},
        {VK_END, SHIFT, 0},
        {VK_UP, SHIFT, 1},
        {VK_NEXT, SHIFT, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(translate(s.vk, 0, s.state), "");
        EXPECT_EQ(viewBack(), s.back) << "vk " << s.vk;
    }
}

TEST_F(KeyboardTest, StatusBoxShowsWhileAltAloneIsHeld) {
    // Looks at the first cell of the box, row 0 and column 80 - 25 = 55, on the screen of the
    // active console. The attribute 0x1F, bright white on blue, is the box's colour; an ordinary
    // cell has 0x07.
    auto boxDrawn = [&] {
        const auto& b = fake.buffers[con(console::table.activeConsole)->screenBuffer];
        return b.cells[static_cast<size_t>(80 - 25)].attr == 0x1F;
    };
    press(VK_MENU, 0, LALT);
    EXPECT_TRUE(console::overlays.statusBoxShown);
    EXPECT_TRUE(boxDrawn());
    press(VK_F2, 0, LALT);  // switch with Alt still held: the box moves along
    EXPECT_EQ(console::table.activeConsole, 2);
    EXPECT_TRUE(console::overlays.statusBoxShown);
    EXPECT_TRUE(boxDrawn());
    // The box is drawn into a console's own screen buffer, so after the switch the cell it covered
    // on console 1 must have its ordinary colour back.
    EXPECT_EQ(fake.buffers[con(1)->screenBuffer].cells[80 - 25].attr, 0x07);
    press(VK_SHIFT, 0, LALT | SHIFT);  // Alt+Shift hides it
    EXPECT_FALSE(console::overlays.statusBoxShown);
    EXPECT_FALSE(boxDrawn());
    // This is a key-up record, yet it brings the box back: the decision follows the modifiers
    // still held, and Alt is now alone again.
    press(VK_SHIFT, 0, LALT, false);  // Shift released, Alt still held
    EXPECT_TRUE(console::overlays.statusBoxShown);
    press(VK_MENU, 0, 0, false);
    EXPECT_FALSE(console::overlays.statusBoxShown);
    EXPECT_FALSE(boxDrawn());
}

TEST_F(KeyboardTest, AltCombinationsWithoutTheAltKeyDoNotOpenTheBox) {
    press('X', 'x', LALT);  // a terminal's ESC x: no record of Alt itself
    EXPECT_FALSE(console::overlays.statusBoxShown);
    EXPECT_EQ(con(1)->typed, "\x1bx");
}

TEST_F(KeyboardTest, LockedStatusBoxIsNotDrawn) {
    console::overlays.consoleLocked = true;
    press(VK_MENU, 0, RALT);
    // The flag still follows the Alt key under the lock; only the drawing is left out, so the two
    // are checked separately.
    EXPECT_TRUE(console::overlays.statusBoxShown);
    EXPECT_NE(fake.buffers[con(1)->screenBuffer].cells[80 - 25].attr, 0x1F);
}

TEST_F(KeyboardTest, TypedKeysReachTheActiveConsoleAndKeyUpsDoNot) {
    press('A', 'a');
    press('A', 'a', 0, false);
    // Shift and Ctrl pressed alone have no character and no code of their own, so they add nothing
    // to what console 1 receives.
    press(VK_SHIFT, 0, SHIFT);
    press(VK_CONTROL, 0, LCTRL);
    press(VK_UP);
    console::switchConsole(4);
    press('B', 'b');
    EXPECT_EQ(con(1)->typed, "a\x1b[A");
    EXPECT_EQ(con(4)->typed, "b");
}

TEST_F(KeyboardTest, ClicksCountUpToThreeWithinTheDoubleClickTime) {
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) {
        counts.push_back(app::countClick(1, 5, 5));
        fake.ticks += 100;
    }
    // Clicks 100 ticks apart count 1, 2, 3, and the fourth starts again at 1, so there is no
    // fourth level.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1}));
    // The last click was at tick 300 and the count now stands at 400, so this makes a gap of 600.
    fake.ticks += 500;  // too slow
    EXPECT_EQ(app::countClick(1, 5, 5), 1);
    EXPECT_EQ(app::countClick(3, 5, 5), 1);  // another button
    // The click of button 3 in between breaks the series, so the left button begins again at 1
    // although the place and the time are the same.
    EXPECT_EQ(app::countClick(1, 5, 5), 1);
    fake.ticks = 0xFFFFFFF0u;  // the tick count wraps
    EXPECT_EQ(app::countClick(1, 5, 5), 1);
    // In unsigned 32-bit arithmetic 0x20 - 0xFFFFFFF0 is 0x30, a gap of 48 ticks, so the two
    // clicks still belong together across the wrap.
    fake.ticks = 0x20;
    EXPECT_EQ(app::countClick(1, 5, 5), 2);
}

TEST_F(KeyboardTest, MouseRecordsAskTheMainLoopToRedraw) {
    InputRecord r;
    r.kind = InputKind::Mouse;
    r.mouse.eventFlags = MOUSE_MOVED;  // no button held
    app::handleInputEvent(r);
    // A move without a button changes nothing on the screen, so no message is posted. The drag and
    // the release after it account for the two messages expected below.
    EXPECT_TRUE(fake.queue.empty());
    r.mouse.buttonState = FROM_LEFT_1ST_BUTTON_PRESSED;
    app::handleInputEvent(r);
    r.mouse.eventFlags = 0;
    r.mouse.buttonState = 0;
    app::handleInputEvent(r);
    ASSERT_EQ(fake.queue.size(), 2u);
    EXPECT_EQ(fake.queue[0].message, console::MSG_REDRAW);
    EXPECT_EQ(fake.queue[0].wParam, 1u);
}

TEST_F(KeyboardTest, KeyCodesAndMouseMovesFeedTheRandomPool) {
    crypto::RandomPool& pool = crypto::randomPool;
    // The pool is shared by the whole process, so its position and block are cleared first; the
    // offsets checked below then count from 0.
    pool.blockPos = 0;
    std::memset(pool.inputBlock, 0, sizeof pool.inputBlock);
    auto word = [&](int at) {
        // Puts four bytes of the block together with the lowest byte first, independent of the
        // byte order of the machine.
        return uint32_t(pool.inputBlock[at]) | uint32_t(pool.inputBlock[at + 1]) << 8 |
               uint32_t(pool.inputBlock[at + 2]) << 16 | uint32_t(pool.inputBlock[at + 3]) << 24;
    };
    press(VK_F5);
    press(VK_F5, 0, 0, false);
    // Each key record takes 16 bytes and begins with its key code: the press is at offset 0 and
    // the release at 16.
    EXPECT_EQ(pool.blockPos, 32);
    EXPECT_EQ(word(0), uint32_t(VK_F5));
    EXPECT_EQ(word(16), uint32_t(VK_F5));
    InputRecord r;
    r.kind = InputKind::Mouse;
    r.mouse.x = 3;
    r.mouse.y = 7;
    r.mouse.buttonState = FROM_LEFT_1ST_BUTTON_PRESSED;  // a press: no noise
    app::handleInputEvent(r);
    EXPECT_EQ(pool.blockPos, 32);
    r.mouse.eventFlags = MOUSE_MOVED;
    app::handleInputEvent(r);
    EXPECT_EQ(pool.blockPos, 48);
    // The position goes in as one word, y in the upper half and x in the lower: y 7 and x 3 give
    // 0x00070003.
    EXPECT_EQ(word(32), 0x00070003u);
}

TEST_F(KeyboardTest, CtrlCBecomesATypedKeyAndOtherEventsQuitAtOnce) {
    // The handler does not act on Ctrl+C itself but writes a press and a release of the key into
    // the console input, where they wait their turn behind keys typed earlier.
    app::consoleCtrlHandler(platform::CONTROL_C_EVENT);
    ASSERT_EQ(fake.written.size(), 2u);
    EXPECT_TRUE(fake.written[0].key.keyDown);
    EXPECT_FALSE(fake.written[1].key.keyDown);
    for (const InputRecord& r : fake.written) {
        EXPECT_EQ(r.key.ch, 3u);
        EXPECT_EQ(r.key.controlKeyState, RCTRL);
        EXPECT_EQ(r.key.repeatCount, 1);
        // The fake only keeps the records it was given, so the test passes them on by hand, as the
        // main loop would.
        app::handleInputEvent(r);
    }
    EXPECT_EQ(con(1)->typed, "\x03");
    EXPECT_FALSE(console::quitting);
    EXPECT_EQ(fake.quitPosted, 0);

    // Console 2 is busy so that the quit has a session to ask for a disconnect; Ctrl+C before it
    // had made no request and posted no quit.
    busyConsoles[2] = true;
    app::consoleCtrlHandler(platform::CONTROL_BREAK_EVENT);
    EXPECT_TRUE(console::quitting);
    EXPECT_EQ(fake.quitPosted, 1);
    EXPECT_NE(disconnectRequests.size(), 0u);
}

TEST_F(KeyboardTest, TheBreakKeyQuitsAtOnce) {
    busyConsoles[5] = true;
    // Ctrl+Break can also arrive as a key record with the code VK_CANCEL. It has the same effect
    // as the control event and must not reach the host as a typed key.
    press(VK_CANCEL, 0, LCTRL);
    EXPECT_TRUE(console::quitting);
    EXPECT_EQ(fake.quitPosted, 1);
    EXPECT_TRUE(con(1)->typed.empty());
}

}  // namespace
