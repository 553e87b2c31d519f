// The identity, compression and log commands: their settings and texts, and
// session logs written as raw bytes or as asciicast, never through a link.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "console/settings.h"
#include "platform/files.h"
#include "platform/net.h"
#include "sessions/session_console.h"
#include "sessions/session_log.h"
#include "shell_fixture.h"
#include "temp_folder.h"

namespace shelltest {
namespace {

// The file's bytes as they are (readFile reads text, which on Windows
// drops carriage returns).
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so a missing log shows up as a failed
    // comparison.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the system says of a path through a folder that is not there.
std::string missingFolder() {
    return posixFiles() ? std::strerror(ENOENT) : platform::net::errorText(3);  // ERROR_PATH_NOT_FOUND
}

// Runs the commands and feeds session logs by hand, since no console here has a connection. The
// current directory is left alone, so log files are named by their full path.
class SshCommands : public ShellTest {
protected:
    struct Step {
        std::string line, output;
    };
    // Runs each line and compares what it printed.
    void script(const std::vector<Step>& steps) {
        // The steps run in order on the same console and share its settings, so a step may rely on
        // what an earlier one set. An empty output means that the command succeeded silently.
        for (const Step& step : steps) EXPECT_EQ(run(step.line), step.output) << step.line;
    }

    TempFolder folder;
};

TEST_F(SshCommands, IdentityAndCompressionSettings) {
    script({
        {"identity", "Identity is none\r\n"},
        {"identity /home/u/.ssh/identity", ""},
        {"identity", "Identity is /home/u/.ssh/identity\r\n"},
        // forget wipes unlocked keys and leaves the setting alone.
        {"identity forget", "0 unlocked keys forgotten\r\n"},
        {"identity", "Identity is /home/u/.ssh/identity\r\n"},
        {"identity NONE", ""},
        {"identity", "Identity is none\r\n"},
        {"knownhosts", "Known hosts file is ~/.ssh/known_hosts\r\n"},
        {"knownhosts /etc/ssh/ssh_known_hosts", ""},
        {"knownhosts", "Known hosts file is /etc/ssh/ssh_known_hosts\r\n"},
        {"knownhosts None", ""},
        {"knownhosts", "Known hosts file is none\r\n"},
        {"compression", "Compression is off\r\n"},
        {"compression on", ""},
        {"compression", "Compression is on, level 6\r\n"},
        {"compression 9", ""},
        {"compression", "Compression is on, level 9\r\n"},
        {"compression 0", "Invalid compression level\r\nSupported are: on, off, 1-9\r\n"},
        {"compression 10", "Invalid compression level\r\nSupported are: on, off, 1-9\r\n"},
        {"compression off", ""},
        {"compression", "Compression is off\r\n"},
    });
}

TEST_F(SshCommands, HostkeysImportCopiesPlainNames) {
    // e = 65537, n = 0x8000000000000003; the other key e = 35, n = 0xcafe01.
    const std::string key = "64 65537 9223372036854775811", other = "24 35 13303297";
    const std::string file = folder.file("known_hosts");
    writeFile(file, "alpha,[beta]:2200,*.example.org,!gamma " + key + "\n" +
                        "|1|AAECAwQFBgcICQoLDA0ODxAREhM=|QNBudyzaos+MDxdYMF/9k4srMOc= " + key + "\n" +
                        "delta ssh-rsa AAAAB3NzaC1yc2E=\n@revoked epsilon " + key + "\n" + "kappa " + other + "\n");
    fake.registry["SshHostKeys\\kappa"] = platform::RegValue{platform::REG_SZ, "0023/beef"};
    EXPECT_EQ(run("hostkeys import " + file), "Imported 3 host keys from " + file + "\r\n");
    EXPECT_EQ(fake.registry["SshHostKeys\\alpha"].data, "00010001/0003000000008000");
    EXPECT_EQ(fake.registry["SshHostKeys\\[beta]:2200"].data, "00010001/0003000000008000");
    EXPECT_EQ(fake.registry["SshHostKeys\\kappa"].data, "0023/fe0100ca");
    EXPECT_EQ(fake.registry.size(), 3u);
    // Without a file name the knownhosts setting's file is read.
    EXPECT_EQ(run("knownhosts " + folder.file("none")), "");
    // The reason is the system's own words.
    const std::string missing = "Unable to read " + folder.file("none") + ": ";
    EXPECT_EQ(run("hostkeys import").substr(0, missing.size()), missing);
    EXPECT_EQ(run("hostkeys import " + folder.path()), folder.path() + " is not a regular file\r\n");
}

TEST_F(SshCommands, LogArgumentsAndListing) {
    const std::string raw = folder.file("con3.log");
    script({
        {"log", "No console is logged\r\n"},
        {"log 0 x", "Console number must be between 1 and 9\r\n"},
        {"log 10", "Console number must be between 1 and 9\r\n"},
        {"log 3", "Console 3 is not logged\r\n"},
        {"log 3 off", "Console 3 is not logged\r\n"},
        {"log 3 " + folder.file("missing/dir/x.log"),
         "Cannot open log file " + folder.file("missing/dir/x.log") + ": " + missingFolder() + "\r\n"},
        {"log 3 " + raw, "Logging console 3 to " + raw + "\r\n"},
        {"log", "Console 3 is logged to " + raw + "\r\n"},
        {"log 3", "Console 3 is logged to " + raw + "\r\n"},
        {"log 3 off", "Log of console 3 stopped\r\n"},
        {"log", "No console is logged\r\n"},
    });
}

// A file name typed in the system console's encoding names the file the
// system calls by its UTF-8 name, and is shown back as it was typed.
TEST_F(SshCommands, FileNamesTypedInEveryEncoding) {
    for (const TypedYozh& c : TYPED_YOZH) {
        const int e = static_cast<int>(c.encoding);
        console::consoleAt(console::SYSTEM_CONSOLE)->setEncoding(c.encoding);
        EXPECT_EQ(run("identity /k/" + c.typedYozh), "") << e;
        EXPECT_STREQ(console::settings.identityFile, "/k/Ёж") << e;
        EXPECT_EQ(run("identity"), "Identity is /k/" + c.typedYozh + "\r\n") << e;

        const std::string typedLog = folder.file("") + c.typedYozh + ".log";
        EXPECT_EQ(run("log 3 " + typedLog), "Logging console 3 to " + typedLog + "\r\n") << e;
        EXPECT_EQ(run("log 3"), "Console 3 is logged to " + typedLog + "\r\n") << e;
        EXPECT_EQ(run("log 3 off"), "Log of console 3 stopped\r\n") << e;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.path()) / std::filesystem::path(u8"Ёж.log")))
            << e;
        std::filesystem::remove(std::filesystem::path(folder.path()) / std::filesystem::path(u8"Ёж.log"));
    }
}

