// The terminal of one console: its input queue, its cell store (screen plus
// scrollback history), the cursor and modes that the escape-sequence parser
// drives, and the redraw that hands changed cells to the console.
//
// Layers, each calling only the one below:
// - the parser (parser.cpp): the twelve states, the parameter collector
//   (parameters.h); it knows the grammar and hands each complete function on;
// - the dispatch (dispatch.cpp): tables from final byte, control code, mode
//   number and OSC number to functions named after what they do; replies
//   through a ReplyWriter (reply_writer.h);
// - the screen operations (screen_ops.cpp, cell_store.cpp): the cell store,
//   the cursor and the modes, the only code that changes cells;
// - the redraw (render.cpp), which only reads the cells.
// The selection (selection.h) builds on the store and reaches the clipboard
// through the hooks.
//
// Promises:
// - Bytes reach the screen only through the queue: producers call queueBytes,
//   print or queueBytesLossless; processInput parses what is queued; redraw
//   draws exactly the cells that changed since the last redraw, in runs of
//   equal attributes, through the console's drawText.
// - The cell store is a ring of lines: a line feed at the bottom of a full
//   screen costs the same whatever the history holds.
// - Everything runs on the main thread; nothing here takes a lock.
// - The terminal never calls the console layer directly, only its own virtual
//   operations and the process-wide hooks below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terminal/cell.h"
#include "terminal/colours.h"
#include "terminal/encoding.h"
#include "terminal/host_term.h"
#include "terminal/input_queue.h"
#include "terminal/marks.h"
#include "terminal/parameters.h"
#include "terminal/reply_writer.h"
#include "terminal/word_class.h"

