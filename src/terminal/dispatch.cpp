// The meaning of each control function: tables from final byte, control
// code, mode number and OSC command number to functions named after what
// they do. The functions read their parameters from the collector and change
// the terminal only through its screen operations.
//
// A table row also says what the function does to the view afterwards:
// nothing, return it to the live screen, or return it and redraw at the end
// of the parser run.
#include "terminal/dispatch.h"

#include "dovrel_version.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/terminal.h"
#include "terminal/unicode.h"
#include "terminal/word_class.h"

namespace terminal {

namespace {

// xterm's default RGB values of its 16 colours.
constexpr uint8_t XTERM_COLOURS[16][3] = {
    {0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
    {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
    {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

enum class Effect : uint8_t { None, ReturnView, Redraw };

void apply(Terminal& t, Effect effect) {
    if (effect == Effect::None) return;
    t.returnView();
    if (effect == Effect::Redraw) t.requestRedraw();
}

// A table indexed by byte, built from rows in any order; bytes without a row
// hold a null function.
template <typename Function>
struct Row {
    uint8_t key;
    Function run;
    Effect effect;
};

template <typename Function, size_t N>
constexpr std::array<Row<Function>, 128> byByte(const Row<Function> (&rows)[N]) {
    std::array<Row<Function>, 128> table{};
    for (const auto& row : rows) table[row.key] = row;
    return table;
}

// The row of `key`, or null when the byte has no function.
template <typename Function>
const Row<Function>* find(const std::array<Row<Function>, 128>& table, uint8_t key) {
    if (key >= table.size() || table[key].run == nullptr) return nullptr;
    return &table[key];
}

using Plain = void (*)(Terminal&);
using CsiFunction = void (*)(Terminal&, const ParameterCollector&);

// ---- Replies.

// What ENQ answers: a VT100 with the advanced video option.
void answerback(Terminal& t) { t.reply(ReplyWriter().csi().text("?1;2c")); }

// The host was told an xterm type: the answers are the ones its terminfo
// and the programs that read it expect of an xterm.
bool xtermHost(const Terminal& t) { return t.hostTerm == HostTerm::Xterm; }

// DECID and DA: a VT102, or for an xterm host a VT220 with ANSI colour.
void identify(Terminal& t) { t.reply(ReplyWriter().csi().text(xtermHost(t) ? "?62;22c" : "?6c")); }

// Secondary DA (CSI > c) to an xterm host: xterm's type 41 and a patch
// level from which vim and others take SGR mouse reports and the rest of
// a current xterm.
void secondaryAttributes(Terminal& t) { t.reply(ReplyWriter().csi().text(">41;354;0c")); }

// XTVERSION (CSI > q) to an xterm host: DCS > | name and version ST.
void reportVersion(Terminal& t) {
    t.reply(ReplyWriter().byte('\x1b').text("P>|Dovrel ").text(DOVREL_VERSION).byte('\x1b').byte('\\'));
}

// ---- C0 controls.

void bell(Terminal& t) {
    t.returnView();
    t.requestRedraw();
    t.beep();
}

void lineFeedControl(Terminal& t) {
    t.lineFeed();
    if (t.lineFeedCr) t.carriageReturn();
}

void shiftOut(Terminal& t) { t.invokeCharset(1); }
void shiftIn(Terminal& t) { t.invokeCharset(0); }

// ESC, CSI and OSC begin sequences and are the parser's; ST and the other C0
// controls do nothing.
constexpr Row<Plain> CONTROL_ROWS[] = {
    {0x05, answerback, Effect::None},
    {0x07, bell, Effect::None},
    {0x08, [](Terminal& t) { t.backspace(); }, Effect::Redraw},
    {0x09, [](Terminal& t) { t.horizontalTab(); }, Effect::Redraw},
    {0x0A, lineFeedControl, Effect::ReturnView},
    {0x0B, lineFeedControl, Effect::ReturnView},
    {0x0C, lineFeedControl, Effect::ReturnView},
    {0x0D, [](Terminal& t) { t.carriageReturn(); }, Effect::Redraw},
    {0x0E, shiftOut, Effect::None},
    {0x0F, shiftIn, Effect::None},
};
constexpr auto CONTROLS = byByte(CONTROL_ROWS);

// ---- ESC final.

void fullReset(Terminal& t) { t.reset(); }

// DECKPAM, DECKPNM and unknown functions are consumed.
constexpr Row<Plain> ESCAPE_ROWS[] = {
    {'7', [](Terminal& t) { t.saveCursor(); }, Effect::None},
    {'8', [](Terminal& t) { t.restoreCursor(); }, Effect::Redraw},
    {'D', [](Terminal& t) { t.lineFeed(); }, Effect::ReturnView},
    {'E', [](Terminal& t) { t.nextLine(); }, Effect::ReturnView},
    {'H', [](Terminal& t) { t.setTabStop(); }, Effect::None},
    {'M', [](Terminal& t) { t.reverseIndex(); }, Effect::Redraw},
    {'Z', identify, Effect::None},
    {'c', fullReset, Effect::Redraw},
};
constexpr auto ESCAPES = byByte(ESCAPE_ROWS);

// ESC # final: only DECALN.
constexpr Row<Plain> HASH_ROWS[] = {
    {'8', [](Terminal& t) { t.fillAlignment(); }, Effect::Redraw},
};
constexpr auto HASH_ESCAPES = byByte(HASH_ROWS);

// ---- CSI final.

void saveModes(Terminal& t, const ParameterCollector& p);
void restoreModes(Terminal& t, const ParameterCollector& p);

// The count of a function that repeats: 1 when absent, and 1 for a 0 too, as
// a VT100 and xterm take it (a cursor move of 0 moving nothing drew vttest's
// frames collapsed).
int countOf(const ParameterCollector& p) { return std::max(p.value(1, 1), 1); }

// The first row of the addressable area: the region's top in origin mode.
int originRow(const Terminal& t) { return t.originMode ? t.top : 0; }
ClampMode addressing(const Terminal& t) { return t.originMode ? ClampMode::Origin : ClampMode::Free; }

void insertChars(Terminal& t, const ParameterCollector& p) { t.shiftChars(countOf(p)); }
void deleteChars(Terminal& t, const ParameterCollector& p) { t.shiftChars(-countOf(p)); }
void eraseChars(Terminal& t, const ParameterCollector& p) { t.eraseChars(countOf(p)); }

void cursorUp(Terminal& t, const ParameterCollector& p) { t.moveCursor(t.col, t.row - countOf(p), ClampMode::Region); }
void cursorDown(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(t.col, t.row + countOf(p), ClampMode::Region);
}
void cursorForward(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(t.col + countOf(p), t.row, ClampMode::Region);
}
void cursorBack(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(t.col - countOf(p), t.row, ClampMode::Region);
}
void cursorNextLine(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(0, t.row + countOf(p), ClampMode::Region);
}
void cursorPrecedingLine(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(0, t.row - countOf(p), ClampMode::Region);
}
void cursorColumn(Terminal& t, const ParameterCollector& p) { t.moveCursor(countOf(p) - 1, t.row, ClampMode::Free); }
void cursorPosition(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(p.value(2, 1) - 1, countOf(p) - 1 + originRow(t), addressing(t));
}
void linePosition(Terminal& t, const ParameterCollector& p) {
    t.moveCursor(t.col, countOf(p) - 1 + originRow(t), addressing(t));
}

// ED and EL: 0 to the end, 1 from the start, 2 all; other values do nothing.
void eraseIn(Terminal& t, const ParameterCollector& p, bool lineOnly) {
    switch (p.value(1, 0)) {
    case 0: t.erase(lineOnly, false, true); break;
    case 1: t.erase(lineOnly, true, false); break;
    case 2: t.erase(lineOnly, true, true); break;
    default: break;
    }
}
void eraseInDisplay(Terminal& t, const ParameterCollector& p) { eraseIn(t, p, false); }
void eraseInLine(Terminal& t, const ParameterCollector& p) { eraseIn(t, p, true); }

void insertLines(Terminal& t, const ParameterCollector& p) {
    if (t.row <= t.bottom) t.scrollLines(t.row, t.bottom, -countOf(p), false);
}
void deleteLines(Terminal& t, const ParameterCollector& p) {
    if (t.row <= t.bottom) t.scrollLines(t.row, t.bottom, countOf(p), false);
}

// DECSTBM: refused with more than two fields or an empty region; an absent
// or zero bottom is the last row. With a private marker: restore DEC modes.
void setScrollRegion(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate()) {
        restoreModes(t, p);
        return;
    }
    if (p.count() > 2) return;
    const int newTop = std::max(p.value(1, 1) - 1, 0);
    const int b = p.value(2, 0) != 0 ? p.value(2, 0) : t.rows();
    const int newBottom = std::min(b - 1, t.rows() - 1);
    if (newTop > newBottom) return;
    t.setScrollRegion(newTop, newBottom);
    apply(t, Effect::Redraw);
}

// SU and SD: the region's lines move up (S) or down (T); what leaves it is
// lost. With more fields, or a private marker, T is xterm's mouse
// highlighting and S its graphics query: not ours.
void scrollUp(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate() || p.count() > 1) return;
    t.scrollLines(t.top, t.bottom, countOf(p), false);
    apply(t, Effect::Redraw);
}
void scrollDown(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate() || p.count() > 1) return;
    t.scrollLines(t.top, t.bottom, -countOf(p), false);
    apply(t, Effect::Redraw);
}

// REP: the last printed character again, n times.
void repeatCharacter(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate()) return;
    t.repeatLastCharacter(countOf(p));
    apply(t, Effect::Redraw);
}

// CBT: back n tab stops, at most to the first column.
void backTab(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate()) return;
    t.backTab(countOf(p));
    apply(t, Effect::Redraw);
}

// SCOSC and SCORC; with a private marker, xterm's save and restore of DEC
// private modes, which leave the saved cursor alone.
void saveCursor(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate()) saveModes(t, p);
    else t.saveCursor();
}
void restoreCursor(Terminal& t, const ParameterCollector& p) {
    if (p.isPrivate()) restoreModes(t, p);
    else t.restoreCursor();
}
void deviceAttributes(Terminal& t, const ParameterCollector&) { identify(t); }

