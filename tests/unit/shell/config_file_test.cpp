// The configuration file: save's fixed format, exec restoring every setting,
// the reader's pieces, comments and depth limit, the autorun reader.
#include <algorithm>
#include <filesystem>
#include <string>

#include "shell_fixture.h"
#include "temp_folder.h"

namespace shelltest {
namespace {

class ConfigFile : public ShellTest {
protected:
    // Every setting away from its default.
    void changeEverything() {
        for (const char* line :
             {"addhost alpha",
              "addhost bob@beta:2200",
              "addhost -n web -l admin -p 2222 -L 8080:intra:80 -o Encoding=utf-8 -o Term=vt220 10.0.0.5",
              "color ansiblue ltgreen",
              "color ansired ltred",
              "encoding win-1251",
              "encoding koi8-r 10",
              "cipher blowfish",
              "keyprefix alt+shift",
              "beepmode question",
              "backmode back",
              "vlock -m 00112233445566778899aabbccddeeff",
              "keepalive 7",
              "screenbuffer 500",
              "term xterm",
              "passwordtries 5",
              "identity /keys/my key",
              "knownhosts /keys/known hosts",
              "compression 4",
              "hostkeycheck accept-new",
              "reconnect 30"})
            EXPECT_EQ(run(line), "") << line;
        EXPECT_EQ(run("cd " + folder.path()), "");
    }

