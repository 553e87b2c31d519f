// The commands of keys, compression, session logs and port forwards:
// identity, knownhosts, compression, log and forward.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sessions/session_console.h"
#include "sessions/unlocked_keys.h"
#include "shell/command_table.h"
#include "shell/commands.h"

namespace shell {

namespace {

using console::settings;

// Reads a console number 1..9; writes the message and returns 0 otherwise.
int consoleArgument(SystemConsole& sc, const char* word) {
    int n = 0;
    if (!scanInt(word, n) || n < 1 || n > console::SESSION_CONSOLES) {
        sc.write("Console number must be between 1 and 9\r\n");
        return 0;
    }
    return n;
}

// A file name argument: the text up to the end of the line, trailing blanks
// and tabs cut, in UTF-8 however the system console's encoding typed it.
std::string fileArgument(const SystemConsole& sc, const char* text) {
    std::string file(text);
    while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.pop_back();
    return typedName(file, sc.number);
}

void showLog(SystemConsole& sc, int n) {
    sessions::SessionConsole* s = sessions::sessionConsole(n);
    if (s && s->sessionLog.active())
        sc.write("Console %d is logged to %s%s\r\n", n, shownName(s->sessionLog.path(), sc.number).c_str(),
                 s->sessionLog.cast() ? " (asciicast)" : "");
    else sc.write("Console %d is not logged\r\n", n);
}

}  // namespace

// identity [file | none | forget]
void commandIdentity(SystemConsole& sc, const char* line) {
    const std::string file = fileArgument(sc, restOfLine(line));
    if (file.empty()) {
        sc.write("Identity is %s\r\n",
                 settings.identityFile[0] ? shownName(settings.identityFile, sc.number).c_str() : "none");
        return;
    }
    if (equalsNoCase(file.c_str(), "none")) {
        settings.identityFile[0] = '\0';
        return;
    }
    // The setting stays; the next session asks for the passphrase again.
    if (equalsNoCase(file.c_str(), "forget")) {
        const int forgotten = sessions::forgetUnlockedKeys();
        sc.write("%d unlocked key%s forgotten\r\n", forgotten, forgotten == 1 ? "" : "s");
        return;
    }
    if (file.size() >= sizeof settings.identityFile) {
        sc.write("File name is too long\r\n");
        return;
    }
    std::snprintf(settings.identityFile, sizeof settings.identityFile, "%s", file.c_str());
}

// knownhosts [file | none]
void commandKnownhosts(SystemConsole& sc, const char* line) {
    const std::string file = fileArgument(sc, restOfLine(line));
    if (file.empty()) {
        sc.write("Known hosts file is %s\r\n",
                 settings.knownHostsFile[0] ? shownName(settings.knownHostsFile, sc.number).c_str() : "none");
        return;
    }
    if (equalsNoCase(file.c_str(), "none")) {
        settings.knownHostsFile[0] = '\0';
        return;
    }
    if (file.size() >= sizeof settings.knownHostsFile) {
        sc.write("File name is too long\r\n");
        return;
    }
    std::snprintf(settings.knownHostsFile, sizeof settings.knownHostsFile, "%s", file.c_str());
}

// compression [on | off | 1-9]
void commandCompression(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], value[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s %255s", word, value) < 2) {
        if (settings.compressionLevel == 0) sc.write("Compression is off\r\n");
        else sc.write("Compression is on, level %d\r\n", settings.compressionLevel);
        return;
    }
    int level = -1;
    if (equalsNoCase(value, "on")) level = console::DEFAULT_COMPRESSION_LEVEL;
    else if (equalsNoCase(value, "off")) level = 0;
    else if (value[0] >= '1' && value[0] <= '9' && value[1] == '\0') level = value[0] - '0';
    if (level < 0) {
        sc.write("Invalid compression level\r\nSupported are: on, off, 1-9\r\n");
        return;
    }
    settings.compressionLevel = level;
}

namespace {

void showReconnect(SystemConsole& sc) {
    if (settings.reconnectSeconds == 0) sc.write("Reconnect is off\r\n");
    else sc.write("Reconnect is on, waiting at most %d s\r\n", settings.reconnectSeconds);
}

}  // namespace

