// The options of the command line and of `connect`: ssh's letters, their
// arguments, how they add up, and what is refused.
#include "sessions/connect_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/key_names.h"

namespace {

using sessions::ConnectOptions;
using sessions::OptionStatus;

// A single call takes every option word up to the first word that is no option and leaves index on
// that word, so the caller can pick up the address and then call again with the same index and
// options. Index, options and error all go in by reference, and the options build up over the two
// calls made here.
TEST(ConnectOptions, ReadsEachLetterAndStopsAtTheAddress) {
    std::vector<std::string> args = {"-C",
                                     "-c",
                                     "blowfish",
                                     "-i",
                                     "/keys/id",
                                     "-l",
                                     "test",
                                     "-p",
                                     "2222",
                                     "-L",
                                     "8080:web:80",
                                     "-L",
                                     "[::1]:9000:[fe80::2]:443",
                                     "host",
                                     "-l",
                                     "later"};
    size_t index = 0;
    ConnectOptions o;
    std::string error;
    ASSERT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::ADDRESS) << error;
    EXPECT_EQ(args[index], "host");
    EXPECT_TRUE(o.compression);
    // The cipher is kept as a number, not as its name: "blowfish" reads as 2 here, and "DES" as 3
    // in the test of grouped letters.
    EXPECT_EQ(o.cipher, 2);
    EXPECT_TRUE(o.identitySet);
    EXPECT_EQ(o.identity, "/keys/id");
    EXPECT_EQ(o.login, "test");
    EXPECT_EQ(o.port, 2222);
    // -L adds to a list in the order given, while the letters with a single value keep the last
    // one they were given.
    ASSERT_EQ(o.forwards.size(), 2u);
    EXPECT_EQ(sessions::forwardSpecText(o.forwards[0]), "127.0.0.1:8080:web:80");
    EXPECT_EQ(sessions::forwardSpecText(o.forwards[1]), "[::1]:9000:[fe80::2]:443");
    // Options after an address add to those before it.
    ++index;
    // With index moved past "host", the words left are "-l" and "later". They use up the list, so
    // the status is END and not ADDRESS. Without the step the reader would stop at "host" again.
    ASSERT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::END);
    // The second -l replaces "test", and the port, which the second call does not mention, keeps
    // its value from the first.
    EXPECT_EQ(o.login, "later");
    EXPECT_EQ(o.port, 2222);
}

// A letter without an argument lets the next letter follow in the same word, and a letter with one
// takes the rest of the word. In "-Cp2222", C switches compression on, then p takes "2222". The
// cipher name is matched in any case, as "-cDES" shows.
TEST(ConnectOptions, GroupedLettersAndAttachedArguments) {
    std::vector<std::string> args = {"-Cp2222", "-ltest", "-cDES", "h"};
    size_t index = 0;
    ConnectOptions o;
    std::string error;
    ASSERT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::ADDRESS) << error;
    // Three words held four options, and index counts words: it ends at 3, where "h" stands.
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(o.compression);
    EXPECT_EQ(o.port, 2222);
    EXPECT_EQ(o.login, "test");
    EXPECT_EQ(o.cipher, 3);
}

