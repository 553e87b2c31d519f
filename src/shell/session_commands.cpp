// Commands on sessions and consoles: connect, dc, switch, sesslist. The
// session operations themselves belong to the session consoles; these only
// check their arguments and call them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/broadcast.h"
#include "console/console.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/fingerprint.h"
#include "platform/files.h"
#include "sessions/host_key_cache.h"
#include "sessions/known_hosts.h"
#include "sessions/session_console.h"
#include "shell/command_table.h"
#include "shell/commands.h"

namespace shell {

namespace {

// Room for a session-list line: times, cipher and a user@host address of up
// to two full host-list entries.
constexpr int SESSION_LINE_MAX = 1024;

bool isFree(int n) {
    sessions::SessionConsole* s = sessions::sessionConsole(n);
    return s && !s->busy();
}

void connectOn(int n, const char* address, const sessions::ConnectOptions& options) {
    console::switchConsole(n);
    if (sessions::SessionConsole* s = sessions::sessionConsole(n)) s->connectTo(address, options);
}

// The blank-separated words of a command line.
std::vector<std::string> words(const char* line) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = line;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return out;
}

// Connects on the first free console; false when there is none.
bool connectOnFree(const std::string& address, const sessions::ConnectOptions& options) {
    for (int c = 1; c <= console::SESSION_CONSOLES; ++c) {
        if (!isFree(c)) continue;
        connectOn(c, address.c_str(), options);
        return true;
    }
    return false;
}

// hostkeys import [file]: the protocol-1 keys of the file's plain names
// (no patterns, negations or hashes) go into the cache, replacing entries
// of the same names. The file itself is only read.
void importHostKeys(SystemConsole& sc, const char* rest) {
    std::string file(rest);
    while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.pop_back();
    file = file.empty() ? std::string(console::settings.knownHostsFile[0] ? console::settings.knownHostsFile
                                                                          : "~/.ssh/known_hosts")
                        : typedName(file, sc.number);
    const std::string path = platform::files::expandHome(file);
    const std::string shown = shownName(path, sc.number);
    std::string text, why;
    switch (platform::files::readFileText(path, sessions::KNOWN_HOSTS_MAX_BYTES, true, text, why)) {
    case platform::files::ReadResult::OK: break;
    case platform::files::ReadResult::NOT_REGULAR: sc.write("%s is not a regular file\r\n", shown.c_str()); return;
    case platform::files::ReadResult::NOT_PRIVATE:
        sc.write("%s is not the user's, or is writable by others\r\n", shown.c_str());
        return;
    case platform::files::ReadResult::TOO_LARGE:
        sc.write("%s is larger than %s bytes\r\n", shown.c_str(),
                 std::to_string(sessions::KNOWN_HOSTS_MAX_BYTES).c_str());
        return;
    default: sc.write("Unable to read %s: %s\r\n", shown.c_str(), why.c_str()); return;
    }
    std::vector<sessions::HostKeyEntry> entries;
    if (!sessions::listHostKeys(entries)) {
        sc.write("Unable to read the host key cache %s\r\n",
                 shownName(sessions::hostKeyCacheLocation(), sc.number).c_str());
        return;
    }
    int count = 0;
    for (const sessions::KnownHostsImport& entry : sessions::importableKnownHosts(text)) {
        sessions::storeHostKey(entry.keyText, sessions::hostKeyValueName(entry.host, entry.port));
        ++count;
    }
    sc.write("Imported %d host keys from %s\r\n", count, shown.c_str());
}

}  // namespace

void connectAddress(const std::string& address, const sessions::ConnectOptions& options) {
    if (connectOnFree(address, options)) return;
    if (SystemConsole* sc = systemConsole()) sc->write("There are no free consoles\r\n");
}

// connect [options] address [console]
void commandConnect(SystemConsole& sc, const char* line) {
    std::vector<std::string> args = words(line);
    size_t index = 1;
    sessions::ConnectOptions options;
    std::string error;
    const sessions::OptionStatus status = sessions::readConnectOptions(args, index, options, error);
    if (status == sessions::OptionStatus::FAILED) {
        sc.write("%s\r\n", shownName(error, sc.number).c_str());
        return;
    }
    if (status != sessions::OptionStatus::ADDRESS) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    if (options.identitySet) options.identity = typedName(options.identity, sc.number);
    const std::string address = args[index];
    if (index + 1 < args.size()) {
        int target = toInt(args[index + 1].c_str());
        if (target < 1 || target > console::SESSION_CONSOLES) {
            sc.write("Console number must be between 1 and 9\r\n");
            return;
        }
        // The live session there would be dropped without a word.
        if (!isFree(target)) {
            sc.write("Console %d is busy\r\n", target);
            return;
        }
        connectOn(target, address.c_str(), options);
        return;
    }
    if (!connectOnFree(address, options)) sc.write("There are no free consoles\r\n");
}

