// The dispatcher and the commands: each script is a table of command lines
// run in order against the output each one writes.
#include <cstdio>
#include <string>
#include <vector>

#include "app/keyboard.h"
#include "sessions/address.h"
#include "sessions/host_profiles.h"
#include "shell/command_table.h"
#include "shell_fixture.h"

namespace shelltest {
namespace {

using Commands = ShellTest;

struct Step {
    std::string line;
    std::string output;
};

// Runs the steps in order, each against its expected output.
#define RUN_SCRIPT(...)                                          \
    do {                                                         \
        for (const Step& step : std::vector<Step> __VA_ARGS__) { \
            SCOPED_TRACE(step.line);                             \
            EXPECT_EQ(run(step.line), step.output);              \
        }                                                        \
    } while (0)

const std::string UNKNOWN = "Unknown command\n\rType 'help' or press 'Tab' to get list of all commands\n\r";
const std::string MISSING = "Required parameter missing\r\n";

TEST_F(Commands, Dispatcher) {
    RUN_SCRIPT({
        {"", ""},
        {"   \t ", ""},
        {"# a comment", ""},
        {"#cipher des", ""},
        {"frobnicate", UNKNOWN},
        {"HELP", UNKNOWN},
        {"ciph", UNKNOWN},
        {"  cipher   des  extra words",
         "Usage: cipher [<new_cipher>]\r\n\tSets one of these ciphers: blowfish, 3des, des as default\n\rcipher "
         "without arguments prints current cipher\r\n"},
        {"  cipher   des  ", ""},
        {"help exit", "Usage: exit\r\n\tCloses all connections and exits dovrel\r\n"},
        {"help EXIT", "Unknown command EXIT \r\n"},
        {"help ver", "Usage: ver\r\n\tShows dovrel version\r\n"},
        {"help connect",
         "Usage: connect <address> [console]\r\n\tConnects to specified address on specified console\r\n\tTo "
         "connect on the first free console omit \"console\" parameter\r\n\tOptions before the address, as on the "
         "command line:\r\n\t-C, -c <cipher>, -i <identity_file>, -l <login>, -p <port>,\r\n\t"
         "-L [<bind_address>:]<port>:<host>:<hostport>,\r\n\t-R <port>:<host>:<hostport>, -D [<bind_address>:]<port>, "
         "-g,\r\n\t-o <Name>=<value>\r\n"},
    });
    EXPECT_EQ(console::settings.defaultCipher, 3);
}

TEST_F(Commands, HelpListsFiveNamesPerRowAt80Columns) {
    // The original commands in alphabetical order, then those added later.
    const char* const names[] = {
        "about",         "addhost",     "backmode",  "beepmode",  "cd",         "cipher",   "clear",        "color",
        "condump",       "connect",     "date",      "dc",        "echo",       "encoding", "exec",         "exit",
        "help",          "hostlist",    "keepalive", "keyprefix", "ls",         "quit",     "rmhost",       "save",
        "screenbuffer",  "sesslist",    "size",      "switch",    "term",       "ver",      "vlock",        "hostkeys",
        "passwordtries", "compression", "forward",   "identity",  "knownhosts", "log",      "hostkeycheck", "broadcast",
        "reconnect"};
    std::string expected = "List of commands:\r\n";
    for (size_t i = 0; i < std::size(names); ++i) {
        if (i % 5 == 0) expected += "\r\n";
        char cell[32];
        std::snprintf(cell, sizeof cell, "%-15s ", names[i]);
        expected += cell;
    }
    expected += "\r\n\r\nUse help <command> for additional info.\n\r\n\r";
    EXPECT_EQ(run("help"), expected);
    EXPECT_NE(expected.find("\r\nabout           addhost         backmode        beepmode        cd              \r\n"),
              std::string::npos);
}

TEST_F(Commands, EveryCommandHasItsUsage) {
    for (const shell::Command& command : shell::commands()) {
        const std::string name = command.name;
        std::string out = run("help " + name);
        EXPECT_EQ(out.rfind("Usage", 0), 0u) << name;
        EXPECT_NE(out.find(name), std::string::npos) << name;
    }
}

// A command given more words than it takes answers with its usage and
// changes nothing; those that read the rest of the line as one text keep it.
TEST_F(Commands, ExtraArgumentsGetTheUsage) {
    for (const shell::Command& command : shell::commands()) {
        if (command.maxArguments < 0) continue;
        std::string line = command.name;
        for (int i = 0; i <= command.maxArguments; ++i) line += " 1";
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), std::string(command.usage) + "\r\n");
    }
    EXPECT_FALSE(console::quitting);
    const std::string termBefore = run("term");
    run("term aaa bbb");
    EXPECT_EQ(run("term"), termBefore);
    const struct {
        const char* line;
        std::string output;
    } kept[] = {
        {"echo one two  three", "one two  three\r\n"},
        {"term aaa", ""},
        {"help  term ", std::string(shell::findCommand("term")->usage) + "\r\n"},
    };
    for (const auto& k : kept) EXPECT_EQ(run(k.line), k.output) << k.line;
}

