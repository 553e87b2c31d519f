// The channel layer of one session: the session's own channel (the remote
// shell's output, its window size and exit status) and the forwarded
// channels, which PortForwards keeps. The connection hands it every channel
// message of the running session; a remote command's streams and file
// copies attach here as further channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sessions/connect_options.h"
#include "sessions/port_forward.h"

namespace sessions {

class Connection;

// What the remote shell's channel is doing.
enum class ChannelState {
    NONE,           // no pty requested yet
    PTY_REQUESTED,  // a window size change waits until the shell starts
    RUNNING,        // window size changes are sent at once
    DISCONNECTED,   // the server sent a disconnect message
};

class ChannelLayer final : private ForwardLink {
public:
    explicit ChannelLayer(Connection& connection);
    ChannelLayer(const ChannelLayer&) = delete;
    ChannelLayer& operator=(const ChannelLayer&) = delete;

    // The running session's channel messages: the shell's output (17, 18),
    // its exit status (20) and the forwards' (21-25, 29). A malformed one
    // ends the session.
    void message(uint8_t type, const uint8_t* data, size_t length);

    // Starts listening for each forward asked for before the shell; one
    // that cannot listen is said on the owner's screen and in the log.
    void startForwards(const std::vector<ForwardSpec>& specs);
    // Adds a forward to the running session; false with `error` set.
    bool addForward(const ForwardSpec& spec, std::string& error);
    // Closes the forwards; with `tellServer` their channels are closed
    // towards the server first.
    void closeForwards(bool tellServer);
    // Back to a fresh connection: no channel, no forward, no exit status.
    void reset();

    bool forwarding() const { return forwards.listening(); }
    PortForwards forwards{*this};

    ChannelState shell = ChannelState::NONE;
    bool sizePending = false;  // a size change came while the pty was being asked for
    int exitStatus = -1;       // the remote shell's, once it has been reported

private:
    WireWriter beginForwardPacket(uint8_t type, uint32_t length) override;
    bool sendForwardPacket(const WireWriter& filled) override;
    void pauseSessionInput(bool pause) override;
    void forwardLog(const std::string& text) override;

    // Starts listening for `asked` (on every address with -g, where it names
    // none); one that others can reach says so on the owner's screen.
    bool listen(const ForwardSpec& asked, std::string& error);
    void output(uint8_t type, const uint8_t* data, size_t length);
    void exitStatusMessage(const uint8_t* data, size_t length);

    Connection& connection_;
};

}  // namespace sessions
