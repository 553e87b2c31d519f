#include "sessions/remote_command.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/wipe.h"
#include "platform/streams.h"
#include "platform/terminal_prompt.h"
#include "sessions/host_key_check.h"

namespace sessions {

namespace streams = platform::streams;

namespace {

constexpr int INPUT = static_cast<int>(streams::Stream::INPUT);
constexpr int OUTPUT = static_cast<int>(streams::Stream::OUTPUT);
constexpr int ERROR = static_cast<int>(streams::Stream::ERROR);

// The connection's text as lines: "\r" dropped, "\n" ends a line.
std::string plain(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

std::string escapeName(int escapeChar) {
    if (escapeChar < 0x20) return std::string("^") + static_cast<char>(escapeChar + '@');
    return std::string(1, static_cast<char>(escapeChar));
}

}  // namespace

EscapeReader::Action EscapeReader::read(const uint8_t* data, size_t length, std::string& send, size_t& used) {
    used = 0;
    while (used < length) {
        if (!afterEscape_) {
            // Everything up to the next escape character goes as it is, in
            // one piece: only the last byte says whether a line begins.
            const uint8_t* from = data + used;
            const size_t rest = length - used;
            const void* hit = escape_ >= 0 ? std::memchr(from, escape_, rest) : nullptr;
            const size_t plain = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - from) : rest;
            if (plain > 0) {
                send.append(reinterpret_cast<const char*>(from), plain);
                lineStart_ = from[plain - 1] == '\r' || from[plain - 1] == '\n';
                used += plain;
                continue;
            }
            const uint8_t c = data[used++];  // the escape character
            if (lineStart_) {
                afterEscape_ = true;
                continue;
            }
            send += static_cast<char>(c);
            lineStart_ = c == '\r' || c == '\n';
            continue;
        }
        const uint8_t c = data[used++];
        afterEscape_ = false;
        switch (c) {
        case '.': return Action::CLOSE;
        case '?': return Action::HELP;
        case '#': return Action::FORWARDS;
        default:
            // ~~ sends one; anything else sends both, as typed.
            if (c != escape_) send += static_cast<char>(escape_);
            send += static_cast<char>(c);
            lineStart_ = c == '\r' || c == '\n';
            continue;
        }
    }
    return Action::NONE;
}

std::string escapeHelp(int escapeChar) {
    const std::string e = escapeName(escapeChar);
    return "Supported escape sequences:\r\n " + e + ".   - close the connection\r\n " + e + "?   - this list\r\n " + e +
           e + "   - send the escape character\r\n " + e +
           "#   - list forwarded connections\r\n(An escape is seen only at the start of a line.)\r\n";
}

std::string failureReason(const EndFacts& facts) {
    if (facts.hostKeyRefused) return "Host key verification failed.";
    if (facts.loginRefused || facts.lastLine.rfind("Permission denied", 0) == 0)
        return facts.identityTried ? "Permission denied (publickey, password)." : "Permission denied (password).";
    if (facts.authenticated || facts.lastLine.empty()) return "Connection closed by remote host";
    return facts.lastLine;
}

RemoteCommand::RemoteCommand(const ConnectOptions& options, bool localTerminal)
    : options_(options),
      localTerminal_(localTerminal),
      connection_(*this, TIMER_SETUP),
      escapes_(options.pty ? options.escapeChar : -1) {
    facts_.identityTried = options.identitySet || console::settings.identityFile[0] != '\0';
    // The output is written as it comes, never drawn: it is read as bulk data.
    connection_.setOutputToTerminal(false);
}

RemoteCommand::~RemoteCommand() {
    for (int stream : {INPUT, OUTPUT, ERROR}) platform::sys().watchStream(stream, MSG_STREAM, 0);
}

bool RemoteCommand::start(platform::net::OwnedSocket socket, const std::string& serverLine) {
    connection_.serverIdentified(serverLine);
    return connection_.start(std::move(socket));
}

void RemoteCommand::failed(const std::string& reason) { finish(EXIT_FAILED, reason); }

// -- What the connection shows and asks.

void RemoteCommand::show(const std::string& text) {
    if (done_) return;
    pending_ += plain(text);
    if (!facts_.authenticated) return;  // asked or said with the set-up's end
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // The closing line after an exit status is ours to leave out.
        if (!remoteStatus_ && !line.empty()) {
            facts_.lastLine = line;
            warn(line);
        }
    }
}

std::string RemoteCommand::shown(const std::string& outside) const {
    return console::withoutControlBytes(outside, terminal::Encoding::Utf8);
}

void RemoteCommand::warn(const std::string& line) {
    if (options_.quiet) return;
    const std::string out = line + (options_.pty && localTerminal_ ? "\r\n" : "\n");
    streams::write(streams::Stream::ERROR, out.data(), out.size());
}

void RemoteCommand::log(const std::string& text) {
    if (!options_.verbose) return;
    // Log lines carry outside text (names, the command, the server's
    // words): filtered as the log console's lines are.
    warn("dovrel: " + shown(text));
}

