// The session console's life cycle, its address prompt, the exit request,
// the session summary line, connecting and disconnecting on request, the
// set-up's prompts, and what the connection shows through it.
#include "sessions/session_console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/exit.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/wipe.h"
#include "platform/net.h"
#include "sessions/address_history.h"
#include "sessions/connect_worker.h"
#include "sessions/host_key_check.h"
#include "sessions/host_profiles.h"
#include "terminal/moves.h"
#include "terminal/terminal.h"

namespace sessions {

namespace {

constexpr unsigned CONFIRM_TIMEOUT_MS = 3000;

void formatIdle(char* out, size_t size, uint32_t seconds) {
    if (seconds < 60) std::snprintf(out, size, "  :%02u", seconds);
    else if (seconds < 3600) std::snprintf(out, size, "%2u:%02u", seconds / 60, seconds % 60);
    else if (seconds < 172800) std::snprintf(out, size, "%2u:%02um", seconds / 3600, (seconds / 60) % 60);
    else std::snprintf(out, size, "%2udays", seconds / 86400);
}

// Before a cipher is chosen the column says "des", as it always has.
const char* cipherName(int kind) {
    const crypto::CipherInfo* c = crypto::cipherOfKind(kind);
    return c ? c->name : crypto::cipherOfKind(CIPHER_DES)->name;
}

bool isCtrlCOrD(uint8_t b) { return b == 3 || b == 4; }

}  // namespace

std::string idleText(uint32_t seconds) {
    char text[16];
    formatIdle(text, sizeof text, seconds);
    return text;
}

SessionConsole::SessionConsole(int n)
    : Console(n, noConnectionTitle(n).c_str()), connection_(*this, TIMER_IDENT_BASE + static_cast<unsigned>(n)) {
    returnToPrompt();
}

SessionConsole::~SessionConsole() {
    stopReconnecting();
    stopWorker();
    connection_.reset();
    hostTerm = terminal::HostTerm::Other;
    wipeSecrets();
}

std::string noConnectionTitle(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "(no connection) [%d]", n);
    return text;
}

void SessionConsole::render() {
    if (console::consoleAt(number) == this) console::renderConsole(number);
}

void SessionConsole::stopWorker() {
    worker.reset();
    connecting = 0;
}

void SessionConsole::clearSession() {
    std::string title = noConnectionTitle(number);
    setTitle(title.c_str());
    // The own title is what a terminal re-initialisation shows again; it
    // must not bring back the host of a connection that is gone.
    setOwnTitle(title.c_str());
    platform::sys().killTimer(console::TIMER_CONFIRM_BASE + static_cast<unsigned>(number));
    stopWorker();
    connection_.reset();
    wipeSecrets();
    std::memset(answerLine, 0, sizeof answerLine);
    inputPos = 0;
    editor.clear();
    statusMark = ' ';
    console::refreshStatusBox();
}

void SessionConsole::wipeSecrets() {
    crypto::secureWipe(password, sizeof password);
    crypto::secureWipe(passphrase, sizeof passphrase);
    passphraseLength = 0;
}

void SessionConsole::returnToPrompt() {
    clearSession();
    print("\n\r\x1b[0;1;33mDovrel %s\x1b[0m on %s", console::VERSION, platform::sys().osVersionText().c_str());
    print("\n\rDovrel connection console \x1b[1;36m#%d\x1b[0m ready\n\r\n\r%s", number, ADDRESS_PROMPT);
    if (console::consoleAt(number) == this) console::renderConsole(number);
    else platform::sys().post(console::MSG_REDRAW, static_cast<uintptr_t>(number), 0);
    console::checkExit();
}

