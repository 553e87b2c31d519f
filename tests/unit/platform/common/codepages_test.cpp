// The fixed character tables both consoles draw, read and write files with:
// Windows-1251 and code page 437 to Unicode, back to Windows-1251, UTF-8 out
// and strict UTF-8 in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepages.h"

namespace {

using namespace platform;

TEST(Codepages, Windows1251AndLineDrawingShowAsTheirUnicodeCharacters) {
    struct Case {
        const uint16_t* table;
        uint8_t byte;
        uint32_t unicode;
    } cases[] = {
        {cp1251ToUnicode, 0xC0, 0x0410},  // А
        {cp1251ToUnicode, 0xDF, 0x042F},  // Я
        {cp1251ToUnicode, 0xE0, 0x0430},  // а
        {cp1251ToUnicode, 0xFF, 0x044F},  // я
        {cp1251ToUnicode, 0xA8, 0x0401},  // Ё
        {cp1251ToUnicode, 0xB8, 0x0451},  // ё
        {cp1251ToUnicode, 0xB9, 0x2116},  // №
        {cp1251ToUnicode, 0x88, 0x20AC},  // €
        {cp1251ToUnicode, 0xA0, 0x00A0},
        {cp1251ToUnicode, 0x98, '?'},     // the one byte Windows-1251 leaves out
        {cp1251ToUnicode, 0x1B, 0x2190},  // a control byte shows as its glyph
        {cp1251ToUnicode, 'A', 'A'},
        // Frames of popups and the status box, and the line-drawing and UK
        // character sets.
        {cp437ToUnicode, 0xC9, 0x2554},  // ╔
        {cp437ToUnicode, 0xBB, 0x2557},  // ╗
        {cp437ToUnicode, 0xC8, 0x255A},  // ╚
        {cp437ToUnicode, 0xBC, 0x255D},  // ╝
        {cp437ToUnicode, 0xCD, 0x2550},  // ═
        {cp437ToUnicode, 0xBA, 0x2551},  // ║
        {cp437ToUnicode, 0xDA, 0x250C},  // ┌
        {cp437ToUnicode, 0xC4, 0x2500},  // ─
        {cp437ToUnicode, 0xC5, 0x253C},  // ┼
        {cp437ToUnicode, 0xF1, 0x00B1},  // ±
        {cp437ToUnicode, 0x9C, 0x00A3},  // £
        {cp437ToUnicode, 0xFA, 0x00B7},  // ·
        {cp437ToUnicode, 0xF8, 0x00B0},  // °
        {cp437ToUnicode, 0xB1, 0x2592},  // ▒
        {cp437ToUnicode, 0x0D, 0x266A},  // ♪, the beep mark
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.table[c.byte], c.unicode)
            << (c.table == cp437ToUnicode ? "437 " : "1251 ") << std::hex << int(c.byte);
}

// A drawn run converts sixteen printable ASCII bytes at a time without the
// table: every byte at every place of a run, beside the edges of that range
// (0x1F, 0x20, 0x7E, 0x7F, 0x80) in printable text, gives what the table
// gives, and so do runs whose length is no multiple of sixteen.
TEST(Codepages, RunsConvertAsTheTableDoesByteByByte) {
    std::vector<uint8_t> run;
    std::vector<uint32_t> out;
    auto check = [&](const char* what, int b, size_t at) {
        out.assign(run.size() + 1, 0xDEADBEEF);
        cp1251ToUnicodeRun(run.data(), static_cast<int>(run.size()), out.data());
        for (size_t i = 0; i < run.size(); ++i)
            ASSERT_EQ(out[i], cp1251ToUnicode[run[i]]) << what << " byte " << std::hex << b << " at " << at;
        ASSERT_EQ(out[run.size()], 0xDEADBEEF) << "written past the run";
    };
    for (size_t length : {1, 15, 16, 17, 31, 32, 47, 80, 200}) {
        for (int b = 0; b < 0x100; ++b) {
            run.assign(length, 'x');
            for (size_t i = 0; i < length; ++i) run[i] = static_cast<uint8_t>(0x20 + (i * 7) % 0x5F);
            const size_t at = (static_cast<size_t>(b) * 13) % length;
            run[at] = static_cast<uint8_t>(b);
            check("one", b, at);
            run.assign(length, static_cast<uint8_t>(b));
            check("all", b, 0);
        }
    }
}

TEST(Codepages, EveryWindows1251CharacterComesBackAsItsByte) {
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x98) continue;
        EXPECT_EQ(unicodeToCp1251(cp1251ToUnicode[b]), b) << std::hex << b;
    }
    struct {
        uint32_t unicode;
        int byte;
    } others[] = {
        {0x0436, 0xE6},                  // ж, typed
        {0x0000, 0x00}, {0x001B, 0x1B},  // Esc and the other controls stay themselves
        {0x00C0, -1},                    // À: Latin-1 but not Windows-1251
        {0x2554, -1},                    // ╔
        {0xFFFD, -1},   {0xD800, -1},    // a surrogate half
        {0x1F600, -1},
    };
    for (const auto& o : others) EXPECT_EQ(unicodeToCp1251(o.unicode), o.byte) << std::hex << o.unicode;
}

TEST(Codepages, FileTextIsUtf8) {
    EXPECT_EQ(cp1251ToUtf8("\xD1\xFA\xE5\xF8\xFC ok\r\n"), "Съешь ok\r\n");
    EXPECT_EQ(cp1251ToUtf8(std::string("\0\x1b\x7f", 3)), std::string("\0\x1b\x7f", 3)) << "controls as they are";
    EXPECT_EQ(cp1251ToUtf8("\x88\xB9"), "€№");
    EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB x \xF1\x9C"), "╔═╗ x ±£");
}

TEST(Codepages, Utf8IsDecodedStrictly) {
    struct Case {
        std::string text;
        bool valid;
        std::u32string points;
    } cases[] = {
        {"", true, U""},
        {"abc", true, U"abc"},
        {"привет", true, U"привет"},
        {"\xE2\x82\xAC", true, U"\u20AC"},
        {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
        {"\xC0\x80", false, U""},                  // overlong NUL
        {"\xC1\xBF", false, U""},                  // overlong
        {"\xE0\x80\xAF", false, U""},              // overlong '/'
        {"\xF0\x80\x80\xAF", false, U""},          // overlong '/'
        {"\xED\xA0\x80", false, U""},              // surrogate
        {"\xF4\x90\x80\x80", false, U""},          // above U+10FFFF
        {"\xD0", false, U""},                      // cut short
        {"\xE2\x82", false, U""},                  // cut short
        {"\x80", false, U""},                      // a lone continuation byte
        {"\xD0\x41", false, U""},                  // a lead byte without its continuation
        {"\xCF\xF0\xE8\xE2\xE5\xF2", false, U""},  // Windows-1251 "Привет"
    };
    for (const Case& c : cases) {
        std::u32string points;
        EXPECT_EQ(decodeUtf8(c.text, points), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(points, c.points) << c.text;
        }
    }
}

}  // namespace
