// The connection's life cycle, the one reader of its socket, sending, and
// the ways a session ends.
#include "sessions/connection.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/shown_text.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "sessions/compression.h"
#include "sessions/message_table.h"
#include "sessions/messages.h"
#include "sessions/rsa_auth.h"
#include "sessions/session_keys.h"

namespace sessions {

namespace net = platform::net;

namespace {

// Data bound for a terminal is read RECEIVE_CHUNK bytes at a time, up to
// RECEIVE_PIECES pieces per read event while the socket has more: the
// console is redrawn once per event, so a flood is drawn once per 2 KiB
// received, not once per piece, and an event still ends soon enough for the
// keys.
constexpr int RECEIVE_CHUNK = 256;
constexpr int RECEIVE_PIECES = 8;
// Any other data is taken in receives of up to BULK_RECEIVE bytes (of
// whatever size the system hands out), up to BULK_EVENT_BYTES per event,
// and the event ends once it has worked BULK_BUDGET_MS: the main loop then
// serves the keys and the other sessions, and the next round goes on.
constexpr int BULK_RECEIVE = 16 * 1024;
constexpr size_t BULK_EVENT_BYTES = 256 * 1024;
constexpr int BATCH_RECEIVE = 64 * 1024;
constexpr uint32_t BULK_BUDGET_MS = 2;
// Bulk data that arrives in large pieces (an event took BATCH_FROM_BYTES or
// more) is a stream: once an event has emptied the socket, the next one
// waits until BATCH_BYTES are there, or at most BATCH_WAIT_MS, so a stream
// from a server that sends a packet at a time wakes the loop once per event's
// worth, not once per packet; each event then takes up to its
// BULK_EVENT_BYTES in receives of BATCH_RECEIVE (fewer wake-ups, and the
// forwards' local clients get a whole event's data in one send), within the
// same time budget, and the loop goes round between them. A trickle (typing
// through a forward) is read the moment it comes.
constexpr size_t BATCH_FROM_BYTES = 16 * 1024;
constexpr uint32_t BATCH_BYTES = BULK_EVENT_BYTES;
constexpr unsigned BATCH_WAIT_MS = 1;
// How long a send may wait for room in a full socket buffer before the
// connection counts as broken.
constexpr int SEND_STALL_MS = 10000;

constexpr uint32_t READ_EVENTS = platform::FD_READ | platform::FD_CLOSE;

uint8_t poolByte() { return crypto::randomByte(); }

std::string formatted(const char* format, va_list args) {
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof text) return std::string(text, static_cast<size_t>(n));
    std::string long_(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(long_.data(), long_.size(), format, args);
    long_.resize(static_cast<size_t>(n));
    return long_;
}

}  // namespace

Connection::Connection(ConnectionOwner& owner, unsigned setupTimer)
    : owner_(owner), setupTimer_(setupTimer), channels_(*this) {}

Connection::~Connection() {
    channels_.reset();
    socket_.reset();
    wipeSecrets();
}

void Connection::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    owner_.log(text);
}

void Connection::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    owner_.show(text);
}

void Connection::begin(const AddressParts& address, const ConnectOptions& options) {
    address_ = address;
    options_ = options;
    typedHost_ = address.hostPart;
    std::snprintf(loginTime_, sizeof loginTime_, "(no login)");
}

bool Connection::start(net::OwnedSocket socket) {
    if (!platform::sys().asyncSelect(socket.get(), console::MSG_SOCKET, READ_EVENTS)) return false;
    socket_.reset(std::move(socket));
    // A reason set before the socket came (the output locked) holds from
    // the start.
    if (!pauses_.empty()) socket_.cancel();
    // The public key message has as long as the identification had.
    platform::sys().setTimer(setupTimer_, IDENT_TIMEOUT_MS);
    return true;
}

void Connection::reset() {
    lastHadShell_ = socket_ && state_ == ProtoState::INTERACTIVE;
    lastWasLost_ = lastHadShell_ && channels_.exitStatus < 0 && channels_.shell != ChannelState::DISCONNECTED &&
                   !disconnectSent_;
    disconnectSent_ = false;
    socket_.reset();
    ++generation_;
    pauses_.clear();
    readingPackets_ = false;
    batching_ = false;
    lastData_ = DataStream::NONE;
    platform::sys().killTimer(setupTimer_);
    address_ = AddressParts{};
    options_ = ConnectOptions();
    typedHost_.clear();
    displayHost_.clear();
    std::memset(loginTime_, 0, sizeof loginTime_);
    packets_.reset();
    publicKeys_.reset();
    sessionCipher_.reset();
    rsaTried_ = false;
    remoteForwardAsked_ = 0;
    compression_.reset();
    channels_.reset();
    hostKeyText_.clear();
    hostKeyName_.clear();
    hostKeyStorable_ = true;
    hostKeySummary_.clear();
    passwordsRefused_ = 0;
    quirks_ = ServerQuirks();
    wipeSecrets();
    cipherKind_ = CIPHER_NONE;
    ignoredTypes_.reset();
    state_ = ProtoState::START;
    std::memset(cookie_, 0, sizeof cookie_);
    cipherMask_ = 0;
    keyBlockSize_ = 0;
}

