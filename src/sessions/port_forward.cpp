#include "sessions/port_forward.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "console/console.h"
#include "platform/net.h"

namespace sessions {

namespace net = platform::net;

namespace {

// The listener of a channel whose forward was closed.
constexpr size_t NO_LISTENER = static_cast<size_t>(-1);

}  // namespace

void WaitingBytes::append(const uint8_t* data, size_t length) {
    if (length == 0) return;
    // Small pieces join the last one, so a slow reader of many small
    // packets is written in large sends.
    if (!pieces_.empty() && pieces_.back().size() + length <= CHANNEL_READ_PIECE)
        pieces_.back().insert(pieces_.back().end(), data, data + length);
    else pieces_.emplace_back(data, data + length);
    size_ += length;
}

ByteSpan WaitingBytes::front() const {
    if (pieces_.empty()) return {};
    return {pieces_.front().data() + offset_, pieces_.front().size() - offset_};
}

void WaitingBytes::consume(size_t count) {
    if (pieces_.empty()) return;
    count = std::min(count, pieces_.front().size() - offset_);
    offset_ += count;
    size_ -= count;
    if (offset_ == pieces_.front().size()) {
        pieces_.pop_front();
        offset_ = 0;
    }
}

void WaitingBytes::clear() {
    pieces_.clear();
    offset_ = 0;
    size_ = 0;
}

PortForwards::PortForwards(ForwardLink& link) : link_(link) {}

PortForwards::~PortForwards() { closeAll(false); }

bool PortForwards::add(const ForwardSpec& spec, std::string& error) {
    Listener listener;
    listener.spec = spec;
    // As many clients as a session has channels may connect at once: a full
    // queue would drop the attempts of some, which their systems may count
    // as made.
    listener.socket.reset(
        net::OwnedSocket(net::listenOn(spec.bindAddress.c_str(), spec.listenPort, listener.port, int(CHANNELS_MAX))));
    if (!listener.socket) {
        error = net::errorText(net::lastError());
        return false;
    }
    if (!listener.socket.select(platform::FD_ACCEPT)) {
        error = "WSAAsyncSelect(): unknown error";
        return false;
    }
    listeners_.push_back(std::move(listener));
    // The port the system chose stands in the line where the spec asked for 0.
    ForwardSpec shown = spec;
    shown.listenPort = listener.port;
    link_.forwardLog("forward: listening on " + forwardSpecText(shown) +
                     (spec.kind == ForwardKind::DYNAMIC ? " (SOCKS)" : ""));
    return true;
}

void PortForwards::closeAll(bool tellServer) {
    // What the server sent before the end still reaches the local clients.
    if (tellServer) sendGathered();
    else
        for (size_t i = 0; i < heldCount_; ++i) {
            const Channel* channel = find(held_[i].ours);
            const std::vector<uint8_t>& bytes = held_[i].bytes;
            for (size_t at = 0; channel && channel->socket && at < bytes.size();) {
                const int sent = net::send(channel->socket.get(), bytes.data() + at,
                                           int(std::min<size_t>(bytes.size() - at, INT_MAX)));
                if (sent <= 0) break;
                at += size_t(sent);
            }
            held_[i].bytes.clear();
        }
    heldCount_ = 0;
    listeners_.clear();
    remotes_.clear();
    if (!tellServer) {
        for (auto& c : channels_) closeLocal(*c);
        channels_.clear();
        paused_ = false;
        return;
    }
    // The server is told that both directions end; each channel keeps its
    // number until the server has closed it too, so its late messages still
    // find it. One the server has not answered yet is closed once it does.
    std::vector<uint32_t> numbers;
    for (auto& c : channels_) {
        c->listener = NO_LISTENER;
        numbers.push_back(c->ours);
    }
    for (uint32_t ours : numbers) {
        Channel* channel = find(ours);
        if (!channel) continue;  // the session ended on the way
        if (channel->state == ChannelState::REQUEST) {
            // Nothing of it reached the server yet.
            closeLocal(*channel);
            remove(ours);
        } else if (channel->state == ChannelState::OPENING) {
            closeLocal(*channel);
            channel->abandoned = true;
        } else if (channel->state == ChannelState::CONNECTING) {
            // The server's PORT_OPEN is still unanswered: it is refused.
            closeLocal(*channel);
            const uint32_t theirs = channel->theirs;
            remove(ours);
            if (!sendChannel(SSH_MSG_CHANNEL_OPEN_FAILURE, theirs)) return;
        } else {
            localFailed(*channel);
        }
    }
    updatePause();
}

bool PortForwards::listening(ForwardKind kind) const {
    for (const Listener& l : listeners_)
        if (l.spec.kind == kind) return true;
    return false;
}

bool PortForwards::sendChannel(uint8_t type, uint32_t channel) {
    WireWriter w = link_.beginForwardPacket(type, 4);
    w.u32(channel);
    return link_.sendForwardPacket(w);
}

PortForwards::Channel* PortForwards::find(uint32_t ours) {
    for (auto& c : channels_)
        if (c->ours == ours) return c.get();
    return nullptr;
}

size_t PortForwards::buffered(uint32_t channel) const {
    for (const auto& c : channels_)
        if (c->ours == channel) return c->toLocal.size();
    return 0;
}

uint64_t PortForwards::queuedTotal(uint32_t channel) const {
    for (const auto& c : channels_)
        if (c->ours == channel) return c->bytesQueued;
    return 0;
}

bool PortForwards::socketEvent(platform::Socket socket, uint32_t event) {
    for (size_t i = 0; i < listeners_.size(); ++i) {
        if (!listeners_[i].socket.is(socket)) continue;
        accept(listeners_[i], i);
        return true;
    }
    Channel* channel = nullptr;
    for (auto& c : channels_)
        if (c->socket.is(socket)) channel = c.get();
    if (!channel) return false;
    if (channel->state == ChannelState::CONNECTING) {
        connectEvent(*channel, event);
        return true;
    }
    const uint32_t what = event & 0xFFFF;
    const uint32_t ours = channel->ours;
    if (what == platform::FD_WRITE) {
        flush(*channel);
        return true;
    }
    if (what == platform::FD_READ) {
        readLocal(*channel);
        return true;
    }
    if (what != platform::FD_CLOSE) return true;
    if ((event >> 16) != 0) {
        // Reset or broken: nothing more can be read or written.
        localFailed(*channel);
        return true;
    }
    // No further event comes: everything still unread is taken now, and
    // what waits for the local client is written as far as it goes (it may
    // only have ended its sending half).
    while ((channel = find(ours)) != nullptr && readLocal(*channel)) {}
    if ((channel = find(ours)) != nullptr && channel->socket) flush(*channel);
    return true;
}

void PortForwards::accept(Listener& listener, size_t index) {
    // Every waiting connection; each gets a channel.
    for (;;) {
        net::OwnedSocket s(net::acceptConnection(listener.socket.get()));
        if (!s) break;
        if (channels_.size() >= CHANNELS_MAX) {
            link_.forwardLog("forward: too many channels open, connection refused");
            continue;  // closed as `s` goes
        }
        auto channel = std::make_unique<Channel>();
        channel->ours = nextChannel_++;
        channel->listener = index;
        channel->socket.reset(std::move(s));
        Channel& added = *channel;
        channels_.push_back(std::move(channel));
        if (listener.spec.kind == ForwardKind::DYNAMIC) {
            // The target comes with the client's request.
            added.state = ChannelState::REQUEST;
            added.socks = std::make_unique<SocksRequest>();
            select(added);
            continue;
        }
        added.host = listener.spec.host;
        added.port = listener.spec.hostPort;
        if (!sendPortOpen(added)) return;
    }
}

bool PortForwards::sendPortOpen(Channel& channel) {
    char text[FORWARD_HOST_MAX + 80];
    std::snprintf(text, sizeof text, "forward: channel %u to %s:%d", channel.ours, channel.host.c_str(), channel.port);
    link_.forwardLog(text);
    channel.state = ChannelState::OPENING;
    WireWriter w = link_.beginForwardPacket(SSH_MSG_PORT_OPEN, uint32_t(12 + channel.host.size()));
    w.u32(channel.ours);
    w.string(channel.host.data(), channel.host.size());
    w.u32(uint32_t(channel.port));
    return link_.sendForwardPacket(w);
}

void PortForwards::select(Channel& channel) {
    if (!channel.socket) return;
    uint32_t events = 0;
    // Nothing is read from the local client before the server has opened
    // the channel (but its SOCKS request), nor after the input direction
    // has ended.
    if (channel.state == ChannelState::REQUEST ||
        (channel.state == ChannelState::OPEN && channel.input == InputState::OPEN))
        events |= platform::FD_READ | platform::FD_CLOSE;
    if (!channel.toLocal.empty()) events |= platform::FD_WRITE;
    if (events) channel.socket.select(events);
    else channel.socket.cancel();
}

bool PortForwards::readLocal(Channel& channel) {
    if (channel.state == ChannelState::REQUEST) return readRequest(channel);
    if (channel.state != ChannelState::OPEN || channel.input != InputState::OPEN || !channel.socket) return false;
    uint8_t piece[CHANNEL_READ_PIECE];
    const int n = net::recv(channel.socket.get(), piece, int(sizeof piece));
    if (n < 0 && net::lastError() == net::WSAEWOULDBLOCK) return false;
    if (n == 0) {
        inputEnded(channel);
        return false;
    }
    if (n < 0) {
        localFailed(channel);
        return false;
    }
    channel.bytesOut += uint64_t(n);
    WireWriter w = link_.beginForwardPacket(SSH_MSG_CHANNEL_DATA, uint32_t(8 + n));
    w.u32(channel.theirs);
    w.string(piece, size_t(n));
    return link_.sendForwardPacket(w);
}

void PortForwards::inputEnded(Channel& channel) {
    // The local client has sent all it will; it may still read what the
    // server answers.
    const uint32_t ours = channel.ours;
    if (!sendInputEnd(channel)) return;
    finishIfDone(ours);
}

void PortForwards::localFailed(Channel& channel) {
    const uint32_t ours = channel.ours;
    closeLocal(channel);
    updatePause();
    if (channel.input == InputState::OPEN && !sendInputEnd(channel)) return;
    if (!sendOutputClosed(channel)) return;
    finishIfDone(ours);
}

bool PortForwards::sendInputEnd(Channel& channel) {
    channel.input = InputState::CLOSE_SENT;
    select(channel);
    return sendChannel(SSH_MSG_CHANNEL_CLOSE, channel.theirs);
}

bool PortForwards::sendOutputClosed(Channel& channel) {
    if (channel.output == OutputState::OPEN) channel.output = OutputState::CLOSE_AWAITED;
    else if (channel.output == OutputState::DRAINING) channel.output = OutputState::CLOSED;
    else return true;  // said already
    // The local client reads the end of the stream after the last byte.
    if (channel.socket) net::shutdownSend(channel.socket.get());
    return sendChannel(SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, channel.theirs);
}

void PortForwards::closeLocal(Channel& channel) {
    channel.socket.reset();
    channel.toLocal.clear();
}

bool PortForwards::writeSome(Channel& channel) {
    while (channel.socket && !channel.toLocal.empty()) {
        const ByteSpan piece = channel.toLocal.front();
        const int n = int(std::min<size_t>(piece.size, INT_MAX));
        const int sent = net::send(channel.socket.get(), piece.data, n);
        if (sent < 0 && net::lastError() == net::WSAEWOULDBLOCK) return true;
        if (sent <= 0) return false;
        channel.toLocal.consume(size_t(sent));
    }
    return true;
}

void PortForwards::endBatch() {
    sendGathered();
    batch_ = false;
}

void PortForwards::sendGathered() {
    // A send can end a channel and with it messages to the server, but no
    // new data for a local client: the entries stay as they are meanwhile.
    const size_t count = heldCount_;
    heldCount_ = 0;
    for (size_t i = 0; i < count; ++i) sendGathered(held_[i]);
}

void PortForwards::sendGathered(Gathered& held) {
    std::vector<uint8_t>& bytes = held.bytes;
    Channel* channel = find(held.ours);
    if (channel && channel->socket && !bytes.empty()) {
        size_t at = 0;
        while (at < bytes.size()) {
            const int n = int(std::min<size_t>(bytes.size() - at, INT_MAX));
            const int sent = net::send(channel->socket.get(), bytes.data() + at, n);
            if (sent < 0 && net::lastError() == net::WSAEWOULDBLOCK) break;
            if (sent <= 0) {
                // The local client went away: nothing more reaches it.
                at = bytes.size();
                localFailed(*channel);
                channel = nullptr;
                break;
            }
            at += size_t(sent);
        }
        if (channel && at < bytes.size()) {
            channel->toLocal.append(bytes.data() + at, bytes.size() - at);
            channel->bytesQueued += bytes.size() - at;
            select(*channel);
            updatePause();
        }
    }
    bytes.clear();
}

void PortForwards::deliver(Channel& channel, const uint8_t* data, size_t length) {
    if (batch_ && channel.toLocal.empty()) {
        Gathered* held = nullptr;
        for (size_t i = 0; i < heldCount_ && !held; ++i)
            if (held_[i].ours == channel.ours) held = &held_[i];
        if (!held) {
            if (heldCount_ == held_.size()) held_.emplace_back();
            held = &held_[heldCount_++];
            held->ours = channel.ours;
        }
        held->bytes.insert(held->bytes.end(), data, data + length);
        return;
    }
    size_t at = 0;
    if (channel.toLocal.empty()) {
        while (at < length) {
            const int n = int(std::min<size_t>(length - at, INT_MAX));
            const int sent = net::send(channel.socket.get(), data + at, n);
            if (sent < 0 && net::lastError() == net::WSAEWOULDBLOCK) break;
            if (sent <= 0) {
                // The local client went away: nothing more reaches it.
                localFailed(channel);
                return;
            }
            at += size_t(sent);
        }
        // All taken: nothing waits, so the events asked for stand.
        if (at == length) return;
        channel.toLocal.append(data + at, length - at);
        channel.bytesQueued += length - at;
        select(channel);
        updatePause();
        return;
    }
    channel.toLocal.append(data, length);
    channel.bytesQueued += length;
    flush(channel);
}

void PortForwards::flush(Channel& channel) {
    const uint32_t ours = channel.ours;
    if (!writeSome(channel)) {
        // The local client went away: nothing more reaches it.
        localFailed(channel);
        return;
    }
    if (channel.output == OutputState::DRAINING && channel.toLocal.empty() && !sendOutputClosed(channel)) return;
    select(channel);
    updatePause();
    finishIfDone(ours);
}

void PortForwards::finishIfDone(uint32_t ours) {
    Channel* channel = find(ours);
    if (!channel) return;
    const bool outputDone = channel->output == OutputState::CLOSE_AWAITED || channel->output == OutputState::CLOSED;
    if (channel->input != InputState::OPEN && outputDone) closeLocal(*channel);
    if (channel->input == InputState::CLOSED && channel->output == OutputState::CLOSED) remove(ours);
}

void PortForwards::remove(uint32_t ours) {
    channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                   [ours](const std::unique_ptr<Channel>& c) { return c->ours == ours; }),
                    channels_.end());
    updatePause();
}

