// Local port forwards on real loopback sockets, with the session stood in
// for by a recording link and the platform's event loop by direct calls:
// the PORT_OPEN layout, data both ways, the close of each direction in every
// order, the 256 KiB bound that pauses the session, and malformed channel
// messages.
#include "sessions/port_forward.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>  // MSG_MORE, where the system has it
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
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
    uint8_t building = 0;
    std::vector<uint8_t> packet;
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
        std::string error;
        ASSERT_TRUE(forwards.add(forwardSpec(), error)) << error;
        for (auto& [socket, selection] : fake.selected)
            if (selection.second == platform::FD_ACCEPT) listener = socket;
        ASSERT_NE(listener, platform::INVALID_SOCKET_HANDLE);
        const std::vector<std::string> lines = forwards.describe();
        ASSERT_EQ(lines.size(), 1u);
        port = std::stoi(lines[0].substr(lines[0].find(':') + 1));
        // The log names the port the system chose, not the 0 asked for.
        ASSERT_EQ(link.log, std::vector<std::string>{listeningLine()});
    }
    // The forward each test starts with.
    virtual ForwardSpec forwardSpec() const {
        ForwardSpec spec;
        spec.listenPort = 0;
        spec.host = "web.example";
        spec.hostPort = 80;
        return spec;
    }
    virtual std::string listeningLine() const {
        return "forward: listening on 127.0.0.1:" + std::to_string(port) + ":web.example:80";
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

    // Delivers the events the platform would for the channel's socket, as
    // long as there are any: FD_READ while it is readable (its end
    // included), FD_WRITE while it takes more.
    void pump(platform::Socket channel) {
        for (int round = 0; round < 100000; ++round) {
            auto it = fake.selected.find(channel);
            if (it == fake.selected.end()) return;
            const uint32_t asked = it->second.second;
            if ((asked & platform::FD_READ) && net::waitReadable(channel, 0)) {
                forwards.socketEvent(channel, platform::FD_READ);
            } else if ((asked & platform::FD_WRITE) && net::waitWritable(channel, 0)) {
                forwards.socketEvent(channel, platform::FD_WRITE);
            } else {
                return;
            }
        }
    }

    // Reads the local client's socket up to the end of the stream, with the
    // channel's events pumped between reads.
    std::string readToEnd(platform::Socket client, platform::Socket channel) {
        std::string got;
        char buffer[65536];
        for (;;) {
            pump(channel);
            if (!net::waitReadable(client, 5000)) {
                ADD_FAILURE() << "no end of stream after " << got.size() << " bytes";
                return got;
            }
            const int n = net::recv(client, buffer, sizeof buffer);
            if (n <= 0) return got;
            got.append(buffer, size_t(n));
        }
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
    // Our direction is still open until the client ends it and the server
    // confirms.
    EXPECT_EQ(forwards.channelCount(), 1u);
    net::close(client);
    clients.clear();
    pump(channel);
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(link.sent.back().data, u32(700));
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 0u);
}

TEST_F(PortForwardTest, LocalCloseWaitsForBothOfTheServersMessagesAndKeepsTakingData) {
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
    // ... the confirmation ends our direction, the server's close its own.
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 1u);
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(0)));
    EXPECT_EQ(forwards.channelCount(), 0u);
}