namespace terminal {

constexpr int OSC_TEXT_MAX = 2048;                   // bytes kept of one OSC text
constexpr int PRINT_MAX = 1023;                      // characters of one print
constexpr int HISTORY_STEP = 128;                    // history room grows by this many lines
constexpr int RUN_MAX = 200;                         // cells per drawText call (what the console draws)
constexpr int RUN_GAP_MAX = 8;                       // unchanged cells that two runs may be drawn over as one
constexpr int DUMP_LINE_MAX = 1022;                  // columns of one dumped line
constexpr size_t HELD_OUTPUT_MAX = size_t{1} << 20;  // bytes held while the output is locked
constexpr int LINE_FEED_REDRAW = 5;                  // line advances after which a parser run redraws
constexpr uint32_t ACTIVITY_STEP_MS = 300;
constexpr char BELL_MARK = 13;  // the status mark a beep leaves on an inactive console

// The size every terminal has, process-wide.
struct ScreenGeometry {
    int32_t screenWidth = -1;
    int32_t screenHeight = -1;
    int32_t scrollbackLines = 1024;
};

class Terminal;

// What the terminal needs from the floors above it; any hook may be null.
struct TerminalHooks {
    void (*refreshStatusBox)() = nullptr;
    void (*showPopup)(const char* text) = nullptr;
    int (*activeConsole)() = nullptr;
    uint32_t (*tickCount)() = nullptr;
    // A line for the log console (without time stamp and line end).
    void (*logLine)(const char* text) = nullptr;
    // Text of `length` Windows-1251 bytes (or code-page-437 bytes when `oem`
    // is set: the DEC line-drawing glyphs) in the encoding of files the user
    // reads. Null: the bytes are written unchanged.
    std::string (*fileText)(const char* bytes, size_t length, bool oem) = nullptr;
    // Takes the bytes of a paste to type into `t` a piece at a time. Null:
    // a paste is typed at once, in pieces of PASTE_CHUNK.
    void (*queuePaste)(Terminal& t, std::string&& bytes) = nullptr;
    // The clipboard's text as UTF-8, for a copy of the selection and for a
    // paste. Null: a copy goes nowhere and a paste finds nothing.
    void (*setClipboardUtf8)(const std::string& text) = nullptr;
    bool (*getClipboardUtf8)(std::string& text) = nullptr;
    // The console colour 0-15 (Windows order: 1 blue, 2 green, 4 red, 8
    // bright) that colour-map entry `entry` (0-23) shows, for the answers to
    // colour queries. Null: the xterm colour of the entry itself.
    int (*mappedColour)(int entry) = nullptr;
};

// Settings the terminal copies: the encoding at construction, the modes on
// every reset.
struct TerminalDefaults {
    Encoding encoding = Encoding::Koi8;
    bool originMode = false;
    bool autoWrap = true;
    bool lineFeedCr = false;  // LF, VT and FF also return the carriage
    bool appCursorKeys = false;
};

// The terminal layer's process-wide state in one object; the short names
// below are references to its members, so no part of it lives outside.
struct TerminalState {
    ScreenGeometry geometry;
    TerminalHooks hooks;
    TerminalDefaults defaults;
    WordClassTable wordClasses;
};

extern TerminalState terminalState;

inline ScreenGeometry& geometry = terminalState.geometry;
inline TerminalHooks& hooks = terminalState.hooks;
inline TerminalDefaults& defaults = terminalState.defaults;
inline WordClassTable& wordClasses = terminalState.wordClasses;

// Puts the whole terminal state back as it is at start-up: the geometry
// unknown, no hooks, the default settings and word classes. One step of the
// one reset of the whole program's state (app::resetProcessState).
void resetTerminalState();

// The twelve states of the escape-sequence parser.
enum class ParserState : uint8_t {
    Ground,               // text and control characters
    Skip,                 // after ESC SP: the next byte is ignored
    Escape,               // after ESC
    Csi,                  // collecting CSI parameters
    DesignateG0,          // after ESC (
    DesignateG1,          // after ESC )
    OscNumber,            // collecting the OSC command number
    Palette,              // consuming palette digits
    ClassNumber,          // collecting the word-class number
    OscString,            // collecting the OSC text
    OscEscape,            // ESC inside the OSC text
    Hash,                 // after ESC #
    ControlString,        // a DCS, SOS, PM or APC string: consumed up to ST
    ControlStringEscape,  // ESC inside such a string
};

// The nearest of xterm's 16 colours (0-7, bright 8-15) to an RGB value by
// xterm's default palette, and the same for an entry of its 256 colours.
int nearestColour(int r, int g, int b);
int paletteColour(int n);

// Which mouse events go to the host (modes 1000 and 1002).
enum class MouseTracking : uint8_t { None, Presses, Drags };

// How moveCursor keeps the cursor within the margins.
enum class ClampMode : uint8_t { Region, Origin, Free };

// The per-screen cursor and modes kept for the screen that is not live.
struct ScreenModes {
    int col = 0, row = 0;
    int top = 0, bottom = 0;
    bool originMode = false, autoWrap = true, wrapPending = false, insertMode = false;
    int activeSet = 0;
};

// A cell position in the cell store: line index from the store's start times
// (columns + 1), plus the column. Lines keep their index while text scrolls.
using CellPos = int32_t;

// What socketEvent tells the main loop, which offers a socket event to the
// session consoles in turn until one takes it.
enum class SocketResult {
    CLOSED = 0,    // the connection was found closed; the console is back at its prompt
    HANDLED = 1,   // the console's own socket, in every other case
    NOT_MINE = 2,  // not this console's socket: the next console is asked
};

class Terminal {
public:
    Terminal(int8_t number, const char* title);
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Virtual operations 0-8, in slot order. Titles are UTF-8.
    virtual void setTitle(const char* text) = 0;
    virtual void scrollPositionChanged(int totalLines, int firstVisibleLine, int visibleLines) = 0;
    virtual void beep() = 0;
    // Cells column..column+count-1 of the row, as composed (selection,
    // reversal and cursor mark applied); all share the attribute word
    // `attributes`. Their marks are found with cellMarks.
    virtual void drawText(int column, int row, const Cell* cells, int count, uint32_t attributes) = 0;
    virtual void userInput(const char* bytes, int count) = 0;
    virtual void sizeChanged() = 0;
    virtual SocketResult socketEvent(intptr_t socket, uint32_t event) = 0;
    virtual bool sessionLine(char* buffer) = 0;
    virtual void markActivity() = 0;
    // The operation after the ten slots: rows top..bottom (inclusive) of the
    // console's screen move `lines` rows up (negative: down), and every cell
    // of the rows they leave becomes `fill` as drawText would draw it (a
    // blank: a space in the colours of the fill's attributes). The terminal
    // has moved its record of what was drawn the same way and holds `fill`
    // for those rows, so the redraw after it paints only what differs.
    virtual void scrollRegion(int top, int bottom, int lines, Cell fill) = 0;
    // Called after the output lock went on or off (a session pauses or
    // resumes reading its socket).
    virtual void outputLockChanged() {}
    // Called after every redraw (and repaint of a rectangle), for what the
    // console draws over the view.
    virtual void viewDrawn() {}
    // The encoding of the bytes userInput takes (keys and pastes): the
    // console's own, unless the console keeps its input otherwise.
    virtual Encoding inputEncoding() const { return encoding; }

