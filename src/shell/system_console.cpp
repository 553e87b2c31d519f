// The system console's construction and its line editor.
//
// The editor keeps the terminal cursor in step with `cursor` by arithmetic on
// c + P and c + P + 1 (P the prompt's width, W the screen width, c the
// columns the line takes before the cursor), assuming the line starts right
// after the prompt at the start of a row. The movement sequences rely on the
// terminal treating an explicit count of 0 as no movement.
#include "shell/system_console.h"
#include "terminal/moves.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/exit.h"
#include "console/shown_text.h"
#include "crypto/wipe.h"
#include "platform/codepages.h"
#include "platform/platform.h"
#include "shell/commands.h"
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
constexpr uint8_t KEY_CTRL_A = 0x01;
constexpr uint8_t KEY_CTRL_D = 0x04;
constexpr uint8_t KEY_CTRL_E = 0x05;
constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_CTRL_K = 0x0B;
constexpr uint8_t KEY_CTRL_L = 0x0C;
constexpr uint8_t KEY_CR = 0x0D;
constexpr uint8_t KEY_CTRL_U = 0x15;
constexpr uint8_t KEY_CTRL_W = 0x17;
constexpr uint8_t KEY_CTRL_Y = 0x19;
constexpr uint8_t KEY_DEL = 0x7F;

constexpr int P = PROMPT_WIDTH;

// The editor divides by this width, so it must not be 0.
int screenWidth() {
    int w = terminal::geometry.screenWidth;
    return w > 0 ? w : 80;
}

// The end of the character that starts at byte i of `line`, with it in
// `ch`; a byte that starts no UTF-8 sequence counts as one (U+FFFD).
int scalarEnd(const std::string& line, int i, uint32_t& ch) {
    const size_t n = platform::utf8SequenceAt(line, static_cast<size_t>(i), ch);
    if (n > 0) return i + static_cast<int>(n);
    ch = platform::REPLACEMENT_CHARACTER;
    return i + 1;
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
    typed_.reset();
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
        if (passwordEntryPending()) {
            // A character beyond ASCII goes to the entry in the console's
            // encoding, as passwords were always typed (their saved hashes
            // stay right); one the encoding lacks goes as its UTF-8.
            if (b < 0x80 && typedPassword_.idle()) {
                if (!lockHooks.passwordInput(*this, b)) break;
                continue;
            }
            uint32_t ch = 0;
            const platform::Utf8Decoder::Result r = typedPassword_.feed(b, ch);
            if (r != platform::Utf8Decoder::CHARACTER) {
                if (r == platform::Utf8Decoder::INVALID_AGAIN) --i;
                continue;
            }
            std::string entry;
            if (!terminal::encodeForHost(entry, ch, encoding)) terminal::appendUtf8(entry, ch);
            bool goOn = true;
            for (char e : entry)
                if (goOn && passwordEntryPending()) goOn = lockHooks.passwordInput(*this, static_cast<uint8_t>(e));
            if (!goOn) break;
            continue;
        }
        switch (escapeState) {
        case 0: normalByte(b); break;
        case 1:
            // A second ESC clears the line like Ctrl+Y; Alt+B, Alt+F and
            // Alt+Backspace arrive as ESC and their key.
            escapeState = (b == 'O' || b == '[') ? 2 : 0;
            if (b == KEY_ESC) clearLine();
            else if (b == 'b' || b == 'B') moveTo(wordStartBefore(cursor, false));
            else if (b == 'f' || b == 'F') moveTo(wordEndAfter(cursor));
            else if (b == KEY_DEL || b == KEY_BACKSPACE) deleteRange(wordStartBefore(cursor, false), cursor);
            break;
        case 2: sequenceByte(b); break;
        default:
            // The rest of an ESC [ <digits> ~ key: dropped up to its final
            // byte, so that the function keys leave the line alone. Home and
            // Insert, End and PageUp, and Delete act once their '~' arrives.
            if (b >= 0x40 && b <= 0x7E) {
                uint8_t key = pendingKey;
                escapeState = 0;
                pendingKey = 0;
                if (b == '~' && (key == '1' || key == '2')) moveHome();
                if (b == '~' && key == '3') deleteAtCursor();
                if (b == '~' && (key == '4' || key == '5')) moveEnd();
            } else if (b >= 0x20 && b < 0x40) {
                pendingKey = 0;
            } else {
                escapeState = 0;
                pendingKey = 0;
                normalByte(b);
            }
            break;
        }
        if (exitArmed > 0) --exitArmed;
    }
}

