// The SOCKS side of dynamic forwards: a client's request is read before its
// channel exists on the server's side; once it names a target the channel
// opens as a local forward's would, and the server's answer becomes the
// SOCKS answer. A request that is refused or malformed closes that client's
// connection only.
#include <cstdio>

#include "platform/net.h"
#include "sessions/port_forward.h"

namespace sessions {

namespace net = platform::net;

namespace {

// What is read of a refused client before its socket closes: bytes left
// unread at the close would reset the connection, and the answer could be
// lost with them.
constexpr size_t DRAIN_MAX = 64 * 1024;

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

bool PortForwards::readRequest(Channel& channel) {
    uint8_t piece[CHANNEL_READ_PIECE];
    const int n = net::recv(channel.socket.get(), piece, int(sizeof piece));
    if (n < 0 && net::lastError() == net::WSAEWOULDBLOCK) return false;
    char text[80];
    if (n <= 0) {
        std::snprintf(text, sizeof text, "forward: channel %u: the client left before its SOCKS request ended",
                      channel.ours);
        link_.forwardLog(text);
        dropClient(channel, "");
        return false;
    }
    std::string answer;
    switch (channel.socks->take(piece, size_t(n), answer)) {
    case SocksRequest::Step::MORE:
        if (answer.empty() || answerClient(channel, answer)) return true;
        dropClient(channel, "");
        return false;
    case SocksRequest::Step::REFUSE:
        std::snprintf(text, sizeof text, "forward: channel %u: SOCKS %d request refused", channel.ours,
                      channel.socks->version());
        link_.forwardLog(text);
        dropClient(channel, answer);
        return false;
    case SocksRequest::Step::MALFORMED:
        std::snprintf(text, sizeof text, "forward: channel %u: malformed SOCKS request, connection closed",
                      channel.ours);
        link_.forwardLog(text);
        dropClient(channel, "");
        return false;
    case SocksRequest::Step::CONNECT: break;
    }
    if (!answer.empty() && !answerClient(channel, answer)) {
        dropClient(channel, "");
        return false;
    }
    channel.host = channel.socks->host();
    channel.port = channel.socks->port();
    const uint32_t ours = channel.ours;
    if (!sendPortOpen(channel)) return false;
    // Nothing more is read until the server has answered.
    if (Channel* opening = find(ours)) select(*opening);
    return false;
}

void PortForwards::requestGranted(Channel& channel) {
    const std::string granted = channel.socks->granted();
    const std::string early = channel.socks->rest();
    channel.socks.reset();
    const uint32_t ours = channel.ours;
    deliver(channel, bytesOf(granted), granted.size());
    Channel* open = find(ours);
    if (!open || !open->socket) return;
    if (!early.empty()) {
        // What the client sent right after its request, before any answer.
        open->bytesOut += early.size();
        WireWriter w = link_.beginForwardPacket(SSH_MSG_CHANNEL_DATA, uint32_t(8 + early.size()));
        w.u32(open->theirs);
        w.string(early.data(), early.size());
        if (!link_.sendForwardPacket(w)) return;
        if (!(open = find(ours))) return;
    }
    select(*open);
}

void PortForwards::requestRefused(Channel& channel) { dropClient(channel, channel.socks->refused()); }

bool PortForwards::answerClient(Channel& channel, const std::string& answer) {
    if (!channel.socket) return false;
    return net::send(channel.socket.get(), bytesOf(answer), int(answer.size())) == int(answer.size());
}

void PortForwards::dropClient(Channel& channel, const std::string& answer) {
    if (channel.socket) {
        if (!answer.empty()) answerClient(channel, answer);
        net::shutdownSend(channel.socket.get());
        uint8_t sink[4096];
        for (size_t drained = 0; drained < DRAIN_MAX;) {
            const int n = net::recv(channel.socket.get(), sink, int(sizeof sink));
            if (n <= 0) break;
            drained += size_t(n);
        }
    }
    const uint32_t ours = channel.ours;
    closeLocal(channel);
    remove(ours);
}

}  // namespace sessions
