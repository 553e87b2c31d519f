#include "terminal/search.h"

#include <vector>

#include "terminal/unicode.h"

namespace terminal {

namespace {

// The small letter of a capital of the scripts hosts mostly print (Latin,
// Greek, Cyrillic); any other character as it is.
uint32_t smallLetter(uint32_t ch) {
    if (ch >= 'A' && ch <= 'Z') return ch + 0x20;
    if (ch < 0xC0) return ch;
    if ((ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) || (ch >= 0x391 && ch <= 0x3AB && ch != 0x3A2) ||
        (ch >= 0x410 && ch <= 0x42F))
        return ch + 0x20;
    if (ch >= 0x400 && ch <= 0x40F) return ch + 0x50;
    // Latin Extended-A and the Cyrillic additions pair capital and small.
    if (((ch >= 0x100 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177) || (ch >= 0x460 && ch <= 0x4BF)) && ch % 2 == 0)
        return ch + 1;
    return ch;
}

std::u32string decode(const std::string& text) {
    std::u32string out;
    decodeUtf8(text, [&out](uint32_t ch) { out.push_back(ch); });
    return out;
}

// A line's characters, each with the column of the cell it came from.
struct LineText {
    std::u32string chars;
    std::vector<int> columns;
};

void lineText(const Terminal& t, int line, bool fold, LineText& out) {
    out.chars.clear();
    out.columns.clear();
    const Cell* cells = t.storeLine(line);
    for (int c = 0; c < t.columns(); ++c) {
        const Cell cell = cells[c];
        if (isContinuation(cell)) continue;
        uint32_t ch = cellChar(cell);
        if (ch == 0) ch = ' ';
        out.chars.push_back(fold ? smallLetter(ch) : ch);
        out.columns.push_back(c);
        if (cellMarkNumber(cell) == 0) continue;
        for (uint32_t mark : t.cellMarks(cell).marks) {
            if (mark == 0) break;
            out.chars.push_back(mark);
            out.columns.push_back(c);
        }
    }
}

// The cells a match of `length` characters from character `at` covers.
TextMatch matchAt(const Terminal& t, const LineText& text, int line, size_t at, size_t length) {
    TextMatch m;
    m.line = line;
    m.column = text.columns[at];
    const int last = text.columns[at + length - 1];
    // The last cell with its right half, when it is wide.
    int end = last + 1;
    if (end < t.columns() && isContinuation(t.storeLine(line)[end])) ++end;
    m.cells = end - m.column;
    return m;
}

}  // namespace

bool searchHasCapital(const std::string& text) {
    for (uint32_t ch : decode(text))
        if (smallLetter(ch) != ch) return true;
    return false;
}

bool findText(const Terminal& t, const std::string& text, int line, int column, bool older, TextMatch& match) {
    if (!t.built()) return false;
    const bool fold = !searchHasCapital(text);
    std::u32string needle = decode(text);
    if (needle.empty()) return false;
    if (fold)
        for (char32_t& ch : needle) ch = smallLetter(ch);
    const int first = t.oldestLineIndex(), end = t.historyAllocated + t.rows();
    LineText lineChars;
    if (older) {
        for (int l = std::min(line, end - 1); l >= first; --l) {
            lineText(t, l, fold, lineChars);
            size_t at = lineChars.chars.rfind(needle);
            // In the starting line only a match before the column counts.
            while (at != std::u32string::npos && l == line && lineChars.columns[at] >= column)
                at = at == 0 ? std::u32string::npos : lineChars.chars.rfind(needle, at - 1);
            if (at == std::u32string::npos) continue;
            match = matchAt(t, lineChars, l, at, needle.size());
            return true;
        }
        return false;
    }
    for (int l = std::max(line, first); l < end; ++l) {
        lineText(t, l, fold, lineChars);
        size_t at = lineChars.chars.find(needle);
        while (at != std::u32string::npos && l == line && lineChars.columns[at] <= column)
            at = lineChars.chars.find(needle, at + 1);
        if (at == std::u32string::npos) continue;
        match = matchAt(t, lineChars, l, at, needle.size());
        return true;
    }
    return false;
}

std::vector<TextMatch> matchesInLine(const Terminal& t, const std::string& text, int line) {
    std::vector<TextMatch> found;
    if (!t.built() || line < t.oldestLineIndex() || line >= t.historyAllocated + t.rows()) return found;
    const bool fold = !searchHasCapital(text);
    std::u32string needle = decode(text);
    if (needle.empty()) return found;
    if (fold)
        for (char32_t& ch : needle) ch = smallLetter(ch);
    LineText lineChars;
    lineText(t, line, fold, lineChars);
    for (size_t at = lineChars.chars.find(needle); at != std::u32string::npos;
         at = lineChars.chars.find(needle, at + needle.size()))
        found.push_back(matchAt(t, lineChars, line, at, needle.size()));
    return found;
}

}  // namespace terminal