void SystemConsole::normalByte(uint8_t b) {
    if (b >= 0x80 || !typed_.idle()) {
        textByte(b);
    } else if (b == KEY_ESC) {
        escapeState = 1;
    } else if (b == KEY_TAB) {
        complete();
    } else if (b >= 0x20 && b != KEY_DEL) {
        const char c = static_cast<char>(b);
        insertText(&c, 1);
    } else if (b == KEY_CTRL_L) {
        redrawScreen();
    } else if (b == KEY_CTRL_Y) {
        clearLine();
    } else if (b == KEY_CTRL_A) {
        moveHome();
    } else if (b == KEY_CTRL_E) {
        moveEnd();
    } else if (b == KEY_CTRL_U) {
        deleteRange(0, cursor);
    } else if (b == KEY_CTRL_K) {
        deleteRange(cursor, lineLength);
    } else if (b == KEY_CTRL_W) {
        deleteRange(wordStartBefore(cursor, true), cursor);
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
    const int oldColumn = columnAt(cursor);
    switch (b) {
    case 'A':
        if (historyBrowse != historyOldest) {
            historyBrowse = (historyBrowse + HISTORY_SLOTS - 1) % HISTORY_SLOTS;
            std::strcpy(lineBuffer, history[historyBrowse]);
            showHistoryEntry(oldColumn);
        }
        break;
    case 'B':
        if (historyBrowse != historyNext) {
            historyBrowse = (historyBrowse + 1) % HISTORY_SLOTS;
            if (historyBrowse == historyNext) lineBuffer[0] = 0;
            else std::strcpy(lineBuffer, history[historyBrowse]);
            showHistoryEntry(oldColumn);
        }
        break;
    case 'C': moveRight(); break;
    case 'D': moveLeft(); break;
    case 'H': moveHome(); break;  // Home as some terminals send it
    case 'F': moveEnd(); break;   // End
    default:
        if ((b >= '0' && b <= '9') || b == ';') {
            escapeState = 3;
            pendingKey = (b >= '1' && b <= '5') ? b : 0;
        }
        break;
    }
}

void SystemConsole::textByte(uint8_t b) {
    uint32_t ch = 0;
    switch (typed_.feed(b, ch)) {
    case platform::Utf8Decoder::CHARACTER: {
        // C1 controls are no text; neither is what the terminal would not show.
        if (ch < 0xA0) return;
        std::string bytes;
        terminal::appendUtf8(bytes, ch);
        insertText(bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    case platform::Utf8Decoder::INVALID_AGAIN:
        // What broke the sequence is a byte of its own.
        normalByte(b);
        return;
    default: return;  // more to come, or a byte that starts nothing
    }
}

int SystemConsole::nextCharacter(int index) const {
    if (index >= lineLength) return lineLength;
    const std::string line(lineBuffer, static_cast<size_t>(lineLength));
    uint32_t ch = 0;
    int i = scalarEnd(line, index, ch);
    // Marks belong to the character before them where the console shows
    // them so, in UTF-8; elsewhere each shows as a character of its own.
    if (encoding != terminal::Encoding::Utf8) return i;
    while (i < lineLength) {
        const int after = scalarEnd(line, i, ch);
        if (terminal::characterWidth(ch) != 0) break;
        i = after;
    }
    return i;
}

int SystemConsole::previousCharacter(int index) const {
    int start = 0;
    for (int i = 0; i < index; i = nextCharacter(i)) start = i;
    return start;
}

int SystemConsole::columnAt(int index) const {
    const int W = screenWidth();
    const std::string line(lineBuffer, static_cast<size_t>(lineLength));
    int column = 0;
    for (int i = 0; i < index && i < lineLength;) {
        uint32_t ch = 0;
        const int end = scalarEnd(line, i, ch);
        int width = 1;
        if (encoding == terminal::Encoding::Utf8) {
            const int w = terminal::characterWidth(ch);
            width = w < 0 ? 1 : w;
        }
        // A wide character does not start in a row's last column: the
        // terminal leaves that column empty and puts it on the next row.
        if (width == 2 && (column + P) % W == W - 1) ++column;
        column += width;
        i = end;
    }
    return column;
}

std::string SystemConsole::moveBetween(int fromColumn, int toColumn) const {
    const int W = screenWidth();
    const int fromRow = (fromColumn + P) / W, toRow = (toColumn + P) / W;
    const int column = (toColumn + P) % W + 1;
    char text[48];
    if (fromRow == toRow) {
        const int d = toColumn - fromColumn;
        if (d == 0) return std::string();
        if (d == 1 || d == -1) return d > 0 ? "\x1b[C" : "\x1b[D";
        std::snprintf(text, sizeof text, "\x1b[%d%c", d > 0 ? d : -d, d > 0 ? 'C' : 'D');
        return text;
    }
    if (toRow > fromRow) {
        std::string out = terminal::rowsDown(toRow - fromRow);
        if (toRow - fromRow == 1) out = "\x1b[B";
        if (column == 1) return out + "\x1b[G";
        std::snprintf(text, sizeof text, "\x1b[%dG", column);
        return out + text;
    }
    std::string out = fromRow - toRow == 1 ? std::string("\x1b[A") : terminal::rowsUp(fromRow - toRow);
    std::snprintf(text, sizeof text, "\x1b[%dG", column);
    return out + text;
}

std::string SystemConsole::shownFrom(int from) const { return shownName(lineBuffer + from, number); }

void SystemConsole::insertText(const char* text, int length) {
    if (lineLength + length > COMMAND_LINE_MAX) return;
    const int oldColumn = columnAt(cursor);
    std::memmove(lineBuffer + cursor + length, lineBuffer + cursor, static_cast<size_t>(lineLength - cursor + 1));
    std::memcpy(lineBuffer + cursor, text, static_cast<size_t>(length));
    const int inserted = cursor;
    lineLength += length;
    // After what was typed; a mark typed there joins it.
    int after = 0;
    while (after < inserted + length) after = nextCharacter(after);
    cursor = after;
    write("\x1b[s%s\x1b[u%s", shownFrom(inserted).c_str(), moveBetween(oldColumn, columnAt(cursor)).c_str());
}

void SystemConsole::backspace() {
    if (cursor <= 0) return;
    const int oldColumn = columnAt(cursor);
    const int start = previousCharacter(cursor);
    std::memmove(lineBuffer + start, lineBuffer + cursor, static_cast<size_t>(lineLength - cursor + 1));
    lineLength -= cursor - start;
    cursor = start;
    write("%s\x1b[s%s\x1b[J\x1b[u", moveBetween(oldColumn, columnAt(cursor)).c_str(), shownFrom(cursor).c_str());
}

namespace {

// Whether a character is part of a word: for Ctrl+W anything but blanks;
// for the Alt word keys letters and digits, and every character beyond ASCII.
bool wordCharacter(char c, bool blankSeparated) {
    const auto b = static_cast<unsigned char>(c);
    if (blankSeparated) return b != ' ' && b != '\t';
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

int SystemConsole::wordStartBefore(int index, bool blankSeparated) const {
    int i = index;
    while (i > 0) {
        const int before = previousCharacter(i);
        if (wordCharacter(lineBuffer[before], blankSeparated)) break;
        i = before;
    }
    while (i > 0) {
        const int before = previousCharacter(i);
        if (!wordCharacter(lineBuffer[before], blankSeparated)) break;
        i = before;
    }
    return i;
}

int SystemConsole::wordEndAfter(int index) const {
    int i = index;
    while (i < lineLength && !wordCharacter(lineBuffer[i], false)) i = nextCharacter(i);
    while (i < lineLength && wordCharacter(lineBuffer[i], false)) i = nextCharacter(i);
    return i;
}

void SystemConsole::moveTo(int index) {
    if (index == cursor) return;
    const int oldColumn = columnAt(cursor);
    cursor = index;
    write("%s", moveBetween(oldColumn, columnAt(cursor)).c_str());
}

void SystemConsole::deleteRange(int from, int to) {
    if (from >= to) return;
    const int oldColumn = columnAt(cursor);
    const int newColumn = columnAt(from);
    std::memmove(lineBuffer + from, lineBuffer + to, static_cast<size_t>(lineLength - to + 1));
    lineLength -= to - from;
    cursor = from;
    write("%s\x1b[s%s\x1b[J\x1b[u", moveBetween(oldColumn, newColumn).c_str(), shownFrom(cursor).c_str());
}

void SystemConsole::deleteAtCursor() {
    if (cursor >= lineLength) return;
    const int end = nextCharacter(cursor);
    std::memmove(lineBuffer + cursor, lineBuffer + end, static_cast<size_t>(lineLength - end + 1));
    lineLength -= end - cursor;
    write("\x1b[s%s\x1b[J\x1b[u", shownFrom(cursor).c_str());
}

void SystemConsole::clearLine() {
    historyBrowse = historyNext;
    const int c = columnAt(cursor);
    lineBuffer[0] = 0;
    write("\x1b[%dG%s\x1b[J", P + 1, terminal::rowsUp((c + P) / screenWidth()).c_str());
    cursor = lineLength = 0;
}

void SystemConsole::redrawScreen() {
    int W = screenWidth();
    const int c = columnAt(cursor);
    write(
        "\x1b"
        "c%s%s\x1b[%dd\x1b[%dG",
        PROMPT, shownFrom(0).c_str(), (c + P + 1) / W + 1, (c + P + 1) % W);
}

void SystemConsole::enterLine() {
    write("%s\n\r", shownFrom(cursor).c_str());
    if (lineLength > 0) {
        std::strcpy(history[historyNext], lineBuffer);
        historyNext = (historyNext + 1) % HISTORY_SLOTS;
        if (historyNext == historyOldest) historyOldest = (historyOldest + 1) % HISTORY_SLOTS;
    }
    dispatch();
    historyBrowse = historyNext;
    cursor = lineLength = 0;
    lineBuffer[0] = 0;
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
    const int c = columnAt(cursor);
    write("Ctrl+D again to exit immediately\r\n\r\n%s\x1b[s%s\x1b[u%s\x1b[%dG", PROMPT, shownFrom(0).c_str(),
          terminal::rowsDown((c + P + 1) / W).c_str(), (c + P + 1) % W);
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

void SystemConsole::showHistoryEntry(int oldColumn) {
    lineLength = static_cast<int>(std::strlen(lineBuffer));
    write("\x1b[%dG%s%s\x1b[J", P + 1, terminal::rowsUp((oldColumn + P) / screenWidth()).c_str(), shownFrom(0).c_str());
    cursor = lineLength;
}

void SystemConsole::moveRight() {
    if (cursor >= lineLength) return;
    const int oldColumn = columnAt(cursor);
    cursor = nextCharacter(cursor);
    write("%s", moveBetween(oldColumn, columnAt(cursor)).c_str());
}

void SystemConsole::moveLeft() {
    if (cursor <= 0) return;
    const int oldColumn = columnAt(cursor);
    cursor = previousCharacter(cursor);
    write("%s", moveBetween(oldColumn, columnAt(cursor)).c_str());
}

void SystemConsole::moveHome() {
    write("\x1b[%dG%s", P + 1, terminal::rowsUp((columnAt(cursor) + P) / screenWidth()).c_str());
    cursor = 0;
}

void SystemConsole::moveEnd() {
    write("%s", shownFrom(cursor).c_str());
    cursor = lineLength;
}

SystemConsole* systemConsole() { return static_cast<SystemConsole*>(console::consoleAt(console::SYSTEM_CONSOLE)); }

void runCommandLine(const char* line) {
    SystemConsole* sc = systemConsole();
    if (!sc || !line) return;
    // Cut before a whole character, never inside one.
    const size_t n = console::wholeCharactersWithin(line, COMMAND_LINE_MAX);
    std::memcpy(sc->lineBuffer, line, n);
    sc->lineBuffer[n] = 0;
    sc->dispatch();
}

}  // namespace shell