// TBC: 0 the stop at the cursor, 3 every stop; only with one field.
void tabClear(Terminal& t, const ParameterCollector& p) {
    if (p.count() != 1) return;
    if (p.value(1, 0) == 0) t.clearTabStop();
    else if (p.value(1, 0) == 3) t.clearAllTabStops();
}

void setModes(Terminal& t, const ParameterCollector& p, bool on);
void setMode(Terminal& t, const ParameterCollector& p) { setModes(t, p, true); }
void resetMode(Terminal& t, const ParameterCollector& p) { setModes(t, p, false); }

void selectGraphicRendition(Terminal& t, const ParameterCollector& p);

// DSR 6: the cursor position, always from the screen's top left.
void deviceStatusReport(Terminal& t, const ParameterCollector& p) {
    if (p.value(1, 0) != 6) return;
    t.reply(ReplyWriter().csi().number(t.row + 1).byte(';').number(t.col + 1).byte('R'));
}

// DECREQTPARM 0 or 1: report 2 or 3 with fixed line settings (no parity,
// 8 bits, 9600 baud both ways, clock 1, no flags).
void reportTerminalParameters(Terminal& t, const ParameterCollector& p) {
    const int request = p.value(1, 0);
    if (request != 0 && request != 1) return;
    t.reply(ReplyWriter().csi().number(2 + request).text(";1;1;112;112;1;0x"));
}