TEST_F(Commands, Cipher) {
    RUN_SCRIPT({
        {"cipher", "Cipher is 3Des\r\n"},
        {"cipher BlowFish", ""},
        {"cipher", "Cipher is BlowFish\r\n"},
        {"cipher DES", ""},
        {"cipher", "Cipher is Des\r\n"},
        {"cipher rc4", "Invalid cipher type\r\nSupported are: des, 3des, blowfish\r\n"},
        {"cipher 3des", ""},
        {"cipher", "Cipher is 3Des\r\n"},
    });
}

TEST_F(Commands, Beepmode) {
    RUN_SCRIPT({
        {"beepmode", "Beepmode is speaker\r\n"},
        {"beepmode Hand", ""},
        {"beepmode", "Beepmode is hand\r\n"},
        {"beepmode exclamation", ""},
        {"beepmode", "Beepmode is exclamation\r\n"},
        {"beepmode loud", "Invalid beep mode\r\nSupported are: asterisk, exclamation, hand, question, ok, speaker\r\n"},
    });
    EXPECT_EQ(console::settings.beepMode, 48u);
    for (auto [name, value] : std::vector<std::pair<std::string, uint32_t>>{
             {"ok", 0}, {"hand", 16}, {"question", 32}, {"asterisk", 64}, {"speaker", 0xFFFFFFFF}}) {
        run("beepmode " + name);
        EXPECT_EQ(console::settings.beepMode, value) << name;
        EXPECT_EQ(run("beepmode"), "Beepmode is " + name + "\r\n");
    }
}

TEST_F(Commands, Keyprefix) {
    RUN_SCRIPT({
        {"keyprefix",
         "Ctrl+Shift+B = Clear scrollback\r\nCtrl+Shift+D = Disconnect\r\nCtrl+Shift+F = Find text\r\n"
         "Ctrl+Shift+G = Broadcast on/off\r\nCtrl+Shift+K = Toggle "
         "encoding\r\nCtrl+Shift+L = Lock/unlock console\r\nCtrl+Shift+M = Mouse to host/local "
         "selection\r\nCtrl+Shift+R = Reinitialize terminal\r\n"
         "Ctrl+Shift+W = Repaint screen\r\n"},
        {"keyprefix ALT+SHIFT", ""},
        {"keyprefix",
         "Alt+Shift+B = Clear scrollback\r\nAlt+Shift+D = Disconnect\r\nAlt+Shift+F = Find text\r\n"
         "Alt+Shift+G = Broadcast on/off\r\nAlt+Shift+K = Toggle "
         "encoding\r\nAlt+Shift+L = Lock/unlock console\r\nAlt+Shift+M = Mouse to host/local selection\r\nAlt+Shift+R "
         "= Reinitialize terminal\r\n"
         "Alt+Shift+W = Repaint screen\r\n"},
        {"keyprefix ctrl+alt", ""},
        {"keyprefix alt", "Invalid keyprefix. Supproted are:\r\n\"Ctrl+Alt\", \"Ctrl+Shift\", \"Alt+Shift\"\r\n"},
    });
    EXPECT_EQ(console::settings.keyPrefix, 1);
}

// The listing against the keyboard itself: a letter is listed exactly when
// the prefix with it is taken as a hot key rather than typed.
TEST_F(Commands, KeyprefixListsEveryPrefixHotKey) {
    struct Case {
        const char* setting;
        const char* shown;
        uint32_t state;
    } cases[] = {
        {"ctrl+shift", "Ctrl+Shift+", platform::LEFT_CTRL_PRESSED | platform::SHIFT_PRESSED},
        {"alt+shift", "Alt+Shift+", platform::LEFT_ALT_PRESSED | platform::SHIFT_PRESSED},
        {"ctrl+alt", "Ctrl+Alt+", platform::LEFT_CTRL_PRESSED | platform::LEFT_ALT_PRESSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(run(std::string("keyprefix ") + c.setting), "");
        const std::string listing = run("keyprefix");
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            platform::KeyEvent key{true,   1, static_cast<uint16_t>(letter), 0, static_cast<uint32_t>(letter - 'A' + 1),
                                   c.state};
            char out[app::KEY_OUTPUT_SIZE];
            const bool hotKey = app::translateKey(key, out) <= 0;
            if (hotKey && letter == 'L') app::translateKey(key, out);  // unlocked again
            EXPECT_EQ(listing.find(std::string(c.shown) + letter + " = ") != std::string::npos, hotKey) << letter;
        }
    }
}

