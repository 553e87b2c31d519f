/*
 * Checks how a single scp operand is split into user, host and path, and how a whole argument list
 * becomes a CopyCommandLine. Most cases are tables whose rows are parsed into a fresh result and
 * compared field by field, with the input or the expected error printed on failure. Parsing tells
 * success by its return value and leaves the text for the user in a separate error string.
 */
#include "scp/command_line.h"

#include <gtest/gtest.h>

namespace scp {
namespace {

TEST(CopyLocation, RemoteAndLocalNames) {
    struct Case {
        const char* text;
        bool windows;
        bool remote;
        const char* user;
        const char* host;
        const char* path;
    };
    // A colon makes an operand remote only with a host before it and no slash ahead of it, so
    // "./a:b" and ":x" stay local. Brackets let the host hold colons itself; an unclosed one
    // leaves the whole text local. With the Windows flag "C:\x" is a drive path, while "C:x" is
    // still path x on host C.
    const Case cases[] = {
        {"host:path", false, true, "", "host", "path"},
        {"me@host:/etc/x", false, true, "me", "host", "/etc/x"},
        {"me@host:", false, true, "me", "host", ""},
        {"[::1]:a b", false, true, "", "::1", "a b"},
        {"me@[fe80::1]:x:y", false, true, "me", "fe80::1", "x:y"},
        {"plain", false, false, "", "", "plain"},
        {"./a:b", false, false, "", "", "./a:b"},
        {"dir/a:b", false, false, "", "", "dir/a:b"},
        {":x", false, false, "", "", ":x"},
        {"C:\\x", true, false, "", "", "C:\\x"},
        {"C:x", false, true, "", "C", "x"},
        {"\\\\server\\share", true, false, "", "", "\\\\server\\share"},
        {"host:C:\\x", true, true, "", "host", "C:\\x"},
        {"[::1:x", false, false, "", "", "[::1:x"},
    };
    for (const Case& c : cases) {
        const Location l = parseLocation(c.text, c.windows);
        EXPECT_EQ(l.remote, c.remote) << c.text;
        EXPECT_EQ(l.user, c.user) << c.text;
        EXPECT_EQ(l.host, c.host) << c.text;
        EXPECT_EQ(l.path, c.path) << c.text;
    }
}

TEST(CopyCommandLine, OptionsAndOperands) {
    CopyCommandLine line;
    std::string error;
    // -rpq bundles three flags, and -l100 carries its value in the same argument while -P takes
    // the next one. The last operand becomes the target and those before it the sources.
    ASSERT_TRUE(parseCopyCommandLine(
        {"-rpq", "-P", "2222", "-c", "blowfish", "-l100", "-o", "BatchMode=yes", "-C", "-i", "key", "a", "b", "h:t"},
        line, error))
        << error;
    EXPECT_TRUE(line.recursive);
    EXPECT_TRUE(line.preserve);
    EXPECT_TRUE(line.quiet);
    EXPECT_EQ(line.options.port, 2222);
    EXPECT_EQ(line.options.cipher, 2);
    EXPECT_EQ(line.limitKbits, 100);
    EXPECT_TRUE(line.options.batchMode);
    EXPECT_TRUE(line.options.compression);
    EXPECT_EQ(line.options.identity, "key");
    EXPECT_EQ(line.sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(line.target, "h:t");

    CopyCommandLine minus;
    // After -- a word with a leading dash is an operand, so -r is a source here and recursion
    // stays off.
    ASSERT_TRUE(parseCopyCommandLine({"-B", "--", "-r", "h:t"}, minus, error));
    EXPECT_TRUE(minus.options.batchMode);
    EXPECT_FALSE(minus.recursive);
    EXPECT_EQ(minus.sources, (std::vector<std::string>{"-r"}));
}

TEST(CopyCommandLine, Refusals) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // False with an empty error stands for too few operands: a copy needs at least one source and
    // a target.
    const std::vector<Case> cases = {
        {{"only"}, ""},
        {{}, ""},
        {{"-x", "a", "b"}, "unknown option -- x"},
        {{"-P", "0", "a", "b"}, "bad port: 0"},
        {{"-l", "0", "a", "b"}, "bad limit: 0"},
        {{"-c", "rc4", "a", "b"}, "unknown cipher: rc4 (supported are des, 3des, blowfish)"},
        {{"-o", "Nope=1", "a", "b"}, "unsupported option Nope"},
        {{"-P"}, "option requires an argument -- P"},
    };
    for (const Case& c : cases) {
        CopyCommandLine line;
        std::string error;
        EXPECT_FALSE(parseCopyCommandLine(c.args, line, error)) << c.error << " " << c.args.size();
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace scp