    // ---- Queue and printing.
    // Appends what fits into the ring; the rest is dropped.
    void queueBytes(const void* data, size_t length) { queue.queueBytes(data, length); }
    // Appends all of `data`, parsing the queue whenever the ring is full.
    void queueBytesLossless(const void* data, size_t length);
    // printf into the queue, cut at PRINT_MAX characters.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int readByte() { return queue.readByte(); }
    bool hasQueuedInput() const { return !queue.empty(); }

    // ---- Parser and redraw.
    // Parses every queued byte into the cell store; may redraw at the end.
    void processInput();
    // Draws the cells that differ from what was drawn last.
    void redraw();
    // Makes the next redraw repaint every cell.
    void invalidateAll();
    // Repaints columns left..right-1 of rows top..bottom-1 now.
    void invalidateRect(int left, int top, int right, int bottom);
    // Makes the next redraw repaint rows top..bottom (inclusive); draws nothing.
    void invalidateRows(int top, int bottom);
    // Moves the view: base < 0 from the screen top, 0 from the view top,
    // > 0 from the oldest history line; then `lines` further.
    void scrollView(int base, int lines);

    // ---- Lifetime, geometry and the hotkey operations.
    void resize(int rows, int columns, int limit);
    void clearScrollback();
    // While the output is locked, parsing stops and what is queued is held
    // (up to HELD_OUTPUT_MAX bytes, the oldest dropped beyond that); the
    // unlock parses it all, then shows "[output lost while locked]" if any
    // was dropped.
    bool toggleOutputLock();
    size_t heldOutputSize() const { return held_.size(); }
    void reinitialize();
    // Cycles KOI8-R, Windows-1251, UTF-8; returns the new encoding.
    Encoding toggleEncoding();
    void setEncoding(Encoding e);
    void setOwnTitle(const char* title);
    void reset();
    // Writes the history and the screen as text, one line per line.
    void dumpText(FILE* stream);
    // Reports the view position through scrollPositionChanged.
    void notifyScroll();