TEST_F(Commands, Encoding) {
    auto encodings = [] {
        std::string s;
        for (int n = 1; n <= 11; ++n) s += "wku"[static_cast<int>(console::consoleAt(n)->encoding)];
        return s;
    };
    RUN_SCRIPT({
        {"encoding", "Current encoding is Koi8-R (from the locale)\r\n"},
        {"encoding win-1251 0", "Console number must be between 1 and 11\r\n"},
        {"encoding bogus 12", "Console number must be between 1 and 11\r\n"},
        {"encoding bogus", "Invalid encoding\r\nSupported are: koi8-r; win-1251; utf-8\r\n"},
        {"encoding bogus 3", "Invalid encoding\r\nSupported are: koi8-r; win-1251; utf-8\r\n"},
    });
    EXPECT_EQ(encodings(), "kkkkkkkkkkk");
    run("encoding WIN-1251 10");
    EXPECT_EQ(encodings(), "kkkkkkkkkwk");
    EXPECT_EQ(console::settings.defaultEncoding, terminal::Encoding::Koi8) << "one console leaves the default alone";
    run("encoding win-1251");
    EXPECT_EQ(encodings(), "wwwwwwwwwww");
    EXPECT_EQ(run("encoding"), "Current encoding is Win-1251\r\n");
    EXPECT_EQ(terminal::defaults.encoding, terminal::Encoding::Win1251) << "new terminals start with the default";
    run("encoding koi8-r 11");
    run("encoding KOI8-R 3");
    EXPECT_EQ(encodings(), "wwkwwwwwwwk");
    run("encoding koi8-r");
    EXPECT_EQ(encodings(), "kkkkkkkkkkk");
}

TEST_F(Commands, Backmode) {
    RUN_SCRIPT({
        {"backmode", "Current back char is del\r\n"},
        {"backmode BACK", ""},
        {"backmode", "Current back char is backspace\r\n"},
        {"backmode bs", "Invalid backmode\r\nSupported are: del; back\r\n"},
        {"backmode del", ""},
        {"backmode", "Current back char is del\r\n"},
    });
}

TEST_F(Commands, Color) {
    RUN_SCRIPT({
        {"color 3 12", ""},
        {"color 3", "ansired  -> ltred \r\n"},
        {"color ansired", "ansired  -> ltred \r\n"},
        {"color ansiblue ltgreen", ""},
        {"color 9", "ansiblue  -> ltgreen \r\n"},
        {"color -d 5", "Invalid value for ansi color\r\n"},
        {"color 0", "ANSI color must be between 1 and 22\r\n"},
        {"color 23 1", "ANSI color must be between 1 and 22\r\n"},
        {"color AnsiRed", "Invalid value for ansi color\r\n"},
        {"color ansired 16", "Console color must be between 0 and 15\r\n"},
        {"color ansired pink", "Invalid value for console color\r\n"},
        {"color 22 0", ""},
        {"color cursortext", "cursortext  -> black \r\n"},
    });
    EXPECT_EQ(console::settings.colorMap[2], 12);
    EXPECT_EQ(console::settings.colorMap[8], 10);
    run("color -d");
    for (int i = 0; i < console::COLOR_MAP_SIZE; ++i)
        EXPECT_EQ(console::settings.colorMap[i], console::defaultColorMap[i]);
}

TEST_F(Commands, ColorListsTheMapTwoPerLine) {
    run("color ansiwhitebd 4");
    std::string out = run("color");
    EXPECT_EQ(out.rfind(" 1/ansiblack     ->  0/black     \t  2/ansiblackbd   ->  8/darkgray  \r\n", 0), 0u);
    EXPECT_NE(out.find("\r\n15/ansiwhite     ->  7/ltgray    \t 16/ansiwhitebd   ->  4/red       \r\n"),
              std::string::npos);
    EXPECT_EQ(countOf(out, "\r\n"), 11);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
}

