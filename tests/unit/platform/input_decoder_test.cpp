// The POSIX input decoder: terminal byte sequences against the console input
// records they stand for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/input_decoder.h"

namespace {

using namespace platform;
using platform::posix::InputDecoder;

// One line per record: key-downs as "vk ch state", a key-up only for the Alt
// key itself (other key-ups are checked apart), mouse and focus records.
std::string describe(const std::vector<InputRecord>& records) {
    std::string s;
    char line[80];
    for (const InputRecord& r : records) {
        switch (r.kind) {
        case InputKind::Key:
            if (!r.key.keyDown && r.key.virtualKeyCode != VK_MENU) continue;
            std::snprintf(line, sizeof line, "%s%02X %X %X", r.key.keyDown ? "" : "up ", r.key.virtualKeyCode, r.key.ch,
                          r.key.controlKeyState);
            break;
        case InputKind::Mouse:
            std::snprintf(line, sizeof line, "mouse %d,%d %X %X %X", r.mouse.x, r.mouse.y, r.mouse.buttonState,
                          r.mouse.eventFlags, r.mouse.controlKeyState);
            break;
        case InputKind::Focus: std::snprintf(line, sizeof line, "focus %s", r.focusGained ? "in" : "out"); break;
        default: std::snprintf(line, sizeof line, "other"); break;
        }
        if (!s.empty()) s += " | ";
        s += line;
    }
    return s;
}

std::string decode(const std::string& bytes, bool flush = false) {
    InputDecoder d;
    std::vector<InputRecord> out;
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    if (flush) d.flush(out);
    return describe(out);
}

std::string decodeBytewise(const std::string& bytes) {
    InputDecoder d;
    std::vector<InputRecord> out;
    for (char c : bytes) d.feed(reinterpret_cast<const uint8_t*>(&c), 1, out);
    return describe(out);
}

struct Case {
    std::string bytes;
    std::string records;
};

// Keys: vk 26 up, 21/22 PageUp/Down, 70.. F1..; states 10 Shift, 2 Alt, 8 Ctrl.
const Case keyCases[] = {
    {"\x1b[A", "26 0 0"},
    {"\x1b[B\x1b[C\x1b[D", "28 0 0 | 27 0 0 | 25 0 0"},
    {"\x1bOA", "26 0 0"},
    {"\x1b[1;2A", "26 0 10"},
    {"\x1b[1;5A", "26 0 8"},
    {"\x1b[1;3D", "25 0 2"},
    {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "24 0 0 | 23 0 0 | 24 0 0 | 23 0 0 | 24 0 0 | 23 0 0"},
    {"\x1b[2~\x1b[3~", "2D 0 0 | 2E 0 0"},
    {"\x1b[5~\x1b[6~", "21 0 0 | 22 0 0"},
    {"\x1b[5;2~", "21 0 10"},
    {"\x1b[6;2~", "22 0 10"},
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", "70 0 0 | 71 0 0 | 72 0 0 | 73 0 0"},
    {"\x1b[1;3P", "70 0 2"},
    {"\x1b[1;2Q", "71 0 10"},
    {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", "74 0 0 | 75 0 0 | 79 0 0 | 7A 0 0 | 7B 0 0"},
    {"\x1b[13;3~", "72 0 2"},
    {"\x1b[23;2~", "7A 0 10"},
    {"\x1b[15;7~", "74 0 A"},  // Ctrl+Alt
    {"\x1bO5P", "70 0 8"},
    {"\x1b[[A\x1b[[E", "70 0 0 | 74 0 0"},
    {"\x1b[E", "0C 0 0"},
    {"\x1b[Z", "09 9 10"},
    // modifyOtherKeys in both forms.
    {"\x1b[76;6u", "4C C 18"},
    {"\x1b[27;6;76~", "4C C 18"},
    {"\x1b[66;6u", "42 2 18"},
    {"\x1b[108;5u", "4C C 8"},
    {"\x1b[13;5u", "0D D 8"},
    {"\x1b[9;5u", "09 9 8"},
    {"\x1b[27;5;9~", "09 9 8"},
    {"\x1b[13;2u", "0D D 10"},
    {"\x1b[50;5u", "32 0 8"},
    {"\x1b[45;5u", "BD 1F 8"},
    {"\x1b[32;5u", "20 0 8"},
    {"\x1b[127;5u", "08 8 8"},
    {"\x1b[55296;5u\x1b[57343u", ""},  // surrogates are no characters
    {"\x1b[108;2u", "4C 4C 10"},
    {"\x1b[92;5u", "03 0 8"},  // Ctrl+\ is Ctrl+Break
    // Plain bytes.
    {"a", "41 61 0"},
    {"Z", "5A 5A 10"},
    {"5-_ ", "35 35 0 | BD 2D 0 | BD 5F 10 | 20 20 0"},
    {"~", "00 7E 0"},
    {"\r\t", "0D D 0 | 09 9 0"},
    {"\x7f", "08 8 0"},
    {"\x08", "48 8 8"},
    {"\x03\x0c\x1a", "43 3 8 | 4C C 8 | 5A 1A 8"},
    {std::string("\0", 1), "20 0 8"},
    {"\x1e\x1f\x1d", "36 1E 8 | BD 1F 8 | DD 1D 8"},
    {"\x1c", "03 0 8"},
    // Alt as ESC prefix.
    {"\x1bx", "58 78 2"},
    {"\x1bL", "4C 4C 12"},
    {"\x1b\x0b", "4B B A"},
    {"\x1b\r", "0D D 2"},
    {"\x1b\x1b[A", "26 0 2"},
    {"\x1b\x1bOP", "70 0 2"},
    // UTF-8 text: the code point in ch.
    {"\xd0\x96", "00 416 0"},
    {"\xe2\x82\xac", "00 20AC 0"},
    {"\xf0\x9f\x98\x80", "00 1F600 0"},
    {"\x1b\xd0\xb4", "00 434 2"},
    {"\xff", "00 FFFD 0"},
    {"\xc3(", "00 FFFD 0 | 00 28 0"},
    // Reports that are not keys.
    {"\x1b[I\x1b[O", "focus in | focus out"},
    {"\x1b[?1;2c\x1b[>0;95;0c\x1b[5x", ""},
};

TEST(InputDecoder, KeySequences) {
    for (const Case& c : keyCases) EXPECT_EQ(decode(c.bytes), c.records) << "bytes: " << c.bytes.substr(1);
}

TEST(InputDecoder, SequencesSplitAcrossReadsDecodeTheSame) {
    for (const Case& c : keyCases) {
        if (c.bytes == "\x1b\x1b[A" || c.bytes == "\x1b\x1bOP") continue;
        EXPECT_EQ(decodeBytewise(c.bytes), c.records) << "bytes: " << c.bytes.substr(1);
    }
    // Without a pause between the reads, ESC ESC [ A is still Alt+Up.
    EXPECT_EQ(decodeBytewise("\x1b\x1b[A"), "26 0 2");
}

TEST(InputDecoder, EveryKeyHasItsKeyUp) {
    InputDecoder d;
    std::vector<InputRecord> out;
    d.feed(reinterpret_cast<const uint8_t*>("\x1b[1;2Aq"), 7, out);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; i += 2) {
        EXPECT_TRUE(out[i].key.keyDown);
        EXPECT_FALSE(out[i + 1].key.keyDown);
        EXPECT_EQ(out[i].key.virtualKeyCode, out[i + 1].key.virtualKeyCode);
        EXPECT_EQ(out[i].key.controlKeyState, out[i + 1].key.controlKeyState);
    }
}

TEST(InputDecoder, LoneEscapeWaitsForTheTimeout) {
    InputDecoder d;
    std::vector<InputRecord> out;
    d.feed(reinterpret_cast<const uint8_t*>("\x1b"), 1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.flush(out);
    EXPECT_EQ(describe(out), "1B 1B 0");
    EXPECT_FALSE(d.pending());

    // Unfinished sequences are taken as typed once the time is up.
    EXPECT_EQ(decode("\x1b[1;5", true), "00 5B 2 | 31 31 0 | 00 3B 0 | 35 35 0");
    EXPECT_EQ(decode("\x1bO", true), "4F 4F 12");
    EXPECT_EQ(decode("\x1b\x1b", true), "1B 1B 0 | 1B 1B 0");
    EXPECT_EQ(decode("\xd0", true), "00 FFFD 0");
    EXPECT_EQ(decode("\x1b[1;5", false), "");
}

TEST(InputDecoder, RunawaySequenceBecomesText) {
    std::string bytes = "\x1b[" + std::string(70, '1') + "A";
    std::string records = decode(bytes);
    EXPECT_EQ(records.substr(0, 8), "31 31 0 ");
    EXPECT_EQ(records.substr(records.size() - 8), "41 41 10");
}

TEST(InputDecoder, MouseReports) {
    const Case cases[] = {
        {"\x1b[<0;10;5M", "mouse 9,4 1 0 0"},
        {"\x1b[<0;10;5M\x1b[<32;12;6M\x1b[<0;12;6m", "mouse 9,4 1 0 0 | mouse 11,5 1 1 0 | mouse 11,5 0 0 0"},
        {"\x1b[<2;1;1M\x1b[<2;1;1m", "mouse 0,0 2 0 0 | mouse 0,0 0 0 0"},
        // Right press while left is held: both are down.
        {"\x1b[<0;3;3M\x1b[<2;3;3M\x1b[<0;3;3m", "mouse 2,2 1 0 0 | mouse 2,2 3 0 0 | mouse 2,2 2 0 0"},
        {"\x1b[<64;3;3M\x1b[<65;3;3M", "mouse 2,2 780000 4 0 | mouse 2,2 FF880000 4 0"},
        {"\x1b[<66;3;3M", ""},
        {"\x1b[<4;1;1M", "mouse 0,0 1 0 10"},
        {"\x1b[<16;1;1M", "mouse 0,0 1 0 8"},
        {"\x1b[<0;0;0M", "mouse 0,0 1 0 0"},
        // X10 form, for terminals without SGR reports.
        {"\x1b[M !!\x1b[M#\"!", "mouse 0,0 1 0 0 | mouse 1,0 0 0 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.records) << c.bytes.substr(1);
        EXPECT_EQ(decodeBytewise(c.bytes), c.records) << c.bytes.substr(1);
    }
}

TEST(InputDecoder, CtrlF12StandsForHoldingAlt) {
    const Case cases[] = {
        {"\x1b[24;5~", "12 0 2"},
        {"\x1b[24;5~\x1b[24;5~", "12 0 2 | up 12 0 0"},
        // Alt combinations keep it held; the next Ctrl+F12 lets go.
        {"\x1b[24;5~\x1b[13;3~\x1bx\x1b[24;5~", "12 0 2 | 72 0 2 | 58 78 2 | up 12 0 0"},
        // Any other key lets go by itself (the box goes away with it).
        {"\x1b[24;5~a\x1b[24;5~", "12 0 2 | 41 61 0 | 12 0 2"},
        {"\x1b[24;5~\x1b[<0;1;1M\x1b[24;5~", "12 0 2 | mouse 0,0 1 0 0 | up 12 0 0"},
        {"\x1b[24;2~", "7B 0 10"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.records) << c.bytes.substr(1);
}

}  // namespace

namespace {

// The decoder's view of invalid UTF-8: each case is the bytes and the
// characters (hex code points) they give; FFFD stands for one invalid piece.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string chars;
};

std::string charsOf(const std::vector<InputRecord>& records) {
    std::string s;
    char text[16];
    for (const InputRecord& r : records) {
        if (r.kind != InputKind::Key || !r.key.keyDown) continue;
        std::snprintf(text, sizeof text, "%s%X", s.empty() ? "" : " ", r.key.ch);
        s += text;
    }
    return s;
}

const Utf8Case utf8Cases[] = {
    // Overlong forms of Ctrl+\ (0x1C) and Ctrl+D (0x04) in 2, 3 and 4 bytes.
    {"overlong 2", "\xc0\x9c", "FFFD FFFD"},
    {"overlong 3", "\xe0\x80\x9c", "FFFD FFFD FFFD"},
    {"overlong 4", "\xf0\x80\x80\x9c", "FFFD FFFD FFFD FFFD"},
    {"overlong Ctrl+D twice", "\xc0\x84\xc0\x84", "FFFD FFFD FFFD FFFD"},
    {"overlong C1 lead", "\xc1\xbf", "FFFD FFFD"},
    {"overlong 3 of U+07FF", "\xe0\x9f\xbf", "FFFD FFFD FFFD"},
    {"overlong 4 of U+FFFF", "\xf0\x8f\xbf\xbf", "FFFD FFFD FFFD FFFD"},
    // Surrogates and code points past U+10FFFF.
    {"high surrogate", "\xed\xa0\x80", "FFFD FFFD FFFD"},
    {"low surrogate", "\xed\xbf\xbf", "FFFD FFFD FFFD"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "FFFD FFFD FFFD FFFD"},
    {"lead F5", "\xf5\x80\x80\x80", "FFFD FFFD FFFD FFFD"},
    // Edges that are valid.
    {"U+0080", "\xc2\x80", "80"},
    {"U+07FF U+0800", "\xdf\xbf\xe0\xa0\x80", "7FF 800"},
    {"U+D7FF U+E000", "\xed\x9f\xbf\xee\x80\x80", "D7FF E000"},
    {"U+10000 U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "10000 10FFFF"},
    // A sequence cut short by a byte that cannot continue it: one FFFD, and
    // that byte starts afresh (a control there is still that control).
    {"cut by ASCII",
     "\xe2\x82"
     "a",
     "FFFD 61"},
    {"cut by a new lead", "\xe2\xd0\x96", "FFFD 416"},
    {"stray continuation", "\x80\xbf", "FFFD FFFD"},
    {"cut by CR", "\xf0\x9f\x98\r", "FFFD D"},
};

}  // namespace

TEST(InputDecoder, Utf8IsDecodedStrictly) {
    for (const Utf8Case& c : utf8Cases) {
        InputDecoder whole;
        std::vector<InputRecord> out;
        whole.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out);
        whole.flush(out);
        EXPECT_EQ(charsOf(out), c.chars) << c.name;
        // One byte per read gives the same characters.
        InputDecoder split;
        std::vector<InputRecord> pieces;
        for (char b : c.bytes) split.feed(reinterpret_cast<const uint8_t*>(&b), 1, pieces);
        split.flush(pieces);
        EXPECT_EQ(charsOf(pieces), c.chars) << c.name << " byte by byte";
        for (const InputRecord& r : out)
            EXPECT_NE(r.key.virtualKeyCode, VK_CANCEL) << c.name << ": an invalid sequence became Ctrl+Break";
    }
}

TEST(InputDecoder, CharacterSplitAcrossReadsWaitsForItsRest) {
    InputDecoder d;
    std::vector<InputRecord> out;
    d.feed(reinterpret_cast<const uint8_t*>("\xf0\x9f"), 2, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.feed(reinterpret_cast<const uint8_t*>("\x98"), 1, out);
    EXPECT_TRUE(out.empty());
    d.feed(reinterpret_cast<const uint8_t*>("\x80x"), 2, out);
    EXPECT_EQ(charsOf(out), "1F600 78");
    EXPECT_FALSE(d.pending());
    // Cut off for good: one FFFD when the quiet time is up.
    out.clear();
    d.feed(reinterpret_cast<const uint8_t*>("\xe2\x82"), 2, out);
    d.flush(out);
    EXPECT_EQ(charsOf(out), "FFFD");
}

// Only the byte 0x1C and the three key reports of Ctrl+\ are Ctrl+Break.
TEST(InputDecoder, OnlyCtrlBackslashIsTheBreakKey) {
    const struct {
        std::string bytes;
        bool isBreak;
    } cases[] = {
        {"\x1c", true},          {"\x1b[92;5u", true},     {"\x1b[28;5u", true},
        {"\x1b[27;5;92~", true}, {"\x1b\x1c", true},       {"\x1b[28u", false},
        {"\x1b[28;1u", false},   {"\x1b[28;6u", false},    {"\x1b[92;7u", false},
        {"\x1b[092;5u", false},  {"\x1b[27;5;28~", false}, {"\x1b[92;5:1u", false},
        {"\xc0\x9c", false},     {"\xe0\x80\x9c", false},  {"\x1b[200~\x1c\x1b[201~", false},
    };
    for (const auto& c : cases) {
        InputDecoder d;
        std::vector<InputRecord> out;
        d.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out);
        d.flush(out);
        bool sawBreak = false;
        for (const InputRecord& r : out)
            if (r.kind == InputKind::Key && r.key.virtualKeyCode == VK_CANCEL && (r.key.controlKeyState & CTRL_PRESSED))
                sawBreak = true;
        EXPECT_EQ(sawBreak, c.isBreak) << c.bytes.substr(1);
    }
}

namespace {

// Feeds `bytes` in reads of `step` bytes; returns the paste records' texts
// (with "+cut" after a cut one) and the keys around them.
std::string pasteOf(const std::string& bytes, size_t step, bool flush = false) {
    InputDecoder d;
    std::vector<InputRecord> out;
    for (size_t at = 0; at < bytes.size(); at += step)
        d.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), std::min(step, bytes.size() - at), out);
    if (flush) d.flush(out);
    std::string s;
    for (const InputRecord& r : out) {
        if (r.kind == InputKind::Key && !r.key.keyDown) continue;
        if (!s.empty()) s += " | ";
        if (r.kind == InputKind::Paste) s += "paste[" + *r.pasteText + "]" + (r.pasteCut ? "+cut" : "");
        else s += "key " + std::to_string(r.key.ch);
    }
    return s;
}

}  // namespace

