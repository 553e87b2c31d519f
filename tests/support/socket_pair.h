// Two connected stream sockets, for tests that need a session console with a
// real open connection.
#pragma once

#include "platform/platform.h"

namespace testsupport {

// Makes the socket library ready (WSAStartup on Windows; nothing on POSIX),
// for tests that use sockets without the real platform.
bool startSockets();

// Fills `ends` with a connected pair; false when the system refuses.
bool connectedSocketPair(platform::Socket ends[2]);
void closeTestSocket(platform::Socket socket);
// Closes a TCP socket with a reset instead of the end of the stream
// (SO_LINGER of zero), so that its peer sees a failed connection.
void resetTestSocket(platform::Socket socket);
// Sets the socket's send buffer (SO_SNDBUF), so that a peer that reads
// nothing soon leaves the sender with bytes it cannot send.
bool setSendBuffer(platform::Socket socket, int bytes);
// Bytes the socket has received and nobody has read yet (FIONREAD).
int bytesWaiting(platform::Socket socket);

}  // namespace testsupport