void RemoteCommand::status(char mark) {
    // ' ' after the login: the set-up's texts are warnings from here on.
    if (mark != ' ' || facts_.authenticated) return;
    facts_.authenticated = true;
    show("");
}

void RemoteCommand::ask(Question question) {
    // Answered from the main loop, outside the packet handler that asks.
    platform::sys().post(MSG_QUESTION, static_cast<uintptr_t>(question), 0);
}

void answerOnTheTerminal(Connection& connection, EndFacts& facts, Question question, const std::string& prompt,
                         bool batchMode) {
    std::optional<std::string> answer;
    if (!batchMode) {
        std::string line;
        const bool echo = question == Question::HOST_KEY || question == Question::LOGIN;
        if (platform::prompt::ask(prompt, echo, line) == platform::prompt::Answer::LINE) answer = line;
        crypto::secureWipe(line.data(), line.size());
    }
    if (question == Question::HOST_KEY) {
        // A changed key is replaced only for "yes" in full, as on the consoles.
        const bool yes = answer && (connection.state() == ProtoState::ASK_DIFFERENT
                                        ? changedKeyAnswerIsYes(answer->c_str())
                                        : !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y'));
        if (!yes) facts.hostKeyRefused = true;
        connection.hostKeyAnswered(yes);
        return;
    }
    if (!answer) {
        facts.loginRefused = question != Question::LOGIN;
        connection.userAbort();
        return;
    }
    switch (question) {
    case Question::LOGIN: connection.loginEntered(answer->c_str()); break;
    case Question::PASSWORD: connection.passwordEntered(answer->c_str()); break;
    case Question::PASSPHRASE: connection.passphraseEntered(answer->c_str()); break;
    case Question::HOST_KEY: break;
    }
    crypto::secureWipe(answer->data(), answer->size());
}

void RemoteCommand::askNow(Question question) {
    if (done_) return;
    const std::string prompt = pending_;
    pending_.clear();
    answerOnTheTerminal(connection_, facts_, question, prompt, options_.batchMode);
}

std::string RemoteCommand::terminalType() const {
    if (!options_.term.empty()) return options_.term;  // -o Term
    const char* term = std::getenv("TERM");
    return term && *term ? term : "vt100";
}

TerminalSize RemoteCommand::terminalSize() const {
    TerminalSize size;
    int columns = 0, rows = 0;
    if (localTerminal_ && streams::terminalSize(columns, rows)) {
        size.columns = columns;
        size.rows = rows;
    }
    return size;
}

void RemoteCommand::terminalResized() {
    if (options_.pty && localTerminal_) connection_.sizeChanged();
}

// -- The remote output.

void RemoteCommand::output(const uint8_t* data, size_t length) { hold(heldOutput_, OUTPUT, data, length); }

void RemoteCommand::errorOutput(const uint8_t* data, size_t length) { hold(heldError_, ERROR, data, length); }

void RemoteCommand::hold(std::string& held, int stream, const uint8_t* data, size_t length) {
    if (done_) return;
    if (held.empty()) {
        const long n = streams::write(static_cast<streams::Stream>(stream), data, length);
        if (n < 0) {
            writeFailed(stream);
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
        if (length == 0) return;
    }
    held.append(reinterpret_cast<const char*>(data), length);
    watchOutputs();
}

void RemoteCommand::watchOutputs() {
    platform::sys().watchStream(OUTPUT, MSG_STREAM, heldOutput_.empty() ? 0 : platform::FD_WRITE);
    platform::sys().watchStream(ERROR, MSG_STREAM, heldError_.empty() ? 0 : platform::FD_WRITE);
    const bool full = heldOutput_.size() + heldError_.size() > OUTPUT_HELD_MAX;
    // Reading resumes once everything held is written, not at the first byte
    // under the limit, so a slow reader does not wake the socket per piece.
    if (full) connection_.setReadPause(ReadPause::COMMAND_OUTPUT_FULL, true);
    else if (heldOutput_.empty() && heldError_.empty()) connection_.setReadPause(ReadPause::COMMAND_OUTPUT_FULL, false);
}

void RemoteCommand::flush(int stream) {
    std::string& held = stream == OUTPUT ? heldOutput_ : heldError_;
    while (!held.empty()) {
        const long n = streams::write(static_cast<streams::Stream>(stream), held.data(), held.size());
        if (n == 0) break;
        if (n < 0) {
            held.clear();
            writeFailed(stream);
            return;
        }
        held.erase(0, static_cast<size_t>(n));
    }
    watchOutputs();
}

void RemoteCommand::writeFailed(int stream) {
    // Standard error that cannot be written is given up; standard output
    // that nobody reads ends the session (a reader such as head went away),
    // or the command would run on unseen.
    if (stream != OUTPUT) {
        heldError_.clear();
        watchOutputs();
        return;
    }
    heldOutput_.clear();
    endReason_ = "standard output is closed";
    connection_.userAbort();
}

void RemoteCommand::exitStatus(int status) { remoteStatus_ = status; }

// -- Standard input.

void RemoteCommand::streamEvent(int stream, uint32_t event) {
    if (done_) return;
    if (stream == INPUT && (event & platform::FD_READ)) readInput();
    else if (stream != INPUT && (event & platform::FD_WRITE)) flush(stream);
}

void RemoteCommand::progress() {
    if (done_) return;
    if (remoteStatus_) {
        // The exit status is the last thing a server sends, and it has been
        // confirmed: the session is over whether or not the server closes.
        connection_.reset();
        finish(*remoteStatus_, std::string());
        return;
    }
    if (started_ || connection_.state() != ProtoState::INTERACTIVE) return;
    started_ = true;
    if (options_.pty && streams::isTerminal(streams::Stream::INPUT) && streams::setRaw(true) &&
        !streams::interpretsSequences())
        warn("dovrel: this console has no virtual terminal mode; the remote output is shown unchanged");
    inputOpen_ = true;
    platform::sys().watchStream(INPUT, MSG_STREAM, platform::FD_READ);
}

void RemoteCommand::inputTimer() {
    platform::sys().killTimer(TIMER_INPUT);
    if (inputOpen_ && !done_) platform::sys().watchStream(INPUT, MSG_STREAM, platform::FD_READ);
}

void RemoteCommand::readInput() {
    // Read only what the socket can take now: otherwise the input waits (a
    // short timer looks again) and the remote output keeps flowing.
    if (!platform::net::waitWritable(connection_.socket(), 0)) {
        platform::sys().watchStream(INPUT, MSG_STREAM, 0);
        platform::sys().setTimer(TIMER_INPUT, INPUT_RETRY_MS);
        return;
    }
    uint8_t piece[INPUT_PIECE];
    bool failedRead = false;
    const long n = streams::read(piece, sizeof piece, failedRead);
    if (n < 0 && !failedRead) return;
    if (n <= 0) {
        platform::sys().watchStream(INPUT, MSG_STREAM, 0);
        inputOpen_ = false;
        connection_.sendEof();
        return;
    }
    typed(piece, static_cast<size_t>(n));
}

void RemoteCommand::typed(const uint8_t* data, size_t length) {
    while (length > 0 && !done_) {
        std::string send;
        size_t used = 0;
        const EscapeReader::Action action = escapes_.read(data, length, send, used);
        data += used;
        length -= used;
        if (!send.empty()) sendInput(reinterpret_cast<const uint8_t*>(send.data()), send.size());
        switch (action) {
        case EscapeReader::Action::NONE: break;
        case EscapeReader::Action::CLOSE: {
            const std::string host = connection_.displayHost();
            connection_.sendDisconnect();
            connection_.reset();
            finish(EXIT_FAILED, "Connection to " + shown(host) + " closed.");
            return;
        }
        case EscapeReader::Action::HELP: {
            const std::string help = escapeHelp(options_.escapeChar);
            streams::write(streams::Stream::ERROR, help.data(), help.size());
            break;
        }
        case EscapeReader::Action::FORWARDS: {
            std::string list = "The following connections are open:\r\n";
            for (const std::string& line : connection_.channels().forwards.describe())
                list += "  " + shown(line) + "\r\n";
            streams::write(streams::Stream::ERROR, list.data(), list.size());
            break;
        }
        }
    }
}

void RemoteCommand::sendInput(const uint8_t* data, size_t length) {
    if (connection_.state() != ProtoState::INTERACTIVE) return;
    connection_.userKeys(data, static_cast<int>(length));
}

// -- The end.

void RemoteCommand::ended() {
    if (done_) return;
    if (!endReason_.empty()) {
        finish(EXIT_FAILED, endReason_);
        return;
    }
    if (remoteStatus_) {
        finish(*remoteStatus_, std::string());
        return;
    }
    // The set-up's texts: every line but the last is a warning; the last
    // one may say why.
    std::string text = pending_;
    pending_.clear();
    size_t end;
    while ((end = text.find('\n')) != std::string::npos) {
        const std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        if (line.empty()) continue;
        if (!facts_.lastLine.empty() && !facts_.authenticated) warn(facts_.lastLine);
        facts_.lastLine = line;
    }
    finish(EXIT_FAILED, failureReason(facts_));
}

void RemoteCommand::finish(int code, const std::string& reason) {
    if (done_) return;
    done_ = true;
    exitCode_ = code;
    platform::sys().killTimer(TIMER_INPUT);
    for (int stream : {INPUT, OUTPUT, ERROR}) platform::sys().watchStream(stream, MSG_STREAM, 0);
    // What waits is written out whole, the streams blocking again.
    streams::restore();
    for (int stream : {OUTPUT, ERROR}) {
        std::string& held = stream == OUTPUT ? heldOutput_ : heldError_;
        size_t at = 0;
        while (at < held.size()) {
            const long n = streams::write(static_cast<streams::Stream>(stream), held.data() + at, held.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        held.clear();
    }
    if (!reason.empty()) {
        const std::string line = "dovrel: " + shown(reason) + "\n";
        streams::write(streams::Stream::ERROR, line.data(), line.size());
    }
    platform::sys().postQuit();
}

}  // namespace sessions