    TempFolder folder;
    KeepCurrentDirectory keepDirectory;
};

TEST_F(ConfigFile, SaveWritesEverySettingInItsOrder) {
    changeEverything();
    std::string path = folder.file("saved.run");
    EXPECT_EQ(run("save " + path), "Config saved to " + path + "\r\n");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(readFile(path),
              "# Dovrel 1.1.2-pre configuration file\n# It was created automatically\n"
              "# However you can change it manually\n\n# Create hostlist\nrmhost -a\n"
              "addhost alpha\naddhost bob@beta:2200\n"
              "addhost -n web -l admin -p 2222 -L 8080:intra:80 -o Encoding=utf-8 -o Term=vt220 10.0.0.5\n"
              "\n# Setup colors\ncolor -d\ncolor ansired ltred \ncolor ansiblue ltgreen \n"
              "\n# Setting encodings\nencoding win-1251\nencoding koi8-r 10\n"
              "\n# Default cipher\ncipher blowfish\n"
              "\n# Hotkeys prefix\nkeyprefix alt+shift\n"
              "\n# Default beepmode\nbeepmode question\n"
              "\n# Default backmode\nbackmode back\n"
              "\n# Dovrel password (Message Digest 5)\nvlock -m 00112233445566778899AABBCCDDEEFF\n"
              "\n# Default keepalive interval\nkeepalive 7\n"
              "\n# Default screen buffer size\nscreenbuffer 500\n"
              "\n# Default terminal-type string\nterm xterm\n"
              "\n# Change startup directory\ncd " +
                  cwd + "\n" + "\n# Refused passwords that end a login (0: no limit)\npasswordtries 5\n" +
                  "\n# Unknown and changed host keys: ask, strict or accept-new\nhostkeycheck accept-new\n"
                  "\n# RSA identity file\nidentity /keys/my key\n"
                  "\n# known_hosts file read for hosts not in the host key cache\nknownhosts /keys/known hosts\n"
                  "\n# Compression\ncompression 4\n"
                  "\n# Lost sessions connected again (longest wait)\nreconnect 30\n");
    std::string log = logText();
    log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());  // long paths wrap
    EXPECT_NE(log.find("con10: Config saved to " + path), std::string::npos);
    if (posixFiles()) {
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(folder.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(ConfigFile, ExecOfASavedFileRestoresEverySetting) {
    changeEverything();
    std::string path = folder.file("saved.run");
    run("save " + path);
    std::string savedDirectory = std::filesystem::current_path().string();

    // Back to the start-up state, somewhere else.
    console::resetSettings();
    run("encoding koi8-r");
    run("keepalive 2");
    run("screenbuffer 1024");
    sc->passwordSet = false;
    std::memset(sc->passwordHash, 0, sizeof sc->passwordHash);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    run("addhost stale");

    run("exec " + path);
    const auto& s = console::settings;
    ASSERT_EQ(s.hostCount, 3);
    EXPECT_STREQ(s.hostList[0], "alpha");
    EXPECT_STREQ(s.hostList[1], "bob@beta:2200");
    EXPECT_STREQ(s.hostNames[2], "web");
    EXPECT_STREQ(s.hostOptions[2], "-l admin -p 2222 -L 8080:intra:80 -o Encoding=utf-8 -o Term=vt220");
    EXPECT_STREQ(s.hostList[2], "10.0.0.5");
    EXPECT_EQ(s.reconnectSeconds, 30);
    EXPECT_EQ(console::settings.colorMap[2], 12);
    EXPECT_EQ(console::settings.colorMap[8], 10);
    EXPECT_EQ(s.defaultEncoding, terminal::Encoding::Win1251);
    EXPECT_EQ(console::consoleAt(10)->encoding, terminal::Encoding::Koi8);
    EXPECT_EQ(console::consoleAt(11)->encoding, terminal::Encoding::Win1251);
    EXPECT_EQ(console::consoleAt(3)->encoding, terminal::Encoding::Win1251);
    EXPECT_EQ(s.defaultCipher, 2);
    EXPECT_EQ(s.keyPrefix, 2);
    EXPECT_EQ(s.beepMode, 32u);
    EXPECT_FALSE(s.backspaceSendsDel);
    EXPECT_TRUE(sc->passwordSet);
    EXPECT_EQ(sc->passwordHash[0], 0x00);
    EXPECT_EQ(sc->passwordHash[15], 0xFF);
    EXPECT_EQ(s.keepaliveMinutes, 7);
    EXPECT_EQ(fake.timers[console::TIMER_KEEPALIVE], 7u * 60000u);
    EXPECT_EQ(s.screenBufferLines, 500);
    EXPECT_EQ(terminal::geometry.scrollbackLines, 500);
    EXPECT_STREQ(s.termType, "xterm");
    EXPECT_STREQ(s.identityFile, "/keys/my key");
    EXPECT_STREQ(s.knownHostsFile, "/keys/known hosts");
    EXPECT_EQ(s.compressionLevel, 4);
    EXPECT_EQ(s.hostKeyCheck, console::HostKeyCheck::ACCEPT_NEW);
    EXPECT_EQ(std::filesystem::current_path().string(), savedDirectory);
    EXPECT_EQ(sc->execDepth, 0);
}

TEST_F(ConfigFile, WithoutTheConsolesOnlyTheConnectionsSettingsAreTaken) {
    changeEverything();
    std::string path = folder.file("saved.run");
    run("save " + path);
    const std::string savedDirectory = std::filesystem::current_path().string();
    console::resetSettings();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    const std::string elsewhere = std::filesystem::current_path().string();

    shell::applyConnectionSettings(path.c_str());
    const auto& s = console::settings;
    EXPECT_EQ(s.hostKeyCheck, console::HostKeyCheck::ACCEPT_NEW);
    EXPECT_EQ(s.defaultCipher, 2);
    EXPECT_STREQ(s.identityFile, "/keys/my key");
    EXPECT_EQ(s.compressionLevel, 4);
    EXPECT_EQ(s.passwordTries, 5);
    // Nothing else of the file: no host list, colours, keys, timers, folder.
    EXPECT_EQ(s.hostCount, 0);
    EXPECT_EQ(s.keyPrefix, 0);
    EXPECT_EQ(s.keepaliveMinutes, 2);
    EXPECT_STREQ(s.termType, "") << "no TERM taken: the default still follows the encoding";
    EXPECT_EQ(std::filesystem::current_path().string(), elsewhere);
    EXPECT_NE(elsewhere, savedDirectory);
    EXPECT_EQ(drain(), "") << "the system console shows nothing of it";
    EXPECT_STREQ(s.knownHostsFile, "~/.ssh/known_hosts") << "the ssh mode keeps the default known_hosts file";

    // The file copier takes the knownhosts line too.
    console::resetSettings();
    shell::applyConnectionSettings(path.c_str(), true);
    EXPECT_STREQ(s.knownHostsFile, "/keys/known hosts");
    EXPECT_EQ(s.defaultCipher, 2);
    EXPECT_EQ(s.hostCount, 0);
    EXPECT_EQ(drain(), "");
}

TEST_F(ConfigFile, Utf8IsSavedAndRestoredLikeTheOtherEncodings) {
    std::string path = folder.file("utf8.run");
    run("encoding utf-8");
    run("encoding win-1251 11");
    run("save " + path);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("\n# Setting encodings\nencoding utf-8\nencoding win-1251 11\n"), std::string::npos) << text;
    run("encoding koi8-r");
    run("exec " + path);
    EXPECT_EQ(console::settings.defaultEncoding, terminal::Encoding::Utf8);
    EXPECT_EQ(console::consoleAt(3)->encoding, terminal::Encoding::Utf8);
    EXPECT_EQ(console::consoleAt(11)->encoding, terminal::Encoding::Win1251);
}

TEST_F(ConfigFile, DefaultsSaveOnlyTheResetLines) {
    std::string path = folder.file("defaults.run");
    run("save " + path);
    std::string text = readFile(path);
    EXPECT_NE(
        text.find("\n# Setup colors\ncolor -d\n\n# Setting encodings\nencoding koi8-r\n\n# Default cipher\n"
                  "cipher 3des\n\n# Hotkeys prefix\nkeyprefix ctrl+shift\n\n# Default beepmode\nbeepmode speaker\n"
                  "\n# Default backmode\nbackmode del\n\n# Default keepalive interval\nkeepalive 2\n"),
        std::string::npos);
    EXPECT_EQ(countOf(text, "color "), 1);
    EXPECT_EQ(countOf(text, "vlock"), 0);
    EXPECT_EQ(countOf(text, "addhost"), 0);
}

TEST_F(ConfigFile, SaveWithoutNameWritesTheAutorunFile) {
    // The autorun reader names the file, even when it does not exist yet.
    shell::execFile(folder.file("dovrel.run").c_str());
    EXPECT_EQ(shell::runFilePath, folder.file("dovrel.run"));
    run("cipher des");
    EXPECT_EQ(run("save"), "Config saved to " + folder.file("dovrel.run") + "\r\n");
    EXPECT_NE(readFile(shell::runFilePath).find("\ncipher des\n"), std::string::npos);
    // A second save replaces the file whole.
    run("cipher 3des");
    run("save");
    std::string text = readFile(shell::runFilePath);
    EXPECT_EQ(countOf(text, "cipher "), 1);
    EXPECT_NE(text.find("\ncipher 3des\n"), std::string::npos);
    shell::runFilePath.clear();
}

TEST_F(ConfigFile, SaveFailureIsReportedAndNotLogged) {
    std::string path = folder.file("missing/dir/x.run");
    expectReason(run("save " + path), "Unable to open " + path + " for writing", ENOENT);
    EXPECT_EQ(logText().find("Config saved"), std::string::npos);
}

TEST_F(ConfigFile, ReaderRules) {
    std::string path = folder.file("rules.run");
    std::string longLine = "echo " + std::string(194, 'a') + "addhost " + std::string(43, 't');
    ASSERT_EQ(longLine.size(), 250u);
    writeFile(path,
              "# addhost commented\n"
              "\n"
              "   # addhost indented-comment\n"
              "addhost crlf\r\n" +
                  longLine + "\n" + "addhost last-without-line-end");
    EXPECT_EQ(run("exec"), "Required parameter missing\r\n");
    expectReason(run("exec " + folder.file("nothing.run")), "Error opening file " + folder.file("nothing.run"), ENOENT);
    clearScreen();
    runOnScreen("exec " + path);
    const auto& s = console::settings;
    ASSERT_EQ(s.hostCount, 3);
    EXPECT_STREQ(s.hostList[0], "crlf");
    EXPECT_EQ(std::string(s.hostList[1]), std::string(43, 't')) << "the rest of a long line runs on its own";
    EXPECT_STREQ(s.hostList[2], "last-without-line-end");
    std::string text = screen();
    EXPECT_EQ(text.find("Unknown command"), std::string::npos);
    EXPECT_EQ(countOf(text, "a"), 194);
}

TEST_F(ConfigFile, SelfExecAbortsOnceAndUnwinds) {
    std::string path = folder.file("self.run");
    writeFile(path, "exec " + path + "\necho after\n");
    clearScreen();
    runOnScreen("exec " + path);
    std::string text = screen();
    EXPECT_EQ(countOf(text, "Too many levels of exec - aborting"), 1);
    EXPECT_EQ(countOf(text, "after"), 21) << "every level goes on with its next line";
    EXPECT_EQ(sc->execDepth, 0);
}

TEST_F(ConfigFile, AutorunReader) {
    shell::execFile(folder.file("absent.run").c_str());
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(logText().find("Execing"), std::string::npos) << "a missing autorun file is silent";

    std::string path = folder.file("autorun.run");
    writeFile(path, "cipher des\nexec " + path + ".inner\n");
    writeFile(path + ".inner", "beepmode ok\n");
    shell::execFile(path.c_str());
    EXPECT_EQ(console::settings.defaultCipher, 3);
    EXPECT_EQ(console::settings.beepMode, 0u);
    EXPECT_NE(logText().find("Execing " + path), std::string::npos);
    EXPECT_EQ(sc->execDepth, 0);
}

// A program folder with a Cyrillic name: the autorun file in it is saved,
// read back, and named in the log as the console shows text.
TEST_F(ConfigFile, AutorunInAFolderWithACyrillicName) {
    const std::filesystem::path cyrillic = std::filesystem::path(folder.path()) / std::filesystem::path(u8"Папка");
    std::filesystem::create_directory(cyrillic);
    const std::string utf8 = folder.path() + static_cast<char>(std::filesystem::path::preferred_separator) + "Папка" +
                             static_cast<char>(std::filesystem::path::preferred_separator) + "dovrel.run";
    const std::string shown = folder.path() + static_cast<char>(std::filesystem::path::preferred_separator) +
                              "\xCF\xE0\xEF\xEA\xE0" + static_cast<char>(std::filesystem::path::preferred_separator) +
                              "dovrel.run";
    run("beepmode ok");
    // The console shows the name in its own encoding (KOI8-R here).
    const std::string shownHere = folder.path() + static_cast<char>(std::filesystem::path::preferred_separator) +
                                  "\xF0\xC1\xD0\xCB\xC1" +
                                  static_cast<char>(std::filesystem::path::preferred_separator) + "dovrel.run";
    EXPECT_EQ(run("save " + utf8), "Config saved to " + shownHere + "\r\n");
    EXPECT_TRUE(std::filesystem::exists(cyrillic / "dovrel.run"));
    run("beepmode hand");
    shell::execFile(utf8.c_str());
    EXPECT_EQ(console::settings.beepMode, 0u) << "the saved file was read back";
    std::string log = logText();
    log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());  // long paths wrap
    EXPECT_NE(log.find("Config saved to " + shown), std::string::npos) << log;
    EXPECT_NE(log.find("Execing " + shown), std::string::npos) << log;
}

TEST_F(ConfigFile, LinesOfNulBytesRunNothingAndEnd) {
    std::string path = folder.file("zeros.run");  // not "nul": a device name on Windows
    writeFile(path, std::string(5000, '\0') + "\ncipher des\n" + std::string(300, '\0'));
    EXPECT_EQ(run("exec " + path), "");
    EXPECT_EQ(console::settings.defaultCipher, 3);
}

TEST_F(ConfigFile, WithoutAConfigurationFolderSaveSavesNothing) {
    shell::execFile("");
    EXPECT_EQ(shell::runFilePath, "");
    EXPECT_EQ(run("save"), "No configuration folder: nothing saved\r\n");
    EXPECT_EQ(logText().find("Config saved"), std::string::npos);
    // A file named on the line is still written.
    EXPECT_EQ(run("save " + folder.file("named.run")), "Config saved to " + folder.file("named.run") + "\r\n");
    EXPECT_TRUE(std::filesystem::exists(folder.file("named.run")));
}

}  // namespace
}  // namespace shelltest
