// BSD sockets behind the Windows Sockets terms of net.h.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/posix/read_ahead.h"

namespace platform::posix {

namespace {

// The buffer grows with what arrives: it starts at READ_AHEAD_FIRST_BYTES
// and doubles, up to READ_AHEAD_BYTES, each time one recv fills it (more
// may have been waiting). A session that only logs in and idles keeps a
// small one. It is not cleared first: recv writes every byte that is read.
struct ReadAhead {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;  // of bytes; 0 before the first read
    size_t at = 0, end = 0;
};

// Never destroyed: a connect worker the user abandoned may still close its
// socket while the process exits.
std::mutex& readAheadMutex = *new std::mutex;
std::map<int, std::unique_ptr<ReadAhead>>& readAheads = *new std::map<int, std::unique_ptr<ReadAhead>>;

}  // namespace

void startReadAhead(int fd) {
    std::lock_guard<std::mutex> lock(readAheadMutex);
    auto& slot = readAheads[fd];
    if (!slot) slot = std::make_unique<ReadAhead>();
}

bool readAheadPending(int fd) {
    std::lock_guard<std::mutex> lock(readAheadMutex);
    auto it = readAheads.find(fd);
    return it != readAheads.end() && it->second->at < it->second->end;
}

size_t readAheadCapacity(int fd) {
    std::lock_guard<std::mutex> lock(readAheadMutex);
    auto it = readAheads.find(fd);
    return it == readAheads.end() ? 0 : it->second->capacity;
}

// recv through the socket's buffer into `result` (-1 with errno set); false
// when the socket reads no buffer, or when the buffer is empty and the
// receive large enough to go to the kernel itself.
bool readThroughBuffer(int fd, void* buffer, size_t length, ssize_t& result) {
    std::lock_guard<std::mutex> lock(readAheadMutex);
    auto it = readAheads.find(fd);
    if (it == readAheads.end()) return false;
    ReadAhead& r = *it->second;
    if (r.at == r.end && length >= READ_AHEAD_DIRECT_BYTES) return false;
    if (r.at == r.end) {
        // Empty, so a bigger buffer takes nothing over.
        size_t wanted = r.capacity;
        if (wanted == 0) wanted = READ_AHEAD_FIRST_BYTES;
        else if (r.end == r.capacity && wanted < READ_AHEAD_BYTES) wanted *= 2;
        if (wanted != r.capacity) {
            r.bytes.reset(new unsigned char[wanted]);
            r.capacity = wanted;
        }
        r.at = r.end = 0;
        ssize_t n;
        do n = ::recv(fd, r.bytes.get(), r.capacity, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            result = n;
            return true;
        }
        r.end = static_cast<size_t>(n);
    }
    const size_t n = std::min(length, r.end - r.at);
    std::memcpy(buffer, r.bytes.get() + r.at, n);
    r.at += n;
    result = static_cast<ssize_t>(n);
    return true;
}

void dropReadAhead(int fd) {
    std::lock_guard<std::mutex> lock(readAheadMutex);
    readAheads.erase(fd);
}

}  // namespace platform::posix

namespace platform::net {

namespace {

thread_local int lastWsaError = 0;

// An errno value with no WSA number: the customer bit of Windows error
// codes, which no system code has.
constexpr int UNMAPPED_ERRNO = 1 << 29;

struct ErrnoWsa {
    int errnoValue, wsa;
};

// POSIX errno values and the WSA numbers of the same meaning. Where several
// errno values share a number, the first one names it back (errorText).
constexpr ErrnoWsa ERRNO_WSA[] = {
    {EINTR, WSAEINTR},
    {EBADF, 10009},
    {EACCES, WSAEACCES},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, WSAEWOULDBLOCK},  // a connect under way, as WinSock's non-blocking connect says
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EPROTONOSUPPORT, WSAEAFNOSUPPORT},
    {EOPNOTSUPP, 10045},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// The WSA number of a POSIX errno value.
int wsaFromErrno(int e) {
    for (const ErrnoWsa& m : ERRNO_WSA)
        if (m.errnoValue == e) return m.wsa;
    return UNMAPPED_ERRNO | e;
}

void fail(int e) { lastWsaError = wsaFromErrno(e); }

int fd(Socket s) { return static_cast<int>(s); }

bool setBlocking(int f, bool blocking) {
    int flags = fcntl(f, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(f, F_SETFL, flags) == 0;
}

bool waitFor(Socket socket, short events, int milliseconds) {
    pollfd p{fd(socket), events, 0};
    for (;;) {
        int r = ::poll(&p, 1, milliseconds);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) {
            fail(errno);
            return false;
        }
    }
}

}  // namespace