void SessionConsole::keyInput(const char* bytes, int count) {
    auto keys = reinterpret_cast<const uint8_t*>(bytes);
    if (count <= 0) return;
    if (reconnectWaiting_) {
        // Any key stops the waiting; the key itself is not typed.
        stopReconnecting();
        print("\r\nReconnect stopped\r\n");
        console::logLine("con%d: reconnect stopped by user", number);
        returnToPrompt();
        return;
    }
    if (connecting) {
        for (int i = 0; i < count; ++i) {
            if (keys[i] != 3 && keys[i] != 4) continue;
            stopWorker();
            stopReconnecting();
            print("connect: Interrupted by user\n\r");
            console::logLine("con%d: disconnect by user", number);
            returnToPrompt();
            break;
        }
        return;
    }
    if (connection_.active()) {
        switch (connection_.state()) {
        case ProtoState::ASK_UNAVAILABLE:
        case ProtoState::ASK_DIFFERENT:
        case ProtoState::ASK_NOT_CACHED: hostKeyKeys(keys, count); break;
        case ProtoState::LOGIN: loginKeys(keys, count); break;
        case ProtoState::PASSWORD: passwordKeys(keys, count); break;
        case ProtoState::PASSPHRASE: passphraseKeys(keys, count); break;
        default: connection_.userKeys(keys, count); break;
        }
        render();
        return;
    }
    promptKeys(keys, count);
}

void SessionConsole::promptKeys(const uint8_t* keys, int count) {
    for (int i = 0; i < count; ++i) {
        std::string out;
        AddressEditor::Action action = editor.key(keys[i], out);
        if (!out.empty()) queueBytesLossless(out.data(), out.size());
        bool stop = false;
        switch (action) {
        case AddressEditor::RESET: returnToPrompt(); break;
        case AddressEditor::EXIT_REQUEST: exitRequest(); break;
        case AddressEditor::CONNECT:
            connectTyped(editor.text());
            // What follows the Enter in the same batch was typed for the
            // prompt that is now gone.
            stop = true;
            break;
        default: break;
        }
        if (exitArmed > 0) --exitArmed;
        if (stop) break;
    }
    render();
}

void SessionConsole::connectTyped(const std::string& line) {
    std::vector<std::string> args;
    for (size_t at = 0; at < line.size();) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = std::min(line.find(' ', start), line.size());
        args.push_back(line.substr(start, end - start));
        at = end;
    }
    size_t index = 0;
    ConnectOptions options;
    std::string error;
    const OptionStatus status = readConnectOptions(args, index, options, error);
    stopReconnecting();
    std::string address = status == OptionStatus::ADDRESS ? args[index] : std::string();
    if (status == OptionStatus::FAILED) {
        print("%s\r\n", console::shownOn(error, number).c_str());
    } else if (status == OptionStatus::ADDRESS && index + 1 < args.size()) {
        print("Only one address can be given\r\n");
        address.clear();
    }
    expandHostRef(address);
    if (address.empty()) {
        returnToPrompt();
        return;
    }
    rememberAddress(line);
    applyProfile(address, options);
    startConnect(address, options);
}

void SessionConsole::exitRequest() {
    if (exitArmed != 0) {
        console::quitAll();
        return;
    }
    bool anyBusy = false;
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n)
        if (SessionConsole* s = sessionConsole(n); s && s->busy()) anyBusy = true;
    if (!anyBusy) {
        console::quitAll();
        return;
    }
    exitArmed = 2;
    print("\r\n\r\nThere are active connection(s):\r\nCON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n");
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) {
        SessionConsole* s = sessionConsole(n);
        char line[SESSION_LINE_SIZE];
        if (s && s->sessionLine(line)) {
            print(" %2d %s\n\r", n, console::shownOn(line, number).c_str());
            processInput();
        }
    }
    const int w = screenColumns();
    print("Ctrl+D again to exit immediately\r\n\r\n%s\x1b[s%s\x1b[u%s\x1b[%dG", ADDRESS_PROMPT, editor.addressLine,
          terminal::rowsDown((editor.cursor + 16) / w).c_str(), (editor.cursor + 16) % w);
}

bool SessionConsole::sessionLine(char* buffer) {
    if (!connection_.active()) return false;
    uint32_t seconds = (platform::sys().tickCount() - lastActivity) / 1000;
    char idle[16];
    formatIdle(idle, sizeof idle, seconds);
    const AddressParts& address = connection_.address();
    const std::string host = hostText(connection_.displayHost(), address.port);
    const bool askingLogin = connection_.state() == ProtoState::LOGIN;
    std::string where = askingLogin ? host : std::string(address.userName) + "@" + host;
    if (where.size() > 255) where.resize(255);
    const char* code = encoding == terminal::Encoding::Koi8      ? "koi"
                       : encoding == terminal::Encoding::Win1251 ? "win"
                                                                 : "utf";
    std::snprintf(buffer, SESSION_LINE_SIZE, "%-10s %-6s %-3s %-9s %s%s%s", connection_.loginTime(), idle, code,
                  cipherName(connection_.cipherKind()), where.c_str(), sessionLog.active() ? " [log]" : "",
                  forwarding() ? " [forward]" : "");
    return true;
}

