// The defaults a start-up chooses from the locale, and what an autorun file
// and `save` make of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup_internal.h"
#include "console/console.h"
#include "console/settings.h"
#include "shell/system_console.h"
#include "support/fake_platform.h"
#include "unit/shell/temp_folder.h"

namespace {

// Runs the program's own start-up against a fake platform and a temporary folder. One test may
// start it several times; started_ records that a shutDown is still owed.
class Defaults : public ::testing::Test {
protected:
    // The shutdown and the reset run while the fake is still installed. The platform pointer is
    // cleared last, because the fake is a member and dies with the fixture.
    void TearDown() override {
        if (started_) app::shutDown();
        app::resetProcessState();
        platform::install(nullptr);
    }

    // Starts the program with the locale's answer and, unless it is empty,
    // an autorun file holding `autorun`.
    void startWith(bool utf8Locale, const std::string& autorun, bool manyColours = false) {
        if (started_) app::shutDown();
        fake.utf8Locale = utf8Locale;
        fake.manyColours = manyColours;
        fake.directory = folder.path();
        // The folder lasts for the whole test, so without this a start with an empty autorun would
        // read the file of the start before it.
        std::filesystem::remove(folder.file("dovrel.run"));
        if (!autorun.empty()) shelltest::writeFile(folder.file("dovrel.run"), autorun);
        platform::install(&fake);
        char name[] = "dovrel";
        char* argv[] = {name, nullptr};
        ASSERT_TRUE(app::startUp(1, argv));
        started_ = true;
    }

    // Runs a command on the system console; what it wrote.
    std::string run(const std::string& line) {
        shell::SystemConsole* sc = shell::systemConsole();
        shell::runCommandLine(line.c_str());
        std::string out;
        // A negative result ends the output. b is an int so that a byte such as 0xFF stays apart
        // from that end mark.
        for (int b; (b = sc->readByte()) >= 0;) out.push_back(static_cast<char>(b));
        return out;
    }

    // One letter per console 1..11: k KOI8-R, w Windows-1251, u UTF-8.
    static std::string encodings() {
        std::string s;
        // The encoding's enum value indexes the string: 0 gives w, 1 gives k, 2 gives u. The
        // letters must follow the enum's order.
        for (int n = 1; n <= console::CONSOLE_COUNT; ++n) s += "wku"[static_cast<int>(console::consoleAt(n)->encoding)];
        return s;
    }

    platform::FakePlatform fake{80, 25};
    shelltest::TempFolder folder;
    bool started_ = false;
};

TEST_F(Defaults, FollowTheLocaleUntilAFileOrACommandSetsThem) {
    struct Case {
        const char* what;
        bool utf8Locale;
        std::string autorun;
        std::string encoding, term, consoles;
    };
    // The commands run on the system console, number 10, so the encoding reply describes that
    // console while TERM follows the default. With console 10 set apart, the reply is UTF-8, TERM
    // stays vt100 and the tenth letter alone is u.
    const std::vector<Case> cases = {
        {"a locale that is not UTF-8", false, "", "Current encoding is Koi8-R (from the locale)\r\n",
         "TERM=vt100 (from the encoding)\r\n", "kkkkkkkkkkk"},
        {"a UTF-8 locale", true, "", "Current encoding is UTF-8 (from the locale)\r\n",
         "TERM=xterm (from the encoding)\r\n", "uuuuuuuuuuu"},
        {"a saved encoding wins over the locale", true, "encoding koi8-r\n", "Current encoding is Koi8-R\r\n",
         "TERM=vt100 (from the encoding)\r\n", "kkkkkkkkkkk"},
        {"a saved TERM wins over the encoding", true, "term vt220\n", "Current encoding is UTF-8 (from the locale)\r\n",
         "TERM=vt220\r\n", "uuuuuuuuuuu"},
        {"console 10 set apart shows its own", false, "encoding utf-8 10\n", "Current encoding is UTF-8\r\n",
         "TERM=vt100 (from the encoding)\r\n", "kkkkkkkkkuk"},
        {"the default of the log console alone", true, "encoding win-1251 11\n",
         "Current encoding is UTF-8 (from the locale)\r\n", "TERM=xterm (from the encoding)\r\n", "uuuuuuuuuuw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startWith(c.utf8Locale, c.autorun);
        EXPECT_EQ(run("encoding"), c.encoding);
        EXPECT_EQ(run("term"), c.term);
        EXPECT_EQ(encodings(), c.consoles);
    }
}

// With UTF-8 the default TERM says whether the console shows 256 colours.
TEST_F(Defaults, TermNamesTheColoursTheConsoleShows) {
    struct Case {
        bool utf8Locale, manyColours;
        std::string autorun, term;
    };
    // Many colours matter only together with UTF-8: the third row has them and still gets vt100.
    // In the last row the TERM from the file stands, although the console could show 256 colours.
    const std::vector<Case> cases = {
        {true, true, "", "TERM=xterm-256color (from the encoding)\r\n"},
        {true, false, "", "TERM=xterm (from the encoding)\r\n"},
        {false, true, "", "TERM=vt100 (from the encoding)\r\n"},
        {true, true, "term xterm\n", "TERM=xterm\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        startWith(c.utf8Locale, c.autorun, c.manyColours);
        EXPECT_EQ(run("term"), c.term);
    }
}

TEST_F(Defaults, TermFollowsTheDefaultEncodingNotOneConsoles) {
    startWith(false, "");
    // With a number the command changes console 10 alone, so the default and the TERM derived from
    // it stay; without a number, below, it changes the default.
    run("encoding utf-8 10");
    EXPECT_STREQ(console::termTypeInForce(), "vt100");
    run("encoding utf-8");
    EXPECT_EQ(run("encoding"), "Current encoding is UTF-8\r\n") << "typed: no longer from the locale";
    EXPECT_EQ(run("term"), "TERM=xterm (from the encoding)\r\n");
    run("term vt100");
    EXPECT_EQ(run("term"), "TERM=vt100\r\n");
}

TEST_F(Defaults, SaveKeepsWhatWasInForce) {
    // Saved under a UTF-8 locale, the file keeps UTF-8 and xterm where the
    // locale would choose otherwise.
    startWith(true, "");
    const std::string saved = folder.file("saved.run");
    EXPECT_EQ(run("save " + saved), "Config saved to " + saved + "\r\n");
    const std::string text = shelltest::readFile(saved);
    // The newlines on both sides make this match a whole line; for the TERM line below,
    // xterm-256color would not pass.
    EXPECT_NE(text.find("\nencoding utf-8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nterm xterm\n"), std::string::npos) << text;

    // The saved text becomes the autorun file under the opposite locale. The replies then carry no
    // "from the locale" or "from the encoding" note, since the file set both values.
    startWith(false, text);
    EXPECT_EQ(run("encoding"), "Current encoding is UTF-8\r\n");
    EXPECT_EQ(run("term"), "TERM=xterm\r\n");
    EXPECT_EQ(encodings(), "uuuuuuuuuuu");
}

}  // namespace
