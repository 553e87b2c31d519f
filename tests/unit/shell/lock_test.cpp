// The console lock on the eleven consoles of a fake platform: setting a
// password, locking, unlocking, the pause after a wrong password with the
// keys typed meanwhile, and what the lock refuses and allows.
#include <cstring>
#include <string>

#include "app/keyboard.h"
#include "platform/clipboard.h"
#include "platform/key_names.h"
#include "shell/lock.h"
#include "shell_fixture.h"
#include "temp_folder.h"

namespace shelltest {
namespace {

// Exercises the lock through the state it keeps on the system console (the stage of the entry, the
// digest and the two entry buffers) and the global consoleLocked flag. Typed bytes go straight to
// the console with type(), while key() sends keyboard events through the application, where hot
// keys are handled. Locked tests usually start with lockWithAbc(). The fake platform only records
// timers, so a test ends a pause itself by calling shell::lockPauseTimer().
const std::string NOTICE = std::string(
                               "*** Dovrel is locked ***\r\n*** Type password to unlock it ***\r\n\r\n"
                               "Now Dovrel is locked. You cannot switch between consoles.\r\n"
                               "However if you forget password you can quit Dovrel pressing ") +
                           platform::breakKeyName() + ".\r\nEnter password:";
const std::string PROMPT_TEXT = shell::PROMPT;
// MD5 of "abc", the password of the locked tests.
const std::string ABC_DIGEST = "900150983CD24FB0D6963F7D28E17F72";

class Lock : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        shell::installConsoleLock();
        // The base class leaves console 1 active; the tests need the system console in front to
        // see that switching away from it is refused.
        console::switchConsole(console::SYSTEM_CONSOLE);
    }
    // Runs a command line as start-up does, then gives the editor a fresh
    // line (as start-up's printPrompt does) for the keys typed next.
    std::string command(const std::string& line) {
        // The output is taken before the prompt is printed and the prompt is drained separately,
        // so the caller gets the command's own text alone.
        std::string out = run(line);
        sc->printPrompt();
        drain();
        return out;
    }
    // Sets the password by its digest, which avoids the two-step entry, and then locks. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void lockWithAbc() {
        ASSERT_EQ(command("vlock -m " + ABC_DIGEST), "");
        ASSERT_EQ(command("vlock"), NOTICE);
        ASSERT_TRUE(console::overlays.consoleLocked);
    }
    // The digest set now, as save writes it.
    std::string digestText() const {
        // Sixteen bytes give 32 digits and a terminator. Each call writes two digits and a zero
        // that the next call overwrites, and a byte such as 0F keeps its leading zero.
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", sc->passwordHash[i]);
        return hex;
    }
    bool entryWiped() const {
        // Both buffers are compared over their full size, so characters left behind a terminator
        // would be noticed as well.
        static const char zeros[shell::PASSWORD_MAX + 1] = {};
        return std::memcmp(sc->passwordEntry, zeros, sizeof zeros) == 0 &&
               std::memcmp(sc->passwordCopy, zeros, sizeof zeros) == 0;
    }
    void key(uint16_t vk, uint32_t ch, uint32_t state = 0) {
        platform::InputRecord r;
        r.kind = platform::InputKind::Key;
        r.key = {true, 1, vk, 0, ch, state};
        app::handleInputEvent(r);
    }
    // A pause is pending exactly while its timer is in the fake platform's list.
    bool pauseTimerSet() const { return fake.timers.count(shell::TIMER_LOCK_PAUSE) != 0; }
};

TEST_F(Lock, SettingAPassword) {
    EXPECT_EQ(command("vlock"),
              "Password is absent.\r\nUse \"vlock -p\" or \"vlock -m <MD5_checksum>\" to set password\r\n");
    EXPECT_FALSE(console::overlays.consoleLocked);

    EXPECT_EQ(type("vlock -p\r").find(PROMPT_TEXT), std::string::npos) << "no prompt while the entry runs";
    EXPECT_EQ(type("\r"), "\r\nEmpty password - rejected\r\nTry again:");
    // State 1 is the first entry. An empty password is refused without leaving it, so the next
    // keys are a new try and not the retype.
    EXPECT_EQ(sc->passwordState, 1);
    EXPECT_EQ(type("secret"), "") << "nothing is echoed";
    EXPECT_EQ(type("\r"), "\r\nRetype password:");
    EXPECT_EQ(type("secret\r"),
              "\r\nPassword changed successfully\r\nMD5 hash is 5EBE2294ECD0E0F08EAB7690D2A6EE69\r\n" + PROMPT_TEXT);
    EXPECT_TRUE(sc->passwordSet);
    EXPECT_EQ(sc->passwordState, 0);
    EXPECT_TRUE(entryWiped());
    EXPECT_FALSE(console::overlays.consoleLocked) << "setting a password does not lock";

    // A mismatch keeps the old password.
    type("vlock -p\r");
    type("one\r");
    EXPECT_EQ(type("two\r"), "\r\nPassword mismatched\r\n" + PROMPT_TEXT);
    // This is still the digest of "secret" from above: the first entry alone must not replace it.
    EXPECT_EQ(digestText(), "5EBE2294ECD0E0F08EAB7690D2A6EE69");
    EXPECT_TRUE(entryWiped());
    EXPECT_EQ(sc->passwordState, 0);
}

