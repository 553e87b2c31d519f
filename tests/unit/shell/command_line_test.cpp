// The program's own options, handled before anything else starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_line.h"

namespace {

// Runs the option handling on `args` (program name first); returns whether
// it claimed them, with what it printed and the exit code.
bool handle(std::vector<std::string> args, std::string& printed, int& code) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    code = -1;
    testing::internal::CaptureStdout();
    bool claimed = shell::handleCommandLineOption(static_cast<int>(argv.size()), argv.data(), code);
    printed = testing::internal::GetCapturedStdout();
    return claimed;
}

TEST(CommandLine, VersionAndHelpPrintAndEnd) {
    std::string out;
    int code;
    EXPECT_TRUE(handle({"dovrel", "--version"}, out, code));
    EXPECT_EQ(out, "Dovrel 1.1.2-pre\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(handle({"dovrel", "host", "--help"}, out, code));
    EXPECT_EQ(out.rfind("Usage: dovrel [address ...]\n", 0), 0u);
    EXPECT_EQ(code, 0);
}

TEST(CommandLine, AddressesAreLeftToStartUp) {
    std::string out;
    int code;
    EXPECT_FALSE(handle({"dovrel"}, out, code));
    EXPECT_FALSE(handle({"dovrel", "user@host:22", "#2", "-v"}, out, code));
    EXPECT_EQ(out, "");
    EXPECT_EQ(code, -1);
}

}  // namespace
