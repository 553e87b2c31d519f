// The text dump of the history and the screen (condump).
#include <algorithm>
#include <cstring>
#include <string>

#include "terminal/terminal.h"

namespace terminal {

namespace {

// DEC special graphics 0x60-0x7E as code-page-437 glyphs.
constexpr uint8_t DEC_GRAPHICS[31] = {
    0x2A, 0xB1, 0x2A, 0x2A, 0x2A, 0x2A, 0xF8, 0xF1, 0x2A, 0x2A, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0x2A, 0x2A, 0x2A, 0x2A, 0x9C, 0xFA,
};

bool isGraphicsGlyph(Cell c) { return (c & ATTR_GRAPHICS) && cellChar(c) >= 0x60 && cellChar(c) <= 0x7E; }

void appendText(std::string& out, const char* bytes, size_t length, bool oem) {
    if (length == 0) return;
    if (hooks.fileText)
        out += hooks.fileText(bytes, length, oem);
    else
        out.append(bytes, length);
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
        int runStart = 0;
        bool runOem = false;
        for (int c = 0; c < length; ++c) {
            bool oem = isGraphicsGlyph(line[c]);
            if (oem != runOem) {
                appendText(text, bytes + runStart, static_cast<size_t>(c - runStart), runOem);
                runStart = c;
                runOem = oem;
            }
            bytes[c] = static_cast<char>(oem ? DEC_GRAPHICS[cellChar(line[c]) - 0x60] : cellChar(line[c]));
        }
        appendText(text, bytes + runStart, static_cast<size_t>(length - runStart), runOem);
        fprintf(stream, "%s\n", text.c_str());
    }
}

}  // namespace terminal