constexpr Row<CsiFunction> CSI_ROWS[] = {
    {'@', insertChars, Effect::Redraw},
    {'A', cursorUp, Effect::Redraw},
    {'B', cursorDown, Effect::Redraw},
    {'C', cursorForward, Effect::Redraw},
    {'D', cursorBack, Effect::Redraw},
    {'E', cursorNextLine, Effect::Redraw},
    {'F', cursorPrecedingLine, Effect::Redraw},
    {'G', cursorColumn, Effect::Redraw},
    {'H', cursorPosition, Effect::Redraw},
    {'J', eraseInDisplay, Effect::Redraw},
    {'K', eraseInLine, Effect::Redraw},
    {'L', insertLines, Effect::Redraw},
    {'M', deleteLines, Effect::Redraw},
    {'P', deleteChars, Effect::Redraw},
    {'S', scrollUp, Effect::None},
    {'T', scrollDown, Effect::None},
    {'X', eraseChars, Effect::Redraw},
    {'Z', backTab, Effect::None},
    {'`', cursorColumn, Effect::Redraw},
    {'a', cursorForward, Effect::Redraw},
    {'b', repeatCharacter, Effect::None},
    {'c', deviceAttributes, Effect::None},
    {'d', linePosition, Effect::Redraw},
    {'e', cursorDown, Effect::Redraw},
    {'f', cursorPosition, Effect::Redraw},
    {'g', tabClear, Effect::None},
    {'h', setMode, Effect::None},
    {'l', resetMode, Effect::None},
    {'m', selectGraphicRendition, Effect::None},
    {'n', deviceStatusReport, Effect::None},
    {'r', setScrollRegion, Effect::None},  // redraws only when it takes the region
    {'s', saveCursor, Effect::None},
    {'u', restoreCursor, Effect::Redraw},
    {'x', reportTerminalParameters, Effect::None},
};
constexpr auto CSI_FUNCTIONS = byByte(CSI_ROWS);

