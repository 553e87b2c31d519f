// The locale's character set, as start-up asks for it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/posix/locale_posix.h"

namespace {

using platform::posix::environmentCharset;
using platform::posix::isUtf8CharsetName;

TEST(LocalePosix, Utf8UnderEitherSpelling) {
    const struct {
        const char* name;
        bool utf8;
    } cases[] = {
        {"UTF-8", true},   {"utf8", true}, {"UTF8", true},    {"ANSI_X3.4-1968", false},
        {"KOI8-R", false}, {"", false},    {"UTF-16", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUtf8CharsetName(c.name), c.utf8) << c.name;
}

TEST(LocalePosix, ManyColoursFromTermOrColorterm) {
    const struct {
        const char *term, *colorterm;
        bool many;
    } cases[] = {
        {"xterm-256color", nullptr, true}, {"tmux-256color", "", true},   {"xterm", "truecolor", true},
        {"screen", "24bit", true},         {"xterm", nullptr, false},     {"xterm", "yes", false},
        {nullptr, nullptr, false},         {"linux", "TRUECOLOR", false}, {"xterm-color", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::posix::showsManyColours(c.term, c.colorterm), c.many)
            << (c.term ? c.term : "(unset)") << " " << (c.colorterm ? c.colorterm : "(unset)");
}

TEST(LocalePosix, TheEnvironmentsLocaleIsAskedAndTheProgramsKept) {
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    const struct {
        const char* lcAll;
        bool utf8;
    } cases[] = {{"C.UTF-8", true}, {"C", false}, {"POSIX", false}, {"xx_NO.SUCH-LOCALE", false}};
    for (const auto& c : cases) {
        setenv("LC_ALL", c.lcAll, 1);
        EXPECT_EQ(isUtf8CharsetName(environmentCharset()), c.utf8) << c.lcAll;
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the program's own locale stays";
    }
    if (old) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
}

}  // namespace
