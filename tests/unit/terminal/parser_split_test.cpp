// The parser resumes in every state: output split at any byte, or fed one
// byte per parser run, leaves the same screen, cursor, pen, modes, replies
// and titles as the same output parsed in one run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_terminal.h"

namespace terminal_test {
namespace {

using namespace terminal;

// What one run of output leaves behind.
struct Outcome {
    std::vector<Cell> cells;
    int row, col, top, bottom;
    Cell attr;
    bool wrapPending, insertMode, originMode, autoWrap, reverseScreen, alternate;
    std::string replies;
    std::vector<std::string> titles;
    ParserState state;
    int historyLines;

    bool operator==(const Outcome&) const = default;
};

Outcome outcome(const RecordingTerminal& t) {
    Outcome o{};
    for (int r = 0; r < t.rows(); ++r)
        for (int c = 0; c <= t.columns(); ++c) o.cells.push_back(t.screenCell(r, c));
    o.row = t.row;
    o.col = t.col;
    o.top = t.top;
    o.bottom = t.bottom;
    o.attr = t.attr;
    o.wrapPending = t.wrapPending;
    o.insertMode = t.insertMode;
    o.originMode = t.originMode;
    o.autoWrap = t.autoWrap;
    o.reverseScreen = t.reverseScreen;
    o.alternate = t.alternateActive;
    o.replies = t.replies;
    o.titles = t.titles;
    o.state = t.parserState();
    o.historyLines = t.historyLinesInUse();
    return o;
}

// Parses the pieces in turn, each in a run of its own.
Outcome parse(const std::vector<std::string>& pieces) {
    RecordingTerminal t(6, 20, 50);
    for (const std::string& piece : pieces) t.feed(piece);
    return outcome(t);
}

TEST_F(TerminalTest, SplitOutputParsesAsWhole) {
    std::string thirtyFive = "\x1b[";
    for (int i = 0; i < 34; ++i) thirtyFive += "1;";
    thirtyFive += "7m";
    const std::string inputs[] = {
        "\x1b[3;5Hab\x1b[1;31mcd\x1b[0m",
        "\x1b[2;4r\x1b[?6h\x1b[2;2Hx\x1b[?6l\x1b[r",
        "\x1b[12345678901234567890C!",
        thirtyFive + "z",
        "\x1b]0;a title\x07text\x1b]2;other\x1b\\more",
        "\x1b]W2;,.\x07\x1b]P0123456\x1b]Rq",
        "\x1b#8\x1b[2;2H\x1b[3X\x1b[2K",
        "\x1b[6n\x05\x1bZ\x1b[c\x1b[x\x1b[1x",
        "a\tb\x1bH\x1b[3g\x1b[1;18H\t\tc",
        "\x1b(0qqq\x1b)A\x0e#\x0f\x1b(B",
        "\x1b[1\r\x1b[5\x1b[2;3H\x1b\x1b[A",
        "\x1b[4hins\x1b[4l\x1b[?5h\x1b[?5l\x1b[?7lABCDEFGHIJKLMNOPQRSTUVW",
        "\x1b[?47halt\x1b[?47l\0337\x1b[5;5H\0338*",
        "line one\r\nline two\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\x1bM\x1bM\033E\033D",
        "\x1b[2;1H\x1b[2L\x1b[M\x1b[3@\x1b[2P\x1b[J\x1b[1J",
        "\x1b c\x1b[>c\x1b[ q\033c",
        // Runs of text long enough to be taken sixteen bytes at a time, with
        // a shifted character set, a byte above 0x7F and DEL inside them.
        "\x1b)0\x0e"
        "abcdefghijklmnopqr\x0f\r\n0123456789abcdef\xe9"
        "gh\r\n0123456\xe9"
        "789abc\x7f\x1b[31mdefghi",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const Outcome whole = parse({input});
        for (size_t at = 1; at < input.size(); ++at)
            EXPECT_EQ(parse({input.substr(0, at), input.substr(at)}), whole) << "split at " << at;
        std::vector<std::string> bytes;
        for (char c : input) bytes.emplace_back(1, c);
        EXPECT_EQ(parse(bytes), whole) << "one byte per run";
    }
}

}  // namespace
}  // namespace terminal_test
