// The server's channels of remote forwards on real loopback sockets, with
// the session stood in for by a recording link and the platform's event
// loop by direct calls: PORT_OPEN answered only once the connection here is
// made, refused for a forward we did not ask for or a connection that
// fails, and the channel's data and close both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "sessions/port_forward.h"
#include "support/fake_platform.h"
#include "support/socket_pair.h"

namespace {

namespace net = platform::net;
using sessions::PortForwards;
using sessions::RemoteForwardSpec;

struct Sent {
    uint8_t type;
    std::string data;
};

class Link final : public sessions::ForwardLink {
public:
    sessions::WireWriter beginForwardPacket(uint8_t type, uint32_t length) override {
        building = type;
        packet.assign(length, 0);
        return sessions::WireWriter(packet.data(), packet.size());
    }
    bool sendForwardPacket(const sessions::WireWriter& filled) override {
        EXPECT_TRUE(filled.complete()) << "packet " << int(building) << " not filled to its length";
        sent.push_back({building, std::string(reinterpret_cast<const char*>(packet.data()), packet.size())});
        return true;
    }
    void pauseSessionInput(bool) override {}
    void forwardLog(const std::string& text) override { log.push_back(text); }
    uint8_t building = 0;
    std::vector<uint8_t> packet;
    std::vector<Sent> sent;
    std::vector<std::string> log;
};

std::string u32(uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
    return s;
}
std::string str(const std::string& s) { return u32(uint32_t(s.size())) + s; }

class RemoteForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::startSockets());
        platform::install(&fake);
        // The service here that the server's connections are forwarded to.
        service = net::listenOn("127.0.0.1", 0, servicePort);
        ASSERT_NE(service, platform::INVALID_SOCKET_HANDLE);
        // A port nobody listens on.
        platform::Socket gone = net::listenOn("127.0.0.1", 0, deadPort);
        net::close(gone);
        forwards.addRemote({8080, "127.0.0.1", servicePort});
        forwards.addRemote({8081, "127.0.0.1", deadPort});
    }
    void TearDown() override {
        forwards.closeAll(false);
        for (platform::Socket s : accepted) net::close(s);
        net::close(service);
        platform::install(nullptr);
    }

    bool deliver(uint8_t type, const std::string& data) {
        return forwards.message(type, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    std::string portOpen(uint32_t theirs, const std::string& host, int port) {
        return u32(theirs) + str(host) + u32(uint32_t(port));
    }

    // The one socket the forwards have asked events for.
    platform::Socket channelSocket() {
        return fake.selected.size() == 1 ? fake.selected.begin()->first : platform::INVALID_SOCKET_HANDLE;
    }
    uint32_t asked(platform::Socket s) {
        auto it = fake.selected.find(s);
        return it == fake.selected.end() ? 0 : it->second.second;
    }

    // Delivers the events the platform would until the connect has ended
    // (an event while it is under way changes nothing).
    void connectEnds(platform::Socket s) {
        for (int round = 0; round < 1000 && (asked(s) & platform::FD_CONNECT); ++round) {
            net::waitWritable(s, 5);
            forwards.socketEvent(s, platform::FD_WRITE);
        }
        EXPECT_FALSE(asked(s) & platform::FD_CONNECT) << "the connect never ended";
    }

    platform::Socket acceptService() {
        EXPECT_TRUE(net::waitReadable(service, 5000));
        platform::Socket s = net::acceptConnection(service);
        EXPECT_NE(s, platform::INVALID_SOCKET_HANDLE);
        net::setNonBlocking(s, false);
        accepted.push_back(s);
        return s;
    }

    // FD_READ for the channel while it is readable.
    void pump(platform::Socket channel) {
        for (int round = 0; round < 1000; ++round) {
            if (!(asked(channel) & platform::FD_READ) || !net::waitReadable(channel, 200)) return;
            forwards.socketEvent(channel, platform::FD_READ);
        }
    }

    platform::FakePlatform fake;
    Link link;
    PortForwards forwards{link};
    platform::Socket service = platform::INVALID_SOCKET_HANDLE;
    int servicePort = 0, deadPort = 0;
    std::vector<platform::Socket> accepted;
};

TEST_F(RemoteForwardTest, PortOpenIsConfirmedOnceTheConnectionHereIsMadeThenCarriesBothWays) {
    ASSERT_TRUE(deliver(sessions::SSH_MSG_PORT_OPEN, portOpen(7, "127.0.0.1", servicePort)));
    // Nothing is answered while the connect is under way: it never waits.
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(forwards.channelCount(), 1u);
    const platform::Socket channel = channelSocket();
    ASSERT_NE(channel, platform::INVALID_SOCKET_HANDLE);
    EXPECT_EQ(asked(channel), platform::FD_CONNECT | platform::FD_WRITE | platform::FD_CLOSE);
    // Data the server sends before we confirmed is not for this channel yet.
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str("early")));

    connectEnds(channel);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION);
    EXPECT_EQ(link.sent[0].data, u32(7) + u32(0));  // theirs, then ours
    EXPECT_EQ(asked(channel), platform::FD_READ | platform::FD_CLOSE);
    const platform::Socket here = acceptService();

    // The service's bytes go to the server's channel number.
    ASSERT_EQ(net::send(here, "hello", 5), 5);
    pump(channel);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1].type, sessions::SSH_MSG_CHANNEL_DATA);
    EXPECT_EQ(link.sent[1].data, u32(7) + str("hello"));
    // The server's bytes reach the service, the early ones never.
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str("world")));
    char got[16] = {};
    ASSERT_TRUE(net::waitReadable(here, 5000));
    EXPECT_EQ(net::recv(here, got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), "world");

    // The service ends its sending: CHANNEL_CLOSE; the server's CHANNEL_CLOSE
    // ends ours to the service, which reads the end, and is confirmed.
    net::shutdownSend(here);
    pump(channel);
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(link.sent[2].type, sessions::SSH_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(link.sent[2].data, u32(7));
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(0)));
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.sent[3].type, sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION);
    EXPECT_EQ(link.sent[3].data, u32(7));
    ASSERT_TRUE(net::waitReadable(here, 5000));
    EXPECT_EQ(net::recv(here, got, sizeof got), 0);
    EXPECT_EQ(forwards.channelCount(), 1u);  // until the server confirms ours
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 0u);
}

