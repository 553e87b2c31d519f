/*
 * Splits address text into user, host and port, writes host and port back as text, and runs the
 * line editor in which an address is typed. The editor takes one byte at a time through key(),
 * which changes the stored line and appends the matching terminal sequences to the caller's
 * output. It never reads the screen, so the stored cursor and the terminal's must move together.
 * Host list entries and the address history feed the "#n" references, the browsing with the arrow
 * keys and the completion.
 */
#include "sessions/address.h"
#include "terminal/moves.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "console/settings.h"
#include "sessions/address_history.h"
#include "terminal/terminal.h"

namespace sessions {

namespace {

// Needs a capacity of at least 1, since the terminating zero is always written; longer text is cut
// to capacity - 1 bytes.
void copyCut(char* target, size_t capacity, const char* source, size_t length) {
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// A format with a single %d leaves b unused; callers then pass 0.
std::string format(const char* fmt, int a, int b) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// Hex digits, ':' and '.' (an IPv4 tail), then an optional "%zone".
bool looksLikeIpv6(const char* host) {
    const char* p = host;
    for (; *p && *p != '%'; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p)) && *p != ':' && *p != '.') return false;
    // A '%' must be followed by a zone: "fe80::1%eth0" passes, "fe80::1%" does not.
    return *p != '%' || p[1] != '\0';
}

}  // namespace

// Reads leading blanks, a sign and digits, and ignores what follows: "22abc" gives 22, text
// without digits 0. Values beyond int are held at its limits.
int parseDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Capping at each digit keeps a long run of digits from overflowing value. The cap is one
        // above INT_MAX so that INT_MIN can still be reached after negation.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

// Fills parts from "[user@]host[:port]". Nothing before the '@' means the account name, while no
// '@' at all leaves the user empty. "bob@[::1]:2222" gives bob, "::1" and 2222. The port's range
// is not checked here: "box:" sets hasPort with port 0.
void splitAddress(const char* text, const std::string& accountName, AddressParts& parts) {
    const char* host = text;
    const char* at = std::strchr(text, '@');
    if (at) {
        if (at == text) copyCut(parts.userName, sizeof parts.userName, accountName.data(), accountName.size());
        else copyCut(parts.userName, sizeof parts.userName, text, static_cast<size_t>(at - text));
        host = at + 1;
    } else {
        parts.userName[0] = '\0';
    }
    const char* close = host[0] == '[' ? std::strchr(host, ']') : nullptr;
    if (close) {
        copyCut(parts.hostPart, sizeof parts.hostPart, host + 1, static_cast<size_t>(close - host - 1));
        parts.hasPort = close[1] == ':';
        parts.port = parts.hasPort ? parseDecimal(close + 2) : DEFAULT_PORT;
        return;
    }
    const char* colon = std::strchr(host, ':');
    // One colon always separates a port, so "cafe:22" is host cafe although its letters are hex
    // digits. With two or more, only text shaped like IPv6 is taken whole; "box:22:1" still splits
    // at the first colon.
    if (colon && std::strchr(colon + 1, ':') && looksLikeIpv6(host)) {
        // An IPv6 literal: a port would need the brackets.
        copyCut(parts.hostPart, sizeof parts.hostPart, host, std::strlen(host));
        parts.hasPort = false;
        parts.port = DEFAULT_PORT;
        return;
    }
    size_t hostLength = colon ? static_cast<size_t>(colon - host) : std::strlen(host);
    parts.hasPort = colon != nullptr;
    parts.port = colon ? parseDecimal(colon + 1) : DEFAULT_PORT;
    copyCut(parts.hostPart, sizeof parts.hostPart, host, hostLength);
}

// An IPv6 host gets its brackets back, so that a port can follow: "::1" with port 2222, if that is
// not the default, becomes "[::1]:2222". The default port is left out.
std::string hostText(const std::string& host, int port) {
    if (host.empty()) return host;
    std::string text = host.find(':') == std::string::npos ? host : "[" + host + "]";
    if (effectivePort(port) != DEFAULT_PORT) text += ":" + std::to_string(effectivePort(port));
    return text;
}

// Replaces "#n" with the n-th host list entry, counted from 1. A number out of range, or no
// number, empties the address; text without a leading '#' stays as it is.
void expandHostRef(std::string& address) {
    if (address.empty() || address[0] != '#') return;
    int n = parseDecimal(address.c_str() + 1);
    const console::Settings& s = console::settings;
    // A profile's entry is its name, which brings its options along.
    if (n >= 1 && n <= s.hostCount && n <= console::HOST_LIST_MAX)
        address = s.hostNames[n - 1][0] ? s.hostNames[n - 1] : s.hostList[n - 1];
    else address.clear();
}

