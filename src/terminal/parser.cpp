// The escape-sequence parser: a VT100/VT102 subset in twelve named states,
// driven one byte at a time straight from the input queue. Plain text takes a
// fast path that writes a whole run of printable bytes into one line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "terminal/terminal.h"
#include "terminal/unicode.h"

namespace terminal {

namespace {

// Byte kinds of the ground state.
enum : uint8_t { PRINTABLE = 0, CONTROL = 1 };

constexpr std::array<uint8_t, 256> buildKinds() {
    std::array<uint8_t, 256> k{};
    for (int b = 0; b < 256; ++b) k[b] = b < 0x20 || b == 0x9B || b == 0x9C || b == 0x9D ? CONTROL : PRINTABLE;
    return k;
}
constexpr std::array<uint8_t, 256> BYTE_KIND = buildKinds();


// The cell bits of every byte of an 8-bit encoding: Windows-1251 as it is,
// KOI8-R's letters by the letter table and its frames as line drawing.
struct ByteCells {
    std::array<Cell, 256> win1251{}, koi8{};
    ByteCells() {
        for (int b = 0; b < 256; ++b) {
            win1251[b] = static_cast<Cell>(b);
            koi8[b] = b < 0x80 ? static_cast<Cell>(b) : characterCell(koi8Character(static_cast<uint8_t>(b)));
        }
    }
};
const ByteCells& byteCells() {
    static const ByteCells cells;
    return cells;
}

// The controls that abandon a sequence in the escape, CSI, OSC number and
// class-number states and are then executed as in ground.
constexpr bool abandons(uint8_t b) {
    return b == 0x05 || (b >= 0x07 && b <= 0x0F) || b == 0x1B || b == 0x9B || b == 0x9C || b == 0x9D;
}

constexpr bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Parameters beyond this stay at it: the value is already far off any screen.
constexpr int PARAM_CEILING = 99999999;

// Compares the OSC text with a lower-case name, ignoring the case of letters.
bool equalsIgnoringCase(const char* text, int length, const char* name) {
    if (length != static_cast<int>(std::strlen(name))) return false;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

const char ENQ_REPLY[] = "\x1b[?1;2c";
const char DA_REPLY[] = "\x1b[?6c";

}  // namespace

void Terminal::reply(const char* bytes, int count) { userInput(bytes, count); }

bool Terminal::abandonsSequence(uint8_t b) const { return abandons(b) && (b < 0x80 || c1Controls()); }

// Flattened: every state's handler is inlined into the byte loop, which
// saves a call per byte on sequence-heavy output.
__attribute__((flatten)) void Terminal::processInput() {
    if (outputLocked) {
        queue.discard();
        return;
    }
    if (parseDepth++ == 0) redrawPending = false;
    if (built_) {
        static_assert((InputQueue::SIZE & (InputQueue::SIZE - 1)) == 0, "the ring size is a power of two");
        while (queue.readIndex != queue.writeIndex) {
            const unsigned at = queue.readIndex;
            const uint8_t b = queue.buffer[at];
            if (encoding == Encoding::Utf8 && state == ParserState::Ground && (b >= 0x80 || !utf8.idle())) {
                queue.readIndex = (at + 1) & (InputQueue::SIZE - 1);
                utf8Byte(b);
                continue;
            }
            // Text in the ground state goes to the screen a run at a time.
            if (state == ParserState::Ground && BYTE_KIND[b] == PRINTABLE && !wrapPending && !insertMode &&
                !hasSelection()) {
                unsigned end = queue.writeIndex >= at ? queue.writeIndex : InputQueue::SIZE;
                size_t done = printRun(queue.buffer + at, end - at);
                if (done > 0) {
                    queue.readIndex = static_cast<unsigned>((at + done) & (InputQueue::SIZE - 1));
                    continue;
                }
            }
            // The index moves before the byte is handled: a reply may run a
            // nested parse of the same queue.
            queue.readIndex = (at + 1) & (InputQueue::SIZE - 1);
            if (state == ParserState::Csi && isDigit(b) && paramCount <= CSI_PARAM_MAX) {
                int& p = params[paramCount];
                int value = p == PARAM_ABSENT ? 0 : p;
                p = value > PARAM_CEILING / 10 ? PARAM_CEILING : value * 10 + (b - '0');
                continue;
            }
            parseByte(b);
            if (hasSelection()) {
                CellPos cursor = cursorCell();
                if (cursor >= selStart && cursor < selEnd) clearSelection();
            }
        }
    }
    stepActivity();
    if (--parseDepth == 0 && built_ && (redrawPending || lineFeedCount > LINE_FEED_REDRAW)) redraw();
}

size_t Terminal::printRun(const uint8_t* bytes, size_t count) {
    // Stops before the last column, so the wrap rules stay with printByte.
    const int room = cols_ - 1 - col;
    size_t limit = std::min(count, static_cast<size_t>(room > 0 ? room : 0));
    size_t i = 0;
    if (limit == 0) return 0;
    const bool utf8Text = encoding == Encoding::Utf8;
    const Cell* convert = encoding == Encoding::Koi8 ? byteCells().koi8.data() : byteCells().win1251.data();
    const Cell lowAttr = attr | (activeSet ? g1 : g0);
    const Cell highAttr = attr;
    Cell* cell = liveLine(row) + col;
    const bool cutLeft = col > 0 && isContinuation(cell[0]);
    while (i < limit) {
        uint8_t b = bytes[i];
        if (BYTE_KIND[b] != PRINTABLE || (utf8Text && b >= 0x80)) break;
        cell[i] = b < 0x80 ? (lowAttr | b) : (highAttr | convert[b]);
        ++i;
    }
    if (i > 0) {
        // A wide character cut at either end loses its other half.
        if (cutLeft) cell[-1] = blankedCell(cell[-1]);
        if (col + static_cast<int>(i) < cols_ && isContinuation(cell[i])) cell[i] = blankedCell(cell[i]);
        col += static_cast<int>(i);
        markRow(row);
        returnView();
    }
    return i;
}

void Terminal::printByte(uint8_t b) {
    if (wrapPending) {
        liveLine(row)[cols_] = ATTR_WRAP;
        lineFeed();
        col = 0;
    }
    if (insertMode) shiftChars(1);
    CellPos cursor = cursorCell();
    if (cursor >= selStart && cursor < selEnd) clearSelection();
    Cell charset = b < 0x80 ? (activeSet ? g1 : g0) : 0;
    const auto& cells = byteCells();
    liveLine(row)[col] = (encoding == Encoding::Koi8 ? cells.koi8[b] : cells.win1251[b]) | attr | charset;
    markRow(row);
    returnView();
    if (++col >= cols_) {
        col = cols_ - 1;
        wrapPending = autoWrap;
    }
}

void Terminal::utf8Byte(uint8_t b) {
    uint32_t ch = 0;
    switch (utf8.feed(b, ch)) {
    case Utf8Decoder::MORE:
        return;
    case Utf8Decoder::INVALID_AGAIN:
        printCharacter(ch);
        if (b < 0x80) {
            parseByte(b);
        } else {
            utf8Byte(b);
        }
        return;
    default:
        if (ch < 0x80) {
            parseByte(static_cast<uint8_t>(ch));
        } else if (ch >= 0xA0) {
            printCharacter(ch);  // decoded C1 controls are dropped
        }
        return;
    }
}

void Terminal::printCharacter(uint32_t ch) {
    const int width = characterWidth(ch);
    if (width == 0) return;  // combining marks have no cell of their own
    if (width == 2 && cols_ < 2) ch = REPLACEMENT_CHARACTER;
    storeCharacter(characterCell(ch), width == 2 && cols_ >= 2 ? 2 : 1);
}

void Terminal::storeCharacter(Cell chars, int width) {
    // A wide character does not fit into the last column: it wraps first,
    // or, without auto-wrap, takes the last two columns.
    if (wrapPending || (width == 2 && col == cols_ - 1 && autoWrap)) {
        liveLine(row)[cols_] = ATTR_WRAP;
        lineFeed();
        col = 0;
    }
    if (col + width > cols_) col = cols_ - width;
    if (insertMode) shiftChars(width);
    CellPos cursor = cursorCell();
    touchSelection(cursor, cursor + width);
    Cell* line = liveLine(row);
    // Half of a wide character overwritten: its other half becomes blank.
    if (col > 0 && isContinuation(line[col])) line[col - 1] = blankedCell(line[col - 1]);
    if (col + width < cols_ && isContinuation(line[col + width])) line[col + width] = blankedCell(line[col + width]);
    line[col] = chars | attr;
    if (width == 2) line[col + 1] = WIDE_CONTINUATION | attr;
    markRow(row);
    returnView();
    col += width;
    if (col >= cols_) {
        col = cols_ - 1;
        wrapPending = autoWrap;
    }
}

void Terminal::lineFeed() {
    if (row == bottom)
        scrollLines(top, bottom, 1, true);
    else if (row < rows_ - 1)
        ++row;
    wrapPending = false;
    ++lineFeedCount;
}

void Terminal::parseByte(uint8_t b) {
    switch (state) {
    case ParserState::Ground:
        groundByte(b);
        break;
    case ParserState::Skip:
        state = ParserState::Ground;
        break;
    case ParserState::Escape:
        escapeByte(b);
        break;
    case ParserState::Csi:
        csiByte(b);
        break;
    case ParserState::DesignateG0:
    case ParserState::DesignateG1: {
        Cell set = b == '0' ? ATTR_GRAPHICS : b == 'A' ? ATTR_UK : 0;
        (state == ParserState::DesignateG0 ? g0 : g1) = set;
        state = ParserState::Ground;
        break;
    }
    case ParserState::OscNumber:
        oscNumberByte(b);
        break;
    case ParserState::Palette:
        paletteByte(b);
        break;
    case ParserState::ClassNumber:
        classNumberByte(b);
        break;
    case ParserState::OscString:
        if (b == 0x07 || (b == 0x9C && c1Controls())) {
            state = ParserState::Ground;
            finishOsc();
        } else if (b == 0x1B) {
            state = ParserState::OscEscape;
        } else if (oscLength < OSC_TEXT_MAX) {
            oscBuffer[oscLength++] = static_cast<char>(b);
        }
        break;
    case ParserState::OscEscape:
        if (b == '\\') {
            state = ParserState::Ground;
            finishOsc();
        } else {
            escapeByte(b);
        }
        break;
    case ParserState::Hash:
        state = ParserState::Ground;
        if (b == '8') {
            touchSelection(lineStart(historyAllocated), lineStart(historyAllocated + rows_));
            for (int r = 0; r < rows_; ++r) std::fill_n(liveLine(r), lineStride(), ALIGNMENT_CELL);
            markAll();
            returnView();
            redrawPending = true;
        }
        break;
    }
}

void Terminal::groundByte(uint8_t b) {
    if (BYTE_KIND[b] == PRINTABLE) {
        printByte(b);
        return;
    }
    switch (b) {
    case 0x05:
        reply(ENQ_REPLY, 7);
        break;
    case 0x07:
        returnView();
        redrawPending = true;
        beep();
        break;
    case 0x08:
        if (col == 0 && row > 0) {
            col = cols_ - 1;
            --row;
        } else if (wrapPending) {
            wrapPending = false;
        } else if (col > 0) {
            --col;
        }
        returnView();
        redrawPending = true;
        break;
    case 0x09: {
        int from = col;
        do {
            ++col;
        } while (col < cols_ - 1 && !tabStops[static_cast<size_t>(col)]);
        if (col > cols_ - 1) col = cols_ - 1;
        CellPos base = lineStart(historyAllocated + row);
        touchSelection(base + from, base + col + 1);
        returnView();
        redrawPending = true;
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
        lineFeed();
        if (lineFeedCr) col = 0;
        returnView();
        break;
    case 0x0D:
        col = 0;
        wrapPending = false;
        returnView();
        redrawPending = true;
        break;
    case 0x0E:
        activeSet = 1;
        break;
    case 0x0F:
        activeSet = 0;
        break;
    case 0x1B:
        state = ParserState::Escape;
        break;
    case 0x9B:
        state = ParserState::Csi;
        paramCount = 1;
        params[1] = PARAM_ABSENT;
        privateFlag = false;
        subParameters = 0;
        break;
    case 0x9D:
        state = ParserState::OscNumber;
        params[1] = 0;
        break;
    default:
        break;  // ST and the other C0 controls are ignored
    }
}

void Terminal::escapeByte(uint8_t b) {
    state = ParserState::Ground;
    if (abandonsSequence(b)) {
        groundByte(b);
        return;
    }
    switch (b) {
    case ' ':
        state = ParserState::Skip;
        break;
    case '(':
        state = ParserState::DesignateG0;
        break;
    case ')':
        state = ParserState::DesignateG1;
        break;
    case '#':
        state = ParserState::Hash;
        break;
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        returnView();
        redrawPending = true;
        break;
    case 'D':
        lineFeed();
        returnView();
        break;
    case 'E':
        col = 0;
        wrapPending = false;
        lineFeed();
        returnView();
        break;
    case 'H':
        tabStops[static_cast<size_t>(col)] = 1;
        break;
    case 'M':
        if (row == top)
            scrollLines(top, bottom, -1, false);
        else if (row > 0)
            --row;
        wrapPending = false;
        returnView();
        redrawPending = true;
        break;
    case 'Z':
        reply(DA_REPLY, 5);
        break;
    case 'c':
        reset();
        returnView();
        redrawPending = true;
        break;
    case '[':
        state = ParserState::Csi;
        paramCount = 1;
        params[1] = PARAM_ABSENT;
        privateFlag = false;
        subParameters = 0;
        break;
    case ']':
        state = ParserState::OscNumber;
        params[1] = 0;
        break;
    default:
        break;  // DECKPAM, DECKPNM and unknown functions: consumed
    }
}

void Terminal::csiByte(uint8_t b) {
    state = ParserState::Ground;
    if (isDigit(b)) {
        if (paramCount <= CSI_PARAM_MAX) {
            int& p = params[paramCount];
            int value = p == PARAM_ABSENT ? 0 : p;
            p = value > PARAM_CEILING / 10 ? PARAM_CEILING : value * 10 + (b - '0');
        }
        state = ParserState::Csi;
    } else if (b == ';') {
        // Counting stops one past the limit: every check only asks "more than 32".
        if (paramCount <= CSI_PARAM_MAX) ++paramCount;
        if (paramCount <= CSI_PARAM_MAX) params[paramCount] = PARAM_ABSENT;
        state = ParserState::Csi;
    } else if (b == ':') {
        // A sub-parameter (38:2::r:g:b): a field of its own, marked as
        // belonging to the one before it.
        if (paramCount <= CSI_PARAM_MAX) ++paramCount;
        if (paramCount <= CSI_PARAM_MAX) {
            params[paramCount] = PARAM_ABSENT;
            subParameters |= uint64_t{1} << paramCount;
        }
        state = ParserState::Csi;
    } else if (b == '?') {
        privateFlag = true;
        state = ParserState::Csi;
    } else if (abandonsSequence(b)) {
        groundByte(b);
    } else {
        csiDispatch(b);
    }
}

void Terminal::csiDispatch(uint8_t final) {
    const int n = paramOr(1, 1);
    const int p = paramOr(1, 0);
    const int org = originMode ? top : 0;
    const ClampMode addressing = originMode ? ClampMode::Origin : ClampMode::Free;
    bool changes = true;  // redraw and return the view
    switch (final) {
    case '@':
        shiftChars(n);
        break;
    case 'A':
        moveCursor(col, row - n, ClampMode::Region);
        break;
    case 'B':
    case 'e':
        moveCursor(col, row + n, ClampMode::Region);
        break;
    case 'C':
    case 'a':
        moveCursor(col + n, row, ClampMode::Region);
        break;
    case 'D':
        moveCursor(col - n, row, ClampMode::Region);
        break;
    case 'E':
        moveCursor(0, row + n, ClampMode::Region);
        break;
    case 'F':
        moveCursor(0, row - n, ClampMode::Region);
        break;
    case 'G':
    case '`':
        moveCursor(n - 1, row, ClampMode::Free);
        break;
    case 'H':
    case 'f':
        moveCursor(paramOr(2, 1) - 1, n - 1 + org, addressing);
        break;
    case 'J':
    case 'K':
        if (p == 0)
            erase(final == 'K', false, true);
        else if (p == 1)
            erase(final == 'K', true, false);
        else if (p == 2)
            erase(final == 'K', true, true);
        break;
    case 'L':
        if (row <= bottom) scrollLines(row, bottom, -n, false);
        break;
    case 'M':
        if (row <= bottom) scrollLines(row, bottom, n, false);
        break;
    case 'P':
        shiftChars(-n);
        break;
    case 'X': {
        int k = std::min(n, cols_ - col);
        if (k > 0) {
            CellPos cursor = cursorCell();
            touchSelection(cursor, cursor + k);
            std::fill_n(liveLine(row) + col, k, BLANK_CELL);
            markRow(row);
        }
        break;
    }
    case 'd':
        moveCursor(col, n - 1 + org, addressing);
        break;
    case 'r': {
        changes = false;
        if (privateFlag || paramCount > 2) break;
        int newTop = std::max(paramOr(1, 1) - 1, 0);
        int b = paramCount >= 2 && params[2] != PARAM_ABSENT && params[2] != 0 ? params[2] : rows_;
        int newBottom = std::min(b - 1, rows_ - 1);
        if (newTop > newBottom) break;
        top = newTop;
        bottom = newBottom;
        col = row = 0;
        wrapPending = false;
        changes = true;
        break;
    }
    case 'u':
        restoreCursor();
        break;
    default:
        changes = false;
        break;
    }
    if (changes) {
        returnView();
        redrawPending = true;
        return;
    }
    // The functions that leave the view where it is.
    switch (final) {
    case 'c':
        reply(DA_REPLY, 5);
        break;
    case 'g':
        if (paramCount != 1) break;
        if (p == 0)
            tabStops[static_cast<size_t>(col)] = 0;
        else if (p == 3)
            std::fill(tabStops.begin(), tabStops.end(), 0);
        break;
    case 'h':
    case 'l':
        if (params[1] != PARAM_ABSENT) setMode(params[1], privateFlag, final == 'h');
        break;
    case 'm':
        selectGraphicRendition();
        break;
    case 'n':
        if (p == 6) {
            char text[32];
            int length = snprintf(text, sizeof text, "\x1b[%d;%dR", row + 1, col + 1);
            reply(text, length);
        }
        break;
    case 's':
        saveCursor();
        break;
    case 'x':
        if (p == 0 || p == 1) {
            char text[] = "\x1b[2;1;1;112;112;1;0x";
            text[2] = static_cast<char>('2' + p);
            reply(text, 20);
        }
        break;
    default:
        break;
    }
}

namespace {

// xterm's default RGB values of its 16 colours.
constexpr uint8_t XTERM_COLOURS[16][3] = {
    {0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
    {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
    {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

}  // namespace

int nearestColour(int r, int g, int b) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        long dr = r - XTERM_COLOURS[i][0], dg = g - XTERM_COLOURS[i][1], db = b - XTERM_COLOURS[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int paletteColour(int n) {
    if (n < 16) return n;
    if (n >= 232) {
        int grey = 8 + 10 * (n - 232);
        return nearestColour(grey, grey, grey);
    }
    static constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return nearestColour(LEVELS[n / 36], LEVELS[n / 6 % 6], LEVELS[n % 6]);
}

// Reads the colour of an SGR 38 or 48 at field i: ";5;n", ";2;r;g;b" or
// their colon forms (":2::r:g:b" with an empty colour space, or ":2:r:g:b").
// Returns the xterm colour 0-15, or -1 when the form is unknown or a value
// out of range; `next` becomes the last field the colour used.
int Terminal::extendedColour(int i, int count, int& next) const {
    auto value = [this](int k) { return params[k] == PARAM_ABSENT ? 0 : params[k]; };
    const bool colon = i + 1 <= count && (subParameters >> (i + 1) & 1);
    next = i;
    if (i + 1 > count) return -1;
    if (colon) {
        int last = i + 1;
        while (last + 1 <= count && (subParameters >> (last + 1) & 1)) ++last;
        next = last;
        const int kind = value(i + 1), fields = last - i - 1;
        if (kind == 5 && fields >= 1) {
            int n = value(i + 2);
            return n <= 255 ? paletteColour(n) : -1;
        }
        if (kind == 2 && fields >= 3) {
            const int first = fields >= 4 ? i + 3 : i + 2;
            int r = value(first), g = value(first + 1), b = value(first + 2);
            return r <= 255 && g <= 255 && b <= 255 ? nearestColour(r, g, b) : -1;
        }
        return -1;
    }
    const int kind = value(i + 1);
    if (kind == 5) {
        next = std::min(i + 2, count);
        int n = value(i + 2);
        return i + 2 <= count && n <= 255 ? paletteColour(n) : -1;
    }
    if (kind == 2) {
        next = std::min(i + 4, count);
        int r = value(i + 2), g = value(i + 3), b = value(i + 4);
        return i + 4 <= count && r <= 255 && g <= 255 && b <= 255 ? nearestColour(r, g, b) : -1;
    }
    next = i + 1;
    return -1;
}

void Terminal::setForeground(int colour, bool bright) {
    attr = (attr & ~(ATTR_FOREGROUND | ATTR_BRIGHT)) | (static_cast<Cell>(colour) << FOREGROUND_SHIFT) |
           (bright ? ATTR_BRIGHT : 0);
}

void Terminal::setBackground(int colour, bool bright) {
    attr = (attr & ~(ATTR_BACKGROUND | ATTR_BRIGHT_BACKGROUND)) | (static_cast<Cell>(colour) << BACKGROUND_SHIFT) |
           (bright ? ATTR_BRIGHT_BACKGROUND : 0);
}

void Terminal::selectGraphicRendition() {
    const int count = std::min(paramCount, CSI_PARAM_MAX);
    for (int i = 1; i <= count; ++i) {
        int v = params[i] == PARAM_ABSENT ? 0 : params[i];
        if (v == 38 || v == 48) {
            int next = i;
            int colour = extendedColour(i, count, next);
            if (colour >= 0) {
                if (v == 38)
                    setForeground(colour & 7, colour >= 8);
                else
                    setBackground(colour & 7, colour >= 8);
            }
            i = next;
            continue;
        }
        // Sub-parameters of any other value: 4:0 is underline off, the
        // styles 4:1-4:5 underline on; the rest are skipped.
        if (i + 1 <= count && (subParameters >> (i + 1) & 1)) {
            int style = params[i + 1] == PARAM_ABSENT ? 0 : params[i + 1];
            if (v == 4) attr = style == 0 ? attr & ~ATTR_UNDERLINE : attr | ATTR_UNDERLINE;
            while (i + 1 <= count && (subParameters >> (i + 1) & 1)) ++i;
            if (v == 4) continue;
        }
        switch (v) {
        case 0:
            attr = DEFAULT_ATTR;
            break;
        case 1:
            attr |= ATTR_BOLD;
            break;
        case 4:
        case 21:
            attr |= ATTR_UNDERLINE;
            break;
        case 7:
            attr |= ATTR_INVERSE;
            break;
        case 22:
            attr &= ~ATTR_BOLD;
            break;
        case 24:
            attr &= ~ATTR_UNDERLINE;
            break;
        case 27:
            attr &= ~ATTR_INVERSE;
            break;
        case 39:
            setForeground(DEFAULT_FOREGROUND, false);
            break;
        case 49:
            setBackground(DEFAULT_BACKGROUND, false);
            break;
        default:
            if (v >= 30 && v <= 37)
                setForeground(v - 30, false);
            else if (v >= 40 && v <= 47)
                setBackground(v - 40, false);
            else if (v >= 90 && v <= 97)
                setForeground(v - 90, true);
            else if (v >= 100 && v <= 107)
                setBackground(v - 100, true);
            break;
        }
    }
}

void Terminal::moveCursor(int newCol, int newRow, ClampMode mode) {
    col = std::clamp(newCol, 0, cols_ - 1);
    if (mode == ClampMode::Region) {
        // A cursor outside the region may move towards it and past it.
        if (newRow < top && row >= top) newRow = top;
        if (newRow > bottom && row <= bottom) newRow = bottom;
    } else if (mode == ClampMode::Origin) {
        newRow = std::clamp(newRow, top, bottom);
    }
    row = std::clamp(newRow, 0, rows_ - 1);
    wrapPending = false;
}

void Terminal::saveCursor() {
    savedCol = col;
    savedRow = row;
    savedAttr = attr;
    savedActiveSet = activeSet;
    savedDesignation = activeSet ? g1 : g0;
}

void Terminal::restoreCursor() {
    col = std::clamp(savedCol, 0, cols_ - 1);
    row = std::clamp(savedRow, 0, rows_ - 1);
    attr = savedAttr;
    activeSet = savedActiveSet;
    (activeSet ? g1 : g0) = savedDesignation;
    wrapPending = false;
}

void Terminal::oscNumberByte(uint8_t b) {
    oscClassFlag = false;
    if (isDigit(b)) {
        int v = params[1];
        params[1] = v > PARAM_CEILING / 10 ? PARAM_CEILING : v * 10 + (b - '0');
    } else if (b == 'P') {
        state = ParserState::Palette;
        oscLength = 0;
    } else if (b == 'W') {
        state = ParserState::ClassNumber;
        oscClassFlag = true;
    } else if (b == 'R') {
        state = ParserState::Ground;
        invalidateAll();
    } else if (b == 'L' && params[1] == 2) {
        params[1] = 1;
    } else if (abandonsSequence(b)) {
        state = ParserState::Ground;
        groundByte(b);
    } else {
        state = ParserState::OscString;
        oscLength = 0;
    }
}

void Terminal::classNumberByte(uint8_t b) {
    if (isDigit(b)) {
        int v = params[1];
        params[1] = v > PARAM_CEILING / 10 ? PARAM_CEILING : v * 10 + (b - '0');
    } else if (abandonsSequence(b)) {
        state = ParserState::Ground;
        groundByte(b);
    } else {
        state = ParserState::OscString;
        oscLength = 0;
    }
}

void Terminal::paletteByte(uint8_t b) {
    bool accepted = isDigit(b) || (b >= 'a' && b <= 'g') || (b >= 'A' && b <= 'G') ||
                    (oscLength == 0 && ((b >= 'h' && b <= 'l') || (b >= 'H' && b <= 'L')));
    if (!accepted) {
        state = ParserState::Ground;
        return;
    }
    if (++oscLength == 7) {
        state = ParserState::Ground;
        invalidateAll();
    }
}

void Terminal::finishOsc() {
    if (oscClassFlag) {
        for (int i = 0; i < oscLength; ++i)
            wordClasses.classes[static_cast<uint8_t>(oscBuffer[i])] = static_cast<uint16_t>(params[1] & 0xFFFF);
        return;
    }
    oscBuffer[oscLength] = 0;
    switch (params[1]) {
    case 0:
    case 2:
    case 21:
        if (encoding == Encoding::Utf8) {
            // Titles are Windows-1251 text like every other.
            std::string title;
            decodeUtf8(std::string(oscBuffer, static_cast<size_t>(oscLength)),
                       [&title](uint32_t ch) { appendWin1251(title, ch); });
            setTitle(title.c_str());
        } else {
            setTitle(oscBuffer);
        }
        break;
    case 25:
        if (equalsIgnoringCase(oscBuffer, oscLength, "win-1251")) {
            setEncoding(Encoding::Win1251);
            if (hooks.showPopup) hooks.showPopup("'Win-1251' from server");
        } else if (equalsIgnoringCase(oscBuffer, oscLength, "koi8-r")) {
            setEncoding(Encoding::Koi8);
            if (hooks.showPopup) hooks.showPopup("'Koi8-R' from server");
        } else if (equalsIgnoringCase(oscBuffer, oscLength, "utf-8")) {
            setEncoding(Encoding::Utf8);
            if (hooks.showPopup) hooks.showPopup("'UTF-8' from server");
        }
        break;
    default:
        break;
    }
}

void Terminal::stepActivity() {
    if (!hooks.activeConsole || number == hooks.activeConsole() || statusMark == BELL_MARK) return;
    uint32_t now = hooks.tickCount ? hooks.tickCount() : 0;
    if (statusMark == ' ') {
        statusMark = '/';
    } else if (now - statusMarkTime > ACTIVITY_STEP_MS) {
        switch (statusMark) {
        case '-': statusMark = '\\'; break;
        case '/': statusMark = '-'; break;
        case '\\': statusMark = '|'; break;
        case '|': statusMark = '/'; break;
        default: break;
        }
    } else {
        return;
    }
    statusMarkTime = now;
    if (hooks.refreshStatusBox) hooks.refreshStatusBox();
}

}  // namespace terminal
