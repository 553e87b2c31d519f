// The system console's construction and its line editor.
//
// The editor keeps the terminal cursor in step with `cursor` by arithmetic on
// c + P and c + P + 1 (P the prompt's width, W the screen width), assuming the
// line starts right after the prompt at the start of a row. The movement
// sequences rely on the terminal treating an explicit count of 0 as no
// movement.
#include "shell/system_console.h"
#include "terminal/moves.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/exit.h"
#include "crypto/wipe.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace shell {

// Keeps an editable command line and its picture on the terminal in step, and passes the finished
// line to dispatch. keyInput gives each byte to the lock hook while a password is pending, and
// otherwise, by escapeState, to normalByte or sequenceByte, which pick an edit, a history step or
// an exit request. The edits share lineBuffer, cursor and lineLength. Their echo is computed from
// cursor, some from its old value and some from the new one, so the order of updating and writing
// matters.
LockHooks lockHooks;
std::string runFilePath;

namespace {

constexpr uint8_t KEY_ESC = 0x1B;
constexpr uint8_t KEY_TAB = 0x09;
constexpr uint8_t KEY_CTRL_D = 0x04;
constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_CTRL_L = 0x0C;
constexpr uint8_t KEY_CR = 0x0D;
constexpr uint8_t KEY_CTRL_Y = 0x19;
constexpr uint8_t KEY_DEL = 0x7F;

constexpr int P = PROMPT_WIDTH;

// The editor divides by this width, so it must not be 0.
int screenWidth() {
    int w = terminal::geometry.screenWidth;
    return w > 0 ? w : 80;
}

}  // namespace

SystemConsole::SystemConsole() : Console(console::SYSTEM_CONSOLE, "System Console [10]") {
    write("\n\r\x1b[1;33mDovrel %s\x1b[0m on %s\n\rDovrel system console \x1b[1;36m#%d\x1b[0m ready\n\r\n\r",
          console::VERSION, platform::sys().osVersionText().c_str(), number);
    resetLine();
}

SystemConsole::~SystemConsole() {
    crypto::secureWipe(passwordEntry, sizeof passwordEntry);
    crypto::secureWipe(passwordCopy, sizeof passwordCopy);
    crypto::secureWipe(passwordHash, sizeof passwordHash);
}

bool SystemConsole::sessionLine(char* buffer) {
    std::strcpy(buffer, "System");
    return true;
}

void SystemConsole::write(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the length the whole text would have had: a 1500-character result leaves
    // 1023 characters in text, so n is cut to match.
    if (n > 1023) n = 1023;
    queueBytesLossless(text, static_cast<size_t>(n));
}

void SystemConsole::resetLine() {
    historyBrowse = historyNext;
    escapeState = 0;
    pendingKey = 0;
    lineBuffer[0] = 0;
    cursor = lineLength = 0;
}

void SystemConsole::printPrompt() {
    write("%s", PROMPT);
    resetLine();
}

void SystemConsole::keyInput(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        // Tested again for each byte, because Enter on `vlock -p` starts an entry in the middle of
        // a delivery and the bytes after it belong to the lock.
        if (passwordEntryPending()) {
            if (!lockHooks.passwordInput(*this, b)) break;
            continue;
        }
        switch (escapeState) {
        case 0: normalByte(b); break;
        case 1:
            // A second ESC clears the line like Ctrl+Y.
            escapeState = (b == 'O' || b == '[') ? 2 : 0;
            if (b == KEY_ESC) clearLine();
            break;
        case 2: sequenceByte(b); break;
        default:
            // The rest of an ESC [ <digits> ~ key: dropped up to its final
            // byte, so that Home, End, Delete and the function keys leave the
            // line alone. Insert and PageUp act once their '~' arrives.
            if (b >= 0x40 && b <= 0x7E) {
                uint8_t key = pendingKey;
                escapeState = 0;
                pendingKey = 0;
                if (b == '~' && key == '2') moveHome();
                if (b == '~' && key == '5') moveEnd();
            } else if (b >= 0x20 && b < 0x40) {
                // A further digit means another key: ESC [ 2 4 ~ sets pendingKey at the 2 and
                // loses it at the 4, so its ~ does not act as Insert.
                pendingKey = 0;
            } else {
                // A control byte, or one from 0x7F up, breaks the sequence off and is handled as
                // typed, so a carriage return still enters the line.
                escapeState = 0;
                pendingKey = 0;
                normalByte(b);
            }
            break;
        }
        // exitRequest arms with 2 and this takes it to 1 for the same byte. The next byte still
        // sees 1, so a Ctrl+D quits there; after another byte the count is 0.
        if (exitArmed > 0) --exitArmed;
    }
}