// ---- Modes (SM and RM), by number; the tables are sorted.

using ModeFunction = void (*)(Terminal&, bool on);
using ModeState = bool (*)(const Terminal&);

// A mode's function, and for the modes that are a state the terminal keeps,
// how to read it (what CSI ? Pm s saves).
struct Mode {
    int number;
    ModeFunction set;
    ModeState get = nullptr;
};

constexpr Mode ANSI_MODES[] = {
    {4, [](Terminal& t, bool on) { t.insertMode = on; }, [](const Terminal& t) { return t.insertMode; }},  // IRM
};

// Homes the cursor: the region's top in origin mode.
void home(Terminal& t) { t.moveCursor(0, originRow(t), ClampMode::Free); }

// DECCOLM: the width stays, but as on a VT100 the screen is cleared and the
// cursor homed, both ways.
void columnMode(Terminal& t, bool) {
    t.eraseScreen();
    home(t);
    t.returnView();
    t.requestRedraw();
}

// DECOM homes the cursor when it is set or reset.
void originMode(Terminal& t, bool on) {
    t.originMode = on;
    home(t);
    t.returnView();
    t.requestRedraw();
}

void showCursor(Terminal& t, bool on) { t.setCursorVisible(on); }

// 1047: the alternate screen, cleared on the way in, with one cursor for
// both screens (as xterm has it); 1048: the saved cursor; 1049: both (what
// ncurses uses for TERM=xterm).
void alternateScreenCleared(Terminal& t, bool on) {
    const int col = t.col, row = t.row;
    const bool wrapPending = t.wrapPending, switching = on != t.alternateActive;
    t.useAlternateScreen(on);
    if (switching) {
        t.moveCursor(col, row, ClampMode::Free);
        t.wrapPending = wrapPending;
    }
    if (on) t.eraseScreen();
    t.requestRedraw();
}
void saveCursorMode(Terminal& t, bool on) {
    if (on) t.saveCursor();
    else t.restoreCursor();
}
void alternateScreenWithCursor(Terminal& t, bool on) {
    if (on) t.saveCursor();
    t.useAlternateScreen(on);
    if (on) t.eraseScreen();
    else t.restoreCursor();
    t.requestRedraw();
}

void mousePresses(Terminal& t, bool on) { t.setMouseTracking(on ? MouseTracking::Presses : MouseTracking::None); }
void mouseDrags(Terminal& t, bool on) { t.setMouseTracking(on ? MouseTracking::Drags : MouseTracking::None); }
void mouseSgr(Terminal& t, bool on) { t.mouseSgr = on; }
void bracketedPaste(Terminal& t, bool on) { t.bracketedPaste = on; }

bool alternate(const Terminal& t) { return t.alternateActive; }

constexpr Mode DEC_MODES[] = {
    {1, [](Terminal& t, bool on) { t.appCursorKeys = on; }, [](const Terminal& t) { return t.appCursorKeys; }},
    {3, columnMode},  // DECCOLM
    {5, [](Terminal& t, bool on) { t.setReverseScreen(on); }, [](const Terminal& t) { return t.reverseScreen; }},
    {6, originMode, [](const Terminal& t) { return t.originMode; }},
    {7, [](Terminal& t, bool on) { t.autoWrap = on; }, [](const Terminal& t) { return t.autoWrap; }},
    {25, showCursor, [](const Terminal& t) { return t.cursorVisible; }},
    {47, [](Terminal& t, bool on) { t.useAlternateScreen(on); }, alternate},
    {1000, mousePresses, [](const Terminal& t) { return t.mouseTracking == MouseTracking::Presses; }},
    {1002, mouseDrags, [](const Terminal& t) { return t.mouseTracking == MouseTracking::Drags; }},
    {1006, mouseSgr, [](const Terminal& t) { return t.mouseSgr; }},
    {1047, alternateScreenCleared, alternate},
    {1048, saveCursorMode},
    {1049, alternateScreenWithCursor, alternate},
    {2004, bracketedPaste, [](const Terminal& t) { return t.bracketedPaste; }},
};