namespace {

// The address as typed, with the port of -p added when the address names
// none and it is not 22.
std::string targetWithPort(const std::string& target, int port) {
    if (port <= 0 || port == DEFAULT_PORT) return target;
    AddressParts parts;
    splitAddress(target.c_str(), "", parts);
    if (parts.hasPort || !parts.hostPart[0]) return target;
    const size_t at = target.find('@');
    return (at == std::string::npos ? std::string() : target.substr(0, at + 1)) + hostText(parts.hostPart, port);
}

}  // namespace

void SessionConsole::connectTo(const char* text) { connectTo(text, ConnectOptions()); }

void SessionConsole::connectTo(const char* text, const ConnectOptions& connectOptions) {
    stopReconnecting();
    if (connecting) {
        stopWorker();
    } else if (connection_.active()) {
        if (connection_.sendDisconnect()) connection_.shutdownReceive();
    }
    clearSession();
    std::string target = text ? text : "";
    expandHostRef(target);
    if (target.empty()) {
        // Nothing to connect to (an empty text or a #n naming no entry).
        returnToPrompt();
        return;
    }
    rememberAddress(target);
    ConnectOptions options = connectOptions;
    applyProfile(target, options);
    print("\r\x1b[J\x1b[0mConnect to address: \x1b[1;36m%s\x1b[0m...\r\n",
          console::shownOn(targetWithPort(target, options.port), number).c_str());
    processInput();
    startConnect(target, options);
}

void SessionConsole::stopReconnecting() {
    if (reconnectWaiting_) platform::sys().killTimer(TIMER_RECONNECT_BASE + static_cast<unsigned>(number));
    reconnectWaiting_ = false;
    reconnecting_ = false;
}

void SessionConsole::scheduleReconnect(bool lost) {
    const int most = std::max(1, console::settings.reconnectSeconds);
    reconnectDelay_ = lost || reconnectDelay_ <= 0 ? 1 : std::min(most, reconnectDelay_ * 2);
    reconnectDelay_ = std::min(reconnectDelay_, most);
    clearSession();
    startLine();
    print("Connection lost; reconnecting in %d s (press any key to stop)\r\n", reconnectDelay_);
    console::logLine("con%d: reconnecting in %d s", number, reconnectDelay_);
    reconnecting_ = true;
    reconnectWaiting_ = true;
    platform::sys().setTimer(TIMER_RECONNECT_BASE + static_cast<unsigned>(number),
                             static_cast<unsigned>(reconnectDelay_) * 1000u);
    render();
}

void SessionConsole::reconnectTimer() {
    platform::sys().killTimer(TIMER_RECONNECT_BASE + static_cast<unsigned>(number));
    if (!reconnectWaiting_) return;
    const std::string target = lastTarget_;
    const ConnectOptions options = lastOptions_;
    connectTo(target.c_str(), options);
    reconnecting_ = true;
}

int SessionConsole::requestDisconnect() {
    if (reconnectWaiting_) {
        stopReconnecting();
        returnToPrompt();
        return 0;
    }
    stopReconnecting();
    if (connecting) {
        stopWorker();
        returnToPrompt();
        return 0;
    }
    if (!connection_.active()) return 1;
    if (connection_.sendDisconnect())
        platform::sys().setTimer(console::TIMER_CONFIRM_BASE + static_cast<unsigned>(number), CONFIRM_TIMEOUT_MS);
    return 0;
}

int SessionConsole::forceDisconnect(bool sendMessage) {
    if (reconnectWaiting_) {
        stopReconnecting();
        returnToPrompt();
        return 0;
    }
    stopReconnecting();
    if (connecting) {
        stopWorker();
        returnToPrompt();
        return 0;
    }
    if (!connection_.active()) return 1;
    if (sendMessage) {
        if (!connection_.sendDisconnect()) return 0;  // the failed send already ended it
    } else {
        print("Disconnect confirmation time out - force disconnect");
    }
    connection_.shutdownReceive();
    returnToPrompt();
    console::logLine("con%d: disconnect by user", number);
    return 0;
}

