/*
 * Makes two connected stream sockets for a test and lets it close, reset, throttle or measure
 * them, with a Winsock body and a POSIX body for each function. On Windows the pair is a TCP
 * connection made through a short-lived loopback listener; elsewhere it is an AF_UNIX socketpair.
 * After connectedSocketPair returns true the caller owns both ends and gives each up through
 * closeTestSocket or resetTestSocket.
 */
#include "support/socket_pair.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
bool startSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Windows has no socketpair: a listener on the loopback address accepts
// its own connect.
bool connectedSocketPair(platform::Socket ends[2]) {
    WSADATA data;
    // WSAStartup counts its calls, so this works whether or not startSockets ran before.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port in address is still 0, so bind picks a free one; getsockname then writes that port
    // back into address for the connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        return false;
    }
    SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes this connect before accept is called, so one thread can play both
    // sides.
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(client);
        closesocket(listener);
        return false;
    }
    SOCKET server = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ends[0] = static_cast<platform::Socket>(client);
    ends[1] = static_cast<platform::Socket>(server);
    return server != INVALID_SOCKET;
}

void closeTestSocket(platform::Socket socket) { closesocket(static_cast<SOCKET>(socket)); }

void resetTestSocket(platform::Socket socket) {
    // Linger switched on with zero seconds makes the close drop unsent data and send a reset.
    linger option{1, 0};
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
               sizeof option);
    closesocket(static_cast<SOCKET>(socket));
}

bool setSendBuffer(platform::Socket socket, int bytes) {
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

int bytesWaiting(platform::Socket socket) {
    u_long n = 0;
    return ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &n) == 0 ? static_cast<int>(n) : -1;
}
#else
bool startSockets() { return true; }

bool connectedSocketPair(platform::Socket ends[2]) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    ends[0] = pair[0];
    ends[1] = pair[1];
    return true;
}

void closeTestSocket(platform::Socket socket) { close(static_cast<int>(socket)); }

void resetTestSocket(platform::Socket socket) {
    linger option{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(static_cast<int>(socket));
}

bool setSendBuffer(platform::Socket socket, int bytes) {
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

int bytesWaiting(platform::Socket socket) {
    int n = 0;
    return ioctl(static_cast<int>(socket), FIONREAD, &n) == 0 ? n : -1;
}
#endif

}  // namespace testsupport
