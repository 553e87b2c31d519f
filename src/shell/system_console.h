// Console 10, the system console: a small command shell. Its line editor
// turns the bytes delivered to keyInput into a command line, echoed with
// VT100 sequences into the console's own terminal, with a 100-slot history,
// Tab completion, the usual moving and deleting keys (Ctrl+A/Home,
// Ctrl+E/End, Ctrl+U, Ctrl+K, Ctrl+W, Alt+B, Alt+F, Alt+Backspace) and a
// two-step Ctrl+D exit; a finished line goes to the
// dispatcher (command_table.h). While a password is being entered the bytes
// go to the console lock instead (LockHooks below).
//
// The line is Unicode text, held as UTF-8 whatever the console's encoding:
// keys and pastes arrive in UTF-8 (inputEncoding), so nothing typed is lost.
// The echo shows the line in the console's encoding (shownName): a character
// that encoding lacks shows as '?', while the line keeps it. The editor moves
// by characters (a character with the zero-width marks that follow it) and
// counts columns as the console shows them: two for a wide character in
// UTF-8, one for every character in KOI8-R and Windows-1251.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace shell {

// Bytes of a command line's UTF-8: 255 ASCII characters, fewer others.
constexpr int COMMAND_LINE_MAX = 255;
constexpr int HISTORY_SLOTS = 100;
constexpr int EXEC_DEPTH_LIMIT = 20;  // an exec is refused above this depth
constexpr int PASSWORD_MAX = 31;
// How long a second `exit` or `quit` may take to confirm leaving with live
// sessions.
constexpr uint32_t EXIT_CONFIRM_MS = 5000;

// The prompt and its visible width P: the editor's cursor arithmetic assumes
// the line starts right after it, at the start of a screen row.
constexpr const char* PROMPT = "\x1b[1;36mdovrel# \x1b[0m";
constexpr int PROMPT_WIDTH = 8;

class SystemConsole;

// What the console lock (lock.cpp) plugs into the editor. Until it is
// installed a password entry is never pending and `vlock` cannot lock.
struct LockHooks {
    // Takes one byte while passwordState is not 0; returns false when the
    // remaining bytes of the same delivery are to be dropped (a cancelled
    // entry).
    bool (*passwordInput)(SystemConsole& console, uint8_t byte) = nullptr;
    // Locks the program: `vlock` without arguments once a password is set.
    void (*lock)(SystemConsole& console) = nullptr;
};
extern LockHooks lockHooks;

class SystemConsole final : public console::Console {
public:
    SystemConsole();
    ~SystemConsole();

    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::CLOSED; }
    // Writes "System".
    bool sessionLine(char* buffer) override;
    // The line editor, one byte at a time.
    void keyInput(const char* bytes, int count) override;

    // Writes the prompt and empties the line being edited (the password entry
    // is not touched).
    void printPrompt();
    // Executes the command line in lineBuffer (command_table.cpp).
    void dispatch();
    // Formats like print and queues the text without ever dropping any of it:
    // when the queue is full, what is queued is parsed first.
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // True while the bytes typed go to the console lock.
    bool passwordEntryPending() const { return passwordState != 0 && lockHooks.passwordInput; }
    // Keys and pastes come to the editor in UTF-8.
    terminal::Encoding inputEncoding() const override { return terminal::Encoding::Utf8; }

    char lineBuffer[COMMAND_LINE_MAX + 1] = {};
    // Byte offsets into lineBuffer, always at the start of a character.
    int cursor = 0;
    int lineLength = 0;
    // 0 normal, 1 after ESC, 2 after ESC [ or ESC O, 3 the rest of a key
    // sequence is dropped (see keyInput).
    int escapeState = 0;
    char history[HISTORY_SLOTS][COMMAND_LINE_MAX + 1] = {};
    int historyNext = 0;    // slot for the next entered line
    int historyOldest = 0;  // oldest kept line; == historyNext when empty
    int historyBrowse = 0;  // slot shown while browsing; == historyNext otherwise
    int exitArmed = 0;      // a second Ctrl+D quits only as the very next byte
    // `exit` or `quit` typed with sessions live: the tick count then; a
    // second one within EXIT_CONFIRM_MS leaves.
    bool exitCommandArmed = false;
    uint32_t exitCommandTick = 0;
    uint8_t execDepth = 0;  // configuration files being executed

    // Console lock state, driven by the lock (lock.cpp); `vlock -m` and `save`
    // read and set the hash here.
    bool passwordSet = false;
    uint8_t passwordHash[16] = {};
    int passwordState = 0;  // 0 none, 1 new password, 2 retyping, 3 locked
    char passwordEntry[PASSWORD_MAX + 1] = {};
    int passwordLength = 0;
    char passwordCopy[PASSWORD_MAX + 1] = {};