TEST_F(Lock, CtrlCAndCtrlDCancelSettingAndDropTheRest) {
    for (const char* cancel : {"\x03", "\x04"}) {
        // Both stages can be cancelled, so the two keys are each tried at the first entry and at
        // the retype.
        for (int retype = 0; retype <= 1; ++retype) {
            SCOPED_TRACE(testing::Message() << "byte " << int(cancel[0]) << " retype " << retype);
            type("vlock -p\r");
            if (retype) type("first\r");
            // "ver" and Enter follow the cancelling byte in the same delivery. Were they passed
            // on, the editor would run a command and its output would follow the prompt.
            EXPECT_EQ(type(std::string("ab") + cancel + "ver\r"), "\r\n" + PROMPT_TEXT);
            EXPECT_EQ(sc->passwordState, 0);
            EXPECT_EQ(sc->lineLength, 0) << "the rest of the delivery is dropped";
            EXPECT_TRUE(entryWiped());
            EXPECT_FALSE(sc->passwordSet);
        }
    }
}

TEST_F(Lock, EditingKeysAndTheRightPasswordUnlock) {
    struct Case {
        const char* name;
        std::string typed;
    };
    // Each row must come out as "abc" after editing: "abx", DEL and "c" give it, and so does
    // "abcd" with one backspace. Ctrl+C is ignored here although it cancels the setting of a
    // password; if it worked here too, it would open the lock.
    const Case cases[] = {
        {"plain", "abc\r"},
        {"line feed ends it too", "abc\n"},
        {"DEL",
         "abx\x7f"
         "c\r"},
        {"backspace, also on an empty entry",
         "\x08"
         "abcd\x08\r"},
        {"Ctrl+U clears",
         "zz\x15"
         "abc\r"},
        {"ESC clears",
         "qq\x1b"
         "abc\r"},
        {"other control bytes are ignored",
         "a\x01"
         "b\x02"
         "c\t\r"},
        {"Ctrl+C does not cancel the lock",
         "a\x03"
         "bc\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round locks again because the round before it unlocked the console.
        lockWithAbc();
        EXPECT_EQ(type(c.typed), "\r\n" + PROMPT_TEXT);
        EXPECT_FALSE(console::overlays.consoleLocked);
        EXPECT_EQ(sc->passwordState, 0);
        EXPECT_TRUE(entryWiped());
    }
}

TEST_F(Lock, LongPasswordsAreCutAt31Characters) {
    // Forty characters, of which the digits and the letters a to u make up the first 31.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    type("vlock -p\r");
    type(forty + "\r");
    type(forty + "\r");
    EXPECT_EQ(digestText(), "6E010733512C5F8042BB945E6FA749F2");  // MD5 of the first 31
    command("vlock");
    // The tail differs from the one used when setting, yet the lock opens: the entry is cut at the
    // same length in both places.
    type(forty.substr(0, 31) + "something else\r");
    EXPECT_FALSE(console::overlays.consoleLocked);
}

TEST_F(Lock, ADigestWithALeadingZeroByteIsAPassword) {
    type("vlock -p\r");
    type("pw443\r");
    type("pw443\r");
    // The digest starts with two zero bytes, so neither its first byte nor its length as a C
    // string can tell whether a password is set.
    ASSERT_EQ(digestText(), "00000FE1006C8CE47A15E096F1E3DE66");
    EXPECT_EQ(command("vlock"), NOTICE);
    EXPECT_TRUE(console::overlays.consoleLocked);
    type("pw443\r");
    EXPECT_FALSE(console::overlays.consoleLocked);

    TempFolder folder;
    KeepCurrentDirectory keepDirectory;
    std::string path = folder.file("saved.run");
    run("save " + path);
    // The line ends on both sides make sure that the command stands on its own line with all 32
    // digits, including the leading zeros.
    EXPECT_NE(readFile(path).find("\nvlock -m 00000FE1006C8CE47A15E096F1E3DE66\n"), std::string::npos);
}

TEST_F(Lock, AWrongPasswordPausesAndTheKeysTypedMeanwhileFollow) {
    lockWithAbc();
    clearScreen();
    type("wrong\r");
    // The answer is on the screen at once, before the pause.
    std::string shown = screen();
    EXPECT_EQ(countOf(shown, "Incorrect password"), 1);
    EXPECT_EQ(countOf(shown, "Enter password:"), 0);
    EXPECT_TRUE(shell::lockPaused());
    ASSERT_TRUE(pauseTimerSet());
    EXPECT_EQ(fake.timers[shell::TIMER_LOCK_PAUSE], 1000u);

    // Typed during the pause: another wrong try, the right one, then a
    // command line. Nothing happens until the pause ends.
    type("bad\rab");
    // The right password is split over two deliveries, so the kept keys must be joined in order:
    // "bad", Enter, "abc", Enter, "x".
    type("c\rx");
    EXPECT_EQ(screen(), shown);
    EXPECT_TRUE(console::overlays.consoleLocked);

    // Ending the pause prints the notice and replays the kept keys only up to the next wrong
    // password. "bad" starts a second pause, and "abc" and "x" go on waiting.
    shell::lockPauseTimer();
    shown = screen();
    EXPECT_EQ(countOf(shown, "Enter password:"), 1) << "the notice again after the pause";
    EXPECT_EQ(countOf(shown, "Incorrect password"), 2) << "then the second wrong try";
    EXPECT_TRUE(shell::lockPaused());
    EXPECT_TRUE(console::overlays.consoleLocked);

    // The second end of the pause replays "abc", which unlocks, and the remaining "x" goes to the
    // editor behind a new prompt. The notice now stands twice on the screen, once for each pause
    // that ended.
    shell::lockPauseTimer();
    shown = screen();
    EXPECT_EQ(countOf(shown, "Enter password:"), 2);
    EXPECT_NE(shown.find("Enter password:\ndovrel# x\n"), std::string::npos) << shown;
    EXPECT_FALSE(shell::lockPaused());
    EXPECT_FALSE(pauseTimerSet());
    EXPECT_FALSE(console::overlays.consoleLocked);
    EXPECT_EQ(std::string(sc->lineBuffer), "x") << "what followed the password reached the editor";
    EXPECT_TRUE(entryWiped());

    shell::lockPauseTimer();  // a late timer does nothing
    EXPECT_EQ(screen(), shown);
}

TEST_F(Lock, WhileLockedSwitchingAndHotKeysAreRefusedButScrollCopyPasteAndExitWork) {
    // Sixty lines do not fit in 25 rows, so there is history to scroll into later; the screen()
    // call parses them.
    for (int i = 0; i < 60; ++i) sc->print("line %d\r\n", i);
    screen();
    lockWithAbc();

    using namespace platform;
    key(VK_F1, 0, LEFT_ALT_PRESSED);
    EXPECT_EQ(console::table.activeConsole, console::SYSTEM_CONSOLE);
    key('L', 0x0C, LEFT_CTRL_PRESSED | SHIFT_PRESSED);
    EXPECT_FALSE(sc->outputLocked) << "prefix hot keys do nothing";
    type("switch 1\r");  // the editor is suspended: this is a wrong password
    EXPECT_EQ(console::table.activeConsole, console::SYSTEM_CONSOLE);
    // The wrong password above started a pause, during which keys are only kept. It has to end
    // before the paste, or the pasted password would wait as well.
    shell::lockPauseTimer();
    drain();

    key(VK_PRIOR, 0, SHIFT_PRESSED);
    EXPECT_LT(sc->viewTopIndex(), sc->historyAllocated) << "scrolling works";

    // The line end in the clipboard is what submits the password, as Enter would.
    const std::string password = "abc\r\n";
    platform::clipboard::setClipboardText(password.data(), password.size());
    key(VK_INSERT, 0, SHIFT_PRESSED);
    EXPECT_FALSE(console::overlays.consoleLocked) << "a paste reaches the password entry";

    drain();
    lockWithAbc();
    // Leaving the program needs no password, as the notice on the locked console says.
    key(VK_CANCEL, 0, RIGHT_CTRL_PRESSED);
    EXPECT_TRUE(console::quitting) << "the immediate-exit key ends the program";
}

TEST_F(Lock, LockFromTheAutorunFileKeepsConsoleOneActive) {
    TempFolder folder;
    std::string path = folder.file("dovrel.run");
    writeFile(path, "vlock -m " + ABC_DIGEST + "\nvlock\n");
    // Console 1 is in front while the file runs on the system console, so locking must neither
    // depend on the active console nor change it.
    console::switchConsole(1);
    shell::execFile(path.c_str());
    EXPECT_TRUE(console::overlays.consoleLocked);
    EXPECT_EQ(sc->passwordState, 3);
    // Alt+F10 would bring up console 10, the system console. It is refused, so console 1 stays in
    // front although the password entry, state 3, runs on the other one.
    key(platform::VK_F10, 0, platform::LEFT_ALT_PRESSED);
    EXPECT_EQ(console::table.activeConsole, 1);
}

}  // namespace
}  // namespace shelltest
