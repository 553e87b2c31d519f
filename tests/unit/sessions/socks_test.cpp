// The SOCKS request reader: every answer, every malformed form, and the same
// requests split at every byte.
#include "sessions/socks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sessions::SocksRequest;
using Step = SocksRequest::Step;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

const std::string GREETING = bytes({5, 1, 0});
const std::string METHOD_CHOSEN = bytes({5, 0});
const std::string SOCKS5_OK = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
const std::string SOCKS4_OK = bytes({0, 90, 0, 0, 0, 0, 0, 0});
const std::string SOCKS4_FAIL = bytes({0, 91, 0, 0, 0, 0, 0, 0});

struct Outcome {
    Step step;
    std::string answer;  // all that was answered along the way
    size_t fed = 0;      // bytes handed over
};

// Feeds `input` in pieces of `piece` bytes (0: all at once); stops at the
// first step that is not MORE.
Outcome feed(SocksRequest& request, const std::string& input, size_t piece = 0) {
    Outcome out{Step::MORE, ""};
    if (piece == 0) piece = input.size() ? input.size() : 1;
    for (size_t at = 0; at < input.size() && out.step == Step::MORE; at += piece) {
        std::string answer;
        const std::string part = input.substr(at, piece);
        out.step = request.take(reinterpret_cast<const uint8_t*>(part.data()), part.size(), answer);
        out.answer += answer;
        out.fed += part.size();
    }
    return out;
}

struct ConnectCase {
    const char* name;
    std::string input;
    std::string host;
    int port;
    std::string answered;  // before the channel opens
    std::string rest;      // bytes after the request
    std::string granted, refused;
};

const std::vector<ConnectCase>& connectCases() {
    static const std::vector<ConnectCase> cases = {
        {"socks4 address", bytes({4, 1, 0, 80, 192, 0, 2, 1, 0}), "192.0.2.1", 80, "", "", SOCKS4_OK, SOCKS4_FAIL},
        {"socks4 with a user name", bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 'b', 'o', 'b', 0}), "127.0.0.1", 8080, "",
         "", SOCKS4_OK, SOCKS4_FAIL},
        {"socks4a host name", bytes({4, 1, 1, 0xBB, 0, 0, 0, 9, 'u', 0, 'w', 'e', 'b', '.', 'x', 0}), "web.x", 443, "",
         "", SOCKS4_OK, SOCKS4_FAIL},
        {"socks4 0.0.0.0 is an address", bytes({4, 1, 0, 22, 0, 0, 0, 0, 0}), "0.0.0.0", 22, "", "", SOCKS4_OK,
         SOCKS4_FAIL},
        {"socks4 data after the request", bytes({4, 1, 0, 80, 10, 0, 0, 1, 0, 'G', 'E', 'T'}), "10.0.0.1", 80, "",
         "GET", SOCKS4_OK, SOCKS4_FAIL},
        {"socks5 ipv4", GREETING + bytes({5, 1, 0, 1, 192, 0, 2, 7, 0, 80}), "192.0.2.7", 80, METHOD_CHOSEN, "",
         SOCKS5_OK, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 host name", GREETING + bytes({5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0x30, 0x39}),
         "localhost", 12345, METHOD_CHOSEN, "", SOCKS5_OK, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 ipv6", GREETING + bytes({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
         "2001:db8::1", 80, METHOD_CHOSEN, "", SOCKS5_OK, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 among other methods", bytes({5, 3, 2, 0, 1}) + bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 1}), "1.2.3.4", 1,
         METHOD_CHOSEN, "", SOCKS5_OK, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 data after the request", GREETING + bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 80, 'h', 'i'}), "1.2.3.4", 80,
         METHOD_CHOSEN, "hi", SOCKS5_OK, bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0})},
    };
    return cases;
}

TEST(SocksRequestTest, ConnectRequestsWholeAndSplitAtEveryByte) {
    for (const ConnectCase& c : connectCases()) {
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            SocksRequest request;
            const Outcome out = feed(request, c.input, piece);
            ASSERT_EQ(out.step, Step::CONNECT);
            EXPECT_EQ(request.host(), c.host);
            EXPECT_EQ(request.port(), c.port);
            EXPECT_EQ(out.answer, c.answered);
            // What came after the request in its last piece is kept; the
            // client's later pieces are read once the channel is open.
            EXPECT_EQ(request.rest() + c.input.substr(out.fed), c.rest);
            EXPECT_EQ(request.granted(), c.granted);
            EXPECT_EQ(request.refused(), c.refused);
        }
    }
}