TEST_F(RemoteForwardTest, PortOpensThatAreRefused) {
    struct Case {
        const char* what;
        std::string host;
        int port;
        const char* logged;  // the start of the log line
    } cases[] = {
        {"a host no forward names", "10.1.2.3", servicePort,
         "remote forward: the server opened channel 9 to 10.1.2.3:"},
        {"a port no forward names", "127.0.0.1", 9, "remote forward: the server opened channel 9 to 127.0.0.1:9,"},
        {"nothing listens here", "127.0.0.1", deadPort, "remote forward: cannot connect to 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        link.sent.clear();
        link.log.clear();
        ASSERT_TRUE(deliver(sessions::SSH_MSG_PORT_OPEN, portOpen(9, c.host, c.port))) << c.what;
        if (platform::Socket s = channelSocket(); s != platform::INVALID_SOCKET_HANDLE) connectEnds(s);
        ASSERT_EQ(link.sent.size(), 1u) << c.what;
        EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_CHANNEL_OPEN_FAILURE) << c.what;
        EXPECT_EQ(link.sent[0].data, u32(9)) << c.what;
        ASSERT_FALSE(link.log.empty()) << c.what;
        EXPECT_EQ(link.log.back().rfind(c.logged, 0), 0u) << c.what << ": " << link.log.back();
        EXPECT_EQ(forwards.channelCount(), 0u) << c.what;
        EXPECT_TRUE(fake.selected.empty()) << c.what;
    }
    // A PORT_OPEN cut short is malformed.
    EXPECT_FALSE(deliver(sessions::SSH_MSG_PORT_OPEN, u32(9) + str("127.0.0.1")));
    // After `forward off` the server's forwards are refused too.
    forwards.closeAll(true);
    link.sent.clear();
    ASSERT_TRUE(deliver(sessions::SSH_MSG_PORT_OPEN, portOpen(4, "127.0.0.1", servicePort)));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_CHANNEL_OPEN_FAILURE);
}

TEST_F(RemoteForwardTest, ForwardOffWhileConnectingRefusesTheChannel) {
    ASSERT_TRUE(deliver(sessions::SSH_MSG_PORT_OPEN, portOpen(3, "127.0.0.1", servicePort)));
    ASSERT_TRUE(link.sent.empty());
    forwards.closeAll(true);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_EQ(link.sent[0].data, u32(3));
    EXPECT_EQ(forwards.channelCount(), 0u);
    EXPECT_TRUE(fake.selected.empty());
}

}  // namespace