TEST_F(Commands, PasswordtriesAndHostkeysArguments) {
    RUN_SCRIPT({
        {"passwordtries", "Password tries: 3\r\n"},
        {"passwordtries x", "Password tries: 3\r\n"},
        {"passwordtries 5", ""},
        {"passwordtries", "Password tries: 5\r\n"},
        {"passwordtries -1", "Invalid parameter\r\n"},
        {"passwordtries 0", ""},
        {"hostkeys", "The host key cache fake-registry/SshHostKeys is empty\r\n"},
        {"hostkeys list", "Invalid parameter\r\n"},
        {"hostkeys remove", MISSING},
        {"hostkeys remove [gw]:2201", "No host key entry [gw]:2201\r\n"},
    });
    EXPECT_EQ(console::settings.passwordTries, 0);
    fake.registry["SshHostKeys\\[gw]:2201"] = platform::RegValue{platform::REG_SZ, "0003/0001"};
    fake.registry["SshHostKeys\\odd\x1b[2J"] = platform::RegValue{platform::REG_SZ, "not a key"};
    EXPECT_EQ(run("hostkeys"),
              "Host key cache fake-registry/SshHostKeys:\r\n"
              "[gw]:2201\r\n    1-bit RSA1 SHA256:x5uTLh4do8DgmOWtLEIpN+uQSnbPYdg5dadKaPuwS5k\r\n"
              "    MD5:70:6a:cf:32:04:a3:d0:94:94:2c:7b:c4:9e:ba:2a:a8\r\n"
              "odd?[2J\r\n    (not a host key)\r\n");
    EXPECT_EQ(run("hostkeys remove [gw]:2201"), "Host key entry [gw]:2201 removed\r\n");
    EXPECT_EQ(fake.registry.count("SshHostKeys\\[gw]:2201"), 0u);
}

TEST_F(Commands, Keepalive) {
    RUN_SCRIPT({
        {"keepalive", "Current keeplive is 2\r\n"},
        {"keepalive abc", "Current keeplive is 2\r\n"},
        {"keepalive 5", ""},
        {"keepalive", "Current keeplive is 5\r\n"},
    });
    EXPECT_EQ(fake.timers[console::TIMER_KEEPALIVE], 300000u);
    run("keepalive 0");
    EXPECT_EQ(fake.timers.count(console::TIMER_KEEPALIVE), 0u);
    run("keepalive -3");
    EXPECT_EQ(console::settings.keepaliveMinutes, -3) << "kept as typed";
    EXPECT_EQ(fake.timers.count(console::TIMER_KEEPALIVE), 0u) << "but no timer";
    run("keepalive 9999999");
    EXPECT_EQ(fake.timers[console::TIMER_KEEPALIVE], 0x7FFFFFFFu);
}

TEST_F(Commands, Term) {
    RUN_SCRIPT({
        {"term", "TERM=vt100 (from the encoding)\r\n"},
        {"term xterm-color", ""},
        {"term", "TERM=xterm-color\r\n"},
        {"term " + std::string(40, 'x'), ""},
        {"term", "TERM=" + std::string(31, 'x') + "\r\n"},
    });
}

TEST_F(Commands, Screenbuffer) {
    RUN_SCRIPT({
        {"screenbuffer", "Current screenbuffer contains 1024 lines\r\n"},
        {"screenbuffer lots", "Current screenbuffer contains 1024 lines\r\n"},
        {"screenbuffer 4097", "Parameter must be between 0 and 4096\r\n"},
        {"screenbuffer -1", "Parameter must be between 0 and 4096\r\n"},
        {"screenbuffer 4096", ""},
        {"screenbuffer", "Current screenbuffer contains 4096 lines\r\n"},
        {"screenbuffer 0", ""},
    });
    EXPECT_EQ(terminal::geometry.scrollbackLines, 0);
    EXPECT_EQ(terminal::geometry.screenWidth, 80);
    EXPECT_EQ(terminal::geometry.screenHeight, 25);
}

TEST_F(Commands, Size) {
    RUN_SCRIPT({
        {"size", "Current size is 80x25\r\n"},
        {"size 19x25", "Size is out of range\r\n"},
        {"size 20x4", "Size is out of range\r\n"},
        {"size 80X25", "Invalid parameter\r\n"},
        {"size 80", "Invalid parameter\r\n"},
        {"size 1001x40", "Size is out of range\r\n"},
        {"size 100x30", ""},
        {"size", "Current size is 100x30\r\n"},
    });
    EXPECT_EQ(fake.consoleColumns, 100);
    EXPECT_EQ(fake.consoleRows, 30);
    EXPECT_EQ(console::settings.startupColumns, 100);
    EXPECT_EQ(console::settings.startupRows, 30);
    for (int n = 1; n <= 11; ++n) {
        EXPECT_EQ(console::consoleAt(n)->rows(), 30) << n;
        EXPECT_EQ(console::consoleAt(n)->columns(), 100) << n;
    }
    EXPECT_EQ(terminal::geometry.scrollbackLines, 1024);
}

