// What each complete control function means. The parser hands every
// finished function here; each is looked up in a table by its final byte
// (or control code, mode number or OSC command number) and runs a function
// named after what it does, which changes the terminal only through its
// screen operations.
//
// Adding a function: write it in dispatch.cpp beside its kind and put one row
// in that kind's table (CONTROLS, ESCAPES, HASH_ESCAPES, CSI_FUNCTIONS,
// ANSI_MODES, DEC_MODES, OSC_COMMANDS). A byte or number without a row is consumed and
// does nothing.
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
