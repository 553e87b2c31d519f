// The connect worker's socket steps on real sockets on the loopback
// interface: IPv4 and IPv6 addresses, the identification exchange, and the
// listening sockets of port forwards.
#include "sessions/connect_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/net.h"
#include "support/fake_platform.h"
#include "support/socket_pair.h"

namespace {

namespace net = platform::net;

// A listener that answers one connection with an SSH-1 identification and
// reads the client's line.
class IdentServer {
public:
    // Asks for port 0 so that the system picks a free one, which listenOn writes to port_. This
    // happens before the thread starts, so port() is valid as soon as the constructor returns. If
    // the address cannot be bound, no thread runs and listening() is false.
    explicit IdentServer(const char* bindAddress) {
        listener_ = net::listenOn(bindAddress, 0, port_);
        if (listener_ == platform::INVALID_SOCKET_HANDLE) return;
        thread_ = std::thread([this] {
            platform::Socket s = platform::INVALID_SOCKET_HANDLE;
            // Bounds the wait for a client, so that the join in the destructor returns even when a
            // test never connects.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (s == platform::INVALID_SOCKET_HANDLE && std::chrono::steady_clock::now() < deadline) {
                // The result can be ignored: accepting does not block and returns the invalid
                // handle when nobody is there, so the loop just goes round again.
                net::waitReadable(listener_, 50);
                s = net::acceptConnection(listener_);
            }
            if (s == platform::INVALID_SOCKET_HANDLE) return;
            // The accepted socket is switched to blocking so that the plain send and recv calls
            // below need no retry handling.
            net::setNonBlocking(s, false);
            const char line[] = "SSH-1.5-loopback\n";
            net::send(s, line, int(sizeof line - 1));
            char c = 0;
            // Reads byte by byte to stop exactly at the newline, and gives up after five seconds
            // of silence or when the client closes.
            while (net::waitReadable(s, 5000) && net::recv(s, &c, 1) == 1) {
                clientLine += c;
                if (c == '\n') break;
            }
            net::close(s);
        });
    }
    ~IdentServer() {
        // The thread uses listener_, so it must end before the socket is closed. It is not
        // joinable when the bind failed.
        if (thread_.joinable()) thread_.join();
        net::close(listener_);
    }
    bool listening() const { return listener_ != platform::INVALID_SOCKET_HANDLE; }
    int port() const { return port_; }
    // Filled by the server thread without a lock; it includes the newline when one arrived.
    std::string clientLine;

private:
    platform::Socket listener_ = platform::INVALID_SOCKET_HANDLE;
    int port_ = 0;
    std::thread thread_;
};

class ConnectWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::startSockets());
        platform::install(&fake);
    }
    // Uninstalls the fake while it still exists, since the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override { platform::install(nullptr); }
    platform::FakePlatform fake;
};

TEST_F(ConnectWorkerTest, ReachesServersOnEitherFamily) {
    struct Case {
        const char* bind;
        const char* host;  // as the address's host part holds it
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"127.0.0.1", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        IdentServer server(c.bind);
        if (!server.listening()) {
            EXPECT_STRNE(c.bind, "127.0.0.1");
            continue;  // no IPv6 loopback on this machine
        }
        sessions::ConnectJob job;
        job.host = c.host;
        job.port = server.port();
        sessions::OpenedConnection opened;
        std::vector<std::string> steps;
        // The callback keeps the text shown with each progress event. Exactly two are expected for
        // a successful connection, the first naming the host.
        const char* error = sessions::openConnection(
            job, opened, [&](sessions::WorkerEvent::Kind, const std::string& shown) { steps.push_back(shown); });
        EXPECT_EQ(error, nullptr) << error;
        // The line end that the server sent is not part of the stored line.
        EXPECT_EQ(opened.identification.serverLine, "SSH-1.5-loopback");
        ASSERT_EQ(steps.size(), 2u);
        if (std::string(c.host) != "localhost") {
            EXPECT_EQ(steps[0], c.host);  // a numeric address shows as typed
        }
        opened.socket.reset();
    }
}

TEST_F(ConnectWorkerTest, RefusedAndUnknownHostsSayWhy) {
    // A port that was just free: nothing listens there.
    int port = 0;
    // Binding to port 0 and closing again yields a port number that nothing listens on, so
    // connecting to it is refused. The second row fails earlier, at name lookup, because names
    // under .invalid are reserved never to resolve.
    platform::Socket probe = net::listenOn("127.0.0.1", 0, port);
    ASSERT_NE(probe, platform::INVALID_SOCKET_HANDLE);
    net::close(probe);
    struct Case {
        std::string host;
        const char* error;
    } cases[] = {
        {"127.0.0.1", "Connection refused"},
        {"no-such-host.invalid", "Host does not exist"},
    };
    for (const Case& c : cases) {
        sessions::ConnectJob job;
        job.host = c.host;
        job.port = port;
        sessions::OpenedConnection opened;
        const char* error = sessions::openConnection(job, opened,
                                                     [](sessions::WorkerEvent::Kind, const std::string&) {});
        EXPECT_STREQ(error, c.error) << c.host;
        opened.socket.reset();
    }
}

TEST(NetListen, AcceptsOnTheBoundPortOnly) {
    ASSERT_TRUE(testsupport::startSockets());
    int port = 0;
    platform::Socket listener = net::listenOn("127.0.0.1", 0, port);
    ASSERT_NE(listener, platform::INVALID_SOCKET_HANDLE);
    EXPECT_GT(port, 0);
    // Nobody has connected yet, so accepting must return at once with "would block" rather than
    // wait.
    EXPECT_EQ(net::acceptConnection(listener), platform::INVALID_SOCKET_HANDLE);
    EXPECT_EQ(net::lastError(), net::WSAEWOULDBLOCK);
    // The port is taken while we listen.
    int again = 0;
    EXPECT_EQ(net::listenOn("127.0.0.1", port, again), platform::INVALID_SOCKET_HANDLE);

    platform::Socket client = net::openStream();
    std::atomic<bool> abort{false};
    ASSERT_TRUE(net::connectTo(client, 0x7F000001u, port, abort));
    // The connection has to be waited for here, because the accept that follows does not block.
    ASSERT_TRUE(net::waitReadable(listener, 5000));
    platform::Socket accepted = net::acceptConnection(listener);
    ASSERT_NE(accepted, platform::INVALID_SOCKET_HANDLE);
    ASSERT_EQ(net::send(client, "ping", 4), 4);
    ASSERT_TRUE(net::waitReadable(accepted, 5000));
    char buffer[8] = {};
    EXPECT_EQ(net::recv(accepted, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    net::close(accepted);
    net::close(client);
    net::close(listener);
}

}  // namespace