// Each direction closes on its own: 24 ("my input has ended") and 25 ("my
// output is closed") go both ways, and the channel is freed only once both
// were sent and received. Each step names what it sends to the server
// (d data, c CHANNEL_CLOSE, k CLOSE_CONFIRMATION) and how many channels are
// left after it.
TEST_F(PortForwardTest, EachDirectionClosesOnItsOwnInEveryOrder) {
    enum Action {
        CLIENT_SENDS,         // the request
        CLIENT_ENDS_SENDING,  // shutdown of its writing half
        CLIENT_CLOSES,
        CLIENT_RESETS,       // a reset, found by the next write
        CLIENT_RESET_SHOWN,  // a reset the platform reports (FD_CLOSE with the error)
        CLIENT_READS_ALL,    // up to the end of the stream: all the server sent
        SERVER_DATA,
        SERVER_FLOOD,  // until some of it has to wait for the client
        SERVER_CLOSE,
        SERVER_CONFIRMS,
    };
    struct Step {
        Action action;
        const char* sends;
        size_t channelsAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"local end first: the reply still reaches the client",
         {{CLIENT_SENDS, "d", 1},
          {CLIENT_ENDS_SENDING, "c", 1},
          {SERVER_DATA, "", 1},
          {SERVER_CONFIRMS, "", 1},
          {SERVER_CLOSE, "k", 0},
          {CLIENT_READS_ALL, "", 0}}},
        {"local end first, the server closes before it confirms",
         {{CLIENT_SENDS, "d", 1},
          {CLIENT_ENDS_SENDING, "c", 1},
          {SERVER_DATA, "", 1},
          {SERVER_CLOSE, "k", 1},
          {CLIENT_READS_ALL, "", 1},
          {SERVER_CONFIRMS, "", 0}}},
        {"server end first: the client may still send",
         {{SERVER_DATA, "", 1},
          {SERVER_CLOSE, "k", 1},
          {CLIENT_READS_ALL, "", 1},
          {CLIENT_SENDS, "d", 1},
          {CLIENT_CLOSES, "c", 1},
          {SERVER_CONFIRMS, "", 0}}},
        {"both ends cross", {{CLIENT_ENDS_SENDING, "c", 1}, {SERVER_CLOSE, "k", 1}, {SERVER_CONFIRMS, "", 0}}},
        {"the server's output closes first: reading stops",
         {{SERVER_CONFIRMS, "c", 1}, {SERVER_DATA, "", 1}, {SERVER_CLOSE, "k", 0}, {CLIENT_READS_ALL, "", 0}}},
        {"a local socket that fails ends both at once",
         {{CLIENT_SENDS, "d", 1},
          {CLIENT_RESET_SHOWN, "ck", 1},
          {SERVER_DATA, "", 1},  // on its way: dropped
          {SERVER_CONFIRMS, "", 1},
          {SERVER_CLOSE, "", 0}}},
        {"a local socket that fails on writing ends both at once",
         {{CLIENT_SENDS, "d", 1},
          {CLIENT_RESETS, "", 1},
          {SERVER_DATA, "ck", 1},
          {SERVER_CLOSE, "", 1},
          {SERVER_CONFIRMS, "", 0}}},
        {"a local socket that fails after the server's close",
         {{SERVER_DATA, "", 1}, {SERVER_CLOSE, "k", 1}, {CLIENT_RESET_SHOWN, "c", 1}, {SERVER_CONFIRMS, "", 0}}},
        {"data waiting when the server closes is written before the end",
         {{CLIENT_SENDS, "d", 1},
          {SERVER_FLOOD, "", 1},
          {SERVER_CLOSE, "", 1},
          {CLIENT_READS_ALL, "k", 1},
          {CLIENT_CLOSES, "c", 1},
          {SERVER_CONFIRMS, "", 0}}},
    };
    const uint32_t theirs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        const platform::Socket client = connectClient();
        ASSERT_EQ(link.sent.size(), 1u);
        const std::string& open = link.sent[0].data;
        uint32_t channelNumber = 0;
        for (int k = 0; k < 4; ++k) channelNumber = channelNumber << 8 | uint8_t(open[size_t(k)]);
        link.sent.clear();
        ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(channelNumber) + u32(theirs)));
        platform::Socket channel = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (socket != listener) channel = socket;
        ASSERT_NE(channel, platform::INVALID_SOCKET_HANDLE);
        std::string fromServer;
        bool clientOpen = true;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const size_t before = link.sent.size();
            switch (step.action) {
            case CLIENT_SENDS: ASSERT_EQ(net::send(client, "GET / HTTP/1.0\r\n\r\n", 18), 18); break;
            case CLIENT_ENDS_SENDING: net::shutdownSend(client); break;
            case CLIENT_CLOSES:
                net::close(client);
                clientOpen = false;
                break;
            case CLIENT_RESETS:
            case CLIENT_RESET_SHOWN:
                testsupport::resetTestSocket(client);
                clientOpen = false;
                ASSERT_TRUE(net::waitReadable(channel, 2000));  // the reset has come
                if (step.action == CLIENT_RESET_SHOWN)
                    forwards.socketEvent(channel, platform::FD_CLOSE | uint32_t(net::WSAECONNRESET) << 16);
                break;
            case CLIENT_READS_ALL: EXPECT_EQ(readToEnd(client, channel), fromServer); break;
            case SERVER_DATA:
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(channelNumber) + str("reply")));
                if (clientOpen) fromServer += "reply";
                break;
            case SERVER_FLOOD: {
                const std::string piece(32 * 1024, 'y');
                while (forwards.buffered(channelNumber) == 0 && fromServer.size() < 64u * 1024 * 1024) {
                    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(channelNumber) + str(piece)));
                    fromServer += piece;
                }
                ASSERT_GT(forwards.buffered(channelNumber), 0u);
                break;
            }
            case SERVER_CLOSE: ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(channelNumber))); break;
            case SERVER_CONFIRMS:
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(channelNumber)));
                break;
            }
            // What the client did reaches the channel's socket; the platform
            // would then report it.
            if (step.action != CLIENT_RESETS) {
                if (step.action <= CLIENT_CLOSES && fake.selected.count(channel)) net::waitReadable(channel, 2000);
                pump(channel);
            }
            std::string sends;
            for (size_t k = before; k < link.sent.size(); ++k) {
                const Sent& sent = link.sent[k];
                EXPECT_EQ(sent.data.substr(0, 4), u32(theirs)) << "message " << int(sent.type);
                sends += sent.type == sessions::SSH_MSG_CHANNEL_DATA                 ? 'd'
                         : sent.type == sessions::SSH_MSG_CHANNEL_CLOSE              ? 'c'
                         : sent.type == sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION ? 'k'
                                                                                     : '?';
            }
            EXPECT_EQ(sends, step.sends);
            EXPECT_EQ(forwards.channelCount(), step.channelsAfter);
        }
        EXPECT_FALSE(forwards.paused());
        if (clientOpen) net::close(client);
        clients.clear();
    }
}

