// Local port forwards on real loopback sockets, with the session stood in
// for by a recording link and the platform's event loop by direct calls:
// the PORT_OPEN layout, data both ways, both ways of closing, the 256 KiB
// bound that pauses the session, and malformed channel messages.
#include "sessions/port_forward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/net.h"
#include "support/fake_platform.h"
#include "support/socket_pair.h"

namespace {

namespace net = platform::net;
using sessions::ForwardSpec;
using sessions::PortForwards;

struct Sent {
    uint8_t type;
    std::string data;
};

class Link final : public sessions::ForwardLink {
public:
    bool sendForwardPacket(uint8_t type, const uint8_t* data, size_t length) override {
        sent.push_back({type, std::string(reinterpret_cast<const char*>(data), length)});
        return true;
    }
    void pauseSessionInput(bool pause) override { pauses.push_back(pause); }
    void forwardLog(const std::string& text) override { log.push_back(text); }
    std::vector<Sent> sent;
    std::vector<bool> pauses;
    std::vector<std::string> log;
};

std::string u32(uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
    return s;
}
std::string str(const std::string& s) { return u32(uint32_t(s.size())) + s; }

class PortForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::startSockets());
        platform::install(&fake);
        ForwardSpec spec;
        spec.listenPort = 0;
        spec.host = "web.example";
        spec.hostPort = 80;
        std::string error;
        ASSERT_TRUE(forwards.add(spec, error)) << error;
        for (auto& [socket, selection] : fake.selected)
            if (selection.second == platform::FD_ACCEPT) listener = socket;
        ASSERT_NE(listener, platform::INVALID_SOCKET_HANDLE);
        const std::vector<std::string> lines = forwards.describe();
        ASSERT_EQ(lines.size(), 1u);
        port = std::stoi(lines[0].substr(lines[0].find(':') + 1));
        // The log names the port the system chose, not the 0 asked for.
        ASSERT_EQ(link.log, std::vector<std::string>{"forward: listening on 127.0.0.1:" + std::to_string(port) +
                                                     ":web.example:80"});
    }
    void TearDown() override {
        for (platform::Socket s : clients) net::close(s);
        forwards.closeAll(false);
        platform::install(nullptr);
    }

    // Connects a local client and lets the forwards accept it; returns the
    // client's socket.
    platform::Socket connectClient() {
        platform::Socket c = net::openStream();
        std::atomic<bool> abort{false};
        EXPECT_TRUE(net::connectTo(c, 0x7F000001u, port, abort));
        EXPECT_TRUE(net::waitReadable(listener, 5000));
        EXPECT_TRUE(forwards.socketEvent(listener, platform::FD_ACCEPT));
        clients.push_back(c);
        return c;
    }

    // The socket of the channel most recently accepted (the one selected
    // last that is neither the listener nor known).
    platform::Socket channelSocket(size_t nth) {
        std::vector<platform::Socket> seen;
        for (auto& [socket, selection] : fake.selected)
            if (socket != listener) seen.push_back(socket);
        return nth < seen.size() ? seen[nth] : platform::INVALID_SOCKET_HANDLE;
    }

    bool deliver(uint8_t type, const std::string& data) {
        return forwards.message(type, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }

    std::string readAll(platform::Socket s, size_t want) {
        std::string got;
        char buffer[65536];
        while (got.size() < want && net::waitReadable(s, 5000)) {
            const int n = net::recv(s, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

    platform::FakePlatform fake;
    Link link;
    PortForwards forwards{link};
    platform::Socket listener = platform::INVALID_SOCKET_HANDLE;
    int port = 0;
    std::vector<platform::Socket> clients;
};

TEST_F(PortForwardTest, PortOpenCarriesChannelHostAndPortOnly) {
    connectClient();
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_PORT_OPEN);
    // u32 channel, string host, u32 port, and not one byte more.
    EXPECT_EQ(link.sent[0].data, u32(0) + str("web.example") + u32(80));
    // Nothing is read from the client before the server opens the channel.
    EXPECT_EQ(fake.selected.size(), 1u);
    connectClient();
    EXPECT_EQ(link.sent[1].data, u32(1) + str("web.example") + u32(80));
    EXPECT_EQ(forwards.channelCount(), 2u);
}

TEST_F(PortForwardTest, DataBothWaysAndTheServerClosing) {
    platform::Socket client = connectClient();
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0) + u32(700)));
    platform::Socket channel = channelSocket(0);
    ASSERT_NE(channel, platform::INVALID_SOCKET_HANDLE);
    EXPECT_EQ(fake.selected[channel].second, platform::FD_READ | platform::FD_CLOSE);

    ASSERT_EQ(net::send(client, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    ASSERT_TRUE(net::waitReadable(channel, 5000));
    forwards.socketEvent(channel, platform::FD_READ);
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_DATA);
    EXPECT_EQ(link.sent.back().data, u32(700) + str("GET / HTTP/1.0\r\n\r\n"));

    // The answer, then the server's close: written out, the client sees the
    // end, and the close is confirmed.
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str("HTTP/1.0 200 OK\r\n\r\nhello")));
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(0)));
    EXPECT_EQ(readAll(client, 1000), "HTTP/1.0 200 OK\r\n\r\nhello");
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION);
    EXPECT_EQ(link.sent.back().data, u32(700));
    EXPECT_EQ(forwards.channelCount(), 0u);
}

