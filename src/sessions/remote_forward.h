// Remote port forwards: the server listens on a port of its own and each
// connection made to it comes back as a channel to host:hostport from here.
//
//   28 PORT_FORWARD_REQUEST  u32 server port, string host, u32 host port
//                            (in the preparatory phase, after the login and
//                            before the shell; SUCCESS or FAILURE answers)
//   29 PORT_OPEN             u32 the server's channel, string host, u32 port
//                            (no originator: we announce protocol flags 0)
//   21 OPEN_CONFIRMATION     u32 the server's channel, u32 ours, once the
//                            connection here is made
//   22 OPEN_FAILURE          u32 the server's channel: the connection here
//                            failed, or no forward of ours names host:port
//
// The channel then runs as a local forward's does (port_forward.h).
#pragma once

#include <string>

namespace sessions {

// -R port:host:hostport. Protocol 1 carries no bind address: the server
// chooses where it listens.
struct RemoteForwardSpec {
    int port = 0;  // on the server, 1-65535
    std::string host;
    int hostPort = 0;
};

// Reads "port:host:hostport" (host may be an IPv6 literal in brackets);
// false with `error` set for anything else, and for a bind address.
bool parseRemoteForwardSpec(const std::string& text, RemoteForwardSpec& spec, std::string& error);
// The spec in the same form ("8080:localhost:80").
std::string remoteForwardSpecText(const RemoteForwardSpec& spec);

}  // namespace sessions