// The rows pin how a reading can end. Help and version end it at once, so the unknown "-x" after
// "--help" is never reported. After "--" even a word with a leading dash is an address, and so is
// a lone "-". In a group the message names the letter at fault, so "-Cx" complains of x. Ports run
// from 1 to 65535 with nothing after the digits, which is why 0, 65536 and "22x" are refused.
TEST(ConnectOptions, Outcomes) {
    struct Case {
        std::vector<std::string> args;
        OptionStatus status;
        const char* error;
    } cases[] = {
        {{}, OptionStatus::END, ""},
        {{"-h"}, OptionStatus::HELP, ""},
        {{"--help", "-x"}, OptionStatus::HELP, ""},
        {{"-V"}, OptionStatus::VERSION, ""},
        {{"--version"}, OptionStatus::VERSION, ""},
        {{"--", "-odd-host"}, OptionStatus::ADDRESS, ""},
        {{"-"}, OptionStatus::ADDRESS, ""},
        {{"-x"}, OptionStatus::FAILED, "unknown option -- x"},
        {{"-Cx"}, OptionStatus::FAILED, "unknown option -- x"},
        {{"-l"}, OptionStatus::FAILED, "option requires an argument -- l"},
        {{"-L"}, OptionStatus::FAILED, "option requires an argument -- L"},
        {{"-c", "idea"}, OptionStatus::FAILED, "unknown cipher: idea (supported are des, 3des, blowfish)"},
        {{"-p", "0"}, OptionStatus::FAILED, "bad port: 0"},
        {{"-p", "65536"}, OptionStatus::FAILED, "bad port: 65536"},
        {{"-p", "22x"}, OptionStatus::FAILED, "bad port: 22x"},
        {{"-L", "80:web"}, OptionStatus::FAILED, "bad forward (want [bind_address:]port:host:hostport): 80:web"},
    };
    for (const Case& c : cases) {
        // Index, options and error are made anew for each row, so no row sees what an earlier one
        // left behind.
        size_t index = 0;
        ConnectOptions o;
        std::string error;
        EXPECT_EQ(sessions::readConnectOptions(c.args, index, o, error), c.status) << testing::PrintToString(c.args);
        // The message is compared on the good rows as well, where it has to stay empty. On the
        // failing ones the whole text must match, so a change of wording has to be made here too.
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
    }
}

TEST(ConnectOptions, ThePlatformsHelpSwitch) {
    // "/?" asks for help on Windows; on POSIX it is a name like any other.
    std::vector<std::string> args = {"/?"};
    size_t index = 0;
    ConnectOptions o;
    std::string error;
    // The expected status is asked of the platform layer at run time, so the same test runs on
    // both kinds of system without conditional compilation.
    EXPECT_EQ(sessions::readConnectOptions(args, index, o, error),
              platform::helpSwitch() ? OptionStatus::HELP : OptionStatus::ADDRESS);
}

// The three texts are compared character by character, so a new or reworded option needs its
// change here as well. Line ends are part of the comparison: the usage and option texts use a bare
// newline, while the text for `connect` uses a carriage return, a newline and a tab between its
// lines.
TEST(ConnectOptions, TheUsageTextsListEveryOption) {
    EXPECT_EQ(sessions::usageText(),
              "Usage: dovrel [-C] [-c cipher] [-i identity_file] [-l login] [-p port]\n"
              "              [-L [bind_address:]port:host:hostport]...\n"
              "              [-R port:host:hostport]... [-D [bind_address:]port]... [-g]\n"
              "              [-o Name=value]... [-T] [-t] [-n] [-N] [-q] [-v] [-e char]\n"
              "              [-h | --help] [-V | --version] [address ...]\n"
              "       dovrel -T | -t [option ...] address [command ...]\n");
    EXPECT_EQ(sessions::optionsText(),
              "  -C                  compress the session (the compression setting's level, or 6)\n"
              "  -c cipher           3des, blowfish or des\n"
              "  -i identity_file    log in with this SSH-1 RSA key before the password\n"
              "  -l login            the user name for addresses that name none\n"
              "  -p port             the port for addresses that name none\n"
              "  -L [bind_address:]port:host:hostport\n"
              "                      forward a local port (on 127.0.0.1 unless a bind address\n"
              "                      is given) to host:hostport from the server; repeatable\n"
              "  -R port:host:hostport\n"
              "                      forward a port of the server to host:hostport from here;\n"
              "                      repeatable\n"
              "  -D [bind_address:]port\n"
              "                      a SOCKS 4, 4a and 5 server on a local port (on 127.0.0.1\n"
              "                      unless a bind address is given); each request is\n"
              "                      connected from the server; repeatable\n"
              "  -g                  let other hosts connect to local and dynamic forwards\n"
              "                      (they listen on 0.0.0.0)\n"
              "  -o Name=value       an ssh_config setting: BatchMode, StrictHostKeyChecking,\n"
              "                      ConnectTimeout, Port, User, IdentityFile, Cipher,\n"
              "                      Compression, LocalForward; Encoding (koi8-r, win-1251,\n"
              "                      utf-8) and Term for the console of the session\n"
              "  -T                  run the command without a pty\n"
              "  -t                  ask for a pty (-tt: also without a local terminal)\n"
              "  -n                  read standard input from the null device\n"
              "  -N                  no command (needs protocol 2: refused)\n"
              "  -q                  print no warnings\n"
              "  -v                  write the session's log lines to standard error\n"
              "  -e char             the escape character with a pty (~), or none\n"
              "  -h, --help          show this text and exit\n"
              "  -V, --version       show the version and exit\n");
    // `connect` takes the options of a connection, not help or version.
    EXPECT_EQ(sessions::connectOptionsUsage(),
              "-C, -c <cipher>, -i <identity_file>, -l <login>, -p <port>,\r\n\t"
              "-L [<bind_address>:]<port>:<host>:<hostport>,\r\n\t"
              "-R <port>:<host>:<hostport>, -D [<bind_address>:]<port>, -g,\r\n\t"
              "-o <Name>=<value>");
}