bool SessionConsole::addForward(const ForwardSpec& spec, std::string& error) {
    if (!busy()) {
        error = "not connected";
        return false;
    }
    if (!connection_.addForward(spec, error)) return false;
    console::refreshStatusBox();
    return true;
}

void SessionConsole::closeForwards() {
    connection_.closeForwards();
    console::refreshStatusBox();
}

std::string SessionConsole::forwardMarks() const {
    std::string marks;
    if (forwards().listening(ForwardKind::LOCAL)) marks += 'L';
    if (forwards().remoteCount() > 0) marks += 'R';
    if (forwards().listening(ForwardKind::DYNAMIC)) marks += 'D';
    return marks;
}

bool SessionConsole::addRemoteForward(const RemoteForwardSpec& spec, std::string& error) {
    if (!busy()) {
        error = "not connected";
        return false;
    }
    return connection_.addRemoteForward(spec, error);
}

terminal::SocketResult SessionConsole::socketEvent(intptr_t socket, uint32_t event) {
    return connection_.socketEvent(static_cast<platform::Socket>(socket), event);
}

void SessionConsole::outputLockChanged() {
    // While the output is locked the socket is not read: the host waits
    // (TCP's window closes) and nothing it sends is lost.
    if (!connection_.setReadPause(ReadPause::OUTPUT_LOCK, outputLocked)) connection_.connectionReset();
}

void SessionConsole::sizeChanged() { connection_.sizeChanged(); }

// -- The prompts of the set-up.

void SessionConsole::showTyped(const std::string& echo) {
    if (!echo.empty()) queueBytesLossless(echo.data(), echo.size());
    render();
}

void SessionConsole::hostKeyKeys(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        // The answer editor itself takes no Ctrl+C; here it ends the set-up.
        if (isCtrlCOrD(bytes[i])) {
            stopReconnecting();
            connection_.userAbort();
            return;
        }
        std::string out;
        LineResult result = editLine(answerLine, inputPos, bytes[i], LineMode::ANSWER, out);
        showTyped(out);
        if (result != LineResult::DONE) continue;
        print("\r\n");
        // A changed key is replaced only for "yes" in full; the other
        // questions go by the first letter.
        const bool yes = connection_.state() == ProtoState::ASK_DIFFERENT
                             ? changedKeyAnswerIsYes(answerLine)
                             : answerLine[0] == 'y' || answerLine[0] == 'Y';
        // A key the user refused is no reason to try again.
        if (!yes) stopReconnecting();
        connection_.hostKeyAnswered(yes);
        return;  // what follows the Enter was typed for a prompt that is gone
    }
}

void SessionConsole::loginKeys(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        std::string out;
        LineResult result = editLine(answerLine, inputPos, bytes[i], LineMode::LOGIN, out);
        showTyped(out);
        if (result == LineResult::CANCEL) {
            stopReconnecting();
            connection_.userAbort();
            return;
        }
        if (result == LineResult::DONE) {
            print("\r\n");
            connection_.loginEntered(answerLine);
            return;
        }
    }
}

void SessionConsole::passwordKeys(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        std::string none;
        LineResult result = editLine(password, inputPos, bytes[i], LineMode::PASSWORD, none);
        if (result == LineResult::CANCEL) {
            stopReconnecting();
            connection_.userAbort();
            return;
        }
        if (result != LineResult::DONE) continue;
        statusMark = 'A';
        console::refreshStatusBox();
        print("\r\n");
        connection_.passwordEntered(password);
        crypto::secureWipe(password, sizeof password);
        return;
    }
}

void SessionConsole::passphraseKeys(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (isCtrlCOrD(b)) {
            stopReconnecting();
            connection_.userAbort();
            return;
        }
        if (b == 8 || b == 127) {
            if (passphraseLength > 0) passphrase[--passphraseLength] = '\0';
            continue;
        }
        if (b != '\r' && b != '\n') {
            if (b >= 0x20 && passphraseLength < PASSPHRASE_MAX) passphrase[passphraseLength++] = char(b);
            continue;
        }
        print("\r\n");
        std::string entered(passphrase, static_cast<size_t>(passphraseLength));
        crypto::secureWipe(passphrase, sizeof passphrase);
        passphraseLength = 0;
        connection_.passphraseEntered(entered.c_str());
        crypto::secureWipe(entered.data(), entered.size());
        return;  // what follows the Enter was typed for the old prompt
    }
}