void commandDc(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], first[COMMAND_LINE_MAX + 1], second[COMMAND_LINE_MAX + 1];
    int n = std::sscanf(line, "%255s %255s %255s", word, first, second);
    if (n < 2) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    bool force = n == 3;
    if (force && std::strcmp(first, "-f") != 0) {
        sc.write("Invalid parameter\r\n");
        return;
    }
    int target = toInt(force ? second : first);
    sessions::SessionConsole* s = target >= 1 && target <= console::SESSION_CONSOLES ? sessions::sessionConsole(target)
                                                                                     : nullptr;
    if (!s) {
        sc.write("Console number must be between 1 and 9\r\n");
        return;
    }
    const bool wasConnecting = s->connecting != 0;
    int result = force ? s->forceDisconnect(true) : s->requestDisconnect();
    if (result == 1) sc.write("Not connected\r\n");
    else if (force || wasConnecting) sc.write("Console %d disconnected\r\n", target);
    else sc.write("Disconnecting console %d\r\n", target);
}

void commandSwitch(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], number[COMMAND_LINE_MAX + 1];
    int target = 0;
    if (std::sscanf(line, "%255s %255s", word, number) < 2 || !scanInt(number, target)) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    if (target < 1 || target > console::CONSOLE_COUNT) {
        sc.write("Console number must be between 1 and 11\r\n");
        return;
    }
    console::switchConsole(target);
}

void commandSesslist(SystemConsole& sc, const char*) {
    sc.write("CON LOGIN@      IDLE  ENC CIPHER    ADDRESS\r\n");
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) {
        console::Console* c = console::consoleAt(n);
        char text[SESSION_LINE_MAX] = {};
        if (c && c->sessionLine(text)) sc.write(" %2d %s\n\r", n, console::shownOn(text, sc.number).c_str());
    }
}

void commandHostkeys(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], action[COMMAND_LINE_MAX + 1], name[COMMAND_LINE_MAX + 1];
    int n = std::sscanf(line, "%255s %255s %255s", word, action, name);
    if (n >= 2 && std::strcmp(action, "import") == 0) {
        importHostKeys(sc, restOfLine(restOfLine(line)));
        return;
    }
    if (n >= 2) {
        if (std::strcmp(action, "remove") != 0) {
            sc.write("Invalid parameter\r\n");
        } else if (n < 3) {
            sc.write("Required parameter missing\r\n");
        } else if (sessions::removeHostKey(name)) {
            sc.write("Host key entry %s removed\r\n", shownName(name, sc.number).c_str());
        } else {
            sc.write("No host key entry %s\r\n", shownName(name, sc.number).c_str());
        }
        return;
    }
    std::vector<sessions::HostKeyEntry> entries;
    const std::string location = shownName(sessions::hostKeyCacheLocation(), sc.number);
    if (!sessions::listHostKeys(entries)) {
        sc.write("Unable to read the host key cache %s\r\n", location.c_str());
        return;
    }
    if (entries.empty()) {
        sc.write("The host key cache %s is empty\r\n", location.c_str());
        return;
    }
    sc.write("Host key cache %s:\r\n", location.c_str());
    for (const sessions::HostKeyEntry& e : entries) {
        // Names and texts come from a file the user may have edited.
        std::string shown = shownName(e.name, sc.number);
        crypto::KeyFingerprint fp;
        if (!crypto::keyTextFingerprint(e.text, fp)) {
            sc.write("%s\r\n    (not a host key)\r\n", shown.c_str());
            continue;
        }
        sc.write("%s\r\n    %d-bit RSA1 SHA256:%s\r\n    MD5:%s\r\n", shown.c_str(), fp.bits, fp.sha256.c_str(),
                 fp.md5.c_str());
    }
}

// broadcast [<consoles> | all | off]
void commandBroadcast(SystemConsole& sc, const char* line) {
    const std::string list = restOfLine(line);
    const bool listing = list.find_first_not_of(" \t\r\n") == std::string::npos;
    uint16_t set = 0;
    if (!listing && !equalsNoCase(list.substr(0, list.find_last_not_of(" \t") + 1).c_str(), "off") &&
        !console::parseBroadcastList(list, set)) {
        sc.write("Invalid console list: %s\r\nUse numbers and ranges (1,3-5), all or off\r\n",
                 shownName(list, sc.number).c_str());
        return;
    }
    if (!listing) {
        console::setBroadcast(set);
        if (set) console::logLine("broadcast to consoles %s", console::broadcastListText(set).c_str());
        else console::logLine("broadcast off");
    }
    if (console::broadcastSet())
        sc.write("Broadcasting to consoles %s\r\n", console::broadcastListText(console::broadcastSet()).c_str());
    else sc.write(listing ? "No console broadcasts\r\n" : "Broadcast off\r\n");
}

}  // namespace shell
