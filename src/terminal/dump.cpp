// The text dump of the history and the screen (condump).
#include <algorithm>
#include <cstring>
#include <string>

#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace terminal {

namespace {

// DEC special graphics 0x60-0x7E as code-page-437 glyphs.
constexpr uint8_t DEC_GRAPHICS[31] = {
    0x2A, 0xB1, 0x2A, 0x2A, 0x2A, 0x2A, 0xF8, 0xF1, 0x2A, 0x2A, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0x2A, 0x2A, 0x2A, 0x2A, 0x9C, 0xFA,
};

bool isGraphicsGlyph(Cell c) {
    return !isUnicodeCell(c) && (c & ATTR_GRAPHICS) && cellChar(c) >= 0x60 && cellChar(c) <= 0x7E;
}

// Code page 437 0x80-0xFF as Unicode: the frames of character-table cells
// (KOI8-R's pseudographics) are dumped as its line-drawing bytes.
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The code-page-437 byte of a character, or '?'.
char cp437Byte(uint32_t ch) {
    for (int i = 0; i < 128; ++i)
        if (CP437_HIGH[i] == ch) return static_cast<char>(0x80 + i);
    return '?';
}

// A line of cells as UTF-8 (consoles in UTF-8 dump their text so).
void appendUtf8Line(std::string& out, const Cell* line, int length) {
    for (int c = 0; c < length; ++c)
        if (uint32_t ch = cellCharacter(line[c])) appendUtf8(out, ch);
}

void appendText(std::string& out, const char* bytes, size_t length, bool oem) {
    if (length == 0) return;
    if (hooks.fileText) out += hooks.fileText(bytes, length, oem);
    else out.append(bytes, length);
}

}  // namespace

void Terminal::dumpText(FILE* stream) {
    if (!built_) return;
    char size[32];
    snprintf(size, sizeof size, "%dx%d", cols_, rows_);
    if (hooks.logLine) hooks.logLine(size);

    const int cells = std::min(lineStride(), DUMP_LINE_MAX);
    char bytes[DUMP_LINE_MAX];
    std::string text;
    for (int index = oldestLine; index < lineCount; ++index) {
        const Cell* line = slotAt(index);
        // A cell without a character (a wrap mark, a line carried over a
        // change of width) ends the text; trailing spaces are dropped.
        // Such a line keeps its trailing spaces.
        int length = 0;
        while (length < cells && cellChar(line[length]) != 0) ++length;
        if (length == cells)
            while (length > 0 && cellChar(line[length - 1]) == ' ') --length;
        text.clear();
        if (encoding == Encoding::Utf8) {
            appendUtf8Line(text, line, length);
            fprintf(stream, "%s\n", text.c_str());
            continue;
        }
        // bytes[runStart..n) is a run of one kind: Windows-1251 or OEM.
        int runStart = 0, n = 0;
        bool runOem = false;
        for (int c = 0; c < length; ++c) {
            const bool table = isUnicodeCell(line[c]);
            if (table && isContinuation(line[c])) continue;
            bool oem = isGraphicsGlyph(line[c]) || table;
            if (oem != runOem) {
                appendText(text, bytes + runStart, static_cast<size_t>(n - runStart), runOem);
                runStart = n;
                runOem = oem;
            }
            bytes[n++] = table ? cp437Byte(cellCharacter(line[c]))
                               : static_cast<char>(oem ? DEC_GRAPHICS[cellChar(line[c]) - 0x60] : cellChar(line[c]));
        }
        appendText(text, bytes + runStart, static_cast<size_t>(n - runStart), runOem);
        fprintf(stream, "%s\n", text.c_str());
    }
}

}  // namespace terminal