// -- What the connection shows and asks.

void SessionConsole::show(const std::string& text) {
    queueBytes(text.data(), std::min(text.size(), static_cast<size_t>(terminal::PRINT_MAX)));
    // A line said while no host output follows (a forward added from the
    // system console) is drawn by the loop, not by the next output.
    platform::sys().post(console::MSG_REDRAW, static_cast<uintptr_t>(number), 0);
}

// Names and paths are UTF-8: shown in the console's encoding, where bytes
// that are no UTF-8 (a host's own text) pass as they are.
std::string SessionConsole::shown(const std::string& outside) const { return console::shownNameOn(outside, number); }

void SessionConsole::startLine() {
    // A prompt or a shell's output may have left the cursor inside a line.
    processInput();
    if (col != 0 || wrapPending) print("\r\n");
}

// Likewise in the log console's encoding (a key's path, a host's name).
void SessionConsole::log(const std::string& text) {
    console::logLine("con%d: %s", number, console::shownNameOn(text, console::LOG_CONSOLE).c_str());
}

void SessionConsole::status(char mark) {
    statusMark = mark;
    console::refreshStatusBox();
}

void SessionConsole::ask(Question question) {
    switch (question) {
    case Question::HOST_KEY:
        std::memset(answerLine, 0, sizeof answerLine);
        inputPos = 0;
        break;
    case Question::LOGIN:
        std::memset(answerLine, 0, sizeof answerLine);
        inputPos = 0;
        break;
    case Question::PASSWORD: inputPos = 0; break;
    case Question::PASSPHRASE:
        crypto::secureWipe(passphrase, sizeof passphrase);
        passphraseLength = 0;
        break;
    }
}

void SessionConsole::output(const uint8_t* data, size_t length) {
    const bool logFailed = sessionLog.active() &&
                           !sessionLog.write(data, length, platform::sys().tickCount(), encoding);
    // Parsed into the screen as the queue fills, so nothing is lost.
    queueBytesLossless(data, length);
    if (!logFailed) return;
    // Said where the user looks, after the output it could not keep.
    startLine();
    print("Cannot write to the log file %s: %s - logging stopped\r\n",
          console::shownOn(sessionLog.path(), number).c_str(), sessionLog.failure().c_str());
    console::logLine("con%d: log: cannot write to the log file %s: %s - logging stopped", number,
                     sessionLog.path().c_str(), sessionLog.failure().c_str());
}

std::string SessionConsole::terminalType() const {
    return lastOptions_.term.empty() ? console::termTypeInForce() : lastOptions_.term;
}

// The keys and the replies follow the TERM the host was told.
void SessionConsole::ptyRequested(const std::string& term) { hostTerm = terminal::hostTermOf(term.c_str()); }

TerminalSize SessionConsole::terminalSize() const {
    return TerminalSize{terminal::geometry.screenHeight, terminal::geometry.screenWidth};
}

void SessionConsole::ended() {
    // Read before anything resets the connection again.
    const bool lost = connection_.lastWasLost();
    const bool attemptFailed = reconnecting_ && !connection_.lastHadShell();
    if ((lost || attemptFailed) && console::settings.reconnectSeconds > 0 && !lastTarget_.empty()) {
        scheduleReconnect(lost);
        return;
    }
    reconnecting_ = false;
    returnToPrompt();
}

SessionConsole* sessionConsole(int n) {
    return (n >= 1 && n <= console::SESSION_CONSOLES) ? static_cast<SessionConsole*>(console::consoleAt(n)) : nullptr;
}

void installSessionControl() {
    console::sessionControl.busy = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return s && s->busy();
    };
    console::sessionControl.requestDisconnect = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return s ? s->requestDisconnect() : 1;
    };
    console::sessionControl.live = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return s && s->connection().active() && s->connection().state() == ProtoState::INTERACTIVE;
    };
    console::sessionControl.writable = [](int n) {
        SessionConsole* s = sessionConsole(n);
        return !s || !s->connection().active() || platform::net::waitWritable(s->connection().socket(), 0);
    };
}

}  // namespace sessions