// `forward off`: the server hears both ends of every channel, and a channel
// keeps its number until the server has closed it too. One the server has
// not opened yet is told nothing before it is open.
TEST_F(PortForwardTest, ForwardOffClosesEachChannelBothWaysOnceItIsOpen) {
    connectClient();
    connectClient();
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0) + u32(70)));
    link.sent.clear();
    forwards.closeAll(true);
    EXPECT_FALSE(forwards.listening());
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].type, sessions::SSH_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(link.sent[0].data, u32(70));
    EXPECT_EQ(link.sent[1].type, sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION);
    EXPECT_EQ(link.sent[1].data, u32(70));
    EXPECT_EQ(readAll(clients[0], 10), "");
    EXPECT_EQ(readAll(clients[1], 10), "");
    EXPECT_EQ(forwards.channelCount(), 2u);

    // The second opens only now: closed both ways at once.
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(1) + u32(71)));
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.sent[2].type, sessions::SSH_MSG_CHANNEL_CLOSE);
    EXPECT_EQ(link.sent[2].data, u32(71));
    EXPECT_EQ(link.sent[3].type, sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION);
    EXPECT_EQ(link.sent[3].data, u32(71));

    // Late data is dropped; the server's two messages free each channel.
    EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(0) + str("late")));
    for (uint32_t ours : {0u, 1u}) {
        EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(ours)));
        EXPECT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(ours)));
    }
    EXPECT_EQ(forwards.channelCount(), 0u);
    EXPECT_EQ(link.sent.size(), 4u);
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

// The server's data goes to the local socket straight from the packet: a
// client that keeps reading gets every byte without any of it waiting in the
// channel, and one that stops reading leaves only what its socket did not
// take queued, copied once, and written out in order once it reads again.
// The packets of one read event reach the local client together, at the
// batch's end; outside a batch each goes at once.
TEST_F(PortForwardTest, ABatchReachesTheLocalClientInOnePiece) {
    struct Case {
        const char* what;
        bool batch;
    };
    const Case cases[] = {{"in a batch", true}, {"outside one", false}};
    uint32_t ours = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Socket client = connectClient();
        ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(ours) + u32(40 + ours)));
        auto waiting = [&] { return testsupport::bytesWaiting(client); };
        if (c.batch) forwards.beginBatch();
        std::string sent;
        for (int i = 0; i < 3; ++i) {
            const std::string piece(1000, char('a' + i));
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(ours) + str(piece)));
            sent += piece;
            if (!c.batch) {
                ASSERT_TRUE(net::waitReadable(client, 5000));
                EXPECT_EQ(waiting(), int(sent.size())) << "each piece leaves at once";
            }
        }
        if (c.batch) {
            EXPECT_EQ(waiting(), 0) << "the pieces wait for the batch's end";
            forwards.endBatch();
        }
        // Sent at once: the 200 ms a held piece may otherwise wait are far off.
        for (int waited = 0; waiting() < int(sent.size()) && waited < 100; ++waited) net::waitReadable(client, 1);
        EXPECT_EQ(waiting(), int(sent.size()));
        char buffer[8192];
        std::string got;
        while (got.size() < sent.size() && net::waitReadable(client, 5000)) {
            const int n = net::recv(client, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got.append(buffer, size_t(n));
        }
        EXPECT_EQ(got, sent);
        ++ours;
    }
}