// The modes from here on are xterm's; a request may list several of them
// (ncurses asks "CSI ? 1006 ; 1000 h"), where the VT100 modes before them
// take only the first field.
constexpr int FIRST_XTERM_MODE = 25;

template <size_t N>
constexpr bool sorted(const Mode (&modes)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (modes[i - 1].number >= modes[i].number) return false;
    return true;
}
static_assert(sorted(ANSI_MODES) && sorted(DEC_MODES), "mode tables are sorted by number");

template <size_t N>
const Mode* findMode(const Mode (&modes)[N], int number) {
    const Mode* m = std::lower_bound(modes, modes + N, number, [](const Mode& a, int n) { return a.number < n; });
    return m != modes + N && m->number == number ? m : nullptr;
}

// The first field's mode is set; a later field only when it and the first
// are both xterm modes.
void setModes(Terminal& t, const ParameterCollector& p, bool on) {
    if (!p.present(1)) return;
    const Mode* m = p.isPrivate() ? findMode(DEC_MODES, p.value(1, 0)) : findMode(ANSI_MODES, p.value(1, 0));
    if (m) m->set(t, on);
    if (!p.isPrivate() || p.value(1, 0) < FIRST_XTERM_MODE) return;
    for (int i = 2; i <= p.kept(); ++i) {
        if (p.value(i, 0) < FIRST_XTERM_MODE) continue;
        if (const Mode* more = findMode(DEC_MODES, p.value(i, 0))) more->set(t, on);
    }
}

// DECRQM (CSI ? Ps $ p, and CSI Ps $ p for the ANSI modes) from an xterm
// host: CSI [?] Ps ; Pm $ y with Pm 1 set, 2 reset, 0 a mode we do not
// have. The modes that are actions rather than states (DECCOLM, 1048) read
// as reset.
void requestMode(Terminal& t, const ParameterCollector& p) {
    if (!xtermHost(t) || p.count() != 1) return;
    const int number = p.value(1, 0);
    const Mode* m = p.isPrivate() ? findMode(DEC_MODES, number) : findMode(ANSI_MODES, number);
    const int state = !m ? 0 : (m->get && m->get(t)) ? 1 : 2;
    ReplyWriter w;
    w.csi();
    if (p.isPrivate()) w.byte('?');
    t.reply(w.number(number).byte(';').number(state).text("$y"));
}

// CSI ? Pm s: the state of each listed mode that is one; CSI ? Pm r sets
// each saved one back where it differs (a mode never saved stays).
void saveModes(Terminal& t, const ParameterCollector& p) {
    for (int i = 1; i <= p.kept(); ++i) {
        const Mode* m = findMode(DEC_MODES, p.value(i, 0));
        if (m && m->get) t.savedModes[m->number] = m->get(t);
    }
}

void restoreModes(Terminal& t, const ParameterCollector& p) {
    for (int i = 1; i <= p.kept(); ++i) {
        const Mode* m = findMode(DEC_MODES, p.value(i, 0));
        if (!m || !m->get) continue;
        const auto saved = t.savedModes.find(m->number);
        if (saved != t.savedModes.end() && saved->second != m->get(t)) m->set(t, saved->second);
    }
    t.returnView();
    t.requestRedraw();
}

// ---- SGR.

// A palette entry as a colour: the first 16 are the 16 of the colour map;
// -1 past the palette.
int64_t indexedColour(int n) {
    if (n > 255) return -1;
    return n < 16 ? classicColour(n & 7, n >= 8) : indexedColour256(n);
}
// The RGB value in fields first..first+2, or -1 when a value is out of range.
int64_t rgbColour(const ParameterCollector& p, int first) {
    const int r = p.valueOrZero(first), g = p.valueOrZero(first + 1), b = p.valueOrZero(first + 2);
    if (r > 255 || g > 255 || b > 255) return -1;
    return rgbColour24(r, g, b);
}

