// Finding text in a terminal's scrollback and screen. A line is searched as
// the characters its cells hold (an empty cell is a blank, the right half
// of a wide character is skipped, a cell's combining marks follow its
// character), one line at a time. The text matches without regard to case
// unless it holds a capital letter.
#pragma once

#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace terminal {

// A match: store line `line` (oldestLineIndex() .. historyAllocated + rows - 1),
// cells [column, column + cells).
struct TextMatch {
    int line = -1;
    int column = 0;
    int cells = 0;
};

// Whether `text` (UTF-8) is searched with case: it holds a capital letter.
bool searchHasCapital(const std::string& text);

// The match nearest to (line, column): with `older`, the last one that starts
// before it (in an earlier line, or earlier in the same line); otherwise the
// first that starts after it. From line historyAllocated + rows (one past the
// screen) an older search finds the newest match. False when there is none
// or `text` is empty.
bool findText(const Terminal& t, const std::string& text, int line, int column, bool older, TextMatch& match);

// Every match in store line `line`, left to right, none overlapping.
std::vector<TextMatch> matchesInLine(const Terminal& t, const std::string& text, int line);

}  // namespace terminal
