// The identification exchange against scripted server lines, and the line
// editors of the answer, login and password prompts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sessions/identify.h"
#include "sessions/line_editor.h"

namespace {

class ScriptedStream final : public sessions::IdentifyStream {
public:
    explicit ScriptedStream(std::string in) : input(std::move(in)) {}
    bool readByte(uint8_t& b) override {
        if (pos >= input.size()) return false;
        b = static_cast<uint8_t>(input[pos++]);
        return true;
    }
    bool write(const char* data, size_t length) override {
        written.append(data, length);
        return true;
    }
    std::string input, written;
    size_t pos = 0;
};

TEST(Identify, VersionAnswers) {
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"SSH-1.99-Server\n", "SSH-1.5-Orchane\n"}, {"SSH-1.5-Server\n", "SSH-1.5-Orchane\n"},
        {"SSH-1.3-Server\n", "SSH-1.3-Orchane\n"},  {"SSH-3.0-Server\n", "SSH-1.5-Orchane\n"},
        {"SSH-1.10-x\n", "SSH-1.5-Orchane\n"},      {"SSH-1-x\n", "SSH-1-Orchane\n"},
    };
    for (const Case& c : cases) {
        ScriptedStream s(c.line);
        sessions::Identification id;
        ASSERT_TRUE(sessions::identify(s, id)) << c.line;
        EXPECT_EQ(s.written, c.answer) << c.line;
        EXPECT_EQ(id.clientLine, c.answer);
    }
}

TEST(Identify, MajorVersion2IsRecognisedAndNotAnswered) {
    struct Case {
        const char* line;
        bool only2;
    } cases[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", true},
        {"SSH-2.0-x\n", true},
        {"SSH-2.99-x\n", true},
        {"SSH-1.99-OpenSSH_3.9\n", false},  // speaks both: answered with 1.5
        {"SSH-12.0-x\n", false},
        {"SSH-2-x\n", false},
    };
    for (const Case& c : cases) {
        ScriptedStream s(c.line);
        sessions::Identification id;
        ASSERT_TRUE(sessions::identify(s, id)) << c.line;
        EXPECT_EQ(id.onlyProtocol2, c.only2) << c.line;
        EXPECT_EQ(s.written.empty(), c.only2) << c.line;
        EXPECT_EQ(s.pos, std::strlen(c.line)) << "the whole line is read: " << c.line;
    }
}

TEST(Identify, LineKeptUpTo79AndReadToItsEnd) {
    ScriptedStream s("SSH-1.5-Server\r\nnext");
    sessions::Identification id;
    ASSERT_TRUE(sessions::identify(s, id));
    EXPECT_EQ(id.serverLine, "SSH-1.5-Server\r");  // the carriage return stays
    EXPECT_EQ(s.pos, 16u);                         // nothing read past the line feed

    std::string long_line = "SSH-1.5-" + std::string(200, 'x') + "\n";
    ScriptedStream l(long_line + "rest");
    ASSERT_TRUE(sessions::identify(l, id));
    EXPECT_EQ(l.pos, long_line.size());
    EXPECT_EQ(id.serverLine, long_line.substr(0, 78));

    // Every byte up to the '-' belongs to the version, a line feed too.
    ScriptedStream v("SSH-1.\n5-x\n");
    ASSERT_TRUE(sessions::identify(v, id));
    EXPECT_EQ(v.written, "SSH-1.\n5-Orchane\n");
}

TEST(Identify, Failures) {
    for (const char* line : {"SSX-1.5-x\n", "ssh-1.5-x\n", "SSH", "SSH-1.5", "SSH-1.5-no line feed"}) {
        ScriptedStream s(line);
        sessions::Identification id;
        EXPECT_FALSE(sessions::identify(s, id)) << line;
        EXPECT_TRUE(s.written.empty()) << line;
    }
}

