// The running session: remote output into the console, keys to the remote
// side, window sizes, keepalives and the disconnect message.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/net.h"

#include "sessions/session_console.h"
#include "terminal/terminal.h"

namespace sessions {

namespace {

constexpr uint8_t SSH_MSG_DISCONNECT = 1;
// The longest disconnect reason shown; a server may send up to a packet's
// worth.
constexpr size_t DISCONNECT_REASON_MAX = 256;
constexpr uint8_t SSH_CMSG_WINDOW_SIZE = 11;
constexpr uint8_t SSH_CMSG_STDIN_DATA = 16;
constexpr uint8_t SSH_SMSG_STDOUT_DATA = 17;
constexpr uint8_t SSH_SMSG_STDERR_DATA = 18;
constexpr uint8_t SSH_SMSG_EXITSTATUS = 20;
constexpr uint8_t SSH_CMSG_EXIT_CONFIRMATION = 33;

}  // namespace

void SessionConsole::interactivePacket() {
    switch (packets.rxType) {
    case SSH_SMSG_STDOUT_DATA:
    case SSH_SMSG_STDERR_DATA: {
        WireReader r(packets.rxData, packets.rxDataLength);
        ByteSpan data;
        if (!r.string(data)) {
            protocolError("output data runs past its packet");
            return;
        }
        // Parsed into the screen as the queue fills, so nothing is lost.
        queueBytesLossless(data.data, data.size);
        break;
    }
    case SSH_SMSG_EXITSTATUS: {
        WireReader r(packets.rxData, packets.rxDataLength);
        uint32_t status = 0;
        if (r.u32(status)) exitStatus = static_cast<int>(status & 0x7FFFFFFF);
        sendPacket(SSH_CMSG_EXIT_CONFIRMATION, nullptr, 0);
        break;
    }
    default:
        break;
    }
}

void SessionConsole::interactiveKeys(const uint8_t* keys, int count) {
    uint32_t n = static_cast<uint32_t>(count);
    WireWriter w = beginPacket(SSH_CMSG_STDIN_DATA, n + 4);
    w.string(keys, n);
    finishPacket(w);
}

bool SessionConsole::sendWindowSize() {
    WireWriter w = beginPacket(SSH_CMSG_WINDOW_SIZE, 16);
    w.u32(static_cast<uint32_t>(terminal::geometry.screenHeight));
    w.u32(static_cast<uint32_t>(terminal::geometry.screenWidth));
    w.u32(0);
    w.u32(0);
    return finishPacket(w);
}

void SessionConsole::sizeChanged() {
    if (sock == platform::INVALID_SOCKET_HANDLE) return;
    if (channelState == ChannelState::PTY_REQUESTED) sizePending = 1;
    else if (channelState == ChannelState::RUNNING) sendWindowSize();
}

void SessionConsole::sendKeepalive() {
    if (sock == platform::INVALID_SOCKET_HANDLE) return;
    static const uint8_t empty[4] = {0, 0, 0, 0};
    sendPacket(SSH_MSG_IGNORE, empty, sizeof empty);
}

void SessionConsole::serverDisconnect() {
    WireReader r(packets.rxData, packets.rxDataLength);
    ByteSpan reason;
    std::string text;
    if (r.string(reason))
        text.assign(reinterpret_cast<const char*>(reason.data), std::min(reason.size, DISCONNECT_REASON_MAX));
    text = withoutControlBytes(text);
    startLine();
    print("Server closed the connection: %s\r\n", text.c_str());
    console::logLine("con%d: server disconnect: %s", number, text.c_str());
    if (protoState == ProtoState::INTERACTIVE) {
        // The session ends when the server closes the connection.
        channelState = ChannelState::DISCONNECTED;
        return;
    }
    console::logLine("con%d: connection to %s closed before login", number, displayHost.c_str());
    platform::net::shutdownReceive(sock);
    returnToPrompt();
}

void SessionConsole::startLine() {
    // A prompt or a shell's output may have left the cursor inside a line.
    processInput();
    if (col != 0 || wrapPending) print("\r\n");
}

bool SessionConsole::sendDisconnect() {
    static const uint8_t empty[4] = {0, 0, 0, 0};
    return sendPacket(SSH_MSG_DISCONNECT, empty, sizeof empty);
}

}  // namespace sessions
