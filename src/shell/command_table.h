// The system console's commands: one table of each command's name, usage
// text, the function that runs it and the words Tab completes its second
// word to, read by the dispatcher, `help` and completion; the fixed word
// lists that commands and Tab completion share.
//
// Every word of a list is kept as it is stored for completion: the word, one
// trailing blank, at most 15 characters in all. The fixed lists are in
// alphabetical order; commands added later follow the original 31, so `help`
// lists them after those. Command names are matched exactly.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/system_console.h"

namespace shell {

constexpr int WORD_SLOT = 15;  // characters of a stored word, blank included

// A fixed list of stored words.
struct WordList {
    std::vector<std::string> words;
};

using CommandFunction = void (*)(SystemConsole& console, const char* line);

// One command of the system console.
struct Command {
    const char* name;           // as typed
    const char* usage;          // what `help <name>` writes
    CommandFunction run;        // called with the whole line
    const WordList* arguments;  // what Tab completes the second word to; null for nothing
    // The most words the command takes after its name; a line with more is
    // answered with the usage. Negative: the rest of the line is one text
    // (a directory, a file name, a message) or the command reads its own.
    int maxArguments = -1;
};

// The commands in the order `help` lists them.
std::span<const Command> commands();
// The command named exactly `word`, or null.
const Command* findCommand(const char* word);

extern const WordList commandWords;       // the command names
extern const WordList compressionWords;   // 1 .. 9 off on
extern const WordList reconnectWords;     // off on
extern const WordList identityWords;      // none (identity, knownhosts)
extern const WordList cipherWords;        // 3des blowfish des
extern const WordList encodingWords;      // koi8-r utf-8 win-1251
extern const WordList beepWords;          // asterisk ... speaker
extern const WordList backWords;          // back del
extern const WordList keyPrefixWords;     // alt+shift ctrl+alt ctrl+shift
extern const WordList termWords;          // vt100 vt220 xterm xterm-256color
extern const WordList hostkeysWords;      // import, remove
extern const WordList hostKeyCheckWords;  // accept-new, ask, strict
extern const WordList broadcastWords;     // all, off
extern const WordList ansiColorWords;     // the 22 ANSI colour names, alphabetical
extern const WordList consoleColorWords;  // the 16 console colour names, alphabetical

// The 22 ANSI colour names in colour-map order (entry i is ANSI colour i + 1),
// and the 16 console colour names by console colour number; each with its
// trailing blank.
extern const char* const ansiColorNames[22];
extern const char* const consoleColorNames[16];

// Index in `names` (count entries) of the stored word equal to `word` plus a
// blank, or -1.
int findStoredWord(const char* const* names, int count, const char* word);

// Equal without regard to ASCII case (the fixed argument words).
bool equalsNoCase(const char* a, const char* b);
// The leading decimal number of `text` as atoi reads it, clamped to int.
int toInt(const char* text);
// Reads a number as sscanf's "%d" does: false when `text` does not start
// with one (after blanks).
bool scanInt(const char* text, int& value);
// "Sun".."Sat" for 0..6 and "Jan".."Dec" for 1..12, as date and ls print them.
const char* weekdayName(int dayOfWeek);
const char* monthName(int month);
// The words of `line` after its first, blank-separated.
int argumentCount(const char* line);
// The rest of `line` after its first word and the blanks and tabs following
// it (cd, echo).
const char* restOfLine(const char* line);

}  // namespace shell