// reconnect [on | off | seconds]
void commandReconnect(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], value[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s %255s", word, value) < 2) {
        showReconnect(sc);
        return;
    }
    int seconds = -1;
    if (equalsNoCase(value, "on")) {
        seconds = console::RECONNECT_DEFAULT_SECONDS;
    } else if (equalsNoCase(value, "off")) {
        seconds = 0;
    } else {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(value, &end, 10);
        if (value[0] >= '0' && value[0] <= '9' && *end == '\0' && errno == 0 && n <= console::RECONNECT_MAX_SECONDS)
            seconds = static_cast<int>(n);
    }
    if (seconds < 0) {
        sc.write("Invalid reconnect setting\r\nSupported are: on, off, 0-%d\r\n", console::RECONNECT_MAX_SECONDS);
        return;
    }
    settings.reconnectSeconds = seconds;
}

// log [console [file | off]]
void commandLog(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], number[COMMAND_LINE_MAX + 1];
    const int n = std::sscanf(line, "%255s %255s", word, number);
    if (n < 2) {
        bool any = false;
        for (int c = 1; c <= console::SESSION_CONSOLES; ++c) {
            sessions::SessionConsole* s = sessions::sessionConsole(c);
            if (!s || !s->sessionLog.active()) continue;
            showLog(sc, c);
            any = true;
        }
        if (!any) sc.write("No console is logged\r\n");
        return;
    }
    const int target = consoleArgument(sc, number);
    if (!target) return;
    // The file name is the rest of the line after the console number.
    std::string file = fileArgument(sc, restOfLine(restOfLine(line)));
    sessions::SessionConsole* s = sessions::sessionConsole(target);
    if (!s) return;
    if (file.empty()) {
        showLog(sc, target);
        return;
    }
    if (equalsNoCase(file.c_str(), "off")) {
        if (!s->sessionLog.active()) {
            sc.write("Console %d is not logged\r\n", target);
            return;
        }
        s->sessionLog.stop();
        sc.write("Log of console %d stopped\r\n", target);
        console::logLine("con%d: log stopped", target);
        return;
    }
    file = platform::files::expandHome(file);
    // The terminal type the session asked for; before any, the one it would ask for.
    const std::string term = s->connection().ptyTerm().empty() ? std::string(console::termTypeInForce())
                                                               : s->connection().ptyTerm();
    if (!s->sessionLog.start(file, s->columns(), s->rows(), platform::sys().tickCount(), int64_t(std::time(nullptr)),
                             term)) {
        sc.write("Cannot open log file %s: %s\r\n", shownName(file, sc.number).c_str(),
                 shownName(s->sessionLog.failure(), sc.number).c_str());
        return;
    }
    sc.write("Logging console %d to %s\r\n", target, shownName(file, sc.number).c_str());
    console::logLine("con%d: logging to %s", target, shownName(file, console::LOG_CONSOLE).c_str());
}

namespace {

// The forwards of console n; false when it has none.
bool showForwards(SystemConsole& sc, int n) {
    sessions::SessionConsole* s = sessions::sessionConsole(n);
    if (!s) return false;
    std::vector<std::string> lines = s->forwards().describe();
    if (lines.empty()) {
        // Asked for, waiting for the session to start.
        const sessions::ConnectOptions& options = s->connection().options();
        for (const sessions::ForwardSpec& spec : options.forwards) {
            const sessions::ForwardSpec listening = sessions::listeningSpec(spec, options.allAddresses);
            lines.push_back(std::string(spec.kind == sessions::ForwardKind::DYNAMIC ? "-D " : "-L ") +
                            sessions::forwardSpecText(listening) + ", waiting for the session");
        }
        for (const sessions::RemoteForwardSpec& spec : options.remoteForwards)
            lines.push_back("-R " + sessions::remoteForwardSpecText(spec) + ", waiting for the session");
    }
    if (lines.empty()) return false;
    for (const std::string& line : lines) sc.write("con%d: %s\r\n", n, shownName(line, sc.number).c_str());
    return true;
}

// "8080 -> 192.0.2.10:80": the listening port, with its address when that is
// not the loopback one the forward listens on by default.
std::string forwardText(const sessions::ForwardSpec& spec) {
    auto bracket = [](const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; };
    std::string text = std::to_string(spec.listenPort);
    if (!spec.bindAddress.empty() && spec.bindAddress != "127.0.0.1") text = bracket(spec.bindAddress) + ":" + text;
    if (spec.kind == sessions::ForwardKind::DYNAMIC) return text + " (SOCKS)";
    return text + " -> " + bracket(spec.host) + ":" + std::to_string(spec.hostPort);
}

// The kinds of forward the command takes, by their option letter.
constexpr const char* FORWARD_USAGE =
    "Use -L [bind_address:]port:host:hostport, -D [bind_address:]port or -R port:host:hostport\r\n";

// forward N -R port:host:hostport. Protocol 1 takes forward requests only
// before the shell starts: one given to a session still logging in is asked
// for with the others.
void remoteForward(SystemConsole& sc, sessions::SessionConsole& s, int target, const std::string& spec) {
    sessions::RemoteForwardSpec parsed;
    std::string error;
    if (sessions::parseRemoteForwardSpec(spec, parsed, error) && s.addRemoteForward(parsed, error)) {
        const std::string host = parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host;
        sc.write("Remote forward %d -> %s:%d on console %d\r\n", parsed.port, shownName(host, sc.number).c_str(),
                 parsed.hostPort, target);
        return;
    }
    if (error.rfind("Remote forwards", 0) == 0) sc.write("%s\r\n", error.c_str());
    else if (error.rfind("bad remote forward", 0) == 0)
        sc.write("Invalid forward: %s\r\nUse -R port:host:hostport\r\n", shownName(spec, sc.number).c_str());
    else
        sc.write("Cannot forward -R %s: %s\r\n", shownName(spec, sc.number).c_str(),
                 shownName(error, sc.number).c_str());
}

}  // namespace