// Reads the colour of an SGR 38 or 48 at field i: ";5;n", ";2;r;g;b" or
// their colon forms (":2::r:g:b" with an empty colour space, or ":2:r:g:b").
// Returns the colour, or -1 when the form is unknown or a value is out of
// range; `last` becomes the last field the colour used.
__attribute__((noinline)) int64_t extendedColour(const ParameterCollector& p, int i, int& last) {
    const int count = p.kept();
    last = i;
    if (i + 1 > count) return -1;
    if (p.isSub(i + 1)) {
        last = i + 1;
        while (last + 1 <= count && p.isSub(last + 1)) ++last;
        const int kind = p.valueOrZero(i + 1), fields = last - i - 1;
        if (kind == 5 && fields >= 1) return indexedColour(p.valueOrZero(i + 2));
        if (kind == 2 && fields >= 3) return rgbColour(p, fields >= 4 ? i + 3 : i + 2);
        return -1;
    }
    const int kind = p.valueOrZero(i + 1);
    if (kind == 5) {
        last = std::min(i + 2, count);
        return i + 2 <= count ? indexedColour(p.valueOrZero(i + 2)) : -1;
    }
    if (kind == 2) {
        last = std::min(i + 4, count);
        return i + 4 <= count ? rgbColour(p, i + 2) : -1;
    }
    last = i + 1;
    return -1;
}

void setForeground(Cell& attr, int colour, bool bright) {
    attr = (attr & ~(ATTR_FOREGROUND | ATTR_BRIGHT)) | (static_cast<Cell>(colour) << FOREGROUND_SHIFT) |
           (bright ? ATTR_BRIGHT : 0);
}

void setBackground(Cell& attr, int colour, bool bright) {
    attr = (attr & ~(ATTR_BACKGROUND | ATTR_BRIGHT_BACKGROUND)) | (static_cast<Cell>(colour) << BACKGROUND_SHIFT) |
           (bright ? ATTR_BRIGHT_BACKGROUND : 0);
}

// Blink (5, 6) is ignored, as are the other values not listed.
void selectGraphicRendition(Terminal& t, const ParameterCollector& p) {
    Cell& attr = t.attr;
    const int count = p.kept();
    // Sets one colour. The 16 go straight into the bits while the
    // attribute holds no number; otherwise the colours are changed as a
    // pair, which goes into the attribute once, at the end.
    ColourPair pair;
    bool paired = false;
    auto set = [&](bool background, Colour colour) {
        if (!paired) {
            if (isClassic(colour) && !(attr & ATTR_EXTENDED)) {
                const bool bright = (colour & COLOUR_CLASSIC_BRIGHT) != 0;
                if (background) setBackground(attr, static_cast<int>(colour & 15), bright);
                else setForeground(attr, static_cast<int>(colour & 15), bright);
                return;
            }
            pair = t.cellColours(attr);
            paired = true;
        }
        (background ? pair.background : pair.foreground) = colour;
    };
    for (int i = 1; i <= count; ++i) {
        const int v = p.valueOrZero(i);
        if (v == 38 || v == 48) {
            int last = i;
            const int64_t colour = extendedColour(p, i, last);
            if (colour >= 0) set(v == 48, static_cast<Colour>(colour));
            i = last;
            continue;
        }
        // Sub-parameters of another value: 4:0 is underline off, the styles
        // 4:1-4:5 underline on; the rest are skipped.
        if (i + 1 <= count && p.isSub(i + 1)) {
            const int style = p.valueOrZero(i + 1);
            while (i + 1 <= count && p.isSub(i + 1)) ++i;
            if (v == 4) {
                attr = style == 0 ? attr & ~ATTR_UNDERLINE : attr | ATTR_UNDERLINE;
                continue;
            }
        }
        switch (v) {
        case 0:
            attr = DEFAULT_ATTR;
            paired = false;
            break;
        case 1: attr |= ATTR_BOLD; break;
        case 4:
        case 21: attr |= ATTR_UNDERLINE; break;
        case 7: attr |= ATTR_INVERSE; break;
        case 22: attr &= ~ATTR_BOLD; break;
        case 24: attr &= ~ATTR_UNDERLINE; break;
        case 27: attr &= ~ATTR_INVERSE; break;
        case 39: set(false, classicColour(DEFAULT_FOREGROUND, false)); break;
        case 49: set(true, classicColour(DEFAULT_BACKGROUND, false)); break;
        default:
            if (v >= 30 && v <= 37) set(false, classicColour(v - 30, false));
            else if (v >= 40 && v <= 47) set(true, classicColour(v - 40, false));
            else if (v >= 90 && v <= 97) set(false, classicColour(v - 90, true));
            else if (v >= 100 && v <= 107) set(true, classicColour(v - 100, true));
            break;
        }
    }
    if (paired) attr = t.withColours(attr, pair);
}