void Connection::wipeSecrets() {
    rsaAuth_.reset();
    crypto::secureWipe(sessionKey_, sizeof sessionKey_);
    crypto::secureWipe(sessionId_, sizeof sessionId_);
}

bool Connection::sessionKeyWiped() const {
    for (uint8_t b : sessionKey_)
        if (b != 0) return false;
    return true;
}

void Connection::end() {
    shutdownReceive();
    reset();
    owner_.ended();
}

void Connection::finish() {
    reset();
    owner_.ended();
}

void Connection::shutdownReceive() {
    if (socket_) net::shutdownReceive(socket_.get());
}

// -- Reading.

bool Connection::setReadPause(ReadPause reason, bool on) {
    const ReadPauses::Switch change = pauses_.set(reason, on);
    if (!socket_) return true;
    if (change == ReadPauses::Switch::STOP) socket_.cancel();
    if (change == ReadPauses::Switch::RESUME) return socket_.select(READ_EVENTS);
    return true;
}

terminal::SocketResult Connection::socketEvent(platform::Socket socket, uint32_t event) {
    if (!socket_) return terminal::SocketResult::NOT_MINE;
    if (!socket_.is(socket))
        return channels_.forwards.socketEvent(socket, event) ? terminal::SocketResult::HANDLED
                                                             : terminal::SocketResult::NOT_MINE;
    if ((event >> 16) != 0) return terminal::SocketResult::HANDLED;
    // An event posted before reading was paused: the socket stays unread,
    // and the last reason to go asks for its events again.
    if (!pauses_.empty()) return terminal::SocketResult::HANDLED;
    uint32_t what = event & 0xFFFF;
    if (what != platform::FD_READ && what != platform::FD_CLOSE) return terminal::SocketResult::HANDLED;
    // After FD_CLOSE no further event comes, so what is still unread is
    // taken now, up to the end of the stream.
    bool drain = what == platform::FD_CLOSE;
    const uint32_t id = generation_;
    // The forwards' local clients get what this event brings in one piece.
    struct Batch {
        PortForwards& forwards;
        explicit Batch(PortForwards& f) : forwards(f) { forwards.beginBatch(); }
        ~Batch() { forwards.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    } batch(channels_.forwards);
    const uint32_t started = platform::sys().tickCount();
    size_t taken = 0;
    int pieces = 0;
    for (;;) {
        // Which kind of data comes next is judged by what came last.
        const bool bulk = !dataForTerminal();
        // A batch that was waited for is there already: it comes in one receive.
        int wanted = RECEIVE_CHUNK;
        if (bulk && drain) wanted = BULK_RECEIVE;
        else if (bulk && batching_)
            wanted = static_cast<int>(std::min<size_t>(BATCH_RECEIVE, BULK_EVENT_BYTES - taken));
        else if (bulk) wanted = static_cast<int>(std::min<size_t>(BULK_RECEIVE, BULK_EVENT_BYTES - taken));
        uint8_t chunk[BATCH_RECEIVE];
        const int n = net::recv(socket_.get(), chunk, wanted);
        if (n < 0) return terminal::SocketResult::HANDLED;
        if (n == 0) {
            sessionClosed();
            return terminal::SocketResult::CLOSED;
        }
        readingPackets_ = true;
        PacketError error = packets_.packetInput(chunk, static_cast<size_t>(n), *this);
        readingPackets_ = false;
        if (id != generation_) return terminal::SocketResult::HANDLED;  // a handler ended the session
        if (error != PacketError::NONE) {
            packetRefused(error);
            return terminal::SocketResult::HANDLED;
        }
        taken += static_cast<size_t>(n);
        if (drain) continue;
        if (!pauses_.empty()) break;
        // Only a full receive says more may be waiting.
        if (n < wanted) break;
        if (bulk) {
            if (taken >= BULK_EVENT_BYTES || platform::sys().tickCount() - started >= BULK_BUDGET_MS) break;
        } else if (++pieces >= RECEIVE_PIECES) {
            break;
        }
    }
    const bool stream = !dataForTerminal() && taken >= BATCH_FROM_BYTES && pauses_.empty();
    if (stream || batching_) {
        // An event that stopped at its 64 KiB leaves the rest to the next
        // round, at once.
        const bool emptied = taken < BULK_EVENT_BYTES;
        platform::sys().batchReads(socket_.get(), stream && emptied ? BATCH_BYTES : 0, BATCH_WAIT_MS);
        batching_ = stream;
    }
    return terminal::SocketResult::HANDLED;
}

bool Connection::packet(uint8_t type, const uint8_t*, size_t) {
    if (type == SSH_SMSG_STDOUT_DATA || type == SSH_SMSG_STDERR_DATA) lastData_ = DataStream::OUTPUT;
    else if (type == SSH_MSG_CHANNEL_DATA) lastData_ = DataStream::CHANNEL;
    // Data gathered for the forwards' local clients leaves before whatever
    // this message does to them.
    if (type != SSH_MSG_CHANNEL_DATA) channels_.forwards.sendGathered();
    const uint32_t id = generation_;
    step([this] { dispatch(); });
    return id == generation_;
}

bool Connection::knownState(ProtoState state) { return MessageTable::knows(state); }

void Connection::dispatch() {
    const Handler handle = MessageTable::find(state_, packets_.rxType);
    if (handle) (this->*handle)();
}

void Connection::stepTimer() {
    // Each step that waits for the server has the same time for its reply
    // as the identification; a prompt waits for the user as long as it
    // takes. START and PUBLIC_KEY are one step: the timer runs from the
    // identification on.
    if (!waitsForServer(state_)) platform::sys().killTimer(setupTimer_);
    else if (state_ != ProtoState::PUBLIC_KEY) platform::sys().setTimer(setupTimer_, IDENT_TIMEOUT_MS);
}

void Connection::prepareConnection() {
    owner_.status('K');
    crypto::initPool();
}

// -- Requests of the owner.

void Connection::userKeys(const uint8_t* keys, int count) {
    step([&] {
        if (state_ == ProtoState::INTERACTIVE) {
            const uint32_t n = static_cast<uint32_t>(count);
            WireWriter w = beginPacket(SSH_CMSG_STDIN_DATA, n + 4);
            w.string(keys, n);
            finishPacket(w);
            return;
        }
        // While a step waits for the server, Ctrl+C or Ctrl+D gives up on it.
        if (!waitsForServer(state_)) return;
        for (int i = 0; i < count; ++i) {
            if (keys[i] != 3 && keys[i] != 4) continue;
            say("connect: Interrupted by user\n\r");
            userAbort();
            return;
        }
    });
}

void Connection::userAbort() {
    log("disconnect by user");
    end();
}

void Connection::setupTimeout() {
    platform::sys().killTimer(setupTimer_);
    if (!socket_ || !waitsForServer(state_)) return;
    // While reading is paused (the output locked) the reply may be waiting
    // unread.
    if (!pauses_.empty()) {
        platform::sys().setTimer(setupTimer_, IDENT_TIMEOUT_MS);
        return;
    }
    owner_.startLine();
    say("No response from the server within 30 seconds\r\n");
    log("no response from the server within 30 seconds - session closed");
    end();
}

void Connection::sizeChanged() {
    if (!socket_) return;
    if (channels_.shell == ChannelState::PTY_REQUESTED) channels_.sizePending = true;
    else if (channels_.shell == ChannelState::RUNNING) sendWindowSize();
}

bool Connection::sendWindowSize() {
    const TerminalSize size = owner_.terminalSize();
    WireWriter w = beginPacket(SSH_CMSG_WINDOW_SIZE, 16);
    w.u32(static_cast<uint32_t>(size.rows));
    w.u32(static_cast<uint32_t>(size.columns));
    w.u32(0);
    w.u32(0);
    return finishPacket(w);
}

bool Connection::sendEof() { return sendPacket(SSH_CMSG_EOF, nullptr, 0); }

void Connection::serverIdentified(const std::string& serverLine) {
    const std::string software = serverSoftware(serverLine);
    quirks_ = serverQuirks(software);
    if (quirks_.noIgnore) log("keep-alive disabled for this server (%s)", owner_.shown(software).c_str());
}

void Connection::sendKeepalive() {
    // Servers that fail on SSH_MSG_IGNORE get none.
    if (!socket_ || quirks_.noIgnore) return;
    static const uint8_t empty[4] = {0, 0, 0, 0};
    sendPacket(SSH_MSG_IGNORE, empty, sizeof empty);
}

bool Connection::sendDisconnect() {
    disconnectSent_ = true;
    static const uint8_t empty[4] = {0, 0, 0, 0};
    return sendPacket(SSH_MSG_DISCONNECT, empty, sizeof empty);
}

bool Connection::addForward(const ForwardSpec& spec, std::string& error) {
    if (state_ != ProtoState::INTERACTIVE) {
        options_.forwards.push_back(spec);  // started with the shell
        return true;
    }
    if (!channels_.addForward(spec, error)) return false;
    options_.forwards.push_back(spec);
    return true;
}

void Connection::closeForwards() {
    options_.forwards.clear();
    // Those not yet asked for are never asked; the server's answer to one
    // under way is then taken without a forward (remote_forward.cpp).
    options_.remoteForwards.clear();
    remoteForwardAsked_ = 0;
    channels_.closeForwards(static_cast<bool>(socket_));
}

// -- Sending.

bool Connection::sendPacket(uint8_t type, const uint8_t* data, size_t length) {
    WireWriter w = beginPacket(type, static_cast<uint32_t>(length));
    w.bytes(data, length);
    return finishPacket(w);
}

WireWriter Connection::beginPacket(uint8_t type, uint32_t length) { return packets_.beginPacket(type, length); }

bool Connection::finishPacket(const WireWriter& writer) {
    ByteSpan wire = packets_.finishPacket(writer, poolByte);
    if (!wire.data) {
        protocolError("packet built with a wrong length");
        return false;
    }
    return sendRaw(wire.data, wire.size);
}

bool Connection::sendRaw(const uint8_t* data, size_t length) {
    if (!socket_) return false;
    while (length > 0) {
        int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        int n = net::send(socket_.get(), data, chunk);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && net::lastError() == net::WSAEWOULDBLOCK && net::waitWritable(socket_.get(), SEND_STALL_MS))
            continue;
        connectionReset();
        return false;
    }
    return true;
}