TEST_F(SshCommands, RawLogAppendsEveryByteAndIsPrivate) {
    const std::string path = folder.file("s.log");
    writeFile(path, "before\n");
    EXPECT_EQ(run("log 2 " + path), "Logging console 2 to " + path + "\r\n");
    sessions::SessionLog& log = sessions::sessionConsole(2)->sessionLog;
    const std::string bytes("\x1b[1mhi\r\n\xff\x00\xd0", 10);
    EXPECT_TRUE(
        log.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fake.ticks, terminal::Encoding::Koi8));
    run("log 2 off");
    EXPECT_EQ(fileBytes(path), "before\n" + bytes);
    if (posixFiles()) {
        const std::string fresh = folder.file("fresh.log");
        run("log 2 " + fresh);
        run("log 2 off");
        EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

TEST_F(SshCommands, LogNeverWritesThroughALink) {
    if (!posixFiles()) GTEST_SKIP() << "symbolic links need privileges on Windows";
    const std::string target = folder.file("target");
    writeFile(target, "keep");
    const std::string link = folder.file("link.log");
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(run("log 4 " + link), "Cannot open log file " + link + ": is a symbolic link\r\n");
    const std::string castLink = folder.file("link.cast");
    std::filesystem::create_symlink(target, castLink);
    EXPECT_EQ(run("log 4 " + castLink), "Cannot open log file " + castLink + ": is a symbolic link\r\n");
    EXPECT_EQ(readFile(target), "keep");
    // A link to nowhere is a link too, not a missing file.
    const std::string dangling = folder.file("dangling.log");
    std::filesystem::create_symlink(folder.file("nowhere"), dangling);
    EXPECT_EQ(run("log 4 " + dangling), "Cannot open log file " + dangling + ": is a symbolic link\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("nowhere")));
    EXPECT_EQ(run("log 4 " + folder.path()), "Cannot open log file " + folder.path() + ": Is a directory\r\n");
#ifndef _WIN32
    const std::string fifo = folder.file("fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run("log 4 " + fifo), "Cannot open log file " + fifo + ": is not a regular file\r\n");
#endif
}

TEST_F(SshCommands, CastLogHasAHeaderAndTimedEvents) {
    const std::string path = folder.file("s.cast");
    writeFile(path, "an older recording\n");
    fake.ticks = 5000;
    EXPECT_EQ(run("log 1 " + path), "Logging console 1 to " + path + "\r\n");
    sessions::SessionLog& log = sessions::sessionConsole(1)->sessionLog;
    auto put = [&](const std::string& bytes, uint32_t at) {
        fake.ticks = at;
        EXPECT_TRUE(log.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), fake.ticks,
                              terminal::Encoding::Utf8));
    };
    put("$ ls\r\n", 5250);
    put("\"q\"\\\x1b[0m\xd0", 6001);  // ends inside a two-byte UTF-8 sequence
    put("\xb6\xff", 7500);
    run("log 1 off");
    std::istringstream lines(fileBytes(path));
    std::string header, line;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": ", 0), 0u) << header;
    std::vector<std::string> events;
    while (std::getline(lines, line)) events.push_back(line);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "[0.250, \"o\", \"$ ls\\r\\n\"]");
    EXPECT_EQ(events[1], "[1.001, \"o\", \"\\\"q\\\"\\\\\\u001b[0m\"]");
    EXPECT_EQ(events[2], "[2.500, \"o\", \"\xd0\xb6\xc3\xbf\"]");
}

