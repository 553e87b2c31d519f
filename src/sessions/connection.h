// One SSH-1 connection from the server's identification on: the socket and
// its reading, the packet layer with its cipher and compression, the set-up
// steps (host key, session key, login, RSA, password, compression, pty) and
// the running session, whose channels are kept by the channel layer.
//
// The connection knows no console. It talks to its owner through
// ConnectionOwner: what to show and log, the questions the set-up needs
// answered (the owner collects the answer and hands it back), the remote
// output, and that the session has ended. A session console is one owner;
// a program that runs a remote command without a console can be another.
//
// A packet is handled by the message table (message_table.cpp): each
// set-up state names the message types it takes and what it does with any
// other. Everything here runs on the main thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/cipher.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "sessions/address.h"
#include "sessions/channels.h"
#include "sessions/connect_options.h"
#include "sessions/event_socket.h"
#include "sessions/identify.h"
#include "sessions/packet.h"
#include "sessions/read_pauses.h"
#include "terminal/terminal.h"

namespace sessions {

// Timer ids TIMER_IDENT_BASE + n (consoles 1..9): how long a connected
// server may take to send its identification, and then to answer each step
// of the set-up that waits for it.
constexpr unsigned TIMER_IDENT_BASE = 20;
constexpr unsigned IDENT_TIMEOUT_MS = 30000;

// CipherKind: the SSH-1 cipher numbers.
constexpr int CIPHER_NONE = crypto::SSH_CIPHER_NONE;
constexpr int CIPHER_DES = crypto::SSH_CIPHER_DES;
constexpr int CIPHER_3DES = crypto::SSH_CIPHER_3DES;
constexpr int CIPHER_BLOWFISH = crypto::SSH_CIPHER_BLOWFISH;

// Protocol states of a session (the set-up steps, then interactive). The
// numbers are those the state table uses; a value the message table does
// not know is set back to START.
enum class ProtoState : int {
    START = 0,
    PUBLIC_KEY = 10,
    ASK_UNAVAILABLE = 12,
    ASK_DIFFERENT = 13,
    ASK_NOT_CACHED = 14,
    SESSION_KEY_REPLY = 20,
    LOGIN = 30,
    USER_REPLY = 40,
    RSA_CHALLENGE = 45,       // AUTH_RSA sent: a challenge or FAILURE comes
    PASSPHRASE = 46,          // the identity's passphrase is being typed
    RSA_RESPONSE_REPLY = 47,  // AUTH_RSA_RESPONSE sent
    PASSWORD = 60,
    PASSWORD_REPLY = 70,
    COMPRESSION_REPLY = 75,  // REQUEST_COMPRESSION sent
    PTY_REPLY = 80,
    REMOTE_FORWARD_REPLY = 85,  // PORT_FORWARD_REQUEST sent
    INTERACTIVE = 90,
};

// True for the set-up states that wait for the server (not for the user).
bool waitsForServer(ProtoState s);

// What the set-up asks of the user; the owner answers through the
// connection's ...Entered / hostKeyAnswered calls, or userAbort.
enum class Question {
    HOST_KEY,    // "carry on connecting?" after an unknown, changed or unavailable key
    LOGIN,       // the user name
    PASSWORD,    // never echoed
    PASSPHRASE,  // the identity's, never echoed
};

struct TerminalSize {
    int rows = 24;
    int columns = 80;
};

class ConnectionOwner {
public:
    // The connection's own texts, as they are ("\r\n" ends a line).
    virtual void show(const std::string& text) = 0;
    // A text from outside (a host name, a reason, a comment) made safe to
    // show among the connection's texts.
    virtual std::string shown(const std::string& outside) const = 0;
    // Ends the line that a prompt or the remote output left open, if any.
    virtual void startLine() = 0;
    // A line for the log; the owner says whose it is ("con1: ").
    virtual void log(const std::string& text) = 0;
    // The session's mark in the status box ('K', 'U', 'P', 'A', ' ').
    virtual void status(char mark) = 0;
    // The prompt has been shown: the owner collects the answer.
    virtual void ask(Question question) = 0;
    // Output of the remote shell for the terminal.
    virtual void output(const uint8_t* data, size_t length) = 0;
    // The remote side's standard error (STDERR_DATA); with the rest where
    // the owner has one stream.
    virtual void errorOutput(const uint8_t* data, size_t length) { output(data, length); }
    // The remote command's exit status, as it is reported (before the
    // connection ends).
    virtual void exitStatus(int status) { (void)status; }
    // What the pty request names, and the size it and WINDOW_SIZE carry.
    virtual std::string terminalType() const = 0;
    virtual TerminalSize terminalSize() const = 0;
    // The pty request naming `term` is on its way: what the host's side
    // will expect of this terminal from now on.
    virtual void ptyRequested(const std::string& term) { (void)term; }
    // The session has ended; the connection is already back to its start.
    virtual void ended() = 0;

protected:
    ~ConnectionOwner() = default;
};

struct SshKeys;
class SessionCipher;
struct RsaAuth;
class PacketCompression;
struct MessageTable;

class Connection final : private PacketSink {
public:
    // `setupTimer` is the platform timer of the set-up steps; its firing
    // is passed to setupTimeout.
    Connection(ConnectionOwner& owner, unsigned setupTimer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // -- Life cycle.
    // What the next connection is to, from the moment the connect starts.
    void begin(const AddressParts& address, const ConnectOptions& options);
    // The server's identification line, before start: what its software
    // version says the server cannot take (the password's padding, IGNORE
    // messages). The log says when the keep-alive is off for it.
    void serverIdentified(const std::string& serverLine);
    void setDisplayHost(const std::string& host) { displayHost_ = host; }
    // Takes the identified socket and reads it (unless a reason to pause
    // is set already); false when its events cannot be had.
    bool start(platform::net::OwnedSocket socket);
    // Forgets the connection (the socket closed, every secret wiped)
    // without telling the owner.
    void reset();
    bool active() const { return static_cast<bool>(socket_); }

    // -- Socket.
    // An event of the session socket or of a forward's; NOT_MINE otherwise.
    terminal::SocketResult socketEvent(platform::Socket socket, uint32_t event);
    // Sets or clears one reason not to read the socket. Reading stops with
    // the first reason and resumes when the last one is gone, never
    // between; false when it could not be resumed.
    bool setReadPause(ReadPause reason, bool on);
    bool readPaused() const { return !pauses_.empty(); }
    // Whether the remote output (STDOUT_DATA, STDERR_DATA) is drawn by a
    // terminal: true unless the owner says otherwise (a remote command whose
    // output goes to a pipe or a file, written as it comes).
    void setOutputToTerminal(bool on) { outputToTerminal_ = on; }
    // True while what arrives is bound for a terminal: before any data, and
    // while the last data packet was the remote output of a terminal. Such
    // bytes are read in 256-byte pieces, eight at most per event, so a flood
    // is drawn once per 2 KiB and the keys are answered between events;
    // anything else (a forwarded channel's data, a command's output for a
    // pipe) is read in receives of up to 16 KiB, up to 64 KiB and about 2 ms
    // of work per event. Such data arriving in large pieces is read a batch
    // at a time (platform batchReads).
    bool dataForTerminal() const { return lastData_ != DataStream::CHANNEL && outputToTerminal_; }
    void shutdownReceive();
    platform::Socket socket() const { return socket_.get(); }

    // -- Requests of the owner.
    // Keys while the connection does not ask a question: START prepares the
    // set-up, Ctrl+C or Ctrl+D gives up a step that waits for the server,
    // and the shell takes them as STDIN_DATA.
    void userKeys(const uint8_t* keys, int count);
    void hostKeyAnswered(bool yes);
    void loginEntered(const char* name);
    void passwordEntered(const char* password);
    void passphraseEntered(const char* passphrase);
    // The user gave up at a prompt or a waiting step: the session ends.
    void userAbort();
    // The set-up timer fired.
    void setupTimeout();
    void sizeChanged();
    // The end of the remote command's standard input (EOF).
    bool sendEof();
    void sendKeepalive();
    bool sendDisconnect();

    // -- Packets (for the channel layer, too).
    // A packet of `length` data bytes, filled through the writer returned.
    WireWriter beginPacket(uint8_t type, uint32_t length);
    // Sends the packet begun last. One whose writer did not fill exactly the
    // length announced is not sent: the session ends with a protocol error.
    // False when the session ended.
    bool finishPacket(const WireWriter& writer);
    bool sendPacket(uint8_t type, const uint8_t* data, size_t length);
    // Ends the session with "Protocol error: ...".
    void protocolError(const char* what);
    // Ends the session for a packet the packet layer refused: a protocol
    // error, or for repeated cipher blocks "Network attack detected: ...".
    void packetRefused(PacketError error);
    // The connection broke under a send or a select: "Connection reset by
    // peer", unless what the server sent before says why.
    void connectionReset();
    // Bumped whenever the connection is forgotten, so a caller can tell that
    // the session it served has ended.
    uint32_t generation() const { return generation_; }
    // Whether the connection forgotten last was lost: its shell had started
    // and it ended without the remote shell's exit status, without the
    // server's DISCONNECT and without one of ours.
    bool lastWasLost() const { return lastWasLost_; }
    // Whether the shell of the connection forgotten last had started.
    bool lastHadShell() const { return lastHadShell_; }
    ConnectionOwner& owner() { return owner_; }
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // -- What the owner shows.
    ProtoState state() const { return state_; }
    int cipherKind() const { return cipherKind_; }
    const AddressParts& address() const { return address_; }
    const std::string& displayHost() const { return displayHost_; }
    const char* loginTime() const { return loginTime_; }
    const ConnectOptions& options() const { return options_; }
    const std::string& ptyTerm() const { return ptyTerm_; }
    void setPtyTerm(const std::string& term) { ptyTerm_ = term; }
    ChannelLayer& channels() { return channels_; }
    const ChannelLayer& channels() const { return channels_; }
    // Local forwards: started at once on a running session, else with the
    // shell; false with `error` set.
    bool addForward(const ForwardSpec& spec, std::string& error);
    void closeForwards();
    // A remote forward (remote_forward.cpp): asked for with the others in
    // the preparatory phase; false with `error` set once the shell runs.
    bool addRemoteForward(const RemoteForwardSpec& spec, std::string& error);
    // Tests and checks: the session key's bytes after the cipher took them.
    bool sessionKeyWiped() const;
    const PacketLayer& packetLayer() const { return packets_; }
    int keyBlockSize() const { return keyBlockSize_; }

    // A handler of the message table (the packet is in the packet layer).
    using Handler = void (Connection::*)();

private:
    friend struct MessageTable;

    bool packet(uint8_t type, const uint8_t* data, size_t length) override;
    // Runs `handle` as one step of the machine: the set-up timer follows
    // the state it leaves behind.
    template <typename Handle>
    void step(Handle handle);
    static bool knownState(ProtoState state);
    void dispatch();
    void stepTimer();
    void prepareConnection();
    bool sendRaw(const uint8_t* data, size_t length);
    bool endedByWhatIsUnread();
    void sessionClosed();
    // Ends the session: no more receiving, everything forgotten, the owner
    // told. finish does the same without the shutdown of the receiving
    // half, where the session has always ended so.
    void end();
    void finish();
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void wipeSecrets();

    // Set-up (protocol.cpp).
    void publicKey();
    void askHostKey(int status);
    bool sendSessionKey();
    int askedCipher() const;
    void sessionKeyAccepted();
    bool sendUserName();
    void authenticationNeeded();
    void passwordPrompt();
    void passwordRefused();
    void strangePasswordReply();
    void authenticated();
    int compressionLevel() const;
    void compressionAccepted();
    void compressionRefused();
    bool requestPty();
    void ptyAccepted();
    void ptyRefused();
    void unexpectedPtyReply();
    void serverDisconnect();
    void logHostKey(const char* outcome);

    // RSA authentication (rsa_auth.cpp).
    std::string identityPath() const;
    bool startRsaAuth();
    void rsaKeyRefused();
    void rsaChallenge();
    void passphrasePrompt();
    void rsaRespond();
    void rsaAccepted();
    void rsaRefused();
    void unexpectedRsaReply();

    // Remote forwards (remote_forward.cpp): each is asked for in turn after
    // the pty's reply, then the shell starts.
    void remoteForwardsOrShell();
    void remoteForwardAccepted();
    void remoteForwardRefused();
    void unexpectedRemoteForwardReply();

    // The running session (interactive.cpp).
    void startShell();
    bool sendExecCommand(const std::string& command);
    // Asks for the pty, or starts the shell at once when none is wanted.
    void ptyOrShell();
    void channelMessage();
    void ignoredMessage();
    bool sendWindowSize();

    ConnectionOwner& owner_;
    const unsigned setupTimer_;
    EventSocket socket_;
    ReadPauses pauses_;
    uint32_t generation_ = 0;
    bool disconnectSent_ = false;  // SSH_MSG_DISCONNECT sent on this connection
    bool lastWasLost_ = false;
    bool lastHadShell_ = false;
    bool readingPackets_ = false;  // inside packetInput: no nested read
    bool batching_ = false;        // the socket's reads wait for a batch (a bulk stream)
    // The stream of the last data packet received.
    enum class DataStream { NONE, OUTPUT, CHANNEL };
    DataStream lastData_ = DataStream::NONE;
    bool outputToTerminal_ = true;  // the owner's; kept across connections

    AddressParts address_;    // userName, hostPart, port of the connection
    ConnectOptions options_;  // of the connection being made or held
    std::string typedHost_;
    std::string displayHost_;
    std::string ptyTerm_;  // the terminal type the last pty request named
    char loginTime_[19] = {};

    PacketLayer packets_;
    int cipherKind_ = CIPHER_NONE;
    ProtoState state_ = ProtoState::START;
    uint8_t cookie_[8] = {};
    uint32_t cipherMask_ = 0;
    uint8_t sessionId_[16] = {};
    uint8_t sessionKey_[32] = {};
    int keyBlockSize_ = 0;
    std::string hostKeyText_;
    std::string hostKeyName_;      // the cache's value name for this host and port
    bool hostKeyStorable_ = true;  // false while the cache cannot be opened
    std::string hostKeySummary_;   // "1024-bit RSA1 SHA256:..." for the log
    int passwordsRefused_ = 0;
    ServerQuirks quirks_;
    std::bitset<256> ignoredTypes_;  // message types logged as ignored
    std::unique_ptr<SshKeys> publicKeys_;
    std::unique_ptr<SessionCipher> sessionCipher_;
    std::unique_ptr<RsaAuth> rsaAuth_;
    bool rsaTried_ = false;
    size_t remoteForwardAsked_ = 0;  // index in options_.remoteForwards of the request answered next
    std::unique_ptr<PacketCompression> compression_;
    ChannelLayer channels_;
};

template <typename Handle>
void Connection::step(Handle handle) {
    if (!knownState(state_)) {
        state_ = ProtoState::START;
        return;
    }
    const uint32_t id = generation_;
    const ProtoState before = state_;
    if (state_ == ProtoState::START) {
        prepareConnection();
        state_ = ProtoState::PUBLIC_KEY;
    }
    handle();
    if (id == generation_ && state_ != before) stepTimer();
}

}  // namespace sessions
