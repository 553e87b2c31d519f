// Local and dynamic port forwarding of one session: listening sockets
// (127.0.0.1 unless a bind address is given) whose accepted connections
// become channels on the server's side: to host:hostport for a local
// forward, to the target of the connection's SOCKS request for a dynamic
// one (socks.h reads it; dynamic_forward.cpp answers it).
// Remote forwards (remote_forward.h): the server's PORT_OPEN for one the
// server granted becomes a channel to its host:hostport from here.
//
//   29 PORT_OPEN            u32 our channel, string host, u32 port (no
//                           originator: we announce protocol flags 0)
//   21 OPEN_CONFIRMATION    u32 our channel, u32 the server's channel
//   22 OPEN_FAILURE         u32 our channel
//   23 CHANNEL_DATA         u32 recipient channel, string data
//   24 CHANNEL_CLOSE        u32 recipient channel
//   25 CLOSE_CONFIRMATION   u32 recipient channel
//
// A channel closes in each direction on its own. 24 says "my input has
// ended" (no more data comes from me), 25 says "my output is closed" (I take
// no more data); each side sends both, and a channel and its number are gone
// only once we have sent and received both:
//   - the local client's end of stream: we send 24 and stop reading it;
//   - the server's 24: what waits for the local client is written out, the
//     socket's writing half is shut down and we send 25;
//   - the server's 25: it takes nothing more, so we stop reading too (and
//     send 24 if we had not);
//   - a local socket that fails, or `forward off`: 24 and 25 at once,
//     whatever waits is lost.
//
// SSH-1 has no flow control of its own: what the server sends for a local
// client that reads slowly waits here, and once a channel holds more than
// CHANNEL_BUFFER_MAX bytes the session stops reading its socket until every
// channel is below half of that. Local data is read a piece at a time and
// sent at once, so it never waits here.
//
// The server's data goes to the local socket straight from the decrypted
// packet while nothing waits before it; only what the socket does not take
// is copied, to wait in the channel's queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sessions/connect_options.h"
#include "sessions/event_socket.h"
#include "sessions/messages.h"
#include "sessions/remote_forward.h"
#include "sessions/socks.h"
#include "sessions/wire_reader.h"

namespace sessions {

constexpr size_t CHANNEL_BUFFER_MAX = 256 * 1024;
// Bytes read from a local socket per event.
constexpr size_t CHANNEL_READ_PIECE = 16 * 1024;
// Channels open at once, all forwards of a session together.
constexpr size_t CHANNELS_MAX = 256;

// Bytes that wait for a local client, in order, in the pieces they were
// queued in; each is written out from where it lies.
class WaitingBytes {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void append(const uint8_t* data, size_t length);
    // The first piece's bytes not yet taken.
    ByteSpan front() const;
    // Takes `count` bytes of the first piece (at most its size).
    void consume(size_t count);
    void clear();

private:
    std::deque<std::vector<uint8_t>> pieces_;
    size_t offset_ = 0;  // into the first piece
    size_t size_ = 0;
};

// What the forwards need of their session.
class ForwardLink {
public:
    // Begins a packet of `length` data bytes, filled through the writer.
    virtual WireWriter beginForwardPacket(uint8_t type, uint32_t length) = 0;
    // Sends the packet begun last; false when the session ended on the way
    // (or the writer did not fill exactly the length announced).
    virtual bool sendForwardPacket(const WireWriter& filled) = 0;
    // Stops (true) or resumes reading the session's socket.
    virtual void pauseSessionInput(bool pause) = 0;
    // A line for the log console (the session adds its "con%d: ").
    virtual void forwardLog(const std::string& text) = 0;

protected:
    ~ForwardLink() = default;
};

class PortForwards {
public:
    explicit PortForwards(ForwardLink& link);
    ~PortForwards();
    PortForwards(const PortForwards&) = delete;
    PortForwards& operator=(const PortForwards&) = delete;

    // Starts listening for `spec`; false with `error` set when the socket
    // cannot be made.
    bool add(const ForwardSpec& spec, std::string& error);
    // Closes every listener and local connection. With `tellServer` (the
    // `forward off` command) each channel is closed both ways towards the
    // server and kept until the server has closed it too; without (the
    // session is over) the channels are forgotten.
    void closeAll(bool tellServer);

    // A remote forward the server granted: its PORT_OPENs are taken from
    // now on (remote_forward.cpp).
    void addRemote(const RemoteForwardSpec& spec);
    size_t remoteCount() const { return remotes_.size(); }

    bool listening() const { return !listeners_.empty() || !remotes_.empty(); }
    // True while a forward of that kind listens.
    bool listening(ForwardKind kind) const;
    size_t channelCount() const { return channels_.size(); }
    bool paused() const { return paused_; }

    // True for one of our sockets; the event is then handled.
    bool socketEvent(platform::Socket socket, uint32_t event);

    // A channel message (21-25, or 29 from the server). False when it is
    // malformed, which ends the session.
    bool message(uint8_t type, const uint8_t* data, size_t length);

    // Within a batch (the session's read event), data for a local client
    // whose socket has nothing waiting is gathered, so the packets of one
    // event reach it in one send; endBatch sends what was gathered.
    // sendGathered sends it at once: before any other channel message, so
    // that what follows (a close, an end of stream) finds the data sent.
    void beginBatch() { batch_ = true; }
    void endBatch();
    void sendGathered();

    // The `forward` listing: one line per forward, then its channels.
    std::vector<std::string> describe() const;