    // ---- Screen operations: the only code that changes cells, the cursor
    // and the modes. The dispatch calls these; the parser never touches
    // cells itself.
    // Prints one byte at the cursor with the wrap, insert and charset rules.
    void printByte(uint8_t b);
    // Prints a run of printable bytes that ends before the last column, as
    // printByte would; returns how many it took (0: printByte must do it).
    size_t printRun(const uint8_t* bytes, size_t count);
    // Prints one Unicode character: its cell, and a continuation cell after
    // a wide one; a zero-width character becomes a mark of the cell before
    // the cursor (up to MARKS_MAX; more are dropped).
    void printCharacter(uint32_t ch);
    void moveCursor(int newCol, int newRow, ClampMode mode);
    void saveCursor();
    void restoreCursor();
    // One line down, scrolling at the bottom margin.
    void lineFeed();
    // The first column of the next line.
    void nextLine();
    // One line up, scrolling down at the top margin.
    void reverseIndex();
    void carriageReturn();
    // One column left; at the first column, the last column of the line above.
    void backspace();
    // To the next tab stop, at most the last column.
    void horizontalTab();
    void setTabStop();
    void clearTabStop();
    void clearAllTabStops();
    // Sets the margins (0-based, top <= bottom) and homes the cursor.
    void setScrollRegion(int newTop, int newBottom);
    // Blanks `count` cells from the cursor on, within the line.
    void eraseChars(int count);
    // Fills the screen with 'E' (the alignment pattern).
    void fillAlignment();
    // The active character set: 0 (G0) or 1 (G1).
    void invokeCharset(int set) { activeSet = set; }
    // Designates `charset` (0, ATTR_GRAPHICS or ATTR_UK) as G0 or G1.
    void designateCharset(int set, Cell charset) { (set == 0 ? g0 : g1) = charset; }
    void setReverseScreen(bool on);
    // Switches to the alternate screen (on) or back, clearing the selection.
    void useAlternateScreen(bool on);
    void scrollLines(int top, int bottom, int count, bool toHistory);
    void setHistoryCapacity(int lines);
    void erase(bool lineOnly, bool fromStart, bool toEnd);
    void shiftChars(int count);
    void selectScreen(bool alternate);
    // What erased and inserted cells become: a blank in the current
    // background colour (erase, insert, delete and scrolled-in lines).
    // A blank in colours from the table keeps the whole pair: its
    // foreground does not show.
    Cell blankCell() const {
        constexpr Cell background = ATTR_BACKGROUND | ATTR_BRIGHT_BACKGROUND;
        if (attr & ATTR_EXTENDED) return (BLANK_CELL & ~COLOUR_BITS) | (attr & COLOUR_BITS);
        return (BLANK_CELL & ~background) | (attr & background);
    }
    // Blanks the whole live screen (in the current background).
    void eraseScreen();
    // REP: the last printed character `count` more times.
    void repeatLastCharacter(int count);
    // CBT: back `count` tab stops.
    void backTab(int count);
    // DECTCEM.
    void setCursorVisible(bool on);
    void setMouseTracking(MouseTracking m) { mouseTracking = m; }
    // Sends a mouse event to the host as xterm does (SGR form with mode
    // 1006): `button` 0 left, 1 middle, 2 right; `press` false for a
    // release; `motion` for a move with the button held; `modifiers` the
    // xterm bits (4 Shift, 8 Alt, 16 Ctrl). False when the host did not ask
    // for this kind of event.
    bool reportMouse(int button, bool press, bool motion, int x, int y, int modifiers);
    // The view returns to the live screen.
    void returnView() { viewTop = historyAllocated; }
    // The parser run ends in a redraw.
    void requestRedraw() { redrawPending = true; }
    // Sends an answer to the host as if typed.
    void reply(const ReplyWriter& w) { userInput(w.data(), w.size()); }

    // ---- Selection hooks (the mouse selection builds on these).
    void clearSelection();
    bool hasSelection() const { return selStart < selEnd; }
    // Clears the selection if cells [from, to) overlap it.
    void touchSelection(CellPos from, CellPos to) {
        if (from < selEnd && to > selStart) clearSelection();
    }

