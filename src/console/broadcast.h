// Typing to many consoles at once: the session consoles that broadcast, and
// to which of them a key or paste typed on the active console also goes.
// Only session consoles 1..9 broadcast; keys and pastes reach the other
// broadcasting consoles only while the active one broadcasts, the console
// lock is off, and only those with a live session (the shell started, so
// nothing typed lands in another console's login or password prompt).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

class Console;

// Bit n set: console n broadcasts.
uint16_t broadcastSet();
bool broadcasting(int n);
// Sets the broadcasting consoles (bits 1..9; others are ignored); the
// titles and the status box follow.
void setBroadcast(uint16_t set);
// Adds or removes console n (1..9); returns whether it broadcasts now.
bool toggleBroadcast(int n);

// "1,3-5" for consoles 1, 3, 4 and 5; empty for none.
std::string broadcastListText(uint16_t set);
// Reads "all", or a list of console numbers and ranges ("1,3-5"; blanks
// between the items are allowed) into `set`; false for anything else.
bool parseBroadcastList(const std::string& text, uint16_t& set);

// The consoles other than `active` that what is typed on it also goes to.
std::vector<Console*> broadcastTargets(int active);

// The title the window shows for console n: its own, and " [broadcast]"
// while it broadcasts.
std::string shownTitle(const Console& c);

}  // namespace console
