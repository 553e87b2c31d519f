// Remote forwards: the requests of the preparatory phase, and the channels
// the server opens for the forwards it granted.
#include "sessions/remote_forward.h"

#include <cstdio>

#include "console/shown_text.h"
#include "platform/net.h"
#include "sessions/connection.h"
#include "sessions/messages.h"
#include "sessions/port_forward.h"

namespace sessions {

namespace net = platform::net;

namespace {

// Stored as the `listener` of a channel the server opened, since no local listener accepted it;
// the largest size_t, so it equals no real index.
constexpr size_t NO_LISTENER = static_cast<size_t>(-1);

// A host name from the server, safe for the log.
std::string logged(const std::string& outside) { return console::shownOn(outside, console::LOG_CONSOLE); }

}  // namespace

// -- The requests, after the pty's reply and before the shell.

void Connection::remoteForwardsOrShell() {
    // remoteForwardAsked_ is the index of the next spec to request. Sending does not advance it,
    // only the reply does, so one request is outstanding at a time and each reply belongs to the
    // spec at that index.
    if (remoteForwardAsked_ >= options_.remoteForwards.size()) {
        startShell();
        return;
    }
    const RemoteForwardSpec& spec = options_.remoteForwards[remoteForwardAsked_];
    // Twelve bytes are the two ports and the string's length field, 4 each; with host "localhost"
    // the body is 12 + 9 = 21.
    WireWriter w = beginPacket(SSH_CMSG_PORT_FORWARD_REQUEST, uint32_t(12 + spec.host.size()));
    w.u32(uint32_t(spec.port));
    w.string(spec.host.data(), spec.host.size());
    w.u32(uint32_t(spec.hostPort));
    if (!finishPacket(w)) return;
    state_ = ProtoState::REMOTE_FORWARD_REPLY;
}

// Only a granted forward goes into the list that portOpen() searches. The index moves past the
// answered spec first, so the last call asks for the next one or starts the shell.
void Connection::remoteForwardAccepted() {
    if (remoteForwardAsked_ >= options_.remoteForwards.size()) {
        remoteForwardsOrShell();  // `forward off` came meanwhile
        return;
    }
    const RemoteForwardSpec spec = options_.remoteForwards[remoteForwardAsked_++];
    channels_.forwards.addRemote(spec);
    log("remote forward: the server listens on port %d for %s:%d", spec.port, spec.host.c_str(), spec.hostPort);
    remoteForwardsOrShell();
}

// A refusal does not end the session: the user is told, the spec is left out of the granted ones,
// and the set-up goes on.
void Connection::remoteForwardRefused() {
    if (remoteForwardAsked_ >= options_.remoteForwards.size()) {
        remoteForwardsOrShell();
        return;
    }
    const RemoteForwardSpec spec = options_.remoteForwards[remoteForwardAsked_++];
    say("Remote port forwarding of port %d refused by the server\r\n", spec.port);
    log("remote forward: port %d refused by the server", spec.port);
    remoteForwardsOrShell();
}

// As with the pty request, nothing but SUCCESS or FAILURE may answer.
void Connection::unexpectedRemoteForwardReply() {
    char what[64];
    std::snprintf(what, sizeof what, "unexpected reply %d to the port forward request", packets_.rxType);
    protocolError(what);
}

bool Connection::addRemoteForward(const RemoteForwardSpec& spec, std::string& error) {
    // The server takes forward requests only before the shell.
    if (state_ == ProtoState::INTERACTIVE) {
        error = "Remote forwards must be given before the login in protocol 1";
        return false;
    }
    // Only appended here. The size is compared anew after each reply, so a spec added while an
    // earlier request is still waiting gets its turn too.
    options_.remoteForwards.push_back(spec);
    return true;
}

// -- The server's channels.

void PortForwards::addRemote(const RemoteForwardSpec& spec) { remotes_.push_back(Remote{spec}); }

// False means the packet could not be parsed. A channel that is refused still returns true,
// because the server has then been answered with OPEN_FAILURE.
bool PortForwards::portOpen(WireReader& r) {
    uint32_t theirs = 0, port = 0;
    ByteSpan hostBytes;
    // An originator follows only when both sides set the host-in-forward-
    // open flag, and we set none: anything after the port is not read.
    if (!r.u32(theirs) || !r.string(hostBytes) || !r.u32(port)) return false;
    const std::string host(reinterpret_cast<const char*>(hostBytes.data), hostBytes.size);
    size_t remote = 0;
    // The host must match byte for byte and the port exactly, so the server can only reach targets
    // we asked for. The packet does not name the listening port, so the first match wins: with
    // 8080:localhost:80 and 9090:localhost:80 both granted, a channel to localhost:80 counts for
    // the first.
    while (remote < remotes_.size() &&
           (remotes_[remote].spec.host != host || uint32_t(remotes_[remote].spec.hostPort) != port))
        ++remote;
    char text[FORWARD_HOST_MAX * 4 + 120];
    if (remote == remotes_.size()) {
        std::snprintf(text, sizeof text,
                      "remote forward: the server opened channel %u to %s:%u, which no remote forward of ours "
                      "names; refused",
                      theirs, logged(host).c_str(), port);
        link_.forwardLog(text);
        sendChannel(SSH_MSG_CHANNEL_OPEN_FAILURE, theirs);
        return true;
    }
    // Checked before the name is resolved, so a channel over the limit costs no lookup.
    if (channels_.size() >= CHANNELS_MAX) {
        link_.forwardLog("remote forward: too many channels open, the server's channel refused");
        sendChannel(SSH_MSG_CHANNEL_OPEN_FAILURE, theirs);
        return true;
    }
    const RemoteForwardSpec& spec = remotes_[remote].spec;
    std::string official;
    std::vector<net::SocketAddress> addresses;
    if (!net::resolveAll(spec.host.c_str(), spec.hostPort, addresses, official) || addresses.empty()) {
        std::snprintf(text, sizeof text, "remote forward: cannot connect to %s:%d: %s; the server's channel refused",
                      spec.host.c_str(), spec.hostPort, net::errorText(net::lastError()).c_str());
        link_.forwardLog(text);
        sendChannel(SSH_MSG_CHANNEL_OPEN_FAILURE, theirs);
        return true;
    }
    auto channel = std::make_unique<Channel>();
    channel->ours = nextChannel_++;
    channel->theirs = theirs;
    channel->listener = NO_LISTENER;
    channel->remote = remote;
    channel->state = ChannelState::CONNECTING;
    channel->addresses = std::move(addresses);
    // Refers to the Channel on the heap, not to the pointer, so it stays valid when the pointer
    // moves into the vector.
    Channel& added = *channel;
    channels_.push_back(std::move(channel));
    // The result can be ignored: on failure the channel is already removed and the server told.
    // `added` must not be used after this call.
    connectNext(added, net::WSAECONNREFUSED);
    return true;
}

// Tries addresses from nextAddress on and returns true once a connect is under way. False means
// the channel no longer exists, so the caller must not touch it. `failed` is the error logged if
// no address is left to try.
bool PortForwards::connectNext(Channel& channel, int failed) {
    int error = failed;
    while (channel.nextAddress < channel.addresses.size()) {
        // Advanced before the attempt, so a later call from connectEvent() goes on with the
        // following address and none is tried twice.
        const net::SocketAddress& address = channel.addresses[channel.nextAddress++];
        net::OwnedSocket s(net::openStreamFor(address));
        if (!s) {
            error = net::lastError();
            continue;
        }
        channel.socket.reset(std::move(s));
        // Asked before the connect starts, so its end is never missed.
        if (channel.socket.select(platform::FD_CONNECT | platform::FD_WRITE | platform::FD_CLOSE) &&
            net::startConnect(channel.socket.get(), address))
            return true;
        // Read before the reset, as closing the socket may overwrite the last error.
        error = net::lastError();
        channel.socket.reset();
    }
    const RemoteForwardSpec* spec = channel.remote < remotes_.size() ? &remotes_[channel.remote].spec : nullptr;
    char text[FORWARD_HOST_MAX + 160];
    std::snprintf(text, sizeof text, "remote forward: cannot connect to %s:%d: %s; the server's channel refused",
                  spec ? spec->host.c_str() : "?", spec ? spec->hostPort : 0, net::errorText(error).c_str());
    link_.forwardLog(text);
    // Copied out first, because remove() ends the channel that holds it.
    const uint32_t theirs = channel.theirs;
    remove(channel.ours);
    sendChannel(SSH_MSG_CHANNEL_OPEN_FAILURE, theirs);
    return false;
}

void PortForwards::connectEvent(Channel& channel, uint32_t event) {
    // The upper 16 bits of the event carry its error code. Zero alone does not prove the
    // connection is made, so the socket itself is asked next.
    int result = static_cast<int>(event >> 16);
    if (result == 0) {
        result = net::connectResult(channel.socket.get());
        if (result == net::WSAEWOULDBLOCK) return;  // not yet
    }
    if (result != 0) {
        // This address failed: the next one, if any.
        channel.socket.reset();
        // May remove the channel when no address is left, hence the return straight after it.
        connectNext(channel, result);
        return;
    }
    channel.addresses.clear();
    channel.state = ChannelState::OPEN;
    const RemoteForwardSpec* spec = channel.remote < remotes_.size() ? &remotes_[channel.remote].spec : nullptr;
    char text[FORWARD_HOST_MAX + 120];
    std::snprintf(text, sizeof text, "remote forward: channel %u from the server's port %d to %s:%d", channel.ours,
                  spec ? spec->port : 0, spec ? spec->host.c_str() : "?", spec ? spec->hostPort : 0);
    link_.forwardLog(text);
    // Two u32 make the 8 bytes: the server's number first, then ours. It is sent only now, so the
    // server gets no confirmation for a connection that failed.
    WireWriter w = link_.beginForwardPacket(SSH_MSG_CHANNEL_OPEN_CONFIRMATION, 8);
    w.u32(channel.theirs);
    w.u32(channel.ours);
    // Sending may end the channel, so it is looked up again by number instead of through the old
    // reference.
    const uint32_t ours = channel.ours;
    if (!link_.sendForwardPacket(w)) return;
    if (Channel* c = find(ours)) select(*c);
}

void PortForwards::describeRemotes(std::vector<std::string>& lines) const {
    for (size_t i = 0; i < remotes_.size(); ++i) {
        size_t count = 0;
        // Each comparison adds 0 or 1. Channels still connecting are counted as well.
        for (const auto& c : channels_) count += c->remote == i;
        char text[FORWARD_HOST_MAX + 80];
        std::snprintf(text, sizeof text, "-R %s, %zu channel%s open", remoteForwardSpecText(remotes_[i].spec).c_str(),
                      count, count == 1 ? "" : "s");
        lines.push_back(text);
        for (const auto& c : channels_)
            if (c->remote == i) lines.push_back(channelLine(*c));
    }
}

}  // namespace sessions