private:
    void resetLine();
    void normalByte(uint8_t b);
    // A byte of a typed character beyond ASCII.
    void textByte(uint8_t b);
    void sequenceByte(uint8_t b);
    void insertText(const char* text, int length);
    void backspace();
    void deleteAtCursor();
    void clearLine();
    void redrawScreen();
    void enterLine();
    void exitRequest();

public:
    // Whether any session console is connected or connecting.
    bool anySessionBusy() const;
    // "There are active connection(s):", the header and one line per session.
    void listActiveSessions();

    // Where the line's byte `index` is shown: columns after the prompt,
    // counting a wide character that would not fit in a row's last column
    // as starting the next row, as the terminal puts it.
    int columnAt(int index) const;
    // The start of the character after, and of the one before, the one at
    // byte `index`.
    int nextCharacter(int index) const;
    int previousCharacter(int index) const;

private:
    // The cursor sequences from one shown column of the line to another.
    std::string moveBetween(int fromColumn, int toColumn) const;
    // The line's text from byte `from` on, as the console shows it.
    std::string shownFrom(int from) const;
    void showHistoryEntry(int oldColumn);
    void moveRight();
    void moveLeft();
    // The cursor to byte `index` (a character's start).
    void moveTo(int index);
    // Deletes bytes `from` .. `to` (characters' starts); the cursor ends at
    // `from`.
    void deleteRange(int from, int to);
    // Where the word before `index` starts (after the blanks or other
    // separators before it), and where the word after it ends. A word is
    // what lies between blanks when `blankSeparated`, else letters and
    // digits.
    int wordStartBefore(int index, bool blankSeparated) const;
    int wordEndAfter(int index) const;
    void moveHome();
    void moveEnd();
    // Tab completion (completion.cpp).
    void complete();

    // A Home (ESC [ 1), Insert (ESC [ 2), Delete (ESC [ 3), End (ESC [ 4)
    // or PageUp (ESC [ 5) waiting for its final '~'.
    uint8_t pendingKey = 0;
    // A character beyond ASCII being typed, byte by byte.
    platform::Utf8Decoder typed_;
    // The same for a password entry, which takes it in the console's encoding.
    platform::Utf8Decoder typedPassword_;
};

// The system console of the console table; null before it exists.
SystemConsole* systemConsole();

// Runs one command line as if typed on the system console (start-up's
// "connect %s" lines); a longer line is cut after its last whole character
// within COMMAND_LINE_MAX bytes.
void runCommandLine(const char* line);

// Runs the autorun file at `path` on the system console (config_file.cpp).
// A missing file is skipped without a word; one that is not a regular file,
// is larger than AUTORUN_MAX, cannot be read, or is not the user's own (or is
// writable by others) is not run, with a message on the system console and
// in the log. The path becomes runFilePath; an empty path (no configuration
// folder) runs nothing.
void execFile(const char* path);

// Without the consoles (a remote command run on the standard streams): of
// the autorun file at `path`, only the lines of the settings a connection
// uses are taken (hostkeycheck, cipher, identity, compression,
// passwordtries; with `knownHosts` also knownhosts), on a system console
// of its own that nobody sees. The file is checked as execFile checks it.
void applyConnectionSettings(const char* path, bool knownHosts = false);

// Bytes of a file of commands that are run at most.
constexpr size_t AUTORUN_MAX = size_t(1) << 20;

// The autorun file's path, as given to execFile at start-up; `save` without a
// file name writes there.
extern std::string runFilePath;

// Puts the shell's process-wide state back as it is at start-up: no lock
// hooks, no pause after a wrong password, no autorun path. One step of the one
// reset of the whole program's state (app::resetProcessState).
void resetShellState();

}  // namespace shell