// A size the console refuses is reported and changes nothing: the consoles
// keep drawing at the size the console really has.
TEST_F(Commands, SizeRefusedByTheConsole) {
    fake.refuseSize = true;
    RUN_SCRIPT({
        {"size 200x60", "Unable to set console size 200x60\r\n"},
        {"size", "Current size is 80x25\r\n"},
    });
    EXPECT_EQ(console::settings.startupColumns, 80);
    EXPECT_EQ(console::settings.startupRows, 25);
    for (int n = 1; n <= 11; ++n) {
        EXPECT_EQ(console::consoleAt(n)->rows(), 25) << n;
        EXPECT_EQ(console::consoleAt(n)->columns(), 80) << n;
    }
}

TEST_F(Commands, HostList) {
    RUN_SCRIPT({
        {"addhost", MISSING},
        {"rmhost", MISSING},
        {"hostlist", ""},
        {"addhost alpha", ""},
        {"addhost user@beta:2222", ""},
        {"addhost alpha", "Host already in list\n\r"},
        {"addhost Alpha", ""},
        {"hostlist", "  1 alpha\n\r  2 user@beta:2222\n\r  3 Alpha\n\r"},
        {"rmhost gamma", "Host not found\r\n"},
        {"rmhost alpha", ""},
        {"hostlist", "  1 user@beta:2222\n\r  2 Alpha\n\r"},
        {"rmhost -a", ""},
        {"hostlist", ""},
    });
    for (int i = 1; i <= 16; ++i) EXPECT_EQ(run("addhost h" + std::to_string(i)), "");
    EXPECT_EQ(run("addhost h17"), "Too many hosts in list\n\r");
    EXPECT_EQ(run("addhost h16"), "Host already in list\n\r");
    EXPECT_EQ(console::settings.hostCount, 16);
}

TEST_F(Commands, HostProfiles) {
    const shell::Command* addhost = shell::findCommand("addhost");
    ASSERT_NE(addhost, nullptr);
    const std::string usage = std::string(addhost->usage) + "\r\n";
    RUN_SCRIPT({
        {"addhost -n", MISSING},
        {"addhost -n web", MISSING},
        {"addhost -n web -l admin", usage},  // no address
        {"addhost -n web r1 r2", usage},     // two addresses
        {"addhost -n -x r1", usage},         // the name may not look like an option
        {"addhost -n web -q r1", "unknown option -- q\r\n"},
        {"addhost -n web -o Encoding=ebcdic r1", "bad value for Encoding: ebcdic\r\n"},
        {"addhost -n web -o Term= r1", "bad value for Term: \r\n"},
        {"addhost alpha beta", usage},  // an address alone takes no more words
        {"addhost alpha", ""},
        {"addhost -n web -l admin -p 2222 -o encoding=UTF-8 -o Term=vt220 router1", ""},
        {"addhost -n web other", "Host already in list\n\r"},
        {"addhost -n bare router2", ""},
        {"hostlist",
         "  1 alpha\n\r  2 web: -l admin -p 2222 -o encoding=UTF-8 -o Term=vt220 router1\n\r"
         "  3 bare: router2\n\r"},
        {"rmhost web", ""},
        {"hostlist", "  1 alpha\n\r  2 bare: router2\n\r"},
    });
    EXPECT_STREQ(console::settings.hostOptions[1], "");
    EXPECT_STREQ(console::settings.hostNames[2], "");
    for (int i = 3; i <= 16; ++i) EXPECT_EQ(run("addhost -n p" + std::to_string(i) + " h"), "");
    EXPECT_EQ(run("addhost -n p17 h"), "Too many hosts in list\n\r");
}