TEST(SocksRequestTest, EveryIncompletePrefixWaitsForMore) {
    for (const ConnectCase& c : connectCases()) {
        const size_t whole = c.input.size() - c.rest.size();
        for (size_t cut = 0; cut < whole; ++cut) {
            SCOPED_TRACE(std::string(c.name) + ", first " + std::to_string(cut) + " bytes");
            SocksRequest request;
            EXPECT_EQ(feed(request, c.input.substr(0, cut)).step, Step::MORE);
        }
    }
}

struct EndCase {
    const char* name;
    std::string input;
    Step step;
    std::string answer;
};

TEST(SocksRequestTest, RefusalsAndMalformedRequests) {
    const std::string tooLong(sessions::SOCKS_NAME_MAX + 1, 'a');
    const std::string longest(sessions::SOCKS_NAME_MAX, 'a');
    const EndCase cases[] = {
        // What is not served is answered, then the connection closes.
        {"socks4 bind", bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}), Step::REFUSE, SOCKS4_FAIL},
        {"socks4a bind", bytes({4, 2, 0, 80, 0, 0, 0, 1, 0, 'h', 0}), Step::REFUSE, SOCKS4_FAIL},
        {"socks5 without method 0", bytes({5, 2, 1, 2}), Step::REFUSE, bytes({5, 0xFF})},
        {"socks5 with no methods", bytes({5, 0}), Step::REFUSE, bytes({5, 0xFF})},
        {"socks5 bind", GREETING + bytes({5, 2, 0, 1, 1, 2, 3, 4, 0, 80}), Step::REFUSE,
         METHOD_CHOSEN + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 udp associate", GREETING + bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), Step::REFUSE,
         METHOD_CHOSEN + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 unknown command", GREETING + bytes({5, 9, 0, 3, 1, 'h', 0, 80}), Step::REFUSE,
         METHOD_CHOSEN + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 unknown address type", GREETING + bytes({5, 1, 0, 2}), Step::REFUSE,
         METHOD_CHOSEN + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"socks5 address type 0", GREETING + bytes({5, 1, 0, 0}), Step::REFUSE,
         METHOD_CHOSEN + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0})},
        // Anything else closes the connection without an answer.
        {"another version", bytes({6, 1, 0, 80}), Step::MALFORMED, ""},
        {"http instead of socks", "GET / HTTP/1.0\r\n\r\n", Step::MALFORMED, ""},
        {"socks5 request of version 4", GREETING + bytes({4, 1, 0, 1, 1, 2, 3, 4, 0, 80}), Step::MALFORMED,
         METHOD_CHOSEN},
        {"socks5 empty host name", GREETING + bytes({5, 1, 0, 3, 0, 0, 80}), Step::MALFORMED, METHOD_CHOSEN},
        {"socks4 user name without its end", bytes({4, 1, 0, 80, 1, 2, 3, 4}) + tooLong, Step::MALFORMED, ""},
        {"socks4a host name without its end", bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + tooLong, Step::MALFORMED, ""},
        {"socks4a empty host name", bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, 0}), Step::MALFORMED, ""},
    };
    for (const EndCase& c : cases) {
        for (size_t piece : {size_t(0), size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            SocksRequest request;
            const Outcome out = feed(request, c.input, piece);
            EXPECT_EQ(out.step, c.step);
            EXPECT_EQ(out.answer, c.answer);
            // Nothing more is taken after the end.
            std::string answer;
            EXPECT_EQ(request.take(reinterpret_cast<const uint8_t*>("x"), 1, answer), Step::MORE);
            EXPECT_EQ(answer, "");
        }
    }
    // The longest names are still taken.
    SocksRequest request;
    const Outcome out = feed(request, bytes({4, 1, 0, 80, 0, 0, 0, 1}) + longest + '\0' + longest + '\0');
    EXPECT_EQ(out.step, Step::CONNECT);
    EXPECT_EQ(request.host(), longest);
}

TEST(SocksRequestTest, Ipv6Text) {
    struct Case {
        std::vector<uint8_t> address;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "2001:db8::"},
        // A single zero group is not shortened; of two runs the longer goes.
        {{0x20, 1, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:1::1"},
        // Of two equal runs the first goes.
        {{0x20, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF}, "2001::1:0:0:ab:cdef"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1b, 0x21, 0xff, 0xfe, 0x3a, 0x0b, 0x0c}, "fe80::21b:21ff:fe3a:b0c"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "::ffff:c000:201"},
    };
    for (const Case& c : cases) EXPECT_EQ(sessions::ipv6Text(c.address.data()), c.text);
}

}  // namespace
