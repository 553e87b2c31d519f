#include "sessions/connect_worker.h"

#include <thread>

#include "platform/net.h"
#include "sessions/address.h"
#include "sessions/session_console.h"

namespace sessions {

namespace net = platform::net;

namespace {

constexpr int ABORT_POLL_MS = 50;

// The blocking socket of the exchange, giving up when the job is aborted.
class WorkerStream final : public IdentifyStream {
public:
    WorkerStream(platform::Socket s, const std::atomic<bool>& abort) : socket_(s), abort_(abort) {}

    bool readByte(uint8_t& byte) override {
        for (;;) {
            if (abort_.load()) return false;
            if (net::waitReadable(socket_, ABORT_POLL_MS)) break;
        }
        return net::recv(socket_, &byte, 1) == 1;
    }

    bool write(const char* data, size_t length) override {
        while (length > 0) {
            int n = net::send(socket_, data, static_cast<int>(length));
            if (n <= 0) return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    platform::Socket socket_;
    const std::atomic<bool>& abort_;
};

// Posts an event unless the job was given up.
void post(const std::shared_ptr<ConnectJob>& job, std::unique_ptr<WorkerEvent> event) {
    if (job->abort.load()) return;
    event->job = job;
    platform::sys().post(MSG_CONNECT_EVENT, static_cast<uintptr_t>(job->console),
                         reinterpret_cast<intptr_t>(event.release()));
}

void fail(const std::shared_ptr<ConnectJob>& job, platform::Socket s, const char* text) {
    net::close(s);
    auto event = std::make_unique<WorkerEvent>();
    event->kind = WorkerEvent::DONE;
    event->error = text;
    post(job, std::move(event));
}

}  // namespace

const char* resolveErrorText(int e) {
    switch (e) {
    case net::WSAENETDOWN: return "Network is down";
    case net::WSAHOST_NOT_FOUND:
    case net::WSANO_DATA: return "Host does not exist";
    case net::WSATRY_AGAIN: return "Host not found";
    default: return "gethostbyname: unknown error";
    }
}

const char* socketErrorText(int e) {
    switch (e) {
    case net::WSAEAFNOSUPPORT: return "TCP/IP support not present";
    case net::WSAENETDOWN: return "Network is down";
    default: return "socket(): unknown error";
    }
}

const char* bindErrorText(int e) { return e == net::WSAENETDOWN ? "Network is down" : "bind(): unknown error"; }

const char* connectErrorText(int e) {
    switch (e) {
    case net::WSAENETDOWN: return "Network is down";
    case net::WSAENETUNREACH: return "Network is unreachable";
    case net::WSAECONNREFUSED: return "Connection refused";
    case net::WSAEHOSTUNREACH: return "No route to host";
    default: return "connect(): unknown error";
    }
}

void connectWorker(std::shared_ptr<ConnectJob> job) {
    uint32_t address = net::parseDottedAddress(job->host.c_str());
    std::string displayHost = job->host;
    if (address == net::INADDR_NONE_VALUE) {
        std::string official;
        if (!net::resolve(job->host.c_str(), address, official)) {
            fail(job, platform::INVALID_SOCKET_HANDLE, resolveErrorText(net::lastError()));
            return;
        }
        displayHost = official;
    }
    if (job->abort.load()) return;

    platform::Socket s = net::openStream();
    if (s == platform::INVALID_SOCKET_HANDLE) {
        fail(job, s, socketErrorText(net::lastError()));
        return;
    }
    if (!net::bindAny(s)) {
        fail(job, s, bindErrorText(net::lastError()));
        return;
    }
    auto resolved = std::make_unique<WorkerEvent>();
    resolved->kind = WorkerEvent::RESOLVED;
    resolved->displayHost = displayHost;
    post(job, std::move(resolved));

    if (!net::connectTo(s, address, effectivePort(job->port), job->abort)) {
        if (job->abort.load()) net::close(s);
        else fail(job, s, connectErrorText(net::lastError()));
        return;
    }
    auto connected = std::make_unique<WorkerEvent>();
    connected->kind = WorkerEvent::CONNECTED;
    post(job, std::move(connected));

    WorkerStream stream(s, job->abort);
    Identification identification;
    if (!identify(stream, identification)) {
        if (job->abort.load()) net::close(s);
        else fail(job, s, "Protocol initialisation error");
        return;
    }
    if (job->abort.load()) {
        net::close(s);
        return;
    }
    auto done = std::make_unique<WorkerEvent>();
    done->kind = WorkerEvent::DONE;
    done->socket = s;
    done->identification = identification;
    done->job = job;
    // From here the socket is the main thread's: it closes it when the job
    // turns out to have been forgotten meanwhile.
    platform::sys().post(MSG_CONNECT_EVENT, static_cast<uintptr_t>(job->console),
                         reinterpret_cast<intptr_t>(done.release()));
}

void startWorker(std::shared_ptr<ConnectJob> job) {
    std::thread(connectWorker, std::move(job)).detach();
}

}  // namespace sessions