TEST_F(Commands, AProfileNameBringsItsOptionsAndTypedOnesWin) {
    run("addhost plain");
    run("addhost -n web -l admin -p 2222 -C -L 8080:intra:80 -o Encoding=utf-8 -o Term=vt220 router1");
    std::string target = "#2";
    sessions::expandHostRef(target);
    EXPECT_EQ(target, "web");
    sessions::ConnectOptions options;
    options.login = "root";
    options.forwards.resize(1);
    options.forwards[0].listenPort = 9;
    ASSERT_TRUE(sessions::applyProfile(target, options));
    EXPECT_EQ(target, "router1");
    EXPECT_EQ(options.login, "root");
    EXPECT_EQ(options.port, 2222);
    EXPECT_TRUE(options.compression);
    ASSERT_EQ(options.forwards.size(), 2u);
    EXPECT_EQ(options.forwards[0].listenPort, 8080);
    EXPECT_EQ(options.forwards[1].listenPort, 9);
    ASSERT_TRUE(options.encoding.has_value());
    EXPECT_EQ(*options.encoding, terminal::Encoding::Utf8);
    EXPECT_EQ(options.term, "vt220");
    // An address, or a word that is no profile's name, stays as it is.
    for (const char* word : {"plain", "router1", "Web"}) {
        std::string t = word;
        sessions::ConnectOptions o;
        EXPECT_FALSE(sessions::applyProfile(t, o)) << word;
        EXPECT_EQ(t, word);
    }
}

TEST_F(Commands, LongHostListIsNotCut) {
    for (int i = 0; i < 16; ++i) run("addhost " + std::string(200, static_cast<char>('a' + i)));
    runOnScreen("hostlist");
    std::string text = screen();
    EXPECT_NE(text.find(std::string(40, 'p')), std::string::npos) << "the 16th entry reached the screen";
}

TEST_F(Commands, SessionArguments) {
    RUN_SCRIPT({
        {"connect", MISSING},
        {"connect host 10", "Console number must be between 1 and 9\r\n"},
        {"connect host 0", "Console number must be between 1 and 9\r\n"},
        {"connect host x", "Console number must be between 1 and 9\r\n"},
        {"connect -l", "option requires an argument -- l\r\n"},
        {"connect -C -l test", MISSING},
        {"connect -q host", "unknown option -- q\r\n"},
        {"connect -c rc4 host", "unknown cipher: rc4 (supported are des, 3des, blowfish)\r\n"},
        {"connect -p 2222 -C host 10", "Console number must be between 1 and 9\r\n"},
        {"dc", MISSING},
        {"dc 3", "Not connected\r\n"},
        {"dc -f 3", "Not connected\r\n"},
        {"dc -x 3", "Invalid parameter\r\n"},
        {"dc 10", "Console number must be between 1 and 9\r\n"},
        {"dc -f 0", "Console number must be between 1 and 9\r\n"},
        {"switch", MISSING},
        {"switch x", MISSING},
        {"switch 12", "Console number must be between 1 and 11\r\n"},
        {"switch 0", "Console number must be between 1 and 11\r\n"},
        {"switch 11", ""},
        {"sesslist", "CON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n"},
    });
    EXPECT_EQ(console::table.activeConsole, 11);
    run("switch 10");
    EXPECT_EQ(console::table.activeConsole, 10);
}

TEST_F(Commands, ConnectWithoutFreeConsole) {
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) sessions::sessionConsole(n)->connecting = 1;
    EXPECT_EQ(run("connect host"), "There are no free consoles\r\n");
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) sessions::sessionConsole(n)->connecting = 0;
}

TEST_F(Commands, ConnectRefusesABusyConsole) {
    sessions::sessionConsole(3)->connecting = 1;
    EXPECT_EQ(run("connect host 3"), "Console 3 is busy\r\n");
    EXPECT_EQ(sessions::sessionConsole(3)->connecting, 1) << "the connect under way was left alone";
    sessions::sessionConsole(3)->connecting = 0;
}

TEST_F(Commands, ForwardOffSaysWhenTheConsoleHasNothingToClose) {
    sessions::sessionConsole(3)->connecting = 1;
    RUN_SCRIPT({
        {"forward 3 off", "Console 3 has no forwards\r\n"},
        {"forward 3 8022:localhost:22", "Forward 8022 -> localhost:22 on console 3\r\n"},
        {"forward 3", "con3: -L 127.0.0.1:8022:localhost:22, waiting for the session\r\n"},
        {"forward 3 off", "Forwards of console 3 closed\r\n"},
        {"forward 3", "Console 3 has no forwards\r\n"},
        {"forward 3 off", "Console 3 has no forwards\r\n"},
    });
    sessions::sessionConsole(3)->connecting = 0;
}