std::string errorText(int error) {
    if (error & UNMAPPED_ERRNO) return std::strerror(error & ~UNMAPPED_ERRNO);
    for (const ErrnoWsa& m : ERRNO_WSA)
        if (m.wsa == error) return std::strerror(m.errnoValue);
    switch (error) {
    case WSAHOST_NOT_FOUND: return gai_strerror(EAI_NONAME);
    case WSATRY_AGAIN: return gai_strerror(EAI_AGAIN);
    case WSANO_RECOVERY: return gai_strerror(EAI_FAIL);
#ifdef EAI_NODATA
    case WSANO_DATA: return gai_strerror(EAI_NODATA);
#endif
    default: return "error " + std::to_string(error);
    }
}

int lastError() { return lastWsaError; }

uint32_t parseDottedAddress(const char* text) {
    in_addr a{};
    // inet_addr accepts the same forms; inet_aton keeps 255.255.255.255 apart
    // from failure, which inet_addr cannot.
    if (!text || inet_aton(text, &a) == 0) return INADDR_NONE_VALUE;
    return ntohl(a.s_addr);
}

namespace {

void resolverFailed(int r) {
    switch (r) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        lastWsaError = WSAHOST_NOT_FOUND;
        break;
    case EAI_AGAIN: lastWsaError = WSATRY_AGAIN; break;
    case EAI_FAIL: lastWsaError = WSANO_RECOVERY; break;
    case EAI_SYSTEM: fail(errno); break;
    default: lastWsaError = WSANO_RECOVERY; break;
    }
}

// A new descriptor of the program's: not inherited by a child, and no
// SIGPIPE from a write to a closed connection where the system allows that.
Socket adopt(int f) {
    fcntl(f, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int one = 1;
    setsockopt(f, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return f;
}

Socket newSocket(int family) {
    int f = ::socket(family, SOCK_STREAM, 0);
    if (f < 0) {
        fail(errno);
        return INVALID_SOCKET_HANDLE;
    }
    return adopt(f);
}

}  // namespace

bool resolveAll(const char* name, int port, std::vector<SocketAddress>& addresses, std::string& officialName) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    int r = getaddrinfo(name, service.c_str(), &hints, &result);
    if (r != 0) {
        resolverFailed(r);
        return false;
    }
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || !a->ai_addr ||
            a->ai_addrlen > sizeof(SocketAddress::storage))
            continue;
        SocketAddress address;
        address.family = a->ai_family;
        address.length = static_cast<int>(a->ai_addrlen);
        std::memcpy(address.storage, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    officialName = (result->ai_canonname && result->ai_canonname[0]) ? result->ai_canonname : name;
    freeaddrinfo(result);
    if (addresses.empty()) {
        lastWsaError = WSANO_DATA;
        return false;
    }
    return true;
}

std::string addressText(const SocketAddress& address) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(address.storage), static_cast<socklen_t>(address.length), host,
                    sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

Socket openStreamFor(const SocketAddress& address) { return newSocket(address.family); }

bool bindAnyFor(Socket socket, const SocketAddress& address) {
    if (address.family != AF_INET6) return bindAny(socket);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool setNonBlocking(Socket socket, bool nonBlocking) {
    if (setBlocking(fd(socket), !nonBlocking)) return true;
    fail(errno);
    return false;
}

bool startConnect(Socket socket, const SocketAddress& address) {
    const int f = fd(socket);
    if (!setBlocking(f, false)) {
        fail(errno);
        return false;
    }
    if (::connect(f, reinterpret_cast<const sockaddr*>(address.storage), static_cast<socklen_t>(address.length)) == 0 ||
        errno == EINPROGRESS || errno == EINTR)
        return true;
    fail(errno);
    return false;
}

int connectResult(Socket socket) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) return wsaFromErrno(error);
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (getpeername(fd(socket), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) return 0;
    // Not connected and no error pending: still under way, or (the error
    // taken by a read) failed; a read tells them apart.
    if (errno != ENOTCONN) return wsaFromErrno(errno);
    char probe;
    if (::recv(fd(socket), &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
        errno != ENOTCONN)
        return wsaFromErrno(errno);
    return WSAEWOULDBLOCK;
}

Socket listenOn(const char* bindAddress, int port, int& boundPort, int backlog) {
    std::vector<SocketAddress> addresses;
    std::string official;
    if (!resolveAll(bindAddress, port, addresses, official)) return INVALID_SOCKET_HANDLE;
    const SocketAddress& address = addresses.front();
    Socket s = newSocket(address.family);
    if (s == INVALID_SOCKET_HANDLE) return s;
    int one = 1;
    setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd(s), reinterpret_cast<const sockaddr*>(address.storage), static_cast<socklen_t>(address.length)) !=
            0 ||
        ::listen(fd(s), backlog) != 0 || !setBlocking(fd(s), false)) {
        fail(errno);
        ::close(fd(s));
        return INVALID_SOCKET_HANDLE;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    boundPort = port;
    if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        if (local.ss_family == AF_INET) boundPort = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        else if (local.ss_family == AF_INET6)
            boundPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    }
    return s;
}