// forward [console [[-L] [bind_address:]port:host:hostport | -D [bind_address:]port | -R ... | off]]
void commandForward(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], number[COMMAND_LINE_MAX + 1], first[COMMAND_LINE_MAX + 1],
        second[COMMAND_LINE_MAX + 1];
    const int n = std::sscanf(line, "%255s %255s %255s %255s", word, number, first, second);
    if (n < 2) {
        bool any = false;
        for (int c = 1; c <= console::SESSION_CONSOLES; ++c) any = showForwards(sc, c) || any;
        if (!any) sc.write("No forwards\r\n");
        return;
    }
    const int target = consoleArgument(sc, number);
    if (!target) return;
    sessions::SessionConsole* s = sessions::sessionConsole(target);
    if (!s) return;
    if (n < 3) {
        if (!showForwards(sc, target)) sc.write("Console %d has no forwards\r\n", target);
        return;
    }
    if (equalsNoCase(first, "off")) {
        // Nothing listening, no channel open and none waiting for the session.
        if (!s->forwards().listening() && s->forwards().channelCount() == 0 &&
            s->connection().options().forwards.empty() && s->connection().options().remoteForwards.empty()) {
            sc.write("Console %d has no forwards\r\n", target);
            return;
        }
        s->closeForwards();
        sc.write("Forwards of console %d closed\r\n", target);
        return;
    }
    // The kind's letter, with its spec as the next word or attached (-D1080);
    // a spec alone is a local forward.
    char letter = 'L';
    std::string spec = first;
    if (first[0] == '-') {
        letter = first[1];
        spec = first[1] && first[2] ? std::string(first + 2) : n >= 4 ? std::string(second) : std::string();
        if (letter != 'L' && letter != 'D' && letter != 'R') {
            sc.write("Invalid forward: %s\r\n%s", shownName(first, sc.number).c_str(), FORWARD_USAGE);
            return;
        }
    }
    if (letter == 'R') {
        remoteForward(sc, *s, target, spec);
        return;
    }
    sessions::ForwardSpec parsed;
    if (letter == 'D' ? !sessions::parseDynamicSpec(spec, parsed) : !sessions::parseForwardSpec(spec, parsed)) {
        sc.write("Invalid forward: %s\r\nUse %s\r\n", shownName(spec, sc.number).c_str(),
                 letter == 'D' ? "-D [bind_address:]port" : "[bind_address:]port:host:hostport");
        return;
    }
    std::string error;
    if (!s->addForward(parsed, error)) {
        sc.write("Cannot forward %s: %s\r\n", shownName(spec, sc.number).c_str(), shownName(error, sc.number).c_str());
        return;
    }
    sc.write("Forward %s on console %d\r\n", shownName(forwardText(parsed), sc.number).c_str(), target);
}

}  // namespace shell