TEST_F(PortForwardTest, LocalCloseWaitsForTheConfirmationAndKeepsTakingData) {
    platform::Socket client = connectClient();
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0) + u32(9)));
    platform::Socket channel = channelSocket(0);
    net::close(client);
    clients.clear();
    ASSERT_TRUE(net::waitReadable(channel, 5000));
    forwards.socketEvent(channel, platform::FD_CLOSE);
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(link.sent.back().data, u32(9));
    EXPECT_EQ(forwards.channelCount(), 1u);
    // Data still in flight is taken (and dropped: the client is gone) ...
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str("late")));
    // ... until the confirmation ends the channel.
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 0u);
}

TEST_F(PortForwardTest, AFullChannelPausesTheSessionUntilItDrains) {
    platform::Socket client = connectClient();
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0) + u32(1)));
    platform::Socket channel = channelSocket(0);
    // The client reads nothing; the socket buffers fill, then ours.
    const std::string piece(32 * 1024, 'x');
    size_t delivered = 0;
    while (link.pauses.empty() && delivered < 64u * 1024 * 1024) {
        ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str(piece)));
        delivered += piece.size();
    }
    ASSERT_EQ(link.pauses, std::vector<bool>{true});
    EXPECT_TRUE(forwards.paused());
    EXPECT_GT(forwards.buffered(0), sessions::CHANNEL_BUFFER_MAX);
    EXPECT_LE(forwards.buffered(0), sessions::CHANNEL_BUFFER_MAX + piece.size());
    EXPECT_TRUE(fake.selected[channel].second & platform::FD_WRITE);

    // The client reads; each time the socket takes more, the rest follows.
    std::string got;
    char buffer[65536];
    while (got.size() < delivered) {
        ASSERT_TRUE(net::waitReadable(client, 5000)) << got.size() << " of " << delivered;
        const int n = net::recv(client, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, size_t(n));
        if (fake.selected.count(channel) && (fake.selected[channel].second & platform::FD_WRITE))
            forwards.socketEvent(channel, platform::FD_WRITE);
    }
    EXPECT_EQ(got, std::string(delivered, 'x'));
    EXPECT_EQ(link.pauses, (std::vector<bool>{true, false}));
    EXPECT_FALSE(fake.selected[channel].second & platform::FD_WRITE) << "no write events asked while empty";
}

TEST_F(PortForwardTest, MalformedAndStrayMessages) {
    connectClient();
    struct Case {
        uint8_t type;
        std::string data;
        bool ok;
    } cases[] = {
        {sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0), false},       // no server channel
        {sessions::SSH_MSG_CHANNEL_DATA, u32(0) + u32(10) + "abc", false},  // string past the end
        {sessions::SSH_MSG_CHANNEL_CLOSE, "", false},
        {sessions::SSH_MSG_CHANNEL_DATA, u32(42) + str("to nobody"), true},  // unknown channel: dropped
        {sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(42), true},
    };
    for (const Case& c : cases) EXPECT_EQ(deliver(c.type, c.data), c.ok) << int(c.type);
    // A forward the server opens on its own is refused.
    const size_t before = link.sent.size();
    EXPECT_TRUE(deliver(sessions::SSH_MSG_PORT_OPEN, u32(5) + str("x") + u32(1)));
    ASSERT_EQ(link.sent.size(), before + 1);
    EXPECT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_EQ(link.sent.back().data, u32(5));
    // The server's refusal of ours closes the local client.
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_FAILURE, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 0u);
    EXPECT_EQ(readAll(clients[0], 10), "");
}

}  // namespace