    // Bytes waiting for the local client of each channel (tests).
    size_t buffered(uint32_t channel) const;
    // Bytes of the server's data that the channel's local socket did not
    // take at once and that were copied to wait, since it opened (tests).
    uint64_t queuedTotal(uint32_t channel) const;

private:
    // Before the server's answer to PORT_OPEN neither direction has begun.
    enum class ChannelState {
        REQUEST,     // a dynamic forward's client: its SOCKS request is being read
        OPENING,     // PORT_OPEN sent
        CONNECTING,  // the server's PORT_OPEN came: connecting here, then 21 or 22
        OPEN,
    };
    // The local client's bytes to the server.
    enum class InputState {
        OPEN,
        CLOSE_SENT,  // 24 sent; the server's 25 is awaited
        CLOSED,      // 24 sent and 25 received
    };
    // The server's bytes to the local client.
    enum class OutputState {
        OPEN,
        DRAINING,       // 24 received: what waits is written, then 25 is sent
        CLOSE_AWAITED,  // 25 sent first (the local socket failed); 24 still due
        CLOSED,         // 24 received and 25 sent
    };
    struct Listener {
        ForwardSpec spec;
        EventSocket socket;
        int port = 0;
    };
    struct Channel {
        uint32_t ours = 0;
        uint32_t theirs = 0;
        size_t listener = 0;
        size_t remote = static_cast<size_t>(-1);  // the remote forward's index, for its channels
        EventSocket socket;                       // the local client's; empty once it is closed
        ChannelState state = ChannelState::OPENING;
        InputState input = InputState::OPEN;
        OutputState output = OutputState::OPEN;
        // Closed (by `forward off`) while the server had not yet answered
        // PORT_OPEN: both directions are closed as soon as it does.
        bool abandoned = false;
        WaitingBytes toLocal;
        uint64_t bytesIn = 0, bytesOut = 0;
        uint64_t bytesQueued = 0;
        // A dynamic forward's: the request until the server has answered
        // PORT_OPEN, and the target it named.
        std::unique_ptr<SocksRequest> socks;
        std::string host;
        int port = 0;
        // CONNECTING: the addresses of host:hostport, tried in turn.
        std::vector<platform::net::SocketAddress> addresses;
        size_t nextAddress = 0;
    };
    struct Remote {
        RemoteForwardSpec spec;
    };

    void accept(Listener& listener, size_t index);
    // PORT_OPEN for the channel's target; false when the session ended.
    bool sendPortOpen(Channel& channel);
    // The server's PORT_OPEN (remote_forward.cpp): a channel connecting to
    // the host:hostport of a remote forward of ours, or OPEN_FAILURE.
    bool portOpen(WireReader& reader);
    // Starts the connect to the channel's next address; false, with the
    // channel refused and gone, once none is left (`failed` is the error of
    // the address tried before, for the log).
    bool connectNext(Channel& channel, int failed);
    // An event of a channel still connecting.
    void connectEvent(Channel& channel, uint32_t event);
    void describeRemotes(std::vector<std::string>& lines) const;
    static std::string channelLine(const Channel& channel);
    Channel* find(uint32_t ours);
    void select(Channel& channel);
    // One piece from the local client to the server; false at its end, when
    // nothing waits, or when the session ended.
    bool readLocal(Channel& channel);
    // Writes what waits for the local client as far as it takes it; false
    // when the socket failed.
    bool writeSome(Channel& channel);
    // The server's data for the local client: sent at once while nothing
    // waits, the rest queued.
    void deliver(Channel& channel, const uint8_t* data, size_t length);
    // Writes what it can; once the server's 24 came and nothing waits, ends
    // the output direction. A failed socket fails the channel.
    void flush(Channel& channel);
    // The local client's end of stream: 24 goes to the server.
    void inputEnded(Channel& channel);
    // The local socket failed: both directions end at once.
    void localFailed(Channel& channel);
    // Each ends its direction and sends the message that says so; false when
    // the session ended on the way (the channel is then gone).
    bool sendInputEnd(Channel& channel);
    bool sendOutputClosed(Channel& channel);
    void closeLocal(Channel& channel);
    // Closes the local socket once neither direction needs it, and frees the
    // channel once both are closed.
    void finishIfDone(uint32_t ours);
    void remove(uint32_t ours);
    void updatePause();
    // A message whose only field is the recipient channel (24, 25, 22).
    bool sendChannel(uint8_t type, uint32_t channel);

    // Dynamic forwards (dynamic_forward.cpp). Reads a piece of the SOCKS
    // request and answers it; false when nothing more is to be read now.
    bool readRequest(Channel& channel);
    // The server opened the channel: the client hears it was granted, and
    // what it sent after its request goes to the server.
    void requestGranted(Channel& channel);
    // The server refused it: the client hears so, and its connection closes.
    void requestRefused(Channel& channel);
    // Closes a client that has no channel on the server's side (a request
    // refused, malformed or cut short) and forgets it; `answer` goes first.
    void dropClient(Channel& channel, const std::string& answer);
    // The client's request answered at once, while nothing else waits for
    // it; false when the socket did not take it all.
    bool answerClient(Channel& channel, const std::string& answer);

    ForwardLink& link_;
    std::vector<Listener> listeners_;
    std::vector<Remote> remotes_;
    std::vector<std::unique_ptr<Channel>> channels_;
    uint32_t nextChannel_ = 0;
    bool paused_ = false;
    // The bytes one channel's local client gets at the end of the batch.
    struct Gathered {
        uint32_t ours = 0;
        std::vector<uint8_t> bytes;
    };
    // Sends a channel's gathered bytes; what its socket does not take waits
    // as any other data does.
    void sendGathered(Gathered& held);

    bool batch_ = false;
    // The first heldCount_ entries are in use; the rest keep their memory.
    std::vector<Gathered> held_;
    size_t heldCount_ = 0;
};

}  // namespace sessions