// Control bytes without a branch are ignored, so CR LF enters the line once.
void SystemConsole::normalByte(uint8_t b) {
    if (b == KEY_ESC) {
        escapeState = 1;
    } else if (b == KEY_TAB) {
        complete();
    } else if (b >= 0x20 && b != KEY_DEL) {
        insertChar(b);
    } else if (b == KEY_CTRL_L) {
        redrawScreen();
    } else if (b == KEY_CTRL_Y) {
        clearLine();
    } else if (b == KEY_BACKSPACE || b == KEY_DEL) {
        backspace();
    } else if (b == KEY_CR) {
        enterLine();
    } else if (b == KEY_CTRL_D) {
        exitRequest();
    }
}

void SystemConsole::sequenceByte(uint8_t b) {
    escapeState = 0;
    int oldCursor = cursor;
    switch (b) {
    case 'A':
        if (historyBrowse != historyOldest) {
            // Adding HISTORY_SLOTS - 1 steps back in the ring without going negative: slot 0 leads
            // to 99. The line being typed is not saved.
            historyBrowse = (historyBrowse + HISTORY_SLOTS - 1) % HISTORY_SLOTS;
            std::strcpy(lineBuffer, history[historyBrowse]);
            showHistoryEntry(oldCursor);
        }
        break;
    case 'B':
        if (historyBrowse != historyNext) {
            historyBrowse = (historyBrowse + 1) % HISTORY_SLOTS;
            if (historyBrowse == historyNext) lineBuffer[0] = 0;
            else std::strcpy(lineBuffer, history[historyBrowse]);
            showHistoryEntry(oldCursor);
        }
        break;
    case 'C': moveRight(); break;
    case 'D': moveLeft(); break;
    default:
        if ((b >= '0' && b <= '9') || b == ';') {
            escapeState = 3;
            pendingKey = (b == '2' || b == '5') ? b : 0;
        }
        break;
    }
}

void SystemConsole::insertChar(uint8_t b) {
    if (lineLength >= COMMAND_LINE_MAX) return;
    // The count includes the terminating 0, which lands at index 255 at the furthest, the last of
    // lineBuffer.
    std::memmove(lineBuffer + cursor + 1, lineBuffer + cursor, static_cast<size_t>(lineLength - cursor + 1));
    lineBuffer[cursor] = static_cast<char>(b);
    ++cursor;
    ++lineLength;
    int W = screenWidth();
    // The tail is printed and the cursor put back, then moved one cell on. With W 80 and cursor
    // now 72, 72 + 8 is a multiple of 80, so the next cell is column 1 of the row below.
    if ((cursor + P) % W != 0) write("\x1b[s%s\x1b[u\x1b[C", lineBuffer + cursor - 1);
    else write("\x1b[s%s\x1b[u\x1b[B\x1b[G", lineBuffer + cursor - 1);
}

void SystemConsole::backspace() {
    if (cursor <= 0) return;
    std::memmove(lineBuffer + cursor - 1, lineBuffer + cursor, static_cast<size_t>(lineLength - cursor + 1));
    --cursor;
    --lineLength;
    int W = screenWidth();
    // With W 80 and cursor now 71, the removed character stood in column 80 of the row above. ESC
    // [ J wipes what the shorter tail leaves over.
    if ((cursor + P + 1) % W != 0) write("\x1b[D\x1b[s%s\x1b[J\x1b[u", lineBuffer + cursor);
    else write("\x1b[A\x1b[%dG\x1b[s%s\x1b[J\x1b[u", W, lineBuffer + cursor);
}

void SystemConsole::clearLine() {
    historyBrowse = historyNext;
    lineBuffer[0] = 0;
    // The old cursor tells how many rows to climb, so it is zeroed after the write: at cursor 100
    // and W 80, 108 / 80 is 1 row.
    write("\x1b[%dG%s\x1b[J", P + 1, terminal::rowsUp((cursor + P) / screenWidth()).c_str());
    cursor = lineLength = 0;
}