    // ---- Reading the cell store.
    bool built() const { return built_; }
    int rows() const { return rows_; }
    int columns() const { return cols_; }
    int lineStride() const { return cols_ + 1; }
    // Line `index` of the store (0 = its start; historyAllocated = screen top).
    const Cell* storeLine(int index) const { return slotAt(index); }
    // Row `row` of the live screen, columns + 1 cells (the wrap cell last).
    const Cell* screenLine(int row) const { return slotAt(historyAllocated + row); }
    Cell screenCell(int row, int column) const { return screenLine(row)[column]; }
    int historyLinesInUse() const { return historyAllocated - oldestLine; }
    int oldestLineIndex() const { return oldestLine; }
    int viewTopIndex() const { return viewTop; }
    // The combining marks a cell of this terminal carries.
    const MarkSequence& cellMarks(Cell c) const { return marks_.at(cellMarkNumber(c)); }
    const MarkTable& markTable() const { return marks_; }
    // The colours of a cell (or an attribute word) as the host gave them.
    ColourPair cellColours(Cell c) const;
    // The cell with its colours as the nearest of the 16 (the cell itself
    // when they are among them).
    Cell classicColours(Cell c) const;
    const ColourTable& colourTable() const { return colours_; }
    // The cell bits of `pair` for `c`: the 16 in the colour bits, others by
    // number (entered in the table).
    Cell withColours(Cell c, const ColourPair& pair);
    CellPos cursorCell() const { return (historyAllocated + row) * lineStride() + col; }
    CellPos lineStart(int index) const { return index * lineStride(); }
    ParserState parserState() const { return state; }
    const ParameterCollector& parameters() const { return params; }
    int parameterCount() const { return params.count(); }
    // The OSC string being dispatched ended with BEL (else with ST); its
    // answer ends the same way.
    bool oscEndedWithBel() const { return oscBel_; }

    // ---- Public state (plain fields, read by the console and key layers).
    int8_t number;
    char statusMark = ' ';
    uint32_t statusMarkTime = 0;
    bool outputLocked = false;
    Encoding encoding = Encoding::Koi8;
    bool appCursorKeys = false;
    // The family of the TERM the host was told in the last pty request: the
    // replies and the keys follow it. A reset keeps it.
    HostTerm hostTerm = HostTerm::Other;
    // What the host asked for with xterm's modes: the cursor shown (25),
    // pastes bracketed (2004), mouse events reported (1000, 1002) and in
    // the SGR form (1006). mouseToHost is the user's: the hot key prefix and
    // M gives the mouse back to the local selection and takes it again.
    bool cursorVisible = true;
    bool bracketedPaste = false;
    MouseTracking mouseTracking = MouseTracking::None;
    bool mouseSgr = false;
    bool mouseToHost = true;
    std::string ownTitle;
    InputQueue queue;
    // The DEC private modes CSI ? Pm s saved, by number.
    std::map<int, bool> savedModes;

    Cell attr = DEFAULT_ATTR, savedAttr = DEFAULT_ATTR;
    int col = 0, row = 0;
    int savedCol = 0, savedRow = 0;
    int top = 0, bottom = 0;
    bool originMode = false, autoWrap = true, wrapPending = false, insertMode = false;
    bool lineFeedCr = false;
    int activeSet = 0, savedActiveSet = 0;
    Cell savedDesignation = 0;
    bool reverseScreen = false;
    Cell g0 = 0, g1 = 0;
    ScreenModes other;
    bool alternateActive = false;
    int historyAllocated = 0;
    int lineFeedCount = 0;
    std::vector<uint8_t> tabStops;

    int selState = 0, selUnit = 0;
    CellPos selStart = 0, selEnd = 0, selAnchor = 0;
    char lineEnd[2] = {13, 10};

protected:
    ~Terminal() = default;

private:
    void holdQueued();
    void releaseHeld();
    std::deque<uint8_t> held_;
    bool heldLost_ = false;