// The test walks the parser's own table, so an entry added there is tried without a change here,
// as long as the sample argument chosen below suits it.
TEST(ConnectOptions, EveryLetterInTheTableIsRead) {
    // Each letter alone, with an argument where it takes one: a letter the
    // parser did not know would say "unknown option".
    for (const sessions::OptionInfo& o : sessions::connectOptionTable()) {
        std::vector<std::string> args = {std::string("-") + o.letter};
        // The sample has to be one the letter accepts, or the reading would fail for the wrong
        // reason. "1:h:2" is a valid forward for both -L and -R, since it names no bind address.
        // The fallback "22" is a valid port and also passes as plain text. A new letter with a
        // stricter argument needs its own case in this chain.
        if (o.argument)
            args.push_back(o.letter == 'L' || o.letter == 'R' ? "1:h:2"
                           : o.letter == 'c'                  ? "des"
                           : o.letter == 'o'                  ? "Port=22"
                           : o.letter == 'e'                  ? "~"
                                                              : "22");
        args.push_back("host");
        size_t index = 0;
        ConnectOptions options;
        std::string error;
        // The last argument, true, admits the letters that belong to the program's command line
        // only; without it they would be refused. An entry with apply set is read and the reader
        // goes on to "host", while one without it ends the reading with the status held in asks.
        EXPECT_EQ(sessions::readConnectOptions(args, index, options, error, true),
                  o.apply ? OptionStatus::ADDRESS : o.asks)
            << o.letter << ": " << error;
        // A long name is tried as the only word, and index has to go back to 0 because the call
        // before has moved it. The call leaves out the final true, so long names must also work
        // without the program-line letters.
        if (o.longName) {
            std::vector<std::string> named = {o.longName};
            index = 0;
            EXPECT_EQ(sessions::readConnectOptions(named, index, options, error), o.asks) << o.longName;
        }
    }
}

