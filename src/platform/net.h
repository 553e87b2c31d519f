// TCP sockets with Windows Sockets semantics: IPv4 stream sockets, the
// resolver's first address and official name; stream sockets of either
// family through getaddrinfo (IPv6 host names and literals), listening
// sockets for port forwards; and failures reported as the
// WSA error numbers the session layer turns into its messages. POSIX errors
// are mapped onto those numbers, so the callers see one set of codes on
// every platform.
//
// All functions are free, thread-safe in the usual sense of socket calls, and
// report failures through lastError() of the calling thread (WSAGetLastError).
// Asynchronous notification of a connected socket is the Platform's
// asyncSelect (platform.h); these functions only open, move bytes and close.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::net {

// WSA error numbers used by the session layer.
constexpr int WSAEINTR = 10004;
constexpr int WSAEACCES = 10013;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// The WSA error number of the last failed call on this thread. On POSIX an
// errno value that Windows Sockets has no number for is reported with the
// customer bit of Windows error codes (bit 29) set, so it never passes for
// a WSA number and errorText still finds its reason.
int lastError();

// The system's own reason for an error number that lastError() gave
// ("Address already in use"), in UTF-8 and without a final full stop; for a
// number the system does not know, "error N".
std::string errorText(int error);

// Dotted IPv4 text ("127.0.0.1") as an address in host byte order, or
// INADDR_NONE_VALUE when the text is not such an address (inet_addr).
uint32_t parseDottedAddress(const char* text);

// Looks up an IPv4 address of `name` (gethostbyname): the entry's first
// address in host byte order and its official name. Blocks; false with
// lastError() set to a resolver error (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_DATA, WSANO_RECOVERY, WSAENETDOWN).
bool resolve(const char* name, uint32_t& address, std::string& officialName);

// A new blocking IPv4 stream socket, or INVALID_SOCKET_HANDLE.
Socket openStream();

// Binds to any local address and port 0.
bool bindAny(Socket socket);

// Connects to address:port (host byte order). Gives up with WSAEINTR once
// `abort` is set and the wait wakes, so a worker thread can be stopped
// promptly: set `abort`, then shutdownBoth() wakes the wait at once (the
// Windows build also looks at `abort` every 50 ms). The socket is blocking
// again afterwards.
bool connectTo(Socket socket, uint32_t address, int port, const std::atomic<bool>& abort);

// Waits up to `milliseconds` for the socket to be readable (or closed by the
// peer); false on time-out or error.
bool waitReadable(Socket socket, int milliseconds);

// Waits up to `milliseconds` for room in the socket's send buffer.
bool waitWritable(Socket socket, int milliseconds);

// send(): bytes sent, or -1 with lastError() (WSAEWOULDBLOCK on a full
// non-blocking socket). Never raises SIGPIPE.
int send(Socket socket, const void* data, int length);
// send() of bytes that more for the same connection will follow at once:
// where the system can, they wait to leave with those (MSG_MORE), until a
// plain send or pushPending. Elsewhere the same as send().
int sendMore(Socket socket, const void* data, int length);
// Sends what sendMore left waiting on a TCP connection.
void pushPending(Socket socket);

// recv(): bytes received, 0 when the peer closed, -1 with lastError().
int recv(Socket socket, void* buffer, int length);

// shutdown(how = 0): no more receiving.
void shutdownReceive(Socket socket);

// shutdown(how = 1): no more sending; the peer reads the end of the stream
// and may go on sending.
void shutdownSend(Socket socket);

// shutdown(how = 2): no more of either; a connect or receive under way on
// another thread ends.
void shutdownBoth(Socket socket);

// Closes the handle; INVALID_SOCKET_HANDLE is ignored.
void close(Socket socket);

// A socket with one owner at a time: closed when its owner goes, unless it
// was released. This is how a socket changes hands (connect worker, its
// event, the console), so none is closed twice or left open.
class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(Socket socket) : socket_(socket) {}
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.release()) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket() { close(socket_); }

    Socket get() const { return socket_; }
    explicit operator bool() const { return socket_ != INVALID_SOCKET_HANDLE; }
    // Gives the handle up without closing it.
    Socket release() {
        Socket s = socket_;
        socket_ = INVALID_SOCKET_HANDLE;
        return s;
    }
    // Closes what is held and takes `socket` instead.
    void reset(Socket socket = INVALID_SOCKET_HANDLE) {
        close(socket_);
        socket_ = socket;
    }

private:
    Socket socket_ = INVALID_SOCKET_HANDLE;
};

// -- Either address family (getaddrinfo).

// One resolved address, IPv4 or IPv6, with its port.
struct SocketAddress {
    int family = 0;  // AF_INET or AF_INET6 of the platform
    int length = 0;  // bytes of `storage` in use
    alignas(8) uint8_t storage[128] = {};
};

// Every stream address of `name` (a host name, a dotted IPv4 address or an
// IPv6 literal without brackets) with `port`, in the resolver's order, and
// the official (canonical) name. Blocks; false with lastError() set to a
// resolver error as resolve() sets it.
bool resolveAll(const char* name, int port, std::vector<SocketAddress>& addresses, std::string& officialName);

// The numeric form of an address ("127.0.0.1", "::1").
std::string addressText(const SocketAddress& address);

// A new blocking stream socket of the address's family.
Socket openStreamFor(const SocketAddress& address);
// Binds to any local address of the socket's family and port 0.
bool bindAnyFor(Socket socket, const SocketAddress& address);
// connectTo for an address of either family.
bool connectAddress(Socket socket, const SocketAddress& address, const std::atomic<bool>& abort);

// A non-blocking listening socket on bindAddress:port (a numeric address of
// either family, or a name that resolves to one; port 0 picks a free one),
// with SO_REUSEADDR on POSIX, queueing up to `backlog` connections not yet
// accepted. INVALID_SOCKET_HANDLE on failure, with lastError(). `boundPort`
// receives the port it listens on.
Socket listenOn(const char* bindAddress, int port, int& boundPort, int backlog = 16);

// Accepts one waiting connection as a non-blocking socket, or
// INVALID_SOCKET_HANDLE (WSAEWOULDBLOCK when none waits).
Socket acceptConnection(Socket listener);

// Starts connecting the socket (of the address's family, its events asked
// for with FD_CONNECT | FD_WRITE | FD_CLOSE) to `address` without waiting:
// true when the connect is under way or done, false with lastError() when
// it failed at once. Its end comes as an event; connectResult says which.
bool startConnect(Socket socket, const SocketAddress& address);
// The state of a connect that startConnect began: 0 once connected, the
// WSA error number once it failed, WSAEWOULDBLOCK while it is under way.
int connectResult(Socket socket);

// Makes the socket non-blocking (true) or blocking.
bool setNonBlocking(Socket socket, bool nonBlocking);

}  // namespace platform::net