// ---- OSC, by command number; the table is sorted.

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

// The host's title in the console's encoding, handed on whole as UTF-8
// without its control characters.
void setWindowTitle(Terminal& t, const char* text, int length) {
    std::string title;
    auto add = [&title](uint32_t ch) {
        if (ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0)) appendUtf8(title, ch);
    };
    if (t.encoding == Encoding::Utf8) {
        decodeUtf8(std::string_view(text, static_cast<size_t>(length)), add);
    } else {
        for (int i = 0; i < length; ++i) {
            const auto b = static_cast<uint8_t>(text[i]);
            add(t.encoding == Encoding::Koi8 ? koi8Character(b) : win1251Character(b));
        }
    }
    t.setTitle(title.c_str());
}

// The host names the encoding of what it sends.
void selectEncoding(Terminal& t, const char* text, int length) {
    if (equalsIgnoringCase(text, length, "win-1251")) {
        t.setEncoding(Encoding::Win1251);
        if (hooks.showPopup) hooks.showPopup("'Win-1251' from server");
    } else if (equalsIgnoringCase(text, length, "koi8-r")) {
        t.setEncoding(Encoding::Koi8);
        if (hooks.showPopup) hooks.showPopup("'Koi8-R' from server");
    } else if (equalsIgnoringCase(text, length, "utf-8")) {
        t.setEncoding(Encoding::Utf8);
        if (hooks.showPopup) hooks.showPopup("'UTF-8' from server");
    }
}

// ---- Colour queries (OSC 4, 10, 11 with "?"), answered to xterm hosts.

// Console colour (Windows order) to the xterm colour it is shown as.
constexpr int CONSOLE_TO_XTERM[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Colour-map entries: two per xterm colour 0-7 (plain, bright), then the
// default foreground (16) and background (18).
constexpr int FOREGROUND_ENTRY = 16, BACKGROUND_ENTRY = 18;

struct Rgb {
    int r, g, b;
};

Rgb xtermRgb(int colour) {
    const uint8_t* c = XTERM_COLOURS[colour & 15];
    return {c[0], c[1], c[2]};
}

// What colour-map entry `entry` shows.
Rgb entryRgb(int entry) {
    if (hooks.mappedColour) return xtermRgb(CONSOLE_TO_XTERM[hooks.mappedColour(entry) & 15]);
    if (entry < 16) return xtermRgb(entry / 2 + (entry & 1) * 8);
    return xtermRgb(entry == FOREGROUND_ENTRY ? 7 : 0);
}

// Palette entry n (0-255): the 16 through the colour map, the rest xterm's
// cube and grey ramp.
Rgb paletteRgb(int n) {
    if (n < 16) return entryRgb((n & 7) * 2 + (n >= 8 ? 1 : 0));
    if (n >= 232) {
        const int grey = 8 + 10 * (n - 232);
        return {grey, grey, grey};
    }
    static constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return {LEVELS[n / 36], LEVELS[n / 6 % 6], LEVELS[n % 6]};
}

// OSC `number` ; [index ;] rgb:RRRR/GGGG/BBBB, ended as the query was.
void answerColour(Terminal& t, int number, int index, Rgb rgb) {
    static const char HEX[] = "0123456789abcdef";
    ReplyWriter w;
    w.byte('\x1b').byte(']').number(number).byte(';');
    if (index >= 0) w.number(index).byte(';');
    w.text("rgb:");
    const int channels[3] = {rgb.r, rgb.g, rgb.b};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) w.byte('/');
        // Sixteen bits a channel, as xterm answers: the byte twice.
        for (int k = 0; k < 2; ++k) w.byte(HEX[channels[i] >> 4 & 15]).byte(HEX[channels[i] & 15]);
    }
    if (t.oscEndedWithBel()) w.byte('\x07');
    else w.byte('\x1b').byte('\\');
    t.reply(w);
}

// The ';'-separated items of an OSC text, in turn.
template <typename Each>
void forEachItem(const char* text, int length, Each each) {
    int start = 0;
    for (int i = 0; i <= length; ++i)
        if (i == length || text[i] == ';') {
            each(std::string_view(text + start, static_cast<size_t>(i - start)));
            start = i + 1;
        }
}

