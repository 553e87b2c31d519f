// The options of a connection, as the command line and the `connect`
// command take them (ssh's letters):
//
//   -C                 compression (the `compression` setting's level, or 6)
//   -c cipher          3des, blowfish or des (the `cipher` command's names)
//   -i identity_file   RSA authentication with this key before the password
//   -l login           the user name when the address names none
//   -p port            the port when the address names none
//   -L [bind_address:]port:host:hostport   a local port forward (repeatable)
//   -R port:host:hostport                   a remote port forward (repeatable)
//   -D [bind_address:]port                  a dynamic forward: a SOCKS server (repeatable)
//   -g                 local and dynamic forwards listen on every address
//   -o Name=value      an ssh_config setting of those that exist here
//
// and, on the program's command line only, those of one remote command run
// without the consoles: -T, -t (-tt), -n, -N, -q, -v, -e char.
//
// One table of the options serves the parser, the program's usage line and
// --help text, and `help connect`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/settings.h"
#include "sessions/remote_forward.h"
#include "terminal/unicode.h"

namespace sessions {

constexpr int FORWARD_HOST_MAX = 255;

enum class ForwardKind {
    LOCAL,    // -L: each connection becomes a channel to host:hostPort
    DYNAMIC,  // -D: each connection names its target in a SOCKS request
};

// One port forward: connections to bindAddress:listenPort become channels
// on the server's side, to host:hostPort or where a SOCKS request says.
struct ForwardSpec {
    ForwardKind kind = ForwardKind::LOCAL;
    std::string bindAddress = "127.0.0.1";
    bool bindGiven = false;  // written in the spec: -g does not change it
    int listenPort = 0;
    std::string host;  // empty for DYNAMIC
    int hostPort = 0;
};

// Reads "[bind_address:]port:host:hostport"; either address may be an IPv6
// literal in brackets. Ports are 1-65535 (the listening port may be 0:
// any free one). False for anything else.
bool parseForwardSpec(const std::string& text, ForwardSpec& spec);
// Reads "[bind_address:]port" for a dynamic forward, the address as above.
bool parseDynamicSpec(const std::string& text, ForwardSpec& spec);
// The spec in the same form ("127.0.0.1:8080:router:80", "127.0.0.1:1080").
std::string forwardSpecText(const ForwardSpec& spec);
// The option letter of its kind and the spec as it was given, without a
// bind address it did not name ("-L 8080:router:80", "-D 1080").
std::string forwardOptionText(const ForwardSpec& spec);
// The spec as it listens: with `allAddresses` (-g) one that names no bind
// address listens on 0.0.0.0 instead of 127.0.0.1.
ForwardSpec listeningSpec(const ForwardSpec& spec, bool allAddresses);
// False for a bind address only this host reaches (127.x.x.x, ::1,
// localhost).
bool reachableFromOthers(const std::string& bindAddress);

struct ConnectOptions {
    bool compression = false;           // -C
    int cipher = 0;                     // -c: 0 the `cipher` setting, else its code (1 3DES, 2 Blowfish, 3 DES)
    bool identitySet = false;           // -i given
    std::string identity;               // -i's file
    std::string login;                  // -l
    int port = -1;                      // -p, -1 when not given
    std::vector<ForwardSpec> forwards;  // -L and -D
    bool allAddresses = false;          // -g
    // -R: asked for in the preparatory phase, before the shell.
    std::vector<RemoteForwardSpec> remoteForwards;
    // -o StrictHostKeyChecking: the run's own, else the hostkeycheck setting.
    std::optional<console::HostKeyCheck> hostKeyCheck;
    bool batchMode = false;  // -o BatchMode=yes: nothing is ever asked
    int connectTimeout = 0;  // -o ConnectTimeout, seconds; 0 the system's
    // -o Encoding: the console's encoding while the session runs.
    std::optional<terminal::Encoding> encoding;
    // -o Term: the terminal type the pty request names; empty: the `term`
    // setting's.
    std::string term;

    // The remote command's mode (program command line only).
    int ptyForce = 0;        // -t once 1, twice or more 2 (-tt); -T -1
    bool nullInput = false;  // -n
    bool noCommand = false;  // -N
    bool quiet = false;      // -q
    bool verbose = false;    // -v
    int escapeChar = '~';    // -e; -1 for none

    // What the session runs: the remote shell with a pty (the consoles'),
    // or, for a remote command, with or without one.
    bool pty = true;
    std::string command;  // sent with EXEC_CMD; empty: EXEC_SHELL
};

// The answer to an unknown or changed host key under `check`.
enum class HostKeyDecision {
    ASK,           // as the user says
    REFUSE,        // the session ends
    ACCEPT_STORE,  // accepted and stored without asking
};
// `changed`: a different key is cached for the host (else none is).
HostKeyDecision decideHostKey(console::HostKeyCheck check, bool changed);

// Reads one -o argument, "Name=value" or "Name value" (the name in any
// case); false with `error` set ("unsupported option NAME" for a name that
// does not exist here). Besides ssh_config's names it takes Encoding
// (koi8-r, win-1251, utf-8) and Term (a terminal type).
bool applyConfigOption(ConnectOptions& options, const std::string& text, std::string& error);

enum class OptionStatus {
    ADDRESS,  // stopped at a word that is not an option
    END,      // no words left
    HELP,     // -h or --help
    VERSION,  // -V or --version
    FAILED,   // unknown option, missing or bad argument: `error` says which
};

// One option letter.
struct OptionInfo {
    char letter;
    const char* longName;  // "--help", or null
    const char* argument;  // the argument as the usage names it ("port"); null for none
    bool repeatable;       // given more than once, each adds one (-L)
    const char* summary;   // its text in --help; a '\n' starts a further line
    // An option of a connection sets its part of `options` from `value`
    // (false, with `error`, for a value it refuses); null for the options
    // that stop the reading and ask for `asks` instead.
    bool (*apply)(ConnectOptions& options, const std::string& value, std::string& error);
    OptionStatus asks;
    // Only on the program's command line, for a remote command.
    bool commandOnly = false;
};

// The options in the order the usage texts list them.
std::span<const OptionInfo> connectOptionTable();

// "Usage: dovrel [-C] [-c cipher] ... [address ...]\n", wrapped at 80
// columns: for --help, its errors and the manual.
std::string usageText();
// One line per option (more for a long one), for --help.
std::string optionsText();
// The options of a connection as `help connect` lists them, after a tab:
// "-C, -c <cipher>, ...", wrapped at 80 columns with lines ending "\r\n\t".
std::string connectOptionsUsage();

// `typed` given over `base`: what `typed` sets wins, forwards add up (a host
// profile's options under those typed with its name).
ConnectOptions overlayOptions(const ConnectOptions& base, const ConnectOptions& typed);

// Reads options from args[index] on into `options` (which keeps what it
// held: options add up), stopping at the first word that is not an option.
// "--" ends the options. The options of a remote command are known only on
// the `programLine`.
OptionStatus readConnectOptions(const std::vector<std::string>& args, size_t& index, ConnectOptions& options,
                                std::string& error, bool programLine = false);

}  // namespace sessions
