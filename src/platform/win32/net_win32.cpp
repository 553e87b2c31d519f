// The sockets of net.h with Windows Sockets: errors are WinSock's own numbers.
#include "platform/net.h"

#include <cstring>

#include "platform/win32/win32_internal.h"
#include "platform/win32/windows_api.h"

#include <ws2tcpip.h>

namespace platform::net {

namespace {

// Opens, binds, connects, listens on and closes stream sockets, and turns host names into
// addresses. Failures are recorded in lastWsaError, mostly through fail, and lastError hands the
// number back. The variable is per thread, so it must be read on the thread whose call failed, and
// a later success does not clear it. WinSock must have been started with WSAStartup first. A usual
// client path is resolveAll, openStreamFor, bindAnyFor, connectAddress; a server uses listenOn and
// then acceptConnection.
thread_local int lastWsaError = 0;

// Must run straight after the failing call, since another WinSock or Windows call in between may
// replace the code.
void fail() { lastWsaError = WSAGetLastError(); }

SOCKET handle(Socket s) { return static_cast<SOCKET>(s); }

bool setBlocking(SOCKET s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// select() on one socket for reading or writing; with `failures`, a failed
// connect counts as ready too.
int waitFor(SOCKET s, bool write, int milliseconds, bool failures) {
    fd_set ready, broken;
    FD_ZERO(&ready);
    FD_ZERO(&broken);
    FD_SET(s, &ready);
    FD_SET(s, &broken);
    // Milliseconds split into seconds and microseconds: 1500 gives 1 s and 500000 us. A negative
    // value passes a null timeout below instead, which waits without limit.
    timeval timeout = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    // WinSock ignores the first argument. The result is 0 on timeout and SOCKET_ERROR on failure.
    int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, failures ? &broken : nullptr,
                     milliseconds < 0 ? nullptr : &timeout);
    if (r == SOCKET_ERROR) fail();
    return r;
}

}  // namespace

int lastError() { return lastWsaError; }

std::string errorText(int error) {
    const std::string message = win32::systemMessage(static_cast<unsigned long>(error));
    return message.empty() ? "error " + std::to_string(error) : message;
}

uint32_t parseDottedAddress(const char* text) {
    if (!text) return INADDR_NONE_VALUE;
    unsigned long a = inet_addr(text);
    return a == INADDR_NONE ? INADDR_NONE_VALUE : ntohl(a);
}

// IPv4 only, taking the first address in the list. On failure neither output is touched; when the
// host entry carries no name, officialName falls back to the name asked for.
bool resolve(const char* name, uint32_t& address, std::string& officialName) {
    // gethostbyname keeps its result per thread on Windows.
    hostent* entry = gethostbyname(name);
    if (!entry) {
        fail();
        return false;
    }
    if (entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]) {
        lastWsaError = WSANO_DATA;
        return false;
    }
    in_addr first;
    memcpy(&first, entry->h_addr_list[0], sizeof first);
    address = ntohl(first.s_addr);
    officialName = (entry->h_name && entry->h_name[0]) ? entry->h_name : name;
    return true;
}

Socket openStream() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        fail();
        return INVALID_SOCKET_HANDLE;
    }
    // Clears inheritance so that a child process does not receive the socket and hold the
    // connection open after this program closes it.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