Socket acceptConnection(Socket listener) {
    for (;;) {
        int f = ::accept(fd(listener), nullptr, nullptr);
        if (f >= 0) {
            setBlocking(f, false);
            return adopt(f);
        }
        if (errno == EINTR) continue;
        fail(errno);
        return INVALID_SOCKET_HANDLE;
    }
}

bool resolve(const char* name, uint32_t& address, std::string& officialName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &result);
    if (r != 0) {
        resolverFailed(r);
        return false;
    }
    const addrinfo* first = nullptr;
    for (const addrinfo* a = result; a; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addr) {
            first = a;
            break;
        }
    if (!first) {
        freeaddrinfo(result);
        lastWsaError = WSANO_DATA;
        return false;
    }
    address = ntohl(reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr);
    officialName = (result->ai_canonname && result->ai_canonname[0]) ? result->ai_canonname : name;
    freeaddrinfo(result);
    return true;
}

Socket openStream() { return newSocket(AF_INET); }

bool bindAny(Socket socket) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool connectTo(Socket socket, uint32_t address, int port, const std::atomic<bool>& abort) {
    SocketAddress target;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(address);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    target.family = AF_INET;
    target.length = sizeof remote;
    std::memcpy(target.storage, &remote, sizeof remote);
    return connectAddress(socket, target, abort);
}

bool connectAddress(Socket socket, const SocketAddress& target, const std::atomic<bool>& abort) {
    int f = fd(socket);
    if (!setBlocking(f, false)) {
        fail(errno);
        return false;
    }
    bool ok = false;
    if (::connect(f, reinterpret_cast<const sockaddr*>(target.storage), static_cast<socklen_t>(target.length)) == 0) {
        ok = true;
    } else if (errno != EINPROGRESS && errno != EINTR) {
        fail(errno);
    } else {
        // Until the connect ends; whoever sets `abort` shuts the socket
        // down, which ends the wait too.
        for (;;) {
            if (abort.load()) {
                lastWsaError = WSAEINTR;
                break;
            }
            pollfd p{f, POLLOUT, 0};
            int r = ::poll(&p, 1, -1);
            if (r < 0 && errno != EINTR) {
                fail(errno);
                break;
            }
            if (r <= 0) continue;
            if (abort.load()) {
                lastWsaError = WSAEINTR;
                break;
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(f, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            if (error == 0) ok = true;
            else fail(error);
            break;
        }
    }
    if (!setBlocking(f, true) && ok) {
        fail(errno);
        ok = false;
    }
    return ok;
}

bool waitReadable(Socket socket, int milliseconds) { return waitFor(socket, POLLIN, milliseconds); }

bool waitWritable(Socket socket, int milliseconds) { return waitFor(socket, POLLOUT, milliseconds); }

namespace {

int sendWith(Socket socket, const void* data, int length, int flags) {
#ifdef MSG_NOSIGNAL
    flags |= MSG_NOSIGNAL;
#endif
    for (;;) {
        ssize_t n = ::send(fd(socket), data, static_cast<size_t>(length), flags);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        fail(errno);
        return -1;
    }
}

}  // namespace

int send(Socket socket, const void* data, int length) { return sendWith(socket, data, length, 0); }

int sendMore(Socket socket, const void* data, int length) {
#ifdef MSG_MORE
    return sendWith(socket, data, length, MSG_MORE);
#else
    return sendWith(socket, data, length, 0);
#endif
}

void pushPending(Socket socket) {
#ifdef TCP_CORK
    // Taking the cork off sends what waits, whether a cork or MSG_MORE held it.
    int off = 0;
    ::setsockopt(fd(socket), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
#else
    (void)socket;
#endif
}

int recv(Socket socket, void* buffer, int length) {
    ssize_t got;
    if (posix::readThroughBuffer(fd(socket), buffer, static_cast<size_t>(length), got)) {
        if (got >= 0) return static_cast<int>(got);
        fail(errno);
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd(socket), buffer, static_cast<size_t>(length), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        fail(errno);
        return -1;
    }
}

void shutdownReceive(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(fd(socket), SHUT_RD);
}

void shutdownSend(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(fd(socket), SHUT_WR);
}

void shutdownBoth(Socket socket) {
    if (socket != INVALID_SOCKET_HANDLE) ::shutdown(fd(socket), SHUT_RDWR);
}

void close(Socket socket) {
    if (socket == INVALID_SOCKET_HANDLE) return;
    posix::dropReadAhead(fd(socket));
    ::close(fd(socket));
}

}  // namespace platform::net