void PortForwards::updatePause() {
    size_t largest = 0;
    for (const auto& c : channels_) largest = std::max(largest, c->toLocal.size());
    if (!paused_ && largest > CHANNEL_BUFFER_MAX) {
        paused_ = true;
        link_.pauseSessionInput(true);
    } else if (paused_ && largest < CHANNEL_BUFFER_MAX / 2) {
        paused_ = false;
        link_.pauseSessionInput(false);
    }
}

bool PortForwards::message(uint8_t type, const uint8_t* bytes, size_t length) {
    // Gathered data goes before what any other message does to its channel.
    if (type != SSH_MSG_CHANNEL_DATA) sendGathered();
    WireReader r(bytes, length);
    uint32_t ours = 0;
    if (type == SSH_MSG_PORT_OPEN) return portOpen(r);
    if (!r.u32(ours)) return false;
    Channel* channel = find(ours);
    switch (type) {
    case SSH_MSG_CHANNEL_OPEN_CONFIRMATION: {
        uint32_t theirs = 0;
        if (!r.u32(theirs)) return false;
        if (!channel || channel->state != ChannelState::OPENING) return true;
        channel->theirs = theirs;
        channel->state = ChannelState::OPEN;
        if (channel->abandoned) localFailed(*channel);
        else if (channel->socks) requestGranted(*channel);
        else select(*channel);
        return true;
    }
    case SSH_MSG_CHANNEL_OPEN_FAILURE:
        if (!channel || channel->state != ChannelState::OPENING) return true;
        {
            char text[FORWARD_HOST_MAX + 80];
            std::snprintf(text, sizeof text, "forward: the server could not open channel %u to %s:%d", ours,
                          channel->host.c_str(), channel->port);
            link_.forwardLog(text);
        }
        if (channel->socks && !channel->abandoned) {
            requestRefused(*channel);
            return true;
        }
        closeLocal(*channel);
        remove(ours);
        return true;
    case SSH_MSG_CHANNEL_DATA: {
        ByteSpan data;
        if (!r.string(data)) return false;
        // After the server's 24 nothing more may come; after our 25 what was
        // already on its way is dropped.
        if (!channel || channel->state != ChannelState::OPEN || channel->output != OutputState::OPEN ||
            !channel->socket)
            return true;
        channel->bytesIn += data.size;
        deliver(*channel, data.data, data.size);
        return true;
    }
    case SSH_MSG_CHANNEL_CLOSE:
        // The server's input has ended: no more data for the local client.
        if (!channel || channel->state != ChannelState::OPEN) return true;
        if (channel->output == OutputState::OPEN) {
            channel->output = OutputState::DRAINING;
            flush(*channel);
            return true;
        }
        if (channel->output == OutputState::CLOSE_AWAITED) channel->output = OutputState::CLOSED;
        finishIfDone(ours);
        return true;
    case SSH_MSG_CHANNEL_CLOSE_CONFIRMATION:
        // The server's output is closed: it takes nothing more from us.
        if (!channel || channel->state != ChannelState::OPEN) return true;
        if (channel->input == InputState::OPEN) {
            // Reading stops, and the server still hears that our input ended.
            if (!sendInputEnd(*channel)) return true;
        }
        channel->input = InputState::CLOSED;
        finishIfDone(ours);
        return true;
    default: return true;
    }
}