// What a batch holds for a local client leaves before anything that ends
// the client's stream within the same batch, and what its socket does not
// take at the batch's end waits as other data does.
TEST_F(PortForwardTest, ABatchsDataLeavesBeforeWhatEndsTheStream) {
    enum class End { SERVER_CLOSE, SESSION_ENDS, SESSION_GONE, FULL_SOCKET };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {{"the server's CHANNEL_CLOSE", End::SERVER_CLOSE},
                          {"the session ending (closeAll, server told)", End::SESSION_ENDS},
                          {"the session gone (closeAll, nothing told)", End::SESSION_GONE},
                          {"a socket that takes only part", End::FULL_SOCKET}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = fake.selected;
        platform::Socket client = connectClient();
        ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_PORT_OPEN);
        const std::string& open = link.sent.back().data;
        const uint32_t ours = uint32_t(uint8_t(open[0])) << 24 | uint32_t(uint8_t(open[1])) << 16 |
                              uint32_t(uint8_t(open[2])) << 8 | uint8_t(open[3]);
        ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(ours) + u32(40 + ours)));
        platform::Socket channel = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (socket != listener && !before.count(socket)) channel = socket;
        ASSERT_NE(channel, platform::INVALID_SOCKET_HANDLE);
        if (c.end == End::FULL_SOCKET) {
            ASSERT_TRUE(testsupport::setSendBuffer(channel, 4096));
        }
        forwards.beginBatch();
        std::string sent;
        for (int i = 0; i < 40; ++i) {
            const std::string piece(3000 + i, char('a' + i % 26));
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(ours) + str(piece)));
            sent += piece;
        }
        if (c.end == End::SERVER_CLOSE) {
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(ours)));
        }
        if (c.end == End::SESSION_ENDS) forwards.closeAll(true);
        if (c.end == End::SESSION_GONE) forwards.closeAll(false);
        forwards.endBatch();
        if (c.end == End::FULL_SOCKET) {
            EXPECT_GT(forwards.buffered(ours), 0u);
            EXPECT_LT(forwards.buffered(ours), sent.size()) << "the socket took the first bytes at once";
            EXPECT_TRUE(fake.selected[channel].second & platform::FD_WRITE);
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(ours)));
            EXPECT_EQ(readToEnd(client, channel), sent);
        } else {
            EXPECT_EQ(readAll(client, sent.size() + 1), sent) << "all of it, then the end of the stream";
        }
        if (c.end == End::SESSION_ENDS || c.end == End::SESSION_GONE) {
            // The forward went with the session: a new one for the next case.
            std::string error;
            ASSERT_TRUE(forwards.add(forwardSpec(), error)) << error;
            for (auto& [socket, selection] : fake.selected)
                if (selection.second == platform::FD_ACCEPT) listener = socket;
            const std::vector<std::string> lines = forwards.describe();
            ASSERT_FALSE(lines.empty());
            port = std::stoi(lines[0].substr(lines[0].find(':') + 1));
        }
    }
}

