// The request of one client of a dynamic forward: SOCKS 4, 4a or 5, without
// authentication and for CONNECT only, read from whatever pieces the
// socket hands over.
//
//   SOCKS 4    04 01 port(2) ip(4) userid... 00
//   SOCKS 4a   04 01 port(2) 0.0.0.x userid... 00 host... 00   (x != 0)
//   SOCKS 5    05 n methods(n)              -> 05 00 (or 05 FF without 00)
//              05 01 00 atyp address port(2)
//                atyp 1: ip(4), 3: length(1) host, 4: ip6(16)
//
// Answers: SOCKS 4 and 4a 00 5A (granted) or 00 5B (any failure), then
// port and address zero; SOCKS 5 05 REP 00 01 0.0.0.0 0: REP 0 succeeded,
// 1 the server could not open the channel, 7 a command other than
// CONNECT, 8 an address type not listed above.
//
// Bytes are taken as they come: a request split anywhere waits for the rest;
// the bytes after a complete request (data the client did not wait to send)
// are kept for the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sessions {

// The longest SOCKS 4 user name and 4a host name taken (each ends in a
// zero byte within this many bytes, or the request is malformed).
constexpr size_t SOCKS_NAME_MAX = 255;

class SocksRequest {
public:
    enum class Step {
        MORE,       // the request is not complete yet
        CONNECT,    // complete: host() and port() name the target
        REFUSE,     // `answer` holds the refusal; the connection closes after it
        MALFORMED,  // not a request we read: the connection closes unanswered
    };

    // Takes bytes the client sent; `answer` receives what goes back to it at
    // once (the SOCKS 5 method choice, or a refusal). Once the request is
    // complete (CONNECT) or refused, further bytes are not taken.
    Step take(const uint8_t* data, size_t length, std::string& answer);

    int version() const { return version_; }
    // The target: a host name as the client wrote it, or an address in text
    // ("192.0.2.1", "2001:db8::1").
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // What came after the request.
    const std::string& rest() const { return pending_; }

    // The answers once the server has opened the channel, or refused it.
    std::string granted() const;
    std::string refused() const;

private:
    enum class Phase {
        START,     // nothing read yet
        GREETING,  // SOCKS 5: the method list
        REQUEST,   // SOCKS 5 after the method choice, or SOCKS 4 from its first byte
        DONE,
    };

    Step finish(Step step);
    // Each reads its part from the start of `pending_`: MORE when it is not
    // all there yet, else consumes it.
    Step greeting(std::string& answer);
    Step request4(std::string& answer);
    Step request5(std::string& answer);

    Phase phase_ = Phase::START;
    int version_ = 0;
    std::string pending_;
    std::string host_;
    int port_ = 0;
};

// The text form of an IPv6 address: lower-case groups without leading
// zeros, the first longest run of two or more zero groups as "::".
std::string ipv6Text(const uint8_t address[16]);

}  // namespace sessions
