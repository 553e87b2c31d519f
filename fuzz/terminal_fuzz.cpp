// The terminal parser on arbitrary bytes: a terminal of any size and modes
// is fed remote output in chunks, with resizes, view scrolling, the hotkey
// operations and selections in between. After every step the cursor, the
// margins and the view must lie inside the screen and the store, and after
// every redraw the cells drawn must be exactly what the terminal holds, and
// every wide character must have both its halves.
//
// Input: 4 header bytes (rows, columns, scrollback, flags; flag 128 is an
// xterm host), then steps, each a byte whose top 3 bits choose the kind (0-3
// output, 4 resize, 5 view, 6 hotkey operations, 7 mouse selection, copy and
// paste) and whose low 5 bits are its argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/clipboard.h"
#include "support/world.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace {

using fuzz::check;
using terminal::Cell;

uint32_t ticks = 0;
int activeNumber = 0;

void noRefresh() {}
void noPopup(const char*) {}
int active() { return activeNumber; }
uint32_t tickCount() { return ticks += 97; }
void noLog(const char*) {}

// A terminal whose console paints drawText runs into a grid.
class FuzzTerminal final : public terminal::Terminal {
public:
    FuzzTerminal() : Terminal(1, "fuzz") {}

    // A title byte becomes at most a three-byte character.
    void setTitle(const char* text) override {
        check(std::strlen(text) <= 3 * terminal::OSC_TEXT_MAX, "title too long");
    }
    void scrollPositionChanged(int total, int first, int visible) override {
        check(first >= 0 && visible == rows() && first + visible <= total, "scroll report out of range");
    }
    void beep() override {}
    void drawText(int column, int row, const Cell* cells, int count, uint32_t attributes) override {
        check(count > 0 && count <= terminal::RUN_MAX, "drawText run length");
        check(row >= 0 && row < rows() && column >= 0 && column + count <= columns(), "drawText outside the screen");
        for (int i = 0; i < count; ++i) {
            check(terminal::cellAttr(cells[i]) == attributes, "drawText run of more than one attribute word");
            check(cellMarks(cells[i]).size() <= terminal::MARKS_MAX, "marks past the limit");
            painted[static_cast<size_t>(row * columns() + column + i)] = cells[i];
        }
    }
    void userInput(const char* bytes, int count) override {
        check(count > 0 && static_cast<size_t>(count) <= terminal::PASTE_CHUNK, "reply or paste length");
        if (replies.size() > (1u << 16)) replies.clear();
        replies.append(bytes, static_cast<size_t>(count));
    }
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::CLOSED; }
    bool sessionLine(char*) override { return false; }
    void markActivity() override {}
    // The painted rows move as a console buffer's do; the rows left hold the
    // fill, which the terminal must draw over wherever its cells differ.
    void scrollRegion(int top, int bottom, int lines, terminal::Cell fill) override {
        check(top >= 0 && top <= bottom && bottom < rows() && lines != 0 && std::abs(lines) <= bottom - top,
              "scrollRegion outside the screen");
        check(terminal::cellChar(fill) == ' ' && (fill & (terminal::ATTR_CURSOR | terminal::ATTR_REPAINT)) == 0,
              "scrollRegion fills with something other than a blank");
        const size_t width = static_cast<size_t>(columns());
        for (int i = 0; i <= bottom - top; ++i) {
            const int r = lines > 0 ? top + i : bottom - i, from = r + lines;
            for (size_t c = 0; c < width; ++c)
                painted[static_cast<size_t>(r) * width + c] = from >= top && from <= bottom
                                                                  ? painted[static_cast<size_t>(from) * width + c]
                                                                  : fill;
        }
    }

    // Resizes as the console layer does: the geometry holds the old size.
    void resizeTo(int newRows, int newColumns, int limit) {
        terminal::geometry.screenHeight = built() ? rows() : -1;
        terminal::geometry.screenWidth = built() ? columns() : -1;
        painted.assign(static_cast<size_t>(newRows * newColumns), 0);
        resize(newRows, newColumns, limit);
        invalidateAll();
        redraw();
    }

    void checkState() const {
        check(built(), "terminal not built");
        check(col >= 0 && col < columns() && row >= 0 && row < rows(), "cursor outside the screen");
        check(top >= 0 && top <= bottom && bottom < rows(), "margins outside the screen");
        check(savedCol >= 0 && savedRow >= 0, "saved cursor negative");
        check(viewTopIndex() >= oldestLineIndex() && viewTopIndex() <= historyAllocated, "view outside the store");
        check(oldestLineIndex() >= 0 && oldestLineIndex() <= historyAllocated, "history start out of range");
        check(activeSet == 0 || activeSet == 1, "character set index");
        check(queue.readIndex < terminal::QUEUE_SIZE && queue.writeIndex < terminal::QUEUE_SIZE, "queue index");
        check(static_cast<int>(parserState()) <= static_cast<int>(terminal::ParserState::ControlStringEscape),
              "parser state");
        check(static_cast<int>(tabStops.size()) == columns(), "tab stops");
        check(selStart <= selEnd, "selection reversed");
    }

    // A wide character's halves are always a pair: no left half without its
    // right one, no right half alone.
    void checkWideCharacters() const {
        for (int index = oldestLineIndex(); index < historyAllocated + rows(); ++index) {
            const Cell* line = storeLine(index);
            for (int c = 0; c < columns(); ++c) {
                const bool wide = terminal::characterWidth(terminal::cellChar(line[c])) == 2;
                if (wide) check(c + 1 < columns() && terminal::isContinuation(line[c + 1]), "a wide character alone");
                if (terminal::isContinuation(line[c]))
                    check(c > 0 && terminal::characterWidth(terminal::cellChar(line[c - 1])) == 2,
                          "the right half of a wide character alone");
            }
        }
    }

    // Every cell drawn must be what the terminal holds at the view, with the
    // screen reversal, the selection and the cursor mark applied.
    void checkPainted() const {
        const int cursorRow = historyAllocated - viewTopIndex() + row;
        for (int r = 0; r < rows(); ++r) {
            const Cell* line = storeLine(viewTopIndex() + r);
            const terminal::CellPos base = lineStart(viewTopIndex() + r);
            const Cell* shown = &painted[static_cast<size_t>(r * columns())];
            for (int c = 0; c < columns(); ++c) {
                Cell v = line[c];
                if (reverseScreen) v ^= terminal::ATTR_INVERSE;
                if (base + c >= selStart && base + c < selEnd) v ^= terminal::ATTR_INVERSE;
                if (r == cursorRow && c == col) v |= terminal::ATTR_CURSOR;
                if (shown[c] != v) {
                    std::fprintf(stderr, "cell %d,%d painted %016llx, the terminal holds %016llx\n", r, c,
                                 static_cast<unsigned long long>(shown[c]), static_cast<unsigned long long>(v));
                    fuzz::fail("redraw left the screen different from the terminal");
                }
            }
        }
    }

    std::vector<Cell> painted;
    std::string replies;
};