    // Store internals.
    Cell* slotAt(int index) const {
        int i = ringStart + index;
        if (i >= lineCount) i -= lineCount;
        return slots[static_cast<size_t>(i)];
    }
    Cell* liveLine(int r) const { return slotAt(historyAllocated + r); }
    Cell* newLines(int count);
    void blankLine(Cell* line, Cell blank) const;
    // Before cells [from, to) of a line are erased or moved: the half of a
    // wide character outside them becomes a blank (keeping its attributes).
    void splitWideEdges(Cell* line, int from, int to) const;
    void rebuildStore(int history, int rowsNew, int colsNew);
    void markRow(int r) {
        rowDirty[static_cast<size_t>(r)] = 1;
        anyRowDirty = true;
    }
    void markRows(int first, int last);
    void markAll() { allDirty = true; }
    void moveSelection(CellPos spanStart, CellPos spanEnd, CellPos delta);
    void resetTabStops(int from);

    // Parser internals.
    void parseByte(uint8_t b);
    void groundByte(uint8_t b);
    void escapeByte(uint8_t b);
    void csiByte(uint8_t b);
    void enterCsi();
    void enterOsc();
    void oscNumberByte(uint8_t b);
    void paletteByte(uint8_t b);
    void classNumberByte(uint8_t b);
    // A byte of UTF-8 text in the ground state.
    void utf8Byte(uint8_t b);
    // 8-bit C1 controls are controls only outside UTF-8, where such bytes
    // are parts of characters.
    bool c1Controls() const { return encoding != Encoding::Utf8; }
    bool abandonsSequence(uint8_t b) const;
    void finishOsc();
    bool oscBel_ = false;
    void stepActivity();
    void storeCharacter(Cell chars, int width);
    void attachMark(uint32_t mark);
    // Frees the mark numbers no cell uses; what was drawn with one of them is
    // drawn again.
    void collectMarks();
    // Frees the colour numbers no cell uses; what was drawn with one of them
    // is drawn again.
    void collectColours();
    // The character bits and width of the last printed character (REP).
    Cell lastChars = 0;
    int lastWidth = 0;

    // Redraw internals.
    void drawChanges();
    void drawRow(int r, const Cell* wanted, Cell* shownRow);
    void drawCell(int r, int c, int cursorViewRow);
    void noteScroll(int first, int last, int lines);
    void flushScroll();

    bool built_ = false;
    int rows_ = 0, cols_ = 0;
    std::vector<std::unique_ptr<Cell[]>> blocks;  // owns every line's cells
    std::vector<Cell*> slots;                     // the ring of store lines
    int lineCount = 0, ringStart = 0;
    std::vector<Cell*> altLines;  // the screen that is not live
    std::vector<Cell> shown, composed;
    // Row r of what was drawn: a row of `shown`. Scrolls turn these, not cells.
    std::vector<Cell*> shownRows;
    std::vector<uint64_t> rowStarts, rowEnds;  // scratch of drawRow
    MarkTable marks_;
    ColourTable colours_;
    int oldestLine = 0, viewTop = 0;

    // What changed since the last redraw: rows of the live screen, or all.
    std::vector<uint8_t> rowDirty;
    bool allDirty = true;
    bool anyRowDirty = false;
    int drawnCursorCol = -1;
    int drawnViewTop = -1;
    int drawnCursorRow = -1;
    bool drawnSelection = false, drawnReverse = false;
    CellPos drawnSelStart = 0, drawnSelEnd = 0;
    // A scroll of the live screen not yet passed to the console: rows
    // scrollTop..scrollBottom by scrollPending lines (0: none). Scrolls of
    // one region in one direction add up until the next redraw.
    int scrollTop = 0, scrollBottom = 0, scrollPending = 0;

    ParserState state = ParserState::Ground;
    ParameterCollector params;
    int oscLength = 0;
    char oscBuffer[OSC_TEXT_MAX + 1] = {};
    bool oscClassFlag = false;
    Utf8Decoder utf8;
    bool redrawPending = false;
    int parseDepth = 0;
};

}  // namespace terminal