void SystemConsole::redrawScreen() {
    int W = screenWidth();
    // The literal is split after \x1b because c is a hex digit and would become part of the
    // escape.
    write(
        "\x1b"
        "c%s%s\x1b[%dd\x1b[%dG",
        PROMPT, lineBuffer, (cursor + P + 1) / W + 1, (cursor + P + 1) % W);
}

void SystemConsole::enterLine() {
    // Printing the tail takes the terminal cursor to the end of the line, so the command's output
    // does not overwrite it.
    write("%s\n\r", lineBuffer + cursor);
    if (lineLength > 0) {
        std::strcpy(history[historyNext], lineBuffer);
        historyNext = (historyNext + 1) % HISTORY_SLOTS;
        // Equal indices mean an empty history, so a full ring gives up its oldest line and keeps
        // 99.
        if (historyNext == historyOldest) historyOldest = (historyOldest + 1) % HISTORY_SLOTS;
    }
    dispatch();
    historyBrowse = historyNext;
    cursor = lineLength = 0;
    lineBuffer[0] = 0;
    // A command that began a password entry has written its own question, so no prompt follows.
    if (!passwordEntryPending()) write("%s", PROMPT);
}

void SystemConsole::exitRequest() {
    if (exitArmed > 0) {
        console::quitAll();
        return;
    }
    bool anyBusy = false;
    if (console::sessionControl.busy)
        for (int n = 1; n <= console::SESSION_CONSOLES; ++n) anyBusy = anyBusy || console::sessionControl.busy(n);
    if (!anyBusy) {
        console::quitAll();
        return;
    }
    exitArmed = 2;
    write("\r\n\r\n");
    listActiveSessions();
    int W = screenWidth();
    // The list pushed the unfinished line away, so prompt and line are printed again for editing
    // to go on.
    write("Ctrl+D again to exit immediately\r\n\r\n%s\x1b[s%s\x1b[u%s\x1b[%dG", PROMPT, lineBuffer,
          terminal::rowsDown((cursor + P + 1) / W).c_str(), (cursor + P + 1) % W);
}

bool SystemConsole::anySessionBusy() const {
    bool anyBusy = false;
    if (console::sessionControl.busy)
        for (int n = 1; n <= console::SESSION_CONSOLES; ++n) anyBusy = anyBusy || console::sessionControl.busy(n);
    return anyBusy;
}

void SystemConsole::listActiveSessions() {
    write("There are active connection(s):\r\nCON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n");
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) {
        console::Console* c = console::consoleAt(n);
        char line[1024] = {};
        if (!c || !c->sessionLine(line)) continue;
        write(" %2d %s\n\r", n, line);
        if (n % 4 != 0) processInput();
    }
}

// lineBuffer already holds the new entry while the terminal cursor still stands in the old line,
// so the way back to the prompt needs oldCursor.
void SystemConsole::showHistoryEntry(int oldCursor) {
    write("\x1b[%dG%s%s\x1b[J", P + 1, terminal::rowsUp((oldCursor + P) / screenWidth()).c_str(), lineBuffer);
    cursor = lineLength = static_cast<int>(std::strlen(lineBuffer));
}

void SystemConsole::moveRight() {
    if (cursor >= lineLength) return;
    ++cursor;
    if ((cursor + P) % screenWidth() != 0) write("\x1b[C");
    else write("\x1b[B\x1b[G");
}

void SystemConsole::moveLeft() {
    if (cursor <= 0) return;
    --cursor;
    int W = screenWidth();
    if ((cursor + P + 1) % W != 0) write("\x1b[D");
    else write("\x1b[A\x1b[%dG", W);
}

void SystemConsole::moveHome() {
    write("\x1b[%dG%s", P + 1, terminal::rowsUp((cursor + P) / screenWidth()).c_str());
    cursor = 0;
}

// Reprinting the tail makes the terminal advance across row ends by itself, so no row count is
// needed.
void SystemConsole::moveEnd() {
    write("%s", lineBuffer + cursor);
    cursor = lineLength;
}

SystemConsole* systemConsole() { return static_cast<SystemConsole*>(console::consoleAt(console::SYSTEM_CONSOLE)); }

// Goes straight to dispatch, without enterLine's echo, history slot and prompt.
void runCommandLine(const char* line) {
    SystemConsole* sc = systemConsole();
    if (!sc || !line) return;
    std::snprintf(sc->lineBuffer, sizeof sc->lineBuffer, "%s", line);
    sc->dispatch();
}

}  // namespace shell