std::vector<std::string> PortForwards::describe() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < listeners_.size(); ++i) {
        const Listener& l = listeners_[i];
        ForwardSpec shown = l.spec;
        shown.listenPort = l.port;
        size_t count = 0;
        for (const auto& c : channels_) count += c->listener == i;
        const bool dynamic = l.spec.kind == ForwardKind::DYNAMIC;
        char text[2 * FORWARD_HOST_MAX + 80];
        std::snprintf(text, sizeof text, "%s %s%s, %zu channel%s open", dynamic ? "-D" : "-L",
                      forwardSpecText(shown).c_str(), dynamic ? " (SOCKS)" : "", count, count == 1 ? "" : "s");
        lines.push_back(text);
        for (const auto& c : channels_) {
            if (c->listener != i) continue;
            const char* state = c->state == ChannelState::REQUEST                                ? "reading its request"
                                : c->state == ChannelState::OPENING                              ? "opening"
                                : c->input == InputState::OPEN && c->output == OutputState::OPEN ? "open"
                                                                                                 : "closing";
            // A dynamic forward's channels each go where their request said.
            std::string target;
            if (dynamic && c->state != ChannelState::REQUEST)
                target = " to " + (c->host.find(':') != std::string::npos ? "[" + c->host + "]" : c->host) + ":" +
                         std::to_string(c->port);
            std::snprintf(text, sizeof text, "  channel %u%s %s, %llu bytes in, %llu bytes out, %zu waiting", c->ours,
                          target.c_str(), state, static_cast<unsigned long long>(c->bytesIn),
                          static_cast<unsigned long long>(c->bytesOut), c->toLocal.size());
            lines.push_back(text);
        }
    }
    describeRemotes(lines);
    return lines;
}

std::string PortForwards::channelLine(const Channel& c) {
    const char* state = c.state == ChannelState::OPENING                               ? "opening"
                        : c.state == ChannelState::CONNECTING                          ? "connecting"
                        : c.input == InputState::OPEN && c.output == OutputState::OPEN ? "open"
                                                                                       : "closing";
    char text[160];
    std::snprintf(text, sizeof text, "  channel %u %s, %llu bytes in, %llu bytes out, %zu waiting", c.ours, state,
                  static_cast<unsigned long long>(c.bytesIn), static_cast<unsigned long long>(c.bytesOut),
                  c.toLocal.size());
    return text;
}

}  // namespace sessions
