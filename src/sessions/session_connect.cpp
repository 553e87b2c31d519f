// Connecting a session console: starting the connect worker, taking its
// reports on the main thread, and handing the identified socket to the
// console's connection.
#include <cstdio>
#include <cstring>
#include <memory>

#include "console/exit.h"
#include "console/overlay.h"
#include "console/shown_text.h"
#include "platform/net.h"
#include "sessions/connect_worker.h"
#include "sessions/session_console.h"

namespace sessions {

namespace net = platform::net;

namespace {

// The server's identification without the carriage return that may end it.
std::string withoutReturn(std::string text) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace

void SessionConsole::startConnect(const std::string& text, const ConnectOptions& options) {
    lastTarget_ = text;
    lastOptions_ = options;
    if (options.encoding && encoding != *options.encoding) setEncoding(*options.encoding);
    AddressParts address;
    splitAddress(text.c_str(), platform::sys().userName(), address);
    // A user or port written in the address wins over -l and -p.
    if (!address.userName[0] && !options.login.empty() && text.find('@') == std::string::npos)
        std::snprintf(address.userName, sizeof address.userName, "%s", options.login.c_str());
    if (!address.hasPort && options.port > 0) address.port = options.port;
    console::logLine("con%d: connect: trying to connect to %s", number, address.hostPart);
    connection_.begin(address, options);
    statusMark = 'D';
    console::refreshStatusBox();

    auto job = std::make_shared<ConnectJob>();
    job->console = number;
    job->host = address.hostPart;
    job->port = address.port;
    connecting = 1;
    worker = ConnectWorker(std::move(job));
}

void SessionConsole::workerEvent(WorkerEvent& event) {
    if (!worker.sent(event)) {
        // A job this console gave up: its socket has nobody else to close it.
        event.socket.reset();
        return;
    }
    switch (event.kind) {
    case WorkerEvent::RESOLVED:
        connection_.setDisplayHost(event.displayHost);
        statusMark = 'C';
        console::logLine("con%d: DNS resolved (%s)", number, event.displayHost.c_str());
        console::refreshStatusBox();
        break;
    case WorkerEvent::CONNECTED:
        console::logLine("con%d: connected to %s", number, connection_.displayHost().c_str());
        statusMark = 'I';
        console::refreshStatusBox();
        // A server that accepts and says nothing would leave a blank console
        // until TCP gave up.
        print("Waiting for the server's identification...\r\n");
        render();
        platform::sys().setTimer(TIMER_IDENT_BASE + static_cast<unsigned>(number), IDENT_TIMEOUT_MS);
        break;
    case WorkerEvent::DONE:
        platform::sys().killTimer(TIMER_IDENT_BASE + static_cast<unsigned>(number));
        if (event.error.empty() && event.identification.onlyProtocol2) {
            connectEnded("The server speaks only SSH protocol 2 (" +
                             console::shownOn(withoutReturn(event.identification.serverLine), number) +
                             "); Dovrel speaks protocol 1.5\r\n",
                         "server speaks only SSH protocol 2 - session closed");
        } else if (event.error.empty()) {
            connectSucceeded(event);
        } else {
            connectFailed(event.error.c_str());
        }
        break;
    }
}

void SessionConsole::connectFailed(const char* error) {
    connectEnded(std::string(error) + "\n\r", std::string("error: ") + error);
}

void SessionConsole::setupTimeout() {
    if (!connecting) {
        connection_.setupTimeout();
        return;
    }
    platform::sys().killTimer(TIMER_IDENT_BASE + static_cast<unsigned>(number));
    stopWorker();
    connectEnded("No identification from the server within 30 seconds\r\n",
                 "no identification from the server within 30 seconds - session closed");
}

void SessionConsole::connectEnded(const std::string& consoleText, const std::string& logText) {
    if (reconnecting_ && console::settings.reconnectSeconds > 0) {
        // An attempt of a reconnect failed: the next one waits longer.
        print("%s", consoleText.c_str());
        console::logLine("con%d: %s", number, logText.c_str());
        scheduleReconnect(false);
        return;
    }
    print("%s%s", consoleText.c_str(), ADDRESS_PROMPT);
    console::logLine("con%d: %s", number, logText.c_str());
    editor.addressLine[0] = '\0';
    editor.lineLength = 0;
    editor.cursor = 0;
    statusMark = ' ';
    connection_.reset();
    console::refreshStatusBox();
    render();
    worker.reset();
    connecting = 0;
    console::checkExit();
}

void SessionConsole::connectSucceeded(WorkerEvent& event) {
    const Identification& id = event.identification;
    std::string client = id.clientLine.substr(0, id.clientLine.size() - 1);
    console::logLine("con%d: protocol initialized (server=%s client=%s)", number,
                     console::shownOn(withoutReturn(id.serverLine), console::LOG_CONSOLE).c_str(), client.c_str());
    connection_.serverIdentified(id.serverLine);
    // Read from the unlock on when the output is locked.
    connection_.setReadPause(ReadPause::OUTPUT_LOCK, outputLocked);
    if (!connection_.start(std::move(event.socket))) {
        connectFailed("WSAAsyncSelect(): unknown error");
        return;
    }
    char title[300];
    std::snprintf(title, sizeof title, "%s [%d]", connection_.displayHost().c_str(), number);
    setTitle(title);
    setOwnTitle(title);
    worker.reset();
    connecting = 0;
}

intptr_t connectMessage(uintptr_t wParam, intptr_t lParam) {
    std::unique_ptr<WorkerEvent> event(reinterpret_cast<WorkerEvent*>(lParam));
    if (!event) return 0;
    SessionConsole* s = sessionConsole(static_cast<int>(wParam));
    if (s) s->workerEvent(*event);
    return 0;  // the event closes a socket that nobody took
}

}  // namespace sessions