// What a forward says it added: the address it listens on when that is not
// the loopback one, IPv6 addresses in brackets.
TEST_F(Commands, ForwardSaysWhatItAdded) {
    sessions::sessionConsole(4)->connecting = 1;
    RUN_SCRIPT({
        {"forward 4 8023:host.example:23", "Forward 8023 -> host.example:23 on console 4\r\n"},
        {"forward 4 127.0.0.1:8024:host:24", "Forward 8024 -> host:24 on console 4\r\n"},
        {"forward 4 0.0.0.0:8025:192.0.2.10:80", "Forward 0.0.0.0:8025 -> 192.0.2.10:80 on console 4\r\n"},
        {"forward 4 [::1]:8026:[2001:db8::5]:443", "Forward [::1]:8026 -> [2001:db8::5]:443 on console 4\r\n"},
        {"forward 4 nonsense", "Invalid forward: nonsense\r\nUse [bind_address:]port:host:hostport\r\n"},
    });
    run("forward 4 off");
    sessions::sessionConsole(4)->connecting = 0;
}

TEST_F(Commands, Broadcast) {
    const std::string INVALID = "\r\nUse numbers and ranges (1,3-5), all or off\r\n";
    RUN_SCRIPT({
        {"broadcast", "No console broadcasts\r\n"},
        {"broadcast 1,3-5", "Broadcasting to consoles 1,3-5\r\n"},
        {"broadcast", "Broadcasting to consoles 1,3-5\r\n"},
        {"broadcast 3, 1 , 2", "Broadcasting to consoles 1-3\r\n"},
        {"broadcast 9,8,7,5,5", "Broadcasting to consoles 5,7-9\r\n"},
        {"broadcast 2-2,4-6", "Broadcasting to consoles 2,4-6\r\n"},
        {"broadcast ALL", "Broadcasting to consoles 1-9\r\n"},
        {"broadcast 0", "Invalid console list: 0" + INVALID},
        {"broadcast 10", "Invalid console list: 10" + INVALID},
        {"broadcast 5-3", "Invalid console list: 5-3" + INVALID},
        {"broadcast 1,", "Invalid console list: 1," + INVALID},
        {"broadcast 1-", "Invalid console list: 1-" + INVALID},
        {"broadcast ,1", "Invalid console list: ,1" + INVALID},
        {"broadcast 1 2", "Invalid console list: 1 2" + INVALID},
        {"broadcast", "Broadcasting to consoles 1-9\r\n"},
        {"broadcast off", "Broadcast off\r\n"},
        {"broadcast", "No console broadcasts\r\n"},
    });
    EXPECT_NE(logText().find("broadcast to consoles 1,3-5"), std::string::npos) << logText();
    EXPECT_NE(logText().find("broadcast off"), std::string::npos);
}

TEST_F(Commands, ForwardTakesTheLettersOfEachKind) {
    sessions::sessionConsole(3)->connecting = 1;
    RUN_SCRIPT({
        {"forward 3 -L 8022:localhost:22", "Forward 8022 -> localhost:22 on console 3\r\n"},
        {"forward 3 -D 1080", "Forward 1080 (SOCKS) on console 3\r\n"},
        {"forward 3 -D[::1]:1081", "Forward [::1]:1081 (SOCKS) on console 3\r\n"},
        {"forward 3",
         "con3: -L 127.0.0.1:8022:localhost:22, waiting for the session\r\n"
         "con3: -D 127.0.0.1:1080, waiting for the session\r\n"
         "con3: -D [::1]:1081, waiting for the session\r\n"},
        {"forward 3 -D 1080:host:80", "Invalid forward: 1080:host:80\r\nUse -D [bind_address:]port\r\n"},
        {"forward 3 -D", "Invalid forward: \r\nUse -D [bind_address:]port\r\n"},
        {"forward 3 -L 1080", "Invalid forward: 1080\r\nUse [bind_address:]port:host:hostport\r\n"},
        {"forward 3 -X 1080",
         "Invalid forward: -X\r\nUse -L [bind_address:]port:host:hostport, -D "
         "[bind_address:]port or -R port:host:hostport\r\n"},
        {"forward 3 -R 8080:localhost:80", "Remote forward 8080 -> localhost:80 on console 3\r\n"},
        {"forward 3",
         "con3: -L 127.0.0.1:8022:localhost:22, waiting for the session\r\n"
         "con3: -D 127.0.0.1:1080, waiting for the session\r\n"
         "con3: -D [::1]:1081, waiting for the session\r\n"
         "con3: -R 8080:localhost:80, waiting for the session\r\n"},
        {"forward 3 -R 127.0.0.1:8080:localhost:80", "Remote forwards take no bind address in protocol 1\r\n"},
        {"forward 3 -R 8080:localhost", "Invalid forward: 8080:localhost\r\nUse -R port:host:hostport\r\n"},
        {"forward 3 off", "Forwards of console 3 closed\r\n"},
        {"forward 3", "Console 3 has no forwards\r\n"},
    });
    sessions::sessionConsole(3)->connecting = 0;
}