TEST_F(PortForwardTest, DataGoesStraightToTheLocalSocketAndOnlyTheRestWaits) {
    struct Case {
        const char* what;
        bool clientReads;  // between the packets
    };
    const Case cases[] = {{"a client that takes everything", true}, {"a client that stops reading", false}};
    uint32_t ours = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Socket client = connectClient();
        ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(ours) + u32(40 + ours)));
        platform::Socket channel = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (socket != listener && (selection.second & platform::FD_READ)) channel = socket;
        ASSERT_NE(channel, platform::INVALID_SOCKET_HANDLE);
        if (!c.clientReads) {
            ASSERT_TRUE(testsupport::setSendBuffer(channel, 4096));
        }
        std::string sent, got;
        char buffer[65536];
        for (int i = 0; i < 24; ++i) {
            const std::string piece(4000 + i, char('a' + i));
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(ours) + str(piece)));
            sent += piece;
            while (c.clientReads && got.size() < sent.size() && net::waitReadable(client, 5000)) {
                const int n = net::recv(client, buffer, sizeof buffer);
                ASSERT_GT(n, 0);
                got.append(buffer, size_t(n));
            }
        }
        if (c.clientReads) {
            EXPECT_EQ(forwards.queuedTotal(ours), 0u) << "nothing waited, so nothing was copied";
            EXPECT_FALSE(fake.selected[channel].second & platform::FD_WRITE);
        } else {
            ASSERT_GT(forwards.buffered(ours), 0u);
            EXPECT_EQ(forwards.queuedTotal(ours), forwards.buffered(ours)) << "only what waits was copied";
            EXPECT_LT(forwards.buffered(ours), sent.size()) << "the socket took the first bytes at once";
            EXPECT_TRUE(fake.selected[channel].second & platform::FD_WRITE);
            // The client takes some, so its socket has room again before the
            // write event comes: a packet arriving now still waits behind
            // the queue.
            ASSERT_TRUE(net::waitReadable(client, 5000));
            const int n = net::recv(client, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got.append(buffer, size_t(n));
            ASSERT_TRUE(net::waitWritable(channel, 5000));
            const std::string late(100, 'Z');
            ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(ours) + str(late)));
            sent += late;
            while (got.size() < sent.size()) {
                ASSERT_TRUE(net::waitReadable(client, 5000)) << got.size() << " of " << sent.size();
                const int n = net::recv(client, buffer, sizeof buffer);
                ASSERT_GT(n, 0);
                got.append(buffer, size_t(n));
                if (fake.selected[channel].second & platform::FD_WRITE)
                    forwards.socketEvent(channel, platform::FD_WRITE);
            }
            EXPECT_EQ(forwards.buffered(ours), 0u);
        }
        EXPECT_EQ(got, sent);
        ++ours;
    }
}

// 256 channels may be open at once, all forwards of the session together;
// the next connection is refused and logged.
TEST_F(PortForwardTest, TwoHundredFiftySixChannelsAtOnce) {
    for (size_t i = 0; i < sessions::CHANNELS_MAX; ++i) connectClient();
    ASSERT_EQ(sessions::CHANNELS_MAX, 256u);
    EXPECT_EQ(forwards.channelCount(), 256u);
    EXPECT_EQ(link.sent.size(), 256u);
    EXPECT_EQ(link.sent.back().data, u32(255) + str("web.example") + u32(80));
    connectClient();
    EXPECT_EQ(forwards.channelCount(), 256u);
    EXPECT_EQ(link.sent.size(), 256u);
    EXPECT_EQ(link.log.back(), "forward: too many channels open, connection refused");
    EXPECT_EQ(readAll(clients.back(), 1), "");  // closed at once
}

// Clients that connect all at once wait in the listener's queue, every one
// of them, until the forwards accept them on one event.
TEST_F(PortForwardTest, TwoHundredClientsConnectingAtOnceAreAllTaken) {
    constexpr size_t CLIENTS = 200;
    std::vector<net::SocketAddress> address;
    std::string official;
    ASSERT_TRUE(net::resolveAll("127.0.0.1", port, address, official));
    for (size_t i = 0; i < CLIENTS; ++i) {
        clients.push_back(net::openStreamFor(address[0]));
        ASSERT_TRUE(net::startConnect(clients.back(), address[0]));
    }
    // Each connect ends once the listener's system has queued it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t connected = 0;
    for (platform::Socket c : clients) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        connected += net::waitWritable(c, int(std::max<int64_t>(0, left.count())));
    }
    EXPECT_EQ(connected, CLIENTS);
    ASSERT_TRUE(forwards.socketEvent(listener, platform::FD_ACCEPT));
    EXPECT_EQ(forwards.channelCount(), CLIENTS);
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

// Dynamic forwards: the same channels, each to the target of its client's
// SOCKS request, answered once the server has opened or refused it.
class DynamicForwardTest : public PortForwardTest {
protected:
    ForwardSpec forwardSpec() const override {
        ForwardSpec spec;
        spec.kind = sessions::ForwardKind::DYNAMIC;
        return spec;
    }
    std::string listeningLine() const override {
        return "forward: listening on 127.0.0.1:" + std::to_string(port) + " (SOCKS)";
    }

