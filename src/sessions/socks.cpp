#include "sessions/socks.h"

#include <cstdio>

#include "sessions/wire_reader.h"

namespace sessions {

namespace {

constexpr uint8_t SOCKS4_VERSION = 4;
constexpr uint8_t SOCKS5_VERSION = 5;
constexpr uint8_t COMMAND_CONNECT = 1;
constexpr uint8_t METHOD_NONE = 0;        // no authentication
constexpr uint8_t METHOD_REFUSED = 0xFF;  // none of the client's methods

constexpr uint8_t SOCKS4_GRANTED = 90;
constexpr uint8_t SOCKS4_FAILED = 91;

constexpr uint8_t SOCKS5_SUCCEEDED = 0;
constexpr uint8_t SOCKS5_FAILED = 1;
constexpr uint8_t SOCKS5_COMMAND_UNSUPPORTED = 7;
constexpr uint8_t SOCKS5_ADDRESS_UNSUPPORTED = 8;

constexpr uint8_t ADDRESS_IPV4 = 1;
constexpr uint8_t ADDRESS_NAME = 3;
constexpr uint8_t ADDRESS_IPV6 = 4;

std::string socks4Answer(uint8_t code) { return std::string{'\0', char(code), 0, 0, 0, 0, 0, 0}; }

// The bound address is 0.0.0.0:0: the server's end of the channel has none
// that means anything to the client.
std::string socks5Answer(uint8_t code) {
    return std::string{char(SOCKS5_VERSION), char(code), 0, char(ADDRESS_IPV4), 0, 0, 0, 0, 0, 0};
}

std::string ipv4Text(const uint8_t* a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

// Reads up to a zero byte, which is consumed; false when none comes within
// SOCKS_NAME_MAX + 1 bytes or before the bytes end (`complete` then tells
// which).
bool zeroEnded(WireReader& r, std::string& out, bool& complete) {
    out.clear();
    complete = false;
    for (;;) {
        uint8_t c = 0;
        if (!r.u8(c)) return false;
        if (c == 0) {
            complete = true;
            return true;
        }
        if (out.size() == SOCKS_NAME_MAX) {
            complete = true;  // too long: no more bytes would help
            return false;
        }
        out += char(c);
    }
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

std::string ipv6Text(const uint8_t address[16]) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = unsigned(address[2 * i]) << 8 | address[2 * i + 1];
    int bestStart = -1, bestLength = 1;  // a single zero group stays "0"
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string text;
    char group[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

SocksRequest::Step SocksRequest::take(const uint8_t* data, size_t length, std::string& answer) {
    answer.clear();
    if (phase_ == Phase::DONE) return Step::MORE;
    pending_.append(reinterpret_cast<const char*>(data), length);
    if (phase_ == Phase::START) {
        if (pending_.empty()) return Step::MORE;
        version_ = static_cast<uint8_t>(pending_[0]);
        if (version_ == SOCKS4_VERSION) phase_ = Phase::REQUEST;
        else if (version_ == SOCKS5_VERSION) phase_ = Phase::GREETING;
        else return finish(Step::MALFORMED);
    }
    if (phase_ == Phase::GREETING) {
        const Step step = greeting(answer);
        // A client may send its request with the greeting, not waiting for
        // the method choice.
        if (step != Step::CONNECT) return step;
    }
    return version_ == SOCKS4_VERSION ? request4(answer) : request5(answer);
}

SocksRequest::Step SocksRequest::finish(Step step) {
    if (step != Step::MORE) phase_ = Phase::DONE;
    if (step != Step::CONNECT) pending_.clear();
    return step;
}

// Returns CONNECT when the greeting is done and the request may follow.
SocksRequest::Step SocksRequest::greeting(std::string& answer) {
    WireReader r(bytesOf(pending_), pending_.size());
    uint8_t version = 0, count = 0;
    ByteSpan methods;
    if (!r.u8(version) || !r.u8(count) || !r.bytes(count, methods)) return Step::MORE;
    bool none = false;
    for (size_t i = 0; i < methods.size; ++i) none = none || methods.data[i] == METHOD_NONE;
    if (!none) {
        answer = std::string{char(SOCKS5_VERSION), char(METHOD_REFUSED)};
        return finish(Step::REFUSE);
    }
    answer = std::string{char(SOCKS5_VERSION), char(METHOD_NONE)};
    pending_.erase(0, r.position());
    phase_ = Phase::REQUEST;
    return Step::CONNECT;
}

SocksRequest::Step SocksRequest::request4(std::string& answer) {
    WireReader r(bytesOf(pending_), pending_.size());
    uint8_t version = 0, command = 0;
    uint16_t port = 0;
    ByteSpan ip;
    if (!r.u8(version) || !r.u8(command) || !r.u16(port) || !r.bytes(4, ip)) return Step::MORE;
    std::string user, name;
    bool complete = false;
    if (!zeroEnded(r, user, complete)) return complete ? finish(Step::MALFORMED) : Step::MORE;
    // 0.0.0.x with x not 0: SOCKS 4a, a host name follows.
    const bool named = ip.data[0] == 0 && ip.data[1] == 0 && ip.data[2] == 0 && ip.data[3] != 0;
    if (named) {
        if (!zeroEnded(r, name, complete)) return complete ? finish(Step::MALFORMED) : Step::MORE;
        if (name.empty()) return finish(Step::MALFORMED);
    }
    if (command != COMMAND_CONNECT) {
        answer += socks4Answer(SOCKS4_FAILED);
        return finish(Step::REFUSE);
    }
    host_ = named ? name : ipv4Text(ip.data);
    port_ = port;
    pending_.erase(0, r.position());
    return finish(Step::CONNECT);
}

SocksRequest::Step SocksRequest::request5(std::string& answer) {
    WireReader r(bytesOf(pending_), pending_.size());
    uint8_t version = 0, command = 0, reserved = 0, type = 0;
    if (!r.u8(version) || !r.u8(command) || !r.u8(reserved) || !r.u8(type)) return Step::MORE;
    if (version != SOCKS5_VERSION) return finish(Step::MALFORMED);
    // The address's length follows from its type: an unknown type cannot be
    // read past, so it is answered before anything else.
    if (type != ADDRESS_IPV4 && type != ADDRESS_NAME && type != ADDRESS_IPV6) {
        answer += socks5Answer(SOCKS5_ADDRESS_UNSUPPORTED);
        return finish(Step::REFUSE);
    }
    std::string host;
    ByteSpan address;
    if (type == ADDRESS_IPV4) {
        if (!r.bytes(4, address)) return Step::MORE;
        host = ipv4Text(address.data);
    } else if (type == ADDRESS_IPV6) {
        if (!r.bytes(16, address)) return Step::MORE;
        host = ipv6Text(address.data);
    } else {
        uint8_t size = 0;
        if (!r.u8(size)) return Step::MORE;
        if (size == 0) return finish(Step::MALFORMED);
        if (!r.bytes(size, address)) return Step::MORE;
        host.assign(reinterpret_cast<const char*>(address.data), address.size);
    }
    uint16_t port = 0;
    if (!r.u16(port)) return Step::MORE;
    if (command != COMMAND_CONNECT) {
        answer += socks5Answer(SOCKS5_COMMAND_UNSUPPORTED);
        return finish(Step::REFUSE);
    }
    host_ = host;
    port_ = port;
    pending_.erase(0, r.position());
    return finish(Step::CONNECT);
}

std::string SocksRequest::granted() const {
    return version_ == SOCKS4_VERSION ? socks4Answer(SOCKS4_GRANTED) : socks5Answer(SOCKS5_SUCCEEDED);
}

std::string SocksRequest::refused() const {
    return version_ == SOCKS4_VERSION ? socks4Answer(SOCKS4_FAILED) : socks5Answer(SOCKS5_FAILED);
}

}  // namespace sessions
