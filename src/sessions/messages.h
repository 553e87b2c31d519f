// The message numbers of protocol 1.5 that the client sends or handles, one
// list for the packet layer, the set-up steps, RSA authentication, the
// interactive session and the port forwards.
#pragma once

#include <cstdint>

namespace sessions {

constexpr uint8_t SSH_MSG_DISCONNECT = 1;
// The public key message is not checked against this number: in state
// PUBLIC_KEY the first packet of whatever type is read as the server's keys,
// and a wrong one fails as a malformed message. Testing the type there would
// change which servers get through.
constexpr uint8_t SSH_SMSG_PUBLIC_KEY = 2;
constexpr uint8_t SSH_CMSG_SESSION_KEY = 3;
constexpr uint8_t SSH_CMSG_USER = 4;
constexpr uint8_t SSH_CMSG_AUTH_RSA = 6;
constexpr uint8_t SSH_SMSG_AUTH_RSA_CHALLENGE = 7;
constexpr uint8_t SSH_CMSG_AUTH_RSA_RESPONSE = 8;
constexpr uint8_t SSH_CMSG_AUTH_PASSWORD = 9;
constexpr uint8_t SSH_CMSG_REQUEST_PTY = 10;
constexpr uint8_t SSH_CMSG_WINDOW_SIZE = 11;
constexpr uint8_t SSH_CMSG_EXEC_SHELL = 12;
constexpr uint8_t SSH_CMSG_EXEC_CMD = 13;
constexpr uint8_t SSH_SMSG_SUCCESS = 14;
constexpr uint8_t SSH_SMSG_FAILURE = 15;
constexpr uint8_t SSH_CMSG_STDIN_DATA = 16;
constexpr uint8_t SSH_SMSG_STDOUT_DATA = 17;
constexpr uint8_t SSH_SMSG_STDERR_DATA = 18;
constexpr uint8_t SSH_CMSG_EOF = 19;
constexpr uint8_t SSH_SMSG_EXITSTATUS = 20;
constexpr uint8_t SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 21;
constexpr uint8_t SSH_MSG_CHANNEL_OPEN_FAILURE = 22;
constexpr uint8_t SSH_MSG_CHANNEL_DATA = 23;
constexpr uint8_t SSH_MSG_CHANNEL_CLOSE = 24;
constexpr uint8_t SSH_MSG_CHANNEL_CLOSE_CONFIRMATION = 25;
constexpr uint8_t SSH_CMSG_PORT_FORWARD_REQUEST = 28;
constexpr uint8_t SSH_MSG_PORT_OPEN = 29;
constexpr uint8_t SSH_MSG_IGNORE = 32;
constexpr uint8_t SSH_CMSG_EXIT_CONFIRMATION = 33;
constexpr uint8_t SSH_MSG_DEBUG = 36;
constexpr uint8_t SSH_CMSG_REQUEST_COMPRESSION = 37;

}  // namespace sessions