    // Connects a client; returns it and sets `channel` to our end of it.
    platform::Socket connectSocks(platform::Socket& channel) {
        std::set<platform::Socket> before;
        for (auto& [socket, selection] : fake.selected) before.insert(socket);
        platform::Socket client = connectClient();
        channel = platform::INVALID_SOCKET_HANDLE;
        for (auto& [socket, selection] : fake.selected)
            if (!before.count(socket)) channel = socket;
        EXPECT_NE(channel, platform::INVALID_SOCKET_HANDLE);
        // Its request is read before any channel exists on the server's side.
        EXPECT_EQ(fake.selected[channel].second, platform::FD_READ | platform::FD_CLOSE);
        return client;
    }

    // The client sends `bytes`; the forwards read them as the platform's
    // event would have them.
    void clientSends(platform::Socket client, platform::Socket channel, const std::string& bytes) {
        ASSERT_EQ(net::send(client, bytes.data(), int(bytes.size())), int(bytes.size()));
        ASSERT_TRUE(net::waitReadable(channel, 5000));
        forwards.socketEvent(channel, platform::FD_READ);
    }

    // All the client reads up to the end of its stream (or a reset).
    std::string readUntilEnd(platform::Socket client) {
        std::string got;
        char buffer[4096];
        while (net::waitReadable(client, 5000)) {
            const int n = net::recv(client, buffer, sizeof buffer);
            if (n <= 0) return got;
            got.append(buffer, size_t(n));
        }
        ADD_FAILURE() << "no end of stream after " << got.size() << " bytes";
        return got;
    }
};

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

TEST_F(DynamicForwardTest, EachVersionIsAnsweredAsTheServerOpensOrRefusesTheChannel) {
    struct Case {
        const char* name;
        std::string request;  // sent in two pieces, split at `split`
        size_t split;
        std::string methodChoice;  // answered before the channel exists
        std::string host;
        int port;
        std::string granted, refused;
    } cases[] = {
        {"socks4", bytes({4, 1, 0, 80, 192, 0, 2, 1, 'u', 0}), 3, "", "192.0.2.1", 80, bytes({0, 90, 0, 0, 0, 0, 0, 0}),
         bytes({0, 91, 0, 0, 0, 0, 0, 0})},
        {"socks4a", bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0, 'w', 'e', 'b', 0}), 10, "", "web", 8080,
         bytes({0, 90, 0, 0, 0, 0, 0, 0}), bytes({0, 91, 0, 0, 0, 0, 0, 0})},
        {"socks5 name", bytes({5, 1, 0, 5, 1, 0, 3, 4, 'h', 'o', 's', 't', 0, 22}), 3, bytes({5, 0}), "host", 22,
         bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 ipv6", bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}), 12,
         bytes({5, 0}), "::1", 256, bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
    };
    uint32_t ours = 0;
    for (const Case& c : cases) {
        for (bool opens : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (opens ? ", opened" : ", refused"));
            platform::Socket channel;
            platform::Socket client = connectSocks(channel);
            const size_t sentBefore = link.sent.size();
            clientSends(client, channel, c.request.substr(0, c.split));
            EXPECT_EQ(link.sent.size(), sentBefore) << "nothing goes to the server before the request is whole";
            clientSends(client, channel, c.request.substr(c.split));
            ASSERT_EQ(link.sent.size(), sentBefore + 1);
            EXPECT_EQ(link.sent.back().type, sessions::SSH_MSG_PORT_OPEN);
            EXPECT_EQ(link.sent.back().data, u32(ours) + str(c.host) + u32(uint32_t(c.port)));
            EXPECT_EQ(fake.selected.count(channel), 0u) << "nothing is read while the server decides";
            if (!c.methodChoice.empty()) {
                EXPECT_EQ(readAll(client, c.methodChoice.size()), c.methodChoice);
            }
            if (opens) {
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(ours) + u32(500 + ours)));
                EXPECT_EQ(readAll(client, c.granted.size()), c.granted);
                // From here on it is a channel like a local forward's.
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_DATA, u32(ours) + str("hello")));
                EXPECT_EQ(readAll(client, 5), "hello");
                clientSends(client, channel, "back");
                EXPECT_EQ(link.sent.back().data, u32(500 + ours) + str("back"));
                forwards.closeAll(true);
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE, u32(ours)));
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_CLOSE_CONFIRMATION, u32(ours)));
                std::string error;
                ASSERT_TRUE(forwards.add(forwardSpec(), error));
                for (auto& [socket, selection] : fake.selected)
                    if (selection.second == platform::FD_ACCEPT) listener = socket;
                port = std::stoi(forwards.describe()[0].substr(forwards.describe()[0].find(':') + 1));
            } else {
                ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_FAILURE, u32(ours)));
                EXPECT_EQ(readUntilEnd(client), c.refused);
            }
            EXPECT_EQ(forwards.channelCount(), 0u);
            ++ours;
        }
    }
}

