// The `color` command: shows and changes the map from the terminal's ANSI
// colours to console colours, shared by all consoles.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/overlay.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "terminal/terminal.h"

namespace shell {

namespace {

constexpr int ANSI_COLORS = 22;
constexpr int CONSOLE_COLORS = 16;

// Repaints every console from its screen model after the map changed.
void repaintAll() {
    for (int n = 1; n <= console::CONSOLE_COUNT; ++n)
        if (console::Console* c = console::consoleAt(n))
            c->invalidateRect(0, 0, terminal::geometry.screenWidth, terminal::geometry.screenHeight);
}

// A colour given by number (`low`..`high`) or by stored name; the index into
// `names`, or -1 after writing the matching message.
int parseColor(SystemConsole& sc, const char* word, const char* const* names, int count, int low, int high,
               const char* rangeMessage, const char* nameMessage) {
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        int value = toInt(word);
        if (value < low || value > high) {
            sc.write("%s", rangeMessage);
            return -1;
        }
        return value - low;
    }
    int index = findStoredWord(names, count, word);
    if (index < 0) sc.write("%s", nameMessage);
    return index;
}

}  // namespace

void commandColor(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], ansi[COMMAND_LINE_MAX + 1], target[COMMAND_LINE_MAX + 1];
    int arguments = std::sscanf(line, "%255s %255s %255s", word, ansi, target) - 1;
    if (arguments <= 0) {
        for (int i = 1; i <= ANSI_COLORS; ++i) {
            int value = console::settings.colorMap[i - 1] & 15;
            sc.write("%2d/%-14s-> %2d/%-10s%s", i, ansiColorNames[i - 1], value, consoleColorNames[value],
                     i % 2 ? "\t " : "\r\n");
        }
        return;
    }
    if (arguments == 1 && std::strcmp(ansi, "-d") == 0) {
        std::memcpy(console::settings.colorMap, console::defaultColorMap, sizeof console::settings.colorMap);
        repaintAll();
        return;
    }
    int entry = parseColor(sc, ansi, ansiColorNames, ANSI_COLORS, 1, ANSI_COLORS,
                           "ANSI color must be between 1 and 22\r\n", "Invalid value for ansi color\r\n");
    if (entry < 0) return;
    if (arguments == 1) {
        sc.write("%s -> %s\r\n", ansiColorNames[entry], consoleColorNames[console::settings.colorMap[entry] & 15]);
        return;
    }
    int value = parseColor(sc, target, consoleColorNames, CONSOLE_COLORS, 0, CONSOLE_COLORS - 1,
                           "Console color must be between 0 and 15\r\n", "Invalid value for console color\r\n");
    if (value < 0) return;
    console::settings.colorMap[entry] = value;
    repaintAll();
}

}  // namespace shell
