// The terminal layer's process-wide state in one object: the geometry every
// terminal shares, the hooks to the floors above, the defaults a terminal
// copies and the word classes of the selection. resetTerminalState puts all
// of it back as it is at start-up.
//
// The short names (geometry, hooks, defaults, wordClasses) are references to
// the members, so no part of the state lives outside the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/unicode.h"
#include "terminal/word_class.h"

namespace terminal {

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
// unknown, no hooks, the default settings and word classes.
void resetTerminalState();

}  // namespace terminal
