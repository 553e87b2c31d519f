// What each complete control function means. The parser hands every
// finished function here; each is looked up in a table by its final byte
// (or control code, mode number or OSC command number) and runs a function
// named after what it does, which changes the terminal only through its
// screen operations.
//
// Adding a function: write it in dispatch.cpp beside its kind and put one row
// in that kind's table: CONTROL_ROWS (C0 code), ESCAPE_ROWS and HASH_ROWS
// (final byte after ESC or ESC #), CSI_ROWS (final byte; the function reads
// its fields from the ParameterCollector: value(slot, default), count(),
// isPrivate()), ANSI_MODES and DEC_MODES (mode number for SM/RM, kept
// sorted), OSC_COMMANDS (command number, kept sorted). A row's Effect says
// whether the view returns to the live screen and the run redraws. A byte or
// number without a row is consumed and does nothing. What changes cells
// belongs in a screen operation of Terminal (screen_ops.cpp), not here.
//
// parser.cpp, dispatch.cpp and screen_ops.cpp are compiled as one unit (see
// CMakeLists.txt), so names in their anonymous namespaces must differ.
#pragma once

#include <cstdint>

#include "terminal/parameters.h"

namespace terminal {

class Terminal;

// A C0 or C1 control code met in text (or abandoning a sequence).
void executeControl(Terminal& t, uint8_t code);
// ESC followed by `final`, for the finals that do not begin a longer sequence.
void dispatchEscape(Terminal& t, uint8_t final);
// ESC ( or ESC ) (G0 or G1, `set` 0 or 1) followed by `final`.
void dispatchDesignation(Terminal& t, int set, uint8_t final);
// ESC # followed by `final`.
void dispatchHash(Terminal& t, uint8_t final);
// CSI with the collected parameters and the final byte.
void dispatchCsi(Terminal& t, const ParameterCollector& params, uint8_t final);
// OSC `number` ; text: `length` bytes of `text`, NUL-terminated.
void dispatchOsc(Terminal& t, int number, const char* text, int length);
// OSC W number ; characters: every character listed gets word class `number`.
void setWordClasses(int number, const char* characters, int length);

}  // namespace terminal
