// One session run on the program's standard streams instead of a console:
// the owner of a Connection that sends standard input as STDIN_DATA (its end
// as EOF), writes STDOUT_DATA to standard output and STDERR_DATA to
// standard error byte for byte, asks its questions on the controlling
// terminal, and ends with the remote command's exit status, or 255 and one
// line saying why.
//
// Output that the reader does not take at once waits here; once more than
// OUTPUT_HELD_MAX waits, the socket is not read (COMMAND_OUTPUT_FULL) until
// all of it is written. Standard input is read in pieces that are sent at
// once, each send waiting for room in the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sessions/connection.h"

namespace sessions {

constexpr size_t OUTPUT_HELD_MAX = 256 * 1024;
constexpr size_t INPUT_PIECE = 16 * 1024;
constexpr int EXIT_FAILED = 255;

// ssh's escapes in what is typed: the escape character at the start of a
// line, then '.', '?', '#' or the escape character again.
class EscapeReader {
public:
    enum class Action { NONE, CLOSE, HELP, FORWARDS };

    explicit EscapeReader(int escapeChar) : escape_(escapeChar) {}
    // Takes typed bytes: what is to be sent is appended to `send`; reading
    // stops after the first escape that asks for an action, and `used`
    // says how many bytes were taken.
    Action read(const uint8_t* data, size_t length, std::string& send, size_t& used);

private:
    int escape_;
    bool lineStart_ = true;
    bool afterEscape_ = false;
};

// The line of help for ~?.
std::string escapeHelp(int escapeChar);

// Why a session that ended without an exit status failed, as the one line
// after "dovrel: ".
struct EndFacts {
    bool authenticated = false;  // the login went through
    bool hostKeyRefused = false;
    bool loginRefused = false;  // a password or passphrase was not given, or refused
    bool identityTried = false;
    std::string lastLine;  // the connection's last text line
};
std::string failureReason(const EndFacts& facts);

// Asks `prompt` on the controlling terminal (nothing is asked in batch mode:
// the question counts as unanswered) and gives the answer to the connection,
// noting a refused host key or login in `facts`. The answer is wiped.
void answerOnTheTerminal(Connection& connection, EndFacts& facts, Question question, const std::string& prompt,
                         bool batchMode);

class RemoteCommand final : public ConnectionOwner {
public:
    // Messages of the main loop for the standard streams and the answers to
    // questions.
    static constexpr unsigned MSG_STREAM = platform::WM_USER + 40;
    static constexpr unsigned MSG_QUESTION = platform::WM_USER + 41;
    static constexpr unsigned TIMER_SETUP = 50;
    static constexpr unsigned TIMER_INPUT = 51;
    static constexpr unsigned INPUT_RETRY_MS = 5;

    RemoteCommand(const ConnectOptions& options, bool localTerminal);
    ~RemoteCommand();

    Connection& connection() { return connection_; }
    const ConnectOptions& options() const { return options_; }

    // The connection is running: the streams are watched.
    // `serverLine` is the server's identification (what its software
    // version says it cannot take).
    bool start(platform::net::OwnedSocket socket, const std::string& serverLine);
    // The connect worker failed (or the server is not one for us).
    void failed(const std::string& reason);
    // A standard stream can be read or written (MSG_STREAM).
    void streamEvent(int stream, uint32_t event);
    // The question posted by ask() is asked now (MSG_QUESTION).
    void askNow(Question question);
    // After each event of the session: standard input is read from the
    // moment the remote command runs, and a confirmed exit status ends it.
    void progress();
    // TIMER_INPUT: the socket may take more input now.
    void inputTimer();
    // The terminal's size changed.
    void terminalResized();

    bool done() const { return done_; }
    int exitCode() const { return exitCode_; }

    // ConnectionOwner.
    void show(const std::string& text) override;
    std::string shown(const std::string& outside) const override;
    void startLine() override {}
    void log(const std::string& text) override;
    void status(char mark) override;
    void ask(Question question) override;
    void output(const uint8_t* data, size_t length) override;
    void errorOutput(const uint8_t* data, size_t length) override;
    void exitStatus(int status) override;
    std::string terminalType() const override;
    TerminalSize terminalSize() const override;
    void ended() override;

private:
    void hold(std::string& held, int stream, const uint8_t* data, size_t length);
    void flush(int stream);
    void watchOutputs();
    void writeFailed(int stream);
    void readInput();
    void typed(const uint8_t* data, size_t length);
    void sendInput(const uint8_t* data, size_t length);
    void finish(int code, const std::string& reason);
    void warn(const std::string& line);

    ConnectOptions options_;
    bool localTerminal_;
    Connection connection_;
    EscapeReader escapes_;
    std::string heldOutput_;
    std::string heldError_;
    std::string endReason_;  // said when the session ends without a status
    bool inputOpen_ = false;
    bool started_ = false;
    bool done_ = false;
    int exitCode_ = EXIT_FAILED;
    std::optional<int> remoteStatus_;
    EndFacts facts_;
    std::string pending_;  // the connection's text since its last line end, or the prompt being built
};

}  // namespace sessions