TEST(LineEditor, AnswerLoginAndPassword) {
    using sessions::LineMode;
    using sessions::LineResult;
    auto run = [](LineMode mode, const std::string& keys, std::string& echo, LineResult& last) {
        static char line[sessions::TYPED_LINE_MAX + 1];
        int pos = 0;
        echo.clear();
        last = LineResult::CONTINUE;
        for (char k : keys) {
            last = sessions::editLine(line, pos, static_cast<uint8_t>(k), mode, echo);
            if (last != LineResult::CONTINUE) break;
        }
        return std::string(line);
    };
    std::string echo;
    LineResult r;
    EXPECT_EQ(run(LineMode::ANSWER,
                  "nx\bq\x7f"
                  "yes\r",
                  echo, r),
              "nyes");
    EXPECT_EQ(r, LineResult::DONE);
    EXPECT_EQ(echo, "nx\b \bq\b \byes");
    EXPECT_EQ(run(LineMode::ANSWER, "ab\x15y\x03\n", echo, r), "y");  // Ctrl+U restarts, Ctrl+C ignored
    EXPECT_EQ(echo, "ab\b \b\b \by");
    run(LineMode::LOGIN, "ro\x03ot\r", echo, r);
    EXPECT_EQ(r, LineResult::CANCEL);
    EXPECT_EQ(run(LineMode::PASSWORD,
                  "se\x1b"
                  "secret\x7f\x7f"
                  "et\r",
                  echo, r),
              "secret");
    EXPECT_EQ(echo, "");
    EXPECT_EQ(run(LineMode::LOGIN, std::string(50, 'a') + "\r", echo, r), std::string(40, 'a'));
    EXPECT_EQ(run(LineMode::LOGIN, "\x01\x80\r", echo, r), "");
    // Ctrl+W takes the last word and the blanks after it; hidden for a password.
    EXPECT_EQ(run(LineMode::LOGIN, "ab cd  \x17x\r", echo, r), "ab x");
    EXPECT_EQ(echo, "ab cd  \b \b\b \b\b \b\b \bx");
    EXPECT_EQ(run(LineMode::PASSWORD, "old word\x17\x17new\r", echo, r), "new");
    EXPECT_EQ(echo, "");
    EXPECT_EQ(run(LineMode::ANSWER, "\x17yes\r", echo, r), "yes");
}

}  // namespace

namespace {

TEST(PasswordPadding, ZerosUpToTheNextMultipleOf32OfLengthPlusOne) {
    struct Case {
        size_t length, sent;
    } cases[] = {{0, 32}, {1, 32}, {30, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 96}, {255, 256}};
    for (const Case& c : cases) EXPECT_EQ(sessions::paddedPasswordLength(c.length), c.sent) << c.length;
}

TEST(ServerQuirks, KnownBySoftwareVersion) {
    struct Case {
        const char* line;
        bool unpadded, noIgnore;
    } cases[] = {
        {"SSH-1.5-DovrelPeer", false, false},
        {"SSH-1.5-SSH Compatible Server", true, false},
        {"SSH-1.99-SSH Compatible Server 2.0\r", true, false},
        {"SSH-1.5-OSU_0.9", true, false},
        {"SSH-1.5-OSU_1.0", true, false},
        {"SSH-1.5-OSU_1.4b", true, false},
        {"SSH-1.5-OSU_1.5alpha1", true, false},
        {"SSH-1.5-OSU_1.5alpha3", true, false},
        {"SSH-1.5-OSU_1.5alpha4", false, false},
        {"SSH-1.5-OSU_1.5", false, false},
        {"SSH-1.5-OSU_2.0", false, false},
        {"SSH-1.5-1.2.17", false, false},
        {"SSH-1.5-1.2.18", false, true},
        {"SSH-1.5-1.2.22\r", false, true},
        {"SSH-1.5-1.2.23", false, false},
        {"SSH-1.5-1.2.2", false, false},
        {"SSH-1.99-1.3.2", false, true},
        {"SSH-1.5-1.3.1", false, false},
        // Only the 1.5 and 1.99 lines name a software version.
        {"SSH-1.3-1.2.20", false, false},
        {"SSH-2.0-OSU_1.0", false, false},
        {"SSH-1.5-", false, false},
    };
    for (const Case& c : cases) {
        const sessions::ServerQuirks q = sessions::serverQuirks(sessions::serverSoftware(c.line));
        EXPECT_EQ(q.noPasswordPadding, c.unpadded) << c.line;
        EXPECT_EQ(q.noIgnore, c.noIgnore) << c.line;
    }
    EXPECT_EQ(sessions::serverSoftware("SSH-1.99-OSU_1.4\r"), "OSU_1.4");
}

}  // namespace