// The two ports follow different rules: the listening port may be 0, as in "0:h:1", but the port
// to connect to may not. Brackets are taken off while parsing, so "[::1]:8080:[2001:db8::5]:80"
// yields "::1" and "2001:db8::5". An empty host, empty brackets, an unclosed bracket or a part too
// many refuses the whole text.
TEST(ConnectOptions, ForwardSpecs) {
    struct Case {
        const char* text;
        bool ok;
        const char* bind;
        int listen;
        const char* host;
        int hostPort;
    } cases[] = {
        {"8080:router:80", true, "127.0.0.1", 8080, "router", 80},
        {"0.0.0.0:8080:10.0.0.1:80", true, "0.0.0.0", 8080, "10.0.0.1", 80},
        {"0:h:1", true, "127.0.0.1", 0, "h", 1},
        {"[::1]:8080:[2001:db8::5]:80", true, "::1", 8080, "2001:db8::5", 80},
        {"8080:router:0", false, "", 0, "", 0},
        {"8080:router:65536", false, "", 0, "", 0},
        {"x:router:80", false, "", 0, "", 0},
        {"8080::80", false, "", 0, "", 0},
        {"8080:router:80:", false, "", 0, "", 0},
        {"a:b:8080:router:80", false, "", 0, "", 0},
        {"[::1:8080:h:80", false, "", 0, "", 0},
        {"[]:8080:h:80", false, "", 0, "", 0},
        {"8080:2001:db8::5:80", false, "", 0, "", 0},  // an IPv6 host needs its brackets
    };
    for (const Case& c : cases) {
        sessions::ForwardSpec spec;
        ASSERT_EQ(sessions::parseForwardSpec(c.text, spec), c.ok) << c.text;
        // After a refusal the contents of spec are not looked at; the empty strings and zeros in
        // those rows only fill the columns.
        if (!c.ok) continue;
        EXPECT_EQ(spec.bindAddress, c.bind) << c.text;
        EXPECT_EQ(spec.listenPort, c.listen) << c.text;
        EXPECT_EQ(spec.host, c.host) << c.text;
        EXPECT_EQ(spec.hostPort, c.hostPort) << c.text;
    }
}

// Remote forwards have stricter rules than local ones: a bind address is refused with a message of
// its own, and port 0 is refused on both sides. The other bad texts share one message that quotes
// the input.
TEST(ConnectOptions, RemoteForwardSpecs) {
    struct Case {
        const char* text;
        const char* error;  // empty when it is taken
        int port;
        const char* host;
        int hostPort;
    } cases[] = {
        {"8080:localhost:80", "", 8080, "localhost", 80},
        {"2222:[::1]:22", "", 2222, "::1", 22},
        // Protocol 1's request has no field for it.
        {"127.0.0.1:8080:localhost:80", "Remote forwards take no bind address in protocol 1", 0, "", 0},
        {"[::1]:8080:h:80", "Remote forwards take no bind address in protocol 1", 0, "", 0},
        // The server cannot say which port it chose.
        {"0:h:80", "bad remote forward (want port:host:hostport): 0:h:80", 0, "", 0},
        {"8080:h:0", "bad remote forward (want port:host:hostport): 8080:h:0", 0, "", 0},
        {"8080::80", "bad remote forward (want port:host:hostport): 8080::80", 0, "", 0},
        {"8080:h", "bad remote forward (want port:host:hostport): 8080:h", 0, "", 0},
    };
    for (const Case& c : cases) {
        sessions::RemoteForwardSpec spec;
        std::string error;
        // The error column also says whether parsing should succeed: its first character is the
        // terminating zero just when the string is empty.
        ASSERT_EQ(sessions::parseRemoteForwardSpec(c.text, spec, error), *c.error == 0) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        if (*c.error) continue;
        EXPECT_EQ(spec.port, c.port) << c.text;
        EXPECT_EQ(spec.host, c.host) << c.text;
        EXPECT_EQ(spec.hostPort, c.hostPort) << c.text;
        // The text form must give back exactly what was parsed, brackets included: "2222:[::1]:22"
        // loses them in spec.host and has them again here.
        EXPECT_EQ(sessions::remoteForwardSpecText(spec), c.text);
    }
    // -R repeats, each adding one; the refusal stops the reading with its text.
    std::vector<std::string> args = {"-R", "1:a:2", "-R3:b:4", "host"};
    size_t index = 0;
    ConnectOptions options;
    std::string error;
    ASSERT_EQ(sessions::readConnectOptions(args, index, options, error), OptionStatus::ADDRESS) << error;
    ASSERT_EQ(options.remoteForwards.size(), 2u);
    EXPECT_EQ(options.remoteForwards[1].host, "b");
    args = {"-R", "0.0.0.0:1:a:2", "host"};
    // The first reading left index at 3, on "host". The new list has only three words, so without
    // the reset the reader would start at its end and never see the bad -R.
    index = 0;
    EXPECT_EQ(sessions::readConnectOptions(args, index, options, error), OptionStatus::FAILED);
    // Only the reason is searched for, so the reader is free to put other words around the text
    // that the spec parser gives.
    EXPECT_NE(error.find("Remote forwards take no bind address in protocol 1"), std::string::npos) << error;
}