TEST_F(SshCommands, CastHeaderNamesTheTerminalTypeTheSessionUses) {
    // Before any pty request the setting is what the session will send;
    // after one, the type it sent (the setting may have changed since).
    sessions::SessionConsole* s = sessions::sessionConsole(1);
    struct Case {
        std::string ptyTerm, want;
    } cases[] = {
        {"", "vt100"},
        {"xterm-256color", "xterm-256color"},
        {"we\"ird", "we\\\"ird"},
    };
    for (const Case& c : cases) {
        s->connection().setPtyTerm(c.ptyTerm);
        const std::string path = folder.file("t.cast");
        EXPECT_EQ(run("log 1 " + path), "Logging console 1 to " + path + "\r\n");
        run("log 1 off");
        std::istringstream lines(fileBytes(path));
        std::string header;
        std::getline(lines, header);
        const std::string tail = "\"env\": {\"TERM\": \"" + c.want + "\"}}";
        EXPECT_TRUE(header.size() > tail.size() && header.compare(header.size() - tail.size(), tail.size(), tail) == 0)
            << header;
    }
    s->connection().setPtyTerm("");
}

// A recording of a KOI8-R or Windows-1251 console holds the characters the
// console showed, as UTF-8, and the C1 controls as the ESC forms.
TEST(SessionLogJson, EightBitConsolesAreRecordedAsTheyShow) {
    struct Case {
        terminal::Encoding encoding;
        std::string in, out;
    } cases[] = {
        {terminal::Encoding::Koi8, "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {terminal::Encoding::Win1251, "\xcf\xf0\xe8\xe2\xe5\xf2", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {terminal::Encoding::Koi8,
         "\x80\x9b"
         "1m\x9d"
         "0;t\x9c",
         "\xe2\x94\x80\\u001b[1m\\u001b]0;t\\u001b\\\\"},
        {terminal::Encoding::Win1251, "\xd0\xb6\x98", "\xd0\xa0\xc2\xb6\xef\xbf\xbd"},  // Р¶: no UTF-8 kept for later
    };
    for (const Case& c : cases) {
        std::string pending;
        EXPECT_EQ(sessions::SessionLog::jsonText(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), pending,
                                                 c.encoding),
                  c.out)
            << testing::PrintToString(c.in);
        EXPECT_EQ(pending, "");
    }
}

TEST(ExpandHome, LeadingTildeOnly) {
    // Needs no consoles, so it is a plain TEST; the expected folder is read from the variable that
    // the platform uses for it.
    const char* home = std::getenv(posixFiles() ? "HOME" : "USERPROFILE");
    if (!home || !home[0]) GTEST_SKIP() << "no home folder";
    const std::string h = home;
    struct Case {
        std::string in, out;
    } cases[] = {
        {"~", h},
        {"~/keys/id", h + "/keys/id"},
        {"~user/id", "~user/id"},  // other users' homes are not looked up
        {"a/~/b", "a/~/b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::files::expandHome(c.in), c.out) << c.in;
}

TEST(SessionLogJson, TextIsAlwaysValidJsonAndUtf8) {
    // pending is the unfinished sequence to be carried over to the next piece. Bytes that cannot
    // be valid UTF-8 are turned one by one into the character with the same number, so C0 AF
    // becomes C3 80 C2 AF, and nothing stays pending. DEL is escaped too, although JSON does not
    // require it.
    struct Case {
        std::string in;
        std::string out;
        std::string pending;
    } cases[] = {
        {"plain", "plain", ""},
        {"\x07\x7f", "\\u0007\\u007f", ""},
        {"\xc3\xa9", "\xc3\xa9", ""},                      // é passes through
        {"\xe2\x82\xac", "\xe2\x82\xac", ""},              // €
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},      // an emoji
        {"\xc0\xaf", "\xc3\x80\xc2\xaf", ""},              // overlong: byte by byte
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", ""},  // a surrogate
        {"\xe2\x82", "", "\xe2\x82"},                      // cut: kept for the next piece
        {"a\xf0", "a", "\xf0"},
    };
    for (const Case& c : cases) {
        // Starts empty in each row, so that a sequence cut in one row cannot run into the next.
        std::string pending;
        EXPECT_EQ(sessions::SessionLog::jsonText(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), pending),
                  c.out)
            << testing::PrintToString(c.in);
        // Checked along with the text: E2 82 produces no output, and without this check losing the
        // two bytes would go unnoticed.
        EXPECT_EQ(pending, c.pending) << testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace shelltest