// The history comes first, then the host list entries not yet in the list, so an address in both
// keeps its place in the history.
std::vector<std::string> recalledAddresses() {
    std::vector<std::string> list = addressHistory();
    const console::Settings& s = console::settings;
    const int count = s.hostCount < console::HOST_LIST_MAX ? s.hostCount : console::HOST_LIST_MAX;
    for (int i = 0; i < count; ++i) {
        const std::string entry = s.hostNames[i][0] ? s.hostNames[i] : s.hostList[i];
        if (!entry.empty() && std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
    }
    return list;
}

// Falls back to 80 when no width is known; callers divide by the result, so it must not be 0.
int screenColumns() {
    int w = terminal::geometry.screenWidth;
    return w > 0 ? w : 80;
}

void AddressEditor::clear() {
    addressLine[0] = '\0';
    lineLength = 0;
    cursor = 0;
    escapeState = 0;
    browseIndex = -1;
    browseList.clear();
}

// Leaves cursor alone: callers still need the old position to find the prompt's row on the screen,
// and set the new one afterwards.
void AddressEditor::setLine(const char* text) {
    // A host list entry may be longer than the prompt's line; it is cut
    // like typed text would be.
    copyCut(addressLine, sizeof addressLine, text, std::strlen(text));
    lineLength = static_cast<int>(std::strlen(addressLine));
}

// Redraws the line after setLine(). The text starts in column 16, so a cursor at index c stands (c
// + 15) / width rows below the prompt's row: index 70 at 80 columns is one row down. Erasing to
// the end of the screen removes what a longer old line left behind.
void AddressEditor::showRecalled(int oldCursor, std::string& out) {
    out += "\x1b[16G" + terminal::rowsUp((oldCursor + 15) / screenColumns());
    out.append(addressLine, static_cast<size_t>(lineLength));
    out += "\x1b[J";
    cursor = lineLength;
}

AddressEditor::Action AddressEditor::key(uint8_t byte, std::string& out) {
    const int w = screenColumns();
    // 0 is plain input, 1 follows an escape byte, 2 follows its '[' or 'O', and 3 swallows one
    // closing byte. A second escape in state 1 clears the line.
    switch (escapeState) {
    case 1:
        if (byte == 'O' || byte == '[') {
            escapeState = 2;
        } else {
            escapeState = 0;
            if (byte == 27) {
                out += "\x1b[16G" + terminal::rowsUp((cursor + 15) / w) + "\x1b[J";
                addressLine[0] = '\0';
                lineLength = cursor = 0;
            }
        }
        return NONE;
    case 2: sequenceKey(byte, out); return NONE;
    case 3: escapeState = 0; return NONE;
    default: return normalKey(byte, out);
    }
}

AddressEditor::Action AddressEditor::normalKey(uint8_t byte, std::string& out) {
    const int w = screenColumns();
    switch (byte) {
    case 3:
        // The literal is split because 'c' is a hex digit and would otherwise be read as part of
        // the \x1b escape.
        out +=
            "\x1b"
            "c";
        return RESET;
    case 4: return EXIT_REQUEST;
    case 8:
    case 127:
        if (cursor > 0) {
            // The count includes the terminating zero, so the text stays terminated without a
            // separate store.
            std::memmove(addressLine + cursor - 1, addressLine + cursor, static_cast<size_t>(lineLength - cursor + 1));
            --cursor;
            --lineLength;
            // cursor is already the new index, so cursor + 16 is the old screen offset. If that
            // was the start of a row, the way back is up and to the last column: at width 80 this
            // happens when cursor becomes 64. The position is saved there, the rest rewritten, and
            // the position restored.
            if ((cursor + 16) % w != 0) out += "\x1b[D\x1b[s";
            else out += format("\x1b[A\x1b[%dG\x1b[s", w, 0);
            out += addressLine + cursor;
            out += "\x1b[J\x1b[u";
        }
        return NONE;
    case 9: complete(out); return NONE;
    case 12:
        out +=
            "\x1b"
            "c";
        out += ADDRESS_PROMPT;
        out.append(addressLine, static_cast<size_t>(lineLength));
        out += format("\x1b[%dd\x1b[%dG", (cursor + 16) / w + 1, (cursor + 16) % w);
        return NONE;
    case 13: {
        if (lineLength == 0) return NONE;
        std::string line = text();
        expandHostRef(line);
        setLine(line.c_str());
        // cursor still holds the place where Enter was pressed, which leads back to the prompt's
        // row. A "#n" without an entry leaves the line empty, and editing goes on instead of
        // connecting.
        out += "\x1b[16G" + terminal::rowsUp((cursor + 15) / w);
        out.append(addressLine, static_cast<size_t>(lineLength));
        out += "\x1b[J";
        if (lineLength > 0) {
            out += "\r\n";
            return CONNECT;
        }
        cursor = lineLength = 0;
        return NONE;
    }
    case 25:
        out += "\x1b[16G" + terminal::rowsUp((cursor + 15) / w) + "\x1b[J";
        addressLine[0] = '\0';
        lineLength = cursor = 0;
        return NONE;
    case 27: escapeState = 1; return NONE;
    default: break;
    }
    // Bytes from 128 up are let in so that UTF-8 text can be typed; each byte counts as one
    // position. Input to a full line is dropped.
    if ((byte >= 32 && byte <= 126) || byte >= 128) {
        if (lineLength < ADDRESS_LINE_MAX) {
            std::memmove(addressLine + cursor + 1, addressLine + cursor, static_cast<size_t>(lineLength - cursor + 1));
            addressLine[cursor] = static_cast<char>(byte);
            ++cursor;
            ++lineLength;
            out += "\x1b[s";
            out += addressLine + cursor - 1;
            // The restored position is that of the inserted byte, so one step right remains. When
            // the new offset is a multiple of the width, that step leads to the start of the next
            // row, as at width 80 when cursor becomes 65.
            out += ((cursor + 15) % w != 0) ? "\x1b[u\x1b[C" : "\x1b[u\x1b[B\x1b[G";
        }
    }
    return NONE;
}

void AddressEditor::sequenceKey(uint8_t byte, std::string& out) {
    const int w = screenColumns();
    // Reset before the switch, because the '2' and '5' cases set state 3 to swallow the byte that
    // ends their sequence.
    escapeState = 0;
    switch (byte) {
    case 'A':
        // The list is taken once when browsing starts, so the index keeps its meaning until
        // browsing is back at -1.
        if (browseIndex < 0) browseList = recalledAddresses();
        if (browseIndex < static_cast<int>(browseList.size()) - 1) {
            int old = cursor;
            ++browseIndex;
            setLine(browseList[static_cast<size_t>(browseIndex)].c_str());
            showRecalled(old, out);
        }
        break;
    case 'B':
        if (browseIndex > -1) {
            int old = cursor;
            --browseIndex;
            // Stepping below the first entry gives an empty line; what was typed before browsing
            // is not brought back.
            setLine(browseIndex >= 0 ? browseList[static_cast<size_t>(browseIndex)].c_str() : "");
            showRecalled(old, out);
        }
        break;
    case 'C':
        if (cursor < lineLength) {
            ++cursor;
            out += ((cursor + 15) % w != 0) ? "\x1b[C" : "\x1b[B\x1b[G";
        }
        break;
    case 'D':
        if (cursor > 0) {
            --cursor;
            if ((cursor + 16) % w != 0) out += "\x1b[D";
            else out += format("\x1b[A\x1b[%dG", w, 0);
        }
        break;
    case '2':
        out += "\x1b[16G" + terminal::rowsUp((cursor + 15) / w);
        cursor = 0;
        escapeState = 3;
        break;
    case '5':
        // Writing the rest of the line moves the terminal's cursor to its end, across rows if need
        // be.
        out += addressLine + cursor;
        cursor = lineLength;
        escapeState = 3;
        break;
    default: break;
    }
}

namespace {

// The word a recalled line connects to: its last one (options come first).
std::string addressWord(const std::string& line) {
    const size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) return std::string();
    const size_t start = line.find_last_of(' ', end);
    // For "-p 22 box " the last non-blank is at 8 and the blank before it at 5, so three
    // characters from 6 on give "box".
    return line.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

// Extends the last word to the longest beginning shared by all longer recalled addresses that
// start with it: "pr" with "prod1" and "prod2" becomes "prod". It works only with the cursor at
// the end of the line, and the options before the word are kept.
void AddressEditor::complete(std::string& out) {
    if (cursor != lineLength) return;
    const std::string line = text();
    const size_t blank = line.find_last_of(' ');
    const size_t start = blank == std::string::npos ? 0 : blank + 1;
    const std::string typed = line.substr(start);
    std::string common;
    bool any = false;
    for (const std::string& entry : recalledAddresses()) {
        const std::string word = addressWord(entry);
        // A word equal to the typed one is skipped too; otherwise "prod" would keep "prod1" from
        // being completed.
        if (word.size() <= typed.size() || word.compare(0, typed.size(), typed) != 0) continue;
        if (!any) {
            common = word;
            any = true;
            continue;
        }
        size_t n = 0;
        while (n < common.size() && n < word.size() && common[n] == word[n]) ++n;
        common.resize(n);
    }
    if (!any || common.size() <= typed.size()) return;
    const int old = cursor;
    setLine((line.substr(0, start) + common).c_str());
    showRecalled(old, out);
}

}  // namespace sessions