TEST(ConnectOptions, DynamicSpecsAndAllAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* shown;      // forwardSpecText
        const char* option;     // forwardOptionText
        const char* listening;  // the bind address with -g
    } cases[] = {
        {"1080", true, "127.0.0.1:1080", "-D 1080", "0.0.0.0"},
        {"0", true, "127.0.0.1:0", "-D 0", "0.0.0.0"},
        {"localhost:1080", true, "localhost:1080", "-D localhost:1080", "localhost"},
        {"[::1]:1080", true, "[::1]:1080", "-D [::1]:1080", "::1"},
        {"192.0.2.5:1080", true, "192.0.2.5:1080", "-D 192.0.2.5:1080", "192.0.2.5"},
        {"", false, "", "", ""},
        {"65536", false, "", "", ""},
        {"x", false, "", "", ""},
        {":1080", false, "", "", ""},
        {"1080:", false, "", "", ""},
        {"a:b:1080", false, "", "", ""},
        {"1080:host:80", false, "", "", ""},
        {"::1:1080", false, "", "", ""},  // an IPv6 address needs its brackets
    };
    for (const Case& c : cases) {
        sessions::ForwardSpec spec;
        ASSERT_EQ(sessions::parseDynamicSpec(c.text, spec), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(spec.kind, sessions::ForwardKind::DYNAMIC) << c.text;
        EXPECT_EQ(sessions::forwardSpecText(spec), c.shown) << c.text;
        EXPECT_EQ(sessions::forwardOptionText(spec), c.option) << c.text;
        // Without -g the listening spec keeps the bind address of the parsed one, whether that was
        // given or filled in.
        EXPECT_EQ(sessions::listeningSpec(spec, false).bindAddress, spec.bindAddress) << c.text;
        EXPECT_EQ(sessions::listeningSpec(spec, true).bindAddress, c.listening) << c.text;
    }
    // -g changes only the forwards that name no bind address, of both kinds.
    std::vector<std::string> args = {"-g", "-D", "1080", "-L", "8080:web:80", "-L", "10.0.0.1:8081:web:80", "h"};
    size_t index = 0;
    ConnectOptions o;
    std::string error;
    ASSERT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::ADDRESS) << error;
    // The letter sets a flag, and the tests pass the choice to listeningSpec separately. The
    // address to listen on is worked out there from the spec and the flag.
    EXPECT_TRUE(o.allAddresses);
    // -D and -L share one list in the order typed: the dynamic forward is first, then the two
    // local ones.
    ASSERT_EQ(o.forwards.size(), 3u);
    EXPECT_EQ(sessions::listeningSpec(o.forwards[0], true).bindAddress, "0.0.0.0");
    EXPECT_EQ(sessions::listeningSpec(o.forwards[1], true).bindAddress, "0.0.0.0");
    EXPECT_EQ(sessions::listeningSpec(o.forwards[2], true).bindAddress, "10.0.0.1");
    EXPECT_EQ(sessions::forwardOptionText(o.forwards[1]), "-L 8080:web:80");
    // Index stood at 7, on "h", which lies beyond the end of the two words that follow.
    index = 0;
    args = {"-D", "1080:web:80"};
    EXPECT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::FAILED);
    EXPECT_EQ(error, "bad dynamic forward (want [bind_address:]port): 1080:web:80");
    // Which bind addresses other hosts can reach.
    for (const char* own : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "LocalHost"})
        EXPECT_FALSE(sessions::reachableFromOthers(own)) << own;
    // A name other than localhost, such as "router", counts as reachable, and so do the two
    // wildcard addresses and a link-local one.
    for (const char* open : {"0.0.0.0", "::", "192.0.2.5", "fe80::1", "router"})
        EXPECT_TRUE(sessions::reachableFromOthers(open)) << open;
}