// OSC 10 and 11: each "?" asks for the colour of its number, the items
// after the first counting on from it (OSC 10 ; ? ; ? asks for both).
void queryDynamicColour(Terminal& t, int first, const char* text, int length) {
    if (!xtermHost(t)) return;
    int number = first;
    forEachItem(text, length, [&](std::string_view item) {
        if (item == "?" && (number == 10 || number == 11))
            answerColour(t, number, -1, entryRgb(number == 10 ? FOREGROUND_ENTRY : BACKGROUND_ENTRY));
        ++number;
    });
}
void queryForeground(Terminal& t, const char* text, int length) { queryDynamicColour(t, 10, text, length); }
void queryBackground(Terminal& t, const char* text, int length) { queryDynamicColour(t, 11, text, length); }

// OSC 4 ; index ; ? (pairs may repeat): the palette entries asked for;
// pairs that set a colour are not ours.
void queryPalette(Terminal& t, const char* text, int length) {
    if (!xtermHost(t)) return;
    int index = -1;
    bool indexNext = true;
    forEachItem(text, length, [&](std::string_view item) {
        if (indexNext) {
            index = -1;
            if (!item.empty() && item.size() <= 3 &&
                std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
                index = std::stoi(std::string(item));
        } else if (item == "?" && index >= 0 && index <= 255) {
            answerColour(t, 4, index, paletteRgb(index));
        }
        indexNext = !indexNext;
    });
}

using OscFunction = void (*)(Terminal&, const char* text, int length);

struct OscCommand {
    int number;
    OscFunction run;
};

// OSC 1, the icon title, is taken as the window title, as OSC 2L is.
constexpr OscCommand OSC_COMMANDS[] = {
    {0, setWindowTitle},   {1, setWindowTitle},   {2, setWindowTitle},  {4, queryPalette},
    {10, queryForeground}, {11, queryBackground}, {21, setWindowTitle}, {25, selectEncoding},
};

constexpr bool oscSorted() {
    for (size_t i = 1; i < std::size(OSC_COMMANDS); ++i)
        if (OSC_COMMANDS[i - 1].number >= OSC_COMMANDS[i].number) return false;
    return true;
}
static_assert(oscSorted(), "the OSC table is sorted by number");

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

void executeControl(Terminal& t, uint8_t code) {
    if (const auto* row = find(CONTROLS, code)) {
        row->run(t);
        apply(t, row->effect);
    }
}

void dispatchEscape(Terminal& t, uint8_t final) {
    if (const auto* row = find(ESCAPES, final)) {
        row->run(t);
        apply(t, row->effect);
    }
}

void dispatchHash(Terminal& t, uint8_t final) {
    if (const auto* row = find(HASH_ESCAPES, final)) {
        row->run(t);
        apply(t, row->effect);
    }
}

// ESC ( and ESC ): 0 the DEC line-drawing set, A the UK set, anything else
// ASCII.
void dispatchDesignation(Terminal& t, int set, uint8_t final) {
    t.designateCharset(set, final == '0' ? ATTR_GRAPHICS : final == 'A' ? ATTR_UK : 0);
}

void dispatchCsi(Terminal& t, const ParameterCollector& params, uint8_t final) {
    // Of the sequences with the marker '>' only secondary DA and XTVERSION
    // are ours, and of those with intermediates DECRQM; the others
    // (CSI = c, CSI 1 SP q, ...) are consumed whole.
    if (params.isForeign()) {
        if (params.foreignMarker() != '>' || params.isPrivate() || params.intermediate() != 0 || !xtermHost(t) ||
            params.count() != 1 || params.value(1, 0) != 0)
            return;
        if (final == 'c') secondaryAttributes(t);
        else if (final == 'q') reportVersion(t);
        return;
    }
    if (params.intermediate() == '$' && final == 'p') {
        requestMode(t, params);
        return;
    }
    if (params.intermediate() != 0) return;
    if (const auto* row = find(CSI_FUNCTIONS, final)) {
        row->run(t, params);
        apply(t, row->effect);
    }
}

void dispatchOsc(Terminal& t, int number, const char* text, int length) {
    const auto* end = std::end(OSC_COMMANDS);
    const auto* c = std::lower_bound(std::begin(OSC_COMMANDS), end, number,
                                     [](const OscCommand& a, int n) { return a.number < n; });
    if (c != end && c->number == number) c->run(t, text, length);
}

void setWordClasses(int number, const char* characters, int length) {
    for (int i = 0; i < length; ++i)
        wordClasses.classes[static_cast<uint8_t>(characters[i])] = static_cast<uint16_t>(number & 0xFFFF);
}

}  // namespace terminal