bool bindAny(Socket socket) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port.
    local.sin_port = 0;
    if (::bind(handle(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail();
        return false;
    }
    return true;
}

// Takes address and port in host byte order, packs them into a SocketAddress and leaves the
// connecting to connectAddress.
bool connectTo(Socket socket, uint32_t address, int port, const std::atomic<bool>& abort) {
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(address);
    remote.sin_port = htons(static_cast<u_short>(port));
    SocketAddress target;
    target.family = AF_INET;
    target.length = sizeof remote;
    memcpy(target.storage, &remote, sizeof remote);
    return connectAddress(socket, target, abort);
}

// Connects in non-blocking mode so that the wait can be interrupted, then puts the socket back to
// blocking whatever the outcome. On failure the socket stays open and the caller still has to
// close it.
bool connectAddress(Socket socket, const SocketAddress& target, const std::atomic<bool>& abort) {
    SOCKET s = handle(socket);
    if (!setBlocking(s, false)) {
        fail();
        return false;
    }
    bool ok = false;
    if (::connect(s, reinterpret_cast<const sockaddr*>(target.storage), target.length) == 0) {
        ok = true;
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
        fail();
    } else {
        // Wait in short slices so an abort is seen within 50 ms.
        for (;;) {
            // Checked before every slice, the first included, but an immediate success from
            // connect returns without looking at it. An abort reports WSAEINTR.
            if (abort.load()) {
                lastWsaError = WSAEINTR;
                break;
            }
            // select overwrites its sets with the sockets that are ready, so they are rebuilt on
            // each pass.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval slice = {0, 50000};
            int r = ::select(0, nullptr, &writable, &failed, &slice);
            if (r == SOCKET_ERROR) {
                fail();
                break;
            }
            if (r == 0) continue;
            // WinSock reports a finished connect as writable and a failed one in the exception
            // set, so reaching the lines below means failure.
            if (FD_ISSET(s, &writable)) {
                ok = true;
                break;
            }
            int error = 0;
            int size = sizeof error;
            // SO_ERROR holds the reason for the failed connect. If it can't be read or is zero,
            // the failure is reported as refused so that lastError never shows 0 for it.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error == 0)
                error = WSAECONNREFUSED;
            lastWsaError = error;
            break;
        }
    }
    // A failure here counts only after a successful connect; otherwise the earlier, more useful
    // error is kept.
    if (!setBlocking(s, true) && ok) {
        fail();
        ok = false;
    }
    return ok;
}

// Timeout and error both come back as false. A connection closed by the peer also counts as
// readable, and recv then returns 0.
bool waitReadable(Socket socket, int milliseconds) { return waitFor(handle(socket), false, milliseconds, false) > 0; }

bool waitWritable(Socket socket, int milliseconds) { return waitFor(handle(socket), true, milliseconds, false) > 0; }

// May send fewer bytes than asked, so the caller must continue from the returned count. -1 means
// failure, with the reason in lastError.
int send(Socket socket, const void* data, int length) {
    int n = ::send(handle(socket), static_cast<const char*>(data), length, 0);
    if (n == SOCKET_ERROR) {
        fail();
        return -1;
    }
    return n;
}

// WinSock has no MSG_MORE: every send leaves as it comes.
int sendMore(Socket socket, const void* data, int length) { return send(socket, data, length); }

void pushPending(Socket) {}

int recv(Socket socket, void* buffer, int length) {
    int n = ::recv(handle(socket), static_cast<char*>(buffer), length, 0);
    if (n == SOCKET_ERROR) {
        fail();
        return -1;
    }
    return n;
}

void shutdownReceive(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(handle(socket), SD_RECEIVE);
}

void shutdownSend(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(handle(socket), SD_SEND);
}

void shutdownBoth(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(handle(socket), SD_BOTH);
}

void close(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::closesocket(handle(socket));
}

// Collects the IPv4 and IPv6 addresses in the order the resolver gives them, with the port already
// filled in. Returns true only with at least one address.
bool resolveAll(const char* name, int port, std::vector<SocketAddress>& addresses, std::string& officialName) {
    addresses.clear();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(name, service.c_str(), &hints, &result) != 0) {
        fail();
        return false;
    }
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || !a->ai_addr ||
            a->ai_addrlen > sizeof(SocketAddress::storage))
            continue;
        SocketAddress address;
        address.family = a->ai_family;
        address.length = static_cast<int>(a->ai_addrlen);
        memcpy(address.storage, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    // The canonical name sits on the first entry only, and must be copied before freeaddrinfo
    // releases the list.
    officialName = (result->ai_canonname && result->ai_canonname[0]) ? result->ai_canonname : name;
    freeaddrinfo(result);
    if (addresses.empty()) {
        lastWsaError = WSANO_DATA;
        return false;
    }
    return true;
}

// Numeric form without the port and without a reverse lookup; "?" if it can't be formatted.
std::string addressText(const SocketAddress& address) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(address.storage), address.length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

Socket openStreamFor(const SocketAddress& address) {
    SOCKET s = ::socket(address.family, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        fail();
        return INVALID_SOCKET_HANDLE;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

// The local address must be of the socket's own family, so the family of the target decides. The
// zeroed port again lets the system choose.
bool bindAnyFor(Socket socket, const SocketAddress& address) {
    if (address.family != AF_INET6) return bindAny(socket);
    sockaddr_in6 local = {};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    if (::bind(handle(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail();
        return false;
    }
    return true;
}

bool setNonBlocking(Socket socket, bool nonBlocking) {
    if (setBlocking(handle(socket), !nonBlocking)) return true;
    fail();
    return false;
}

bool startConnect(Socket socket, const SocketAddress& address) {
    if (!setBlocking(handle(socket), false)) {
        fail();
        return false;
    }
    if (::connect(handle(socket), reinterpret_cast<const sockaddr*>(address.storage), address.length) == 0 ||
        WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
    fail();
    return false;
}

int connectResult(Socket socket) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return WSAGetLastError();
    if (error != 0) return error;
    sockaddr_storage peer = {};
    int peerSize = sizeof peer;
    if (getpeername(handle(socket), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) return 0;
    const int why = WSAGetLastError();
    return why == WSAENOTCONN ? WSAEWOULDBLOCK : why;
}

Socket listenOn(const char* bindAddress, int port, int& boundPort, int backlog) {
    std::vector<SocketAddress> addresses;
    std::string official;
    if (!resolveAll(bindAddress, port, addresses, official)) return INVALID_SOCKET_HANDLE;
    const SocketAddress& address = addresses.front();
    Socket s = openStreamFor(address);
    if (s == INVALID_SOCKET_HANDLE) return s;
    // Windows lets another program take a port with SO_REUSEADDR; the
    // exclusive form keeps the forward's port ours.
    BOOL one = TRUE;
    setsockopt(handle(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(handle(s), reinterpret_cast<const sockaddr*>(address.storage), address.length) != 0 ||
        ::listen(handle(s), backlog) != 0 || !setBlocking(handle(s), false)) {
        fail();
        ::closesocket(handle(s));
        return INVALID_SOCKET_HANDLE;
    }
    sockaddr_storage local = {};
    int size = sizeof local;
    boundPort = port;
    if (getsockname(handle(s), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        if (local.ss_family == AF_INET) boundPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6)
            boundPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    return s;
}

// On a listener from listenOn this does not wait: with no client pending it fails with
// WSAEWOULDBLOCK. The accepted socket is made non-blocking too.
Socket acceptConnection(Socket listener) {
    SOCKET s = ::accept(handle(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        fail();
        return INVALID_SOCKET_HANDLE;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setBlocking(s, false);
    return static_cast<Socket>(s);
}

}  // namespace platform::net