// The name and value may be split by "=", by a space or by "=" with spaces around it, as in
// "ConnectTimeout = 7", and the name matches in any case. Settings that have a letter fill the
// same fields as that letter: "Port=2222" sets port, and "PORT 0" gives the same message as "-p
// 0". LocalForward takes the listening port apart from the target, as in "8080 web:80", or all in
// one piece as -L does.
TEST(ConnectOptions, ConfigOptionsInBothFormsAndAnyCase) {
    using console::HostKeyCheck;
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;  // with !ok
        // Each good row brings its own test of the field it should have set. Refused rows hold
        // nullptr here, which makes an empty function that must not be called.
        std::function<bool(const ConnectOptions&)> check;
    } cases[] = {
        {{"-o", "BatchMode=yes"}, true, "", [](const ConnectOptions& o) { return o.batchMode; }},
        {{"-o", "batchmode no"}, true, "", [](const ConnectOptions& o) { return !o.batchMode; }},
        {{"-oBatchMode=YES"}, true, "", [](const ConnectOptions& o) { return o.batchMode; }},
        {{"-o", "BatchMode=maybe"}, false, "bad value for BatchMode: maybe", nullptr},
        {{"-o", "StrictHostKeyChecking=yes"},
         true,
         "",
         [](const ConnectOptions& o) { return o.hostKeyCheck == HostKeyCheck::STRICT; }},
        {{"-o", "stricthostkeychecking ask"},
         true,
         "",
         [](const ConnectOptions& o) { return o.hostKeyCheck == HostKeyCheck::ASK; }},
        {{"-o", "StrictHostKeyChecking=accept-new"},
         true,
         "",
         [](const ConnectOptions& o) { return o.hostKeyCheck == HostKeyCheck::ACCEPT_NEW; }},
        // "no" still refuses a changed key: it is accept-new here.
        {{"-o", "StrictHostKeyChecking=no"},
         true,
         "",
         [](const ConnectOptions& o) { return o.hostKeyCheck == HostKeyCheck::ACCEPT_NEW; }},
        {{"-o", "ConnectTimeout = 7"}, true, "", [](const ConnectOptions& o) { return o.connectTimeout == 7; }},
        {{"-o", "ConnectTimeout=-1"}, false, "bad value for ConnectTimeout: -1", nullptr},
        {{"-o", "Port=2222"}, true, "", [](const ConnectOptions& o) { return o.port == 2222; }},
        {{"-o", "PORT 0"}, false, "bad port: 0", nullptr},
        {{"-o", "User=admin"}, true, "", [](const ConnectOptions& o) { return o.login == "admin"; }},
        {{"-o", "IdentityFile /k/id"},
         true,
         "",
         [](const ConnectOptions& o) { return o.identitySet && o.identity == "/k/id"; }},
        {{"-o", "Cipher=blowfish"}, true, "", [](const ConnectOptions& o) { return o.cipher == 2; }},
        {{"-o", "Compression=yes"}, true, "", [](const ConnectOptions& o) { return o.compression; }},
        {{"-o", "LocalForward 8080 web:80"},
         true,
         "",
         [](const ConnectOptions& o) {
             return o.forwards.size() == 1 && o.forwards[0].listenPort == 8080 && o.forwards[0].host == "web" &&
                    o.forwards[0].hostPort == 80;
         }},
        {{"-o", "LocalForward=10.0.0.1:8080:web:80"},
         true,
         "",
         [](const ConnectOptions& o) { return o.forwards.size() == 1 && o.forwards[0].bindAddress == "10.0.0.1"; }},
        {{"-o", "LocalForward 8080"}, false, nullptr, nullptr},
        {{"-o", "ForwardAgent=yes"}, false, "unsupported option ForwardAgent", nullptr},
        {{"-o", "ProxyCommand nc %h %p"}, false, "unsupported option ProxyCommand", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The trailing address makes a good row end with ADDRESS; without it the list would run
        // out and the status would be END.
        args.push_back("host");
        size_t index = 0;
        ConnectOptions o;
        std::string error;
        const OptionStatus status = sessions::readConnectOptions(args, index, o, error);
        SCOPED_TRACE(testing::PrintToString(c.args));
        if (!c.ok) {
            EXPECT_EQ(status, OptionStatus::FAILED);
            // A null error means that the row demands a refusal but not a certain wording. The
            // check is needed because comparing a std::string with a null pointer is undefined.
            if (c.error) {
                EXPECT_EQ(error, c.error);
            }
            // Leaving here keeps refused rows away from c.check below, where calling an empty
            // std::function would throw.
            continue;
        }
        ASSERT_EQ(status, OptionStatus::ADDRESS) << error;
        EXPECT_TRUE(c.check(o));
    }
}

