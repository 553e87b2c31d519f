// Consoles 1..9: one SSH-1 session each. Without a session a console shows
// a banner and the "Enter address: " prompt with its own line editor; an
// address starts a connect worker (resolve, connect, identification), whose
// result comes back to the main thread; from then on the console's
// Connection runs the session until it ends, and every way out returns the
// console to its prompt. The console is what the user sees of a session:
// the terminal, the prompts and their line editors, the status mark, the
// session log; the connection asks it through ConnectionOwner.
//
// Everything here runs on the main thread. The connect worker owns only its
// own socket and a job record; it reports by posting MSG_CONNECT_EVENT
// (handled by connectMessage), and a job the console has abandoned is
// ignored when its messages arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/console.h"
#include "platform/platform.h"
#include "sessions/address.h"
#include "sessions/connect_options.h"
#include "sessions/connect_worker.h"
#include "sessions/connection.h"
#include "sessions/line_editor.h"
#include "sessions/rsa_auth.h"
#include "sessions/session_log.h"

namespace sessions {

// Posted by a connect worker: wParam = console number, lParam = the event.
// The main window procedure passes it to connectMessage.
constexpr unsigned MSG_CONNECT_EVENT = platform::WM_USER + 30;

// Timer ids TIMER_RECONNECT_BASE + n (consoles 1..9): the wait before a
// lost session is connected again.
constexpr unsigned TIMER_RECONNECT_BASE = 40;

// Room a sessionLine buffer must have.
constexpr int SESSION_LINE_SIZE = 400;

// The IDLE column: "  :ss", "mm:ss", "hh:mmm" or "ndays".
std::string idleText(uint32_t seconds);
// "(no connection) [n]".
std::string noConnectionTitle(int n);

class SessionConsole final : public console::Console, private ConnectionOwner {
public:
    explicit SessionConsole(int number);
    ~SessionConsole();

    void sizeChanged() override;
    terminal::SocketResult socketEvent(intptr_t socket, uint32_t event) override;
    bool sessionLine(char* buffer) override;
    void keyInput(const char* bytes, int count) override;
    void outputLockChanged() override;

    // Connects to `address` (the connect command), ending what ran before,
    // with the options of the command line or of `connect`.
    void connectTo(const char* address);
    void connectTo(const char* address, const ConnectOptions& options);
    // 0 when something was done, 1 when there was no connection.
    int requestDisconnect();
    int forceDisconnect(bool sendMessage);
    void sendKeepalive() { connection_.sendKeepalive(); }
    // True while the session has local port forwards listening.
    bool forwarding() const { return connection_.channels().forwarding(); }
    // Adds a local port forward (the forward command): started at once on
    // a running session, else when it starts. False with `error` set.
    bool addForward(const ForwardSpec& spec, std::string& error);
    // Adds a remote port forward (forward -R): asked for before the shell,
    // so refused once it runs; false with `error` set.
    bool addRemoteForward(const RemoteForwardSpec& spec, std::string& error);
    void closeForwards();
    // 'L', 'R' and 'D' while forwards of those kinds are in place, for the status box.
    std::string forwardMarks() const override;
    const PortForwards& forwards() const { return connection_.channels().forwards; }
    // A console waiting to connect a lost session again is busy too.
    bool busy() const { return connection_.active() || connecting != 0 || reconnectWaiting_; }

    Connection& connection() { return connection_; }
    const Connection& connection() const { return connection_; }

    // Forgets the last connection; the console keeps its screen.
    void clearSession();
    // clearSession, then the banner and the prompt.
    void returnToPrompt();

    // A message of this console's connect worker (main thread).
    void workerEvent(WorkerEvent& event);
    // TIMER_IDENT_BASE + number fired: the server sent no identification,
    // or did not answer a set-up step in time.
    void setupTimeout();
    // TIMER_RECONNECT_BASE + number fired: the lost session is connected
    // again with the address and options it had.
    void reconnectTimer();
    bool reconnectWaiting() const { return reconnectWaiting_; }

    int connecting = 0;
    SessionLog sessionLog;  // the `log` command's file; outlives connections

    // -- Address prompt.
    AddressEditor editor;
    int exitArmed = 0;

    // -- The prompts of the set-up: the host key answer, the login name, the
    // password and the passphrase, each wiped once it has been handed on.
    char answerLine[TYPED_LINE_MAX + 1] = {};
    char password[100] = {};
    int inputPos = 0;
    char passphrase[PASSPHRASE_MAX + 1] = {};
    int passphraseLength = 0;

private:
    // Address prompt.
    void promptKeys(const uint8_t* bytes, int count);
    // The prompt's line: options as on the command line, then one address.
    void connectTyped(const std::string& line);
    void exitRequest();
    // Waits before connecting again: 1 s after a lost session, twice the
    // last wait (at most the reconnect setting) after a failed attempt.
    void scheduleReconnect(bool lost);
    void stopReconnecting();
    void stopWorker();
    void render();

    // Connecting (session_connect.cpp).
    void startConnect(const std::string& text, const ConnectOptions& options = ConnectOptions());
    void connectFailed(const char* error);
    void connectEnded(const std::string& consoleText, const std::string& logText);
    void connectSucceeded(WorkerEvent& event);

    // The prompts' keys.
    void hostKeyKeys(const uint8_t* keys, int count);
    void loginKeys(const uint8_t* keys, int count);
    void passwordKeys(const uint8_t* keys, int count);
    void passphraseKeys(const uint8_t* keys, int count);
    // The line editors' echo, shown at once.
    void showTyped(const std::string& echo);
    void wipeSecrets();

    // ConnectionOwner.
    void show(const std::string& text) override;
    std::string shown(const std::string& outside) const override;
    void startLine() override;
    void log(const std::string& text) override;
    void status(char mark) override;
    void ask(Question question) override;
    void output(const uint8_t* data, size_t length) override;
    std::string terminalType() const override;
    void ptyRequested(const std::string& term) override;
    TerminalSize terminalSize() const override;
    void ended() override;

    Connection connection_;
    ConnectWorker worker;

    // What the last connect was to, for connecting again.
    std::string lastTarget_;
    ConnectOptions lastOptions_;
    bool reconnecting_ = false;      // the connection under way is a reconnect
    bool reconnectWaiting_ = false;  // the reconnect timer runs
    int reconnectDelay_ = 0;         // seconds, the last wait
};

SessionConsole* sessionConsole(int n);
// Connects the exit protocol to the session consoles.
void installSessionControl();
// The main window procedure's handler of MSG_CONNECT_EVENT.
intptr_t connectMessage(uintptr_t wParam, intptr_t lParam);

}  // namespace sessions
