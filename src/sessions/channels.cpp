/*
 * Routes the session's channel messages: shell output goes to the connection's owner, the exit
 * status is confirmed to the server and then reported, and other types go to the forwards. In the
 * other direction the forwards reach the connection through the ForwardLink overrides at the end,
 * which build and send packets, pause input and log. startForwards and addForward share listen, so
 * a forward is set up the same way before the shell and during the session.
 */
#include "sessions/channels.h"

#include "sessions/connection.h"
#include "sessions/messages.h"

namespace sessions {

ChannelLayer::ChannelLayer(Connection& connection) : connection_(connection) {}

void ChannelLayer::message(uint8_t type, const uint8_t* data, size_t length) {
    switch (type) {
    case SSH_SMSG_STDOUT_DATA:
    case SSH_SMSG_STDERR_DATA: output(type, data, length); return;
    case SSH_SMSG_EXITSTATUS: exitStatusMessage(data, length); return;
    default:
        if (!forwards.message(type, data, length)) connection_.protocolError("malformed channel message");
        return;
    }
}

void ChannelLayer::output(uint8_t type, const uint8_t* data, size_t length) {
    WireReader r(data, length);
    ByteSpan text;
    if (!r.string(text)) {
        connection_.protocolError("output data runs past its packet");
        return;
    }
    if (type == SSH_SMSG_STDERR_DATA) connection_.owner().errorOutput(text.data, text.size);
    else connection_.owner().output(text.data, text.size);
}

void ChannelLayer::exitStatusMessage(const uint8_t* data, size_t length) {
    WireReader r(data, length);
    uint32_t status = 0;
    // Clearing the top bit keeps a reported status from being negative, as -1 means none has come:
    // 0xFFFFFFFF becomes 2147483647. A message too short for the number leaves the field as it
    // was.
    if (r.u32(status)) exitStatus = static_cast<int>(status & 0x7FFFFFFF);
    // The confirmation is sent even when no status could be read; if sending fails, the owner is
    // not told a status.
    if (!connection_.sendPacket(SSH_CMSG_EXIT_CONFIRMATION, nullptr, 0)) return;
    if (exitStatus >= 0) connection_.owner().exitStatus(exitStatus);
}

void ChannelLayer::startForwards(const std::vector<ForwardSpec>& specs) {
    ConnectionOwner& owner = connection_.owner();
    for (const ForwardSpec& spec : specs) {
        std::string error;
        if (listen(spec, error)) continue;
        owner.show("Cannot forward " + owner.shown(forwardSpecText(spec)) + ": " + owner.shown(error) + "\r\n");
    }
}

bool ChannelLayer::addForward(const ForwardSpec& spec, std::string& error) { return listen(spec, error); }

bool ChannelLayer::listen(const ForwardSpec& asked, std::string& error) {
    // From here on the resolved spec is used, so the log and the screen name the address really
    // listened on.
    const ForwardSpec spec = listeningSpec(asked, connection_.options().allAddresses);
    if (!forwards.add(spec, error)) {
        connection_.log("forward: cannot listen on %s: %s", forwardSpecText(spec).c_str(), error.c_str());
        return false;
    }
    if (reachableFromOthers(spec.bindAddress)) {
        ConnectionOwner& owner = connection_.owner();
        owner.show("Forward " + owner.shown(forwardOptionText(spec)) + " listens on " + owner.shown(spec.bindAddress) +
                   ": other hosts can connect\r\n");
    }
    return true;
}

void ChannelLayer::closeForwards(bool tellServer) { forwards.closeAll(tellServer); }

void ChannelLayer::reset() {
    forwards.closeAll(false);
    shell = ChannelState::NONE;
    sizePending = false;
    exitStatus = -1;
}

WireWriter ChannelLayer::beginForwardPacket(uint8_t type, uint32_t length) {
    return connection_.beginPacket(type, length);
}

bool ChannelLayer::sendForwardPacket(const WireWriter& filled) {
    // Read before sending, so that a generation change during finishPacket is noticed and the call
    // returns false.
    const uint32_t generation = connection_.generation();
    return connection_.finishPacket(filled) && generation == connection_.generation();
}

void ChannelLayer::pauseSessionInput(bool pause) {
    if (!connection_.active()) return;
    if (pause) connection_.log("forward: a channel is full, session input paused");
    // A failed resume is found by the next send or the keepalive; ending the
    // session here would free the forwards while they run.
    connection_.setReadPause(ReadPause::FORWARD_FULL, pause);
}

// The text goes in as an argument, so a percent sign in it is not taken for a format.
void ChannelLayer::forwardLog(const std::string& text) { connection_.log("%s", text.c_str()); }

}  // namespace sessions