// ptyForce starts at 0, goes to -1 with -T and counts the -t letters, so "-tt" gives 2 and three
// separate ones give 3. A -t after -T gives 1, not 0: the count starts afresh instead of adding to
// -1. The escape character is "~" unless -e changes it, and "none" is stored as -1, which no
// character has. "^]" is the control form: "]" is 0x5D, and its low five bits are 0x1D.
TEST(ConnectOptions, RemoteCommandLettersOnlyOnTheProgramLine) {
    struct Case {
        std::vector<std::string> args;
        int ptyForce;
        int escape;
    } cases[] = {
        {{"-T"}, -1, '~'},      {{"-t"}, 1, '~'},        {{"-tt"}, 2, '~'},     {{"-t", "-t", "-t"}, 3, '~'},
        {{"-T", "-t"}, 1, '~'}, {{"-e", "none"}, 0, -1}, {{"-e", "%"}, 0, '%'}, {{"-e^]"}, 0, 0x1D},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("host");
        size_t index = 0;
        ConnectOptions o;
        std::string error;
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(sessions::readConnectOptions(args, index, o, error, true), OptionStatus::ADDRESS) << error;
        EXPECT_EQ(o.ptyForce, c.ptyForce);
        EXPECT_EQ(o.escapeChar, c.escape);
        // `connect` knows none of them.
        index = 0;
        // The same words without the final true have to fail, which keeps these letters out of the
        // `connect` command.
        EXPECT_EQ(sessions::readConnectOptions(args, index, o, error), OptionStatus::FAILED);
    }
    // "ab" is neither a single character, nor "none", nor a caret with a character after it, so it
    // is refused even where -e is allowed.
    std::vector<std::string> args = {"-e", "ab", "host"};
    size_t index = 0;
    ConnectOptions o;
    std::string error;
    EXPECT_EQ(sessions::readConnectOptions(args, index, o, error, true), OptionStatus::FAILED);
    EXPECT_EQ(error, "bad escape character: ab");
}

// The table covers each pairing of the three settings with a changed or unchanged key. ASK leaves
// both cases to the user and STRICT refuses both. Only ACCEPT_NEW depends on the flag: it stores a
// key that is not a changed one, and refuses a changed one without asking.
TEST(ConnectOptions, HostKeyDecisions) {
    using console::HostKeyCheck;
    using sessions::HostKeyDecision;
    struct Case {
        HostKeyCheck check;
        bool changed;
        HostKeyDecision decision;
    } cases[] = {
        {HostKeyCheck::ASK, false, HostKeyDecision::ASK},
        {HostKeyCheck::ASK, true, HostKeyDecision::ASK},
        {HostKeyCheck::STRICT, false, HostKeyDecision::REFUSE},
        {HostKeyCheck::STRICT, true, HostKeyDecision::REFUSE},
        {HostKeyCheck::ACCEPT_NEW, false, HostKeyDecision::ACCEPT_STORE},
        {HostKeyCheck::ACCEPT_NEW, true, HostKeyDecision::REFUSE},
    };
    // The setting is cast to int for the failure message because a scoped enum has no stream
    // output of its own.
    for (const Case& c : cases)
        EXPECT_EQ(sessions::decideHostKey(c.check, c.changed), c.decision)
            << static_cast<int>(c.check) << " changed=" << c.changed;
}

}  // namespace