TEST_F(Commands, ExitAndQuitWithLiveSessionsAskForASecondOneWithinFiveSeconds) {
    struct Case {
        const char* first;
        const char* second;
        uint32_t after;  // milliseconds between the two
        bool leaves;
    } cases[] = {
        {"exit", "exit", 0, true},     {"quit", "quit", 4999, true},   {"exit", "quit", 1200, true},
        {"quit", "quit", 5000, false}, {"exit", "exit", 60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second + " after " + std::to_string(c.after));
        console::quitting = false;
        fake.quitPosted = 0;
        sc->exitCommandArmed = false;
        sessions::sessionConsole(2)->connecting = 1;
        std::string asked = run(c.first);
        EXPECT_NE(asked.find("There are active connection(s):\r\nCON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n"),
                  std::string::npos);
        EXPECT_NE(asked.find(std::string("Type ") + c.first + " again within 5 seconds to close them and leave.\r\n"),
                  std::string::npos);
        EXPECT_FALSE(console::quitting);
        fake.ticks += c.after;
        std::string second = run(c.second);
        EXPECT_EQ(console::quitting, c.leaves);
        EXPECT_EQ(second.find("again within 5 seconds") == std::string::npos, c.leaves);
        sessions::sessionConsole(2)->connecting = 0;
    }
}

TEST_F(Commands, InformationCommands) {
    fake.time = platform::LocalTime{2026, 12, 22, 2, 9, 5, 7, 0};
    RUN_SCRIPT({
        {"date", "Tue Dec 22 09:05:07 2026\r\n"},
        {"echo   two  blanks  kept ", "two  blanks  kept \r\n"},
        {"echo", "\r\n"},
        {"echo\ttab", "tab\r\n"},
        {"clear",
         "\x1b"
         "c"},
    });
    std::string ver = run("ver");
    EXPECT_EQ(ver.rfind("Dovrel 1.1.2-pre", 0), 0u);
    EXPECT_EQ(countOf(ver, "\n\r"), 2);
    std::string about = run("about");
    for (const char* label :
         {"Program description:", "Program homepage:", "Latest release available:", "Send any comments to e-mail:"})
        EXPECT_NE(about.find(label), std::string::npos) << label;
    EXPECT_NE(about.find("\x1b[1;33mDovrel 1.1.2-pre"), std::string::npos);
}

TEST_F(Commands, ExitAndQuitEndTheProgram) {
    run("exit");
    EXPECT_TRUE(console::quitting);
    EXPECT_EQ(fake.quitPosted, 1);
    run("quit");
    EXPECT_EQ(fake.quitPosted, 2);
}

TEST_F(Commands, Vlock) {
    const std::string digest = "0123456789ABCDEFfedcba9876543210";
    RUN_SCRIPT({
        {"vlock", "Password is absent.\r\nUse \"vlock -p\" or \"vlock -m <MD5_checksum>\" to set password\r\n"},
        {"vlock -m", "Invalid MD5 checksum\r\n"},
        {"vlock -m " + digest.substr(0, 31), "Invalid MD5 checksum\r\n"},
        {"vlock -m " + digest + "0", "Invalid MD5 checksum\r\n"},
        {"vlock -m 0123456789ABCDEFfedcba987654321g", "Invalid MD5 checksum\r\n"},
        {"vlock -x", "Invalid parameter\r\n"},
        {"vlock -m " + digest, ""},
    });
    EXPECT_TRUE(sc->passwordSet);
    const uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(0, std::memcmp(sc->passwordHash, expected, 16));
    EXPECT_EQ(run("vlock -m 123"), "Invalid MD5 checksum\r\n");
    EXPECT_EQ(0, std::memcmp(sc->passwordHash, expected, 16)) << "a wrong digest keeps the old one";

    static int locks = 0;
    shell::lockHooks.lock = [](shell::SystemConsole&) { ++locks; };
    run("vlock");
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(run("vlock -p"), "Enter new console password:");
    EXPECT_EQ(sc->passwordState, 1);
}

}  // namespace
}  // namespace shelltest
