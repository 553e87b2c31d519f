// The POSIX clipboard: the store keeps CF_TEXT's shape, and the OSC 52 string
// that hands a copy to the terminal carries UTF-8 in base64.
#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"
#include "platform/posix/clipboard_posix.h"

namespace {

using platform::posix::clipboardSequence;

TEST(ClipboardSequence, CarriesUtf8InBase64) {
    struct Case {
        std::string ansi, expected;
    };
    const Case cases[] = {
        {"", "\x1b]52;c;\a"},
        {"hi", "\x1b]52;c;aGk=\a"},
        {"abc", "\x1b]52;c;YWJj\a"},
        {"ab\r\n", "\x1b]52;c;YWINCg==\a"},
        {"\xcf\xf0\xe8\xe2\xe5\xf2", "\x1b]52;c;0J/RgNC40LLQtdGC\a"},  // Windows-1251 letters as UTF-8
        {"\x1b]0;x\a", "\x1b]52;c;G10wO3gH\a"},                        // control bytes stay inside the base64
    };
    for (const Case& c : cases) EXPECT_EQ(clipboardSequence(c.ansi.data(), c.ansi.size()), c.expected);
}

TEST(Clipboard, KeepsTheTextUpToItsNul) {
    const std::string text("first\0second", 12);
    platform::clipboard::setClipboardText(text.data(), text.size());
    std::string got = "stale";
    ASSERT_TRUE(platform::clipboard::getClipboardText(got));
    EXPECT_EQ(got, "first");
    platform::clipboard::setClipboardText("", 0);
    ASSERT_TRUE(platform::clipboard::getClipboardText(got));
    EXPECT_EQ(got, "");
}

}  // namespace