int clampRows(uint8_t b) { return 1 + b % 40; }
int clampColumns(uint8_t b) { return 1 + b % 140; }
int clampLimit(uint8_t b) { return (b % 16) * 37; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The clipboard is process-wide: each input starts with an empty one.
    platform::clipboard::setClipboardText("", 0);
    uint8_t rowsByte = in.byte(), columnsByte = in.byte(), limitByte = in.byte(), flags = in.byte();

    app::resetProcessState();
    terminal::hooks.refreshStatusBox = noRefresh;
    terminal::hooks.showPopup = noPopup;
    terminal::hooks.activeConsole = active;
    terminal::hooks.tickCount = tickCount;
    terminal::hooks.logLine = noLog;
    terminal::hooks.setClipboardUtf8 = platform::clipboard::setClipboardUtf8;
    terminal::hooks.getClipboardUtf8 = platform::clipboard::getClipboardUtf8;
    terminal::defaults.encoding = static_cast<terminal::Encoding>(((flags & 1) | ((flags >> 5) & 2)) % 3);
    terminal::defaults.autoWrap = !(flags & 2);
    terminal::defaults.originMode = flags & 4;
    terminal::defaults.lineFeedCr = flags & 8;
    terminal::defaults.appCursorKeys = flags & 16;
    activeNumber = (flags & 32) ? 1 : 2;

    auto* t = new FuzzTerminal();
    // An xterm host gets the answers of an xterm (DA2, XTVERSION, DECRQM,
    // the colour queries).
    if (flags & 128) t->hostTerm = terminal::HostTerm::Xterm;
    t->resizeTo(clampRows(rowsByte), clampColumns(columnsByte), clampLimit(limitByte));
    t->checkState();
    t->checkPainted();

    // The screen is compared after each of the first steps, then after every
    // 16th (a long input would otherwise spend its time comparing).
    for (int steps = 1; !in.empty(); ++steps) {
        uint8_t step = in.byte();
        int kind = step >> 5, arg = step & 31;
        switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Remote output: 1-256 bytes, without loss or (kind 3) through
            // the plain queue that drops what does not fit.
            std::string bytes = in.bytes(size_t{in.byte()} + 1);
            if (kind == 3) t->queueBytes(bytes.data(), bytes.size());
            else t->queueBytesLossless(bytes.data(), bytes.size());
            t->processInput();
            if (arg & 1) t->redraw();
            break;
        }
        case 4: t->resizeTo(clampRows(in.byte()), clampColumns(in.byte()), clampLimit(in.byte())); break;
        case 5: t->scrollView(arg % 3 - 1, static_cast<int8_t>(in.byte()) * (arg / 3 + 1)); break;
        case 6:
            switch (arg % 12) {
            case 0: t->toggleEncoding(); break;
            case 1: t->reinitialize(); break;
            case 2: t->toggleOutputLock(); break;
            case 3: t->clearScrollback(); break;
            case 4: t->setHistoryCapacity(in.byte() * 3); break;
            case 5: t->reset(); break;
            case 6: t->invalidateAll(); break;
            case 7: {
                int left = in.byte() % 150, topRow = in.byte() % 45;
                t->invalidateRect(left, topRow, left + in.byte() % 150, topRow + in.byte() % 45);
                break;
            }
            case 8: {
                char* text = nullptr;
                size_t length = 0;
                if (FILE* f = open_memstream(&text, &length)) {
                    t->dumpText(f);
                    std::fclose(f);
                }
                std::free(text);
                break;
            }
            case 9: {
                std::string text = in.bytes(in.byte() % 64);
                t->print("%s", text.c_str());
                break;
            }
            case 10: activeNumber = activeNumber == 1 ? 2 : 1; break;
            default: t->notifyScroll(); break;
            }
            break;
        default: {
            // The mouse: a button press (first, second or third click), a
            // move or a release anywhere near the window; or a copy.
            int x = in.byte() % (t->columns() + 4) - 2;
            int y = in.byte() % (t->rows() + 4) - 2;
            if (arg == 31) {
                terminal::copySelection(*t);
            } else {
                int button = arg & 16 ? terminal::SELECT_RIGHT : terminal::SELECT_LEFT;
                terminal::selectEvent(*t, button, 1 + arg % 5, x, y);
            }
            std::string text;
            terminal::selectionText(*t, text);
            check(text.size() <= static_cast<size_t>(t->selEnd - t->selStart) * 2 + 2, "copied text too long");
            break;
        }
        }
        t->checkState();
        t->redraw();
        if (steps < 256 || steps % 16 == 0 || in.empty()) {
            t->checkPainted();
            t->checkWideCharacters();
        }
    }
    delete t;
    return 0;
}