TEST(InputDecoder, BracketedPasteIsOneRecord) {
    const struct {
        const char* name;
        std::string bytes;
        std::string records;
    } cases[] = {
        {"plain", "a\x1b[200~hi there\rok\x1b[201~b", "key 97 | paste[hi there\rok] | key 98"},
        // Keys and sequences inside a paste are its text, not keys.
        {"controls", "\x1b[200~\x1c\x04\x1b[A\x1b[201~", "paste[\x1c\x04\x1b[A]"},
        // UTF-8 arrives as Windows-1251; characters it lacks are dropped.
        {"UTF-8, invalid bytes dropped", "\x1b[200~\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80\xc0\x9c\x1b[201~",
         "paste[\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80]"},
        {"empty", "\x1b[200~\x1b[201~", "paste[]"},
        {"stray end mark", "\x1b[201~x", "key 120"},
    };
    for (const auto& c : cases) {
        for (size_t step : {c.bytes.size(), size_t(1), size_t(3)})
            EXPECT_EQ(pasteOf(c.bytes, step), c.records) << c.name << ", reads of " << step;
    }
    // Without its end mark a paste waits, then ends after the quiet time.
    EXPECT_EQ(pasteOf("\x1b[200~abc\x1b[20", 2), "");
    EXPECT_EQ(pasteOf("\x1b[200~abc\x1b[20", 2, true), "paste[abc\x1b[20]");
}

TEST(InputDecoder, PasteStopsAtItsCap) {
    std::string text(PASTE_MAX + 100, 'x');
    std::string bytes = "\x1b[200~" + text + "\x1b[201~y";
    InputDecoder d;
    std::vector<InputRecord> out;
    for (size_t at = 0; at < bytes.size(); at += 4096)
        d.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), std::min<size_t>(4096, bytes.size() - at), out);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_EQ(out[0].kind, InputKind::Paste);
    EXPECT_EQ(out[0].pasteText->size(), PASTE_MAX);
    EXPECT_TRUE(out[0].pasteCut);
    EXPECT_EQ(out[1].key.ch, uint32_t('y'));
}