// -- Endings.

void Connection::packetRefused(PacketError error) {
    if (error != PacketError::REPEATED_BLOCKS) {
        protocolError(packetErrorText(error));
        return;
    }
    // Not a fault of the server's: someone between us changes the stream.
    say("\r\n\x1b[0mNetwork attack detected: repeated cipher blocks in a packet (CRC-32 compensation attack)\r\n");
    log("network attack detected: encrypted packet %u (length %u) repeats a cipher block - session closed",
        packets_.rxAttack.packets, packets_.rxLength);
    end();
}

void Connection::protocolError(const char* what) {
    say("\r\n\x1b[0mProtocol error: %s\r\n", what);
    log("protocol error: %s - session closed", what);
    end();
}

void Connection::sessionClosed() {
    if (state_ != ProtoState::INTERACTIVE) {
        log("connection to %s closed before login", displayHost_.c_str());
    } else {
        log("ssh session %s@%s closed", address_.userName, displayHost_.c_str());
        if (channels_.exitStatus >= 0) {
            owner_.startLine();
            say("Connection to %s closed, exit status %d\r\n", owner_.shown(displayHost_).c_str(),
                channels_.exitStatus);
            log("connection to %s closed, exit status %d", displayHost_.c_str(), channels_.exitStatus);
        }
    }
    finish();
}

bool Connection::endedByWhatIsUnread() {
    // Not from inside a packet handler: the packet layer is mid-parse there.
    if (readingPackets_ || !socket_) return false;
    const uint32_t id = generation_;
    readingPackets_ = true;
    for (;;) {
        uint8_t chunk[RECEIVE_CHUNK];
        int n = net::recv(socket_.get(), chunk, RECEIVE_CHUNK);
        if (n <= 0) break;
        PacketError error = packets_.packetInput(chunk, static_cast<size_t>(n), *this);
        if (id != generation_ || error != PacketError::NONE) break;
    }
    readingPackets_ = false;
    if (id != generation_) return true;
    // The server said why (a DISCONNECT in the running shell): the session
    // ends as sessions end, with the reason on the screen, not as a reset.
    if (channels_.shell == ChannelState::DISCONNECTED) {
        sessionClosed();
        return true;
    }
    return false;
}

void Connection::connectionReset() {
    // A server that said why before it closed (a DISCONNECT still unread
    // when our send met the closed connection) is heard out first.
    if (endedByWhatIsUnread()) return;
    say("\n\rConnection reset by peer\n\r");
    log("connection reset by peer");
    end();
}

}  // namespace sessions
