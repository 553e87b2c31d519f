// The connect worker: a thread per connection attempt that resolves the
// host, opens and connects a socket and runs the identification exchange on
// it, reporting each step to the main thread by posting MSG_CONNECT_EVENT.
//
// The worker owns its socket until the DONE event hands it over; the event
// closes it if nobody takes it. A console
// that gives up on an attempt sets `abort` and forgets the job: the worker
// then stops within about 50 ms (or as soon as a name lookup returns),
// closes its socket and posts nothing more; an event that was already on
// its way is recognised on arrival as belonging to a forgotten job.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/net.h"
#include "platform/platform.h"
#include "sessions/identify.h"

namespace sessions {

struct ConnectJob {
    int console = 0;
    std::string host;
    int port = 22;
    std::atomic<bool> abort{false};
};

struct WorkerEvent {
    enum Kind { RESOLVED, CONNECTED, DONE };
    std::shared_ptr<ConnectJob> job;
    Kind kind = DONE;
    std::string displayHost;            // RESOLVED
    std::string error;                  // DONE: empty on success
    platform::net::OwnedSocket socket;  // DONE on success
    Identification identification;      // DONE on success
};

// What openConnection hands over on success: the connected socket after
// the identification exchange.
struct OpenedConnection {
    platform::net::OwnedSocket socket;
    Identification identification;
};

// Reports a step (RESOLVED with the name to show, CONNECTED) as it is done.
using ProgressReport = std::function<void(WorkerEvent::Kind, const std::string& displayHost)>;

// Resolves, creates, binds and connects the socket and runs the
// identification exchange on it: nullptr on success, else the message of the
// failed step (or an internal marker when the job was aborted). A socket
// made before a failure is left in `opened`, which closes it.
const char* openConnection(ConnectJob& job, OpenedConnection& opened, const ProgressReport& report);

// Receives exactly `count` bytes on the blocking socket: `count`, or the
// result of the first receive that returned 0 or less (-1 once `abort` is
// set; it is looked at every 50 ms).
int receiveExact(platform::Socket socket, uint8_t* buffer, int count, const std::atomic<bool>& abort);

// Starts a detached worker for `job`.
void startWorker(std::shared_ptr<ConnectJob> job);

// The worker's body (also run directly by tests).
void connectWorker(std::shared_ptr<ConnectJob> job);

// The message text of a failed step, from its WSA error number.
const char* resolveErrorText(int wsaError);
const char* socketErrorText(int wsaError);
const char* bindErrorText(int wsaError);
const char* connectErrorText(int wsaError);

}  // namespace sessions