TEST_F(DynamicForwardTest, WhatTheClientSendsRightAfterItsRequestReachesTheServer) {
    platform::Socket channel;
    platform::Socket client = connectSocks(channel);
    clientSends(client, channel, bytes({5, 1, 0, 5, 1, 0, 1, 10, 0, 0, 1, 0, 80}) + "GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_PORT_OPEN);
    EXPECT_EQ(link.sent.back().data, u32(0) + str("10.0.0.1") + u32(80));
    // More comes before the server answers: it waits in the socket.
    ASSERT_EQ(net::send(client, "more", 4), 4);
    ASSERT_TRUE(deliver(sessions::SSH_MSG_CHANNEL_OPEN_CONFIRMATION, u32(0) + u32(77)));
    EXPECT_EQ(readAll(client, 12), bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(link.sent.back().type, sessions::SSH_MSG_CHANNEL_DATA);
    EXPECT_EQ(link.sent.back().data, u32(77) + str("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(net::waitReadable(channel, 5000));
    forwards.socketEvent(channel, platform::FD_READ);
    EXPECT_EQ(link.sent.back().data, u32(77) + str("more"));
    // The listing names the channel's target and its bytes.
    const std::vector<std::string> lines = forwards.describe();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "-D 127.0.0.1:" + std::to_string(port) + " (SOCKS), 1 channel open");
    EXPECT_EQ(lines[1], "  channel 0 to 10.0.0.1:80 open, 0 bytes in, 22 bytes out, 0 waiting");
}

TEST_F(DynamicForwardTest, ARefusedOrMalformedRequestClosesThatClientOnly) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;  // before the close
    } cases[] = {
        {"socks5 bind", bytes({5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80}), bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 unknown address type", bytes({5, 1, 0, 5, 1, 0, 9}), bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 without method 0", bytes({5, 1, 2}), bytes({5, 0xFF})},
        {"socks4 bind", bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}), bytes({0, 91, 0, 0, 0, 0, 0, 0})},
        {"not socks", "GET / HTTP/1.1\r\n\r\n", ""},
        {"socks4 user name without its end", bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(300, 'u'), ""},
    };
    // A client in the middle of its request stays served meanwhile.
    platform::Socket waitingChannel;
    platform::Socket waiting = connectSocks(waitingChannel);
    clientSends(waiting, waitingChannel, bytes({5, 1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Socket channel;
        platform::Socket client = connectSocks(channel);
        clientSends(client, channel, c.request);
        EXPECT_EQ(readUntilEnd(client), c.answer);
        EXPECT_EQ(forwards.channelCount(), 1u);
    }
    EXPECT_TRUE(link.sent.empty()) << "the server heard of none of them";
    clientSends(waiting, waitingChannel, bytes({0, 5, 1, 0, 3, 1, 'h', 0, 7}));
    EXPECT_EQ(readAll(waiting, 2), bytes({5, 0}));
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].data, u32(0) + str("h") + u32(7));
}

TEST_F(DynamicForwardTest, AClientThatLeavesOrForwardOffBeforeTheRequestEndsTellsTheServerNothing) {
    platform::Socket channel;
    platform::Socket client = connectSocks(channel);
    clientSends(client, channel, bytes({4, 1, 0}));
    net::close(client);
    clients.clear();
    ASSERT_TRUE(net::waitReadable(channel, 5000));
    forwards.socketEvent(channel, platform::FD_CLOSE);
    EXPECT_EQ(forwards.channelCount(), 0u);

    client = connectSocks(channel);
    clientSends(client, channel, bytes({5, 1, 0}));
    forwards.closeAll(true);
    EXPECT_EQ(forwards.channelCount(), 0u);
    EXPECT_EQ(readUntilEnd(client), bytes({5, 0}));
    EXPECT_TRUE(link.sent.empty());
}

}  // namespace
