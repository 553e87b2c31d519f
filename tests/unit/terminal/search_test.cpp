// Finding text in the scrollback and screen: case, wide characters and
// marks, the nearest match backwards and forwards.
#include <gtest/gtest.h>

#include <string>

#include "recording_terminal.h"
#include "terminal/search.h"

namespace terminal_test {
namespace {

using namespace terminal;

using Search = TerminalTest;

// Seven lines on a 4-row screen: l0..l2 in the scrollback, l3..l6 on the
// screen.
const char* const LINES =
    "l0 alpha\r\nl1 Beta alpha\r\nl2 ERROR x\r\nl3 error y\r\nl4 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e z\r\n"
    "l5 cafe\xcc\x81 w\r\nl6 end \xd0\x96\xd1\x83\xd0\xba";

TEST_F(Search, FindsTheNearestMatch) {
    RecordingTerminal t(4, 20, 100);
    t.setEncoding(Encoding::Utf8);
    t.feed(LINES);
    ASSERT_EQ(t.historyLinesInUse(), 3);
    const int l0 = t.oldestLineIndex(), bottom = t.historyAllocated + t.rows();
    struct Case {
        const char* text;
        int fromLine, fromColumn;  // fromLine: a line after l0, or -1 for below the screen
        bool older;
        int line, column, cells;  // line after l0; -1: no match
    } cases[] = {
        {"alpha", -1, 0, true, 1, 8, 5},
        {"alpha", 1, 8, true, 0, 3, 5},
        {"alpha", 0, 3, true, -1, 0, 0},
        {"alpha", 0, 3, false, 1, 8, 5},
        {"alpha", 1, 8, false, -1, 0, 0},
        {"error", -1, 0, true, 3, 3, 5},  // no capital: any case
        {"error", 3, 3, true, 2, 3, 5},
        {"ERROR", -1, 0, true, 2, 3, 5},  // a capital: this case only
        {"Error", -1, 0, true, -1, 0, 0},
        {"beta", -1, 0, true, 1, 3, 4},
        {"r", 3, 7, true, 3, 5, 1},  // earlier in the same line
        {"r", 3, 5, false, 3, 7, 1},
        {"\xe6\x9c\xac\xe8\xaa\x9e", -1, 0, true, 4, 5, 4},          // wide: two cells each
        {"\xe6\x97\xa5\xe6\x9c\xac", -1, 0, true, 4, 3, 4},          //
        {"cafe\xcc\x81", -1, 0, true, 5, 3, 4},                      // a letter with its mark
        {"e\xcc\x81 w", -1, 0, true, 5, 6, 3},                       //
        {"fe ", -1, 0, true, -1, 0, 0},                              // the mark is part of the text
        {"\xd0\xb6\xd1\x83\xd0\xba", -1, 0, true, 6, 7, 3},          // Cyrillic, any case
        {"\xd0\x96\xd0\xa3\xd0\x9a", -1, 0, true, -1, 0, 0},         // capitals: this case only
        {"l6 end \xd0\x96\xd1\x83\xd0\xba", -1, 0, true, 6, 0, 10},  // the whole line
        {"zzz", -1, 0, true, -1, 0, 0},
        {"", -1, 0, true, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.older ? " older from " : " newer from ") + std::to_string(c.fromLine));
        TextMatch m;
        const bool found = findText(t, c.text, c.fromLine < 0 ? bottom : l0 + c.fromLine, c.fromColumn, c.older, m);
        EXPECT_EQ(found, c.line >= 0);
        if (!found || c.line < 0) continue;
        EXPECT_EQ(m.line - l0, c.line);
        EXPECT_EQ(m.column, c.column);
        EXPECT_EQ(m.cells, c.cells);
    }
}

TEST_F(Search, CapitalMakesTheSearchCaseSensitive) {
    for (auto [text, capital] : std::initializer_list<std::pair<const char*, bool>>{{"error", false},
                                                                                    {"Error", true},
                                                                                    {"123 -", false},
                                                                                    {"\xd0\xb6", false},
                                                                                    {"\xd0\x96", true},
                                                                                    {"\xce\xa9", true},
                                                                                    {"\xc3\x89t\xc3\xa9", true},
                                                                                    {"\xc3\xa9t\xc3\xa9", false}}) {
        EXPECT_EQ(searchHasCapital(text), capital) << text;
    }
}

}  // namespace
}  // namespace terminal_test
