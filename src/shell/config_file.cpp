// The configuration file: `save` writes the settings as commands, `exec` and
// the autorun reader run a file of commands line by line.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "crypto/cipher.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sessions/host_profiles.h"
#include "shell/command_table.h"
#include "shell/commands.h"

namespace shell {

namespace {

using console::settings;

// Lines of a file are read in pieces of at most this many characters; a
// longer line runs as several commands.
constexpr int PIECE_MAX = 199;

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) out.append(text, static_cast<size_t>(n < 1023 ? n : 1023));
}

const char* beepModeName(uint32_t value) {
    switch (value) {
    case 0: return "ok";
    case 16: return "hand";
    case 32: return "question";
    case 48: return "exclamation";
    case 64: return "asterisk";
    default: return "speaker";
    }
}

// The text `save` writes, in its fixed order.
std::string configurationText(const SystemConsole& sc) {
    std::string out;
    append(out,
           "# Dovrel %s configuration file\n# It was created automatically\n"
           "# However you can change it manually\n\n# Create hostlist\nrmhost -a\n",
           console::VERSION);
    for (int i = 0; i < settings.hostCount; ++i) {
        if (!settings.hostNames[i][0]) {
            out += std::string("addhost ") + settings.hostList[i] + "\n";
            continue;
        }
        const std::string options = sessions::profileOptionsText(i);
        out += std::string("addhost -n ") + settings.hostNames[i] + " " + options + (options.empty() ? "" : " ") +
               settings.hostList[i] + "\n";
    }

    out += "\n# Setup colors\ncolor -d\n";
    for (int i = 0; i < 22; ++i)
        if (console::settings.colorMap[i] != console::defaultColorMap[i])
            append(out, "color %s%s\n", ansiColorNames[i], consoleColorNames[console::settings.colorMap[i] & 15]);

    append(out, "\n# Setting encodings\nencoding %s\n", terminal::encodingName(settings.defaultEncoding));
    for (int n : {console::SYSTEM_CONSOLE, console::LOG_CONSOLE}) {
        console::Console* c = console::consoleAt(n);
        if (!c) continue;
        if (c->encoding != settings.defaultEncoding)
            append(out, "encoding %s %d\n", terminal::encodingName(c->encoding), n);
    }

    append(out, "\n# Default cipher\ncipher %s\n", crypto::cipherOfSetting(settings.defaultCipher).name);
    const char* prefix = settings.keyPrefix == 1 ? "ctrl+alt" : settings.keyPrefix == 2 ? "alt+shift" : "ctrl+shift";
    append(out, "\n# Hotkeys prefix\nkeyprefix %s\n", prefix);
    append(out, "\n# Default beepmode\nbeepmode %s\n", beepModeName(settings.beepMode));
    append(out, "\n# Default backmode\nbackmode %s\n", settings.backspaceSendsDel ? "del" : "back");

    if (sc.passwordSet) {
        out += "\n# Dovrel password (Message Digest 5)\nvlock -m ";
        for (uint8_t b : sc.passwordHash) append(out, "%02X", b);
        out += "\n";
    }

    append(out,
           "\n# Default keepalive interval\nkeepalive %d\n\n# Default screen buffer size\nscreenbuffer %d\n"
           "\n# Default terminal-type string\nterm %s\n\n# Change startup directory\n",
           settings.keepaliveMinutes, settings.screenBufferLines, console::termTypeInForce());
    out += "cd " + platform::files::currentDirectory() + "\n";
    append(out, "\n# Refused passwords that end a login (0: no limit)\npasswordtries %d\n", settings.passwordTries);

    append(out, "\n# Unknown and changed host keys: ask, strict or accept-new\nhostkeycheck %s\n",
           hostKeyCheckName(settings.hostKeyCheck));
    append(out, "\n# RSA identity file\nidentity %s\n", settings.identityFile[0] ? settings.identityFile : "none");
    append(out, "\n# known_hosts file read for hosts not in the host key cache\nknownhosts %s\n",
           settings.knownHostsFile[0] ? settings.knownHostsFile : "none");
    if (settings.compressionLevel == 0) out += "\n# Compression\ncompression off\n";
    else append(out, "\n# Compression\ncompression %d\n", settings.compressionLevel);
    if (settings.reconnectSeconds == 0) out += "\n# Lost sessions connected again (longest wait)\nreconnect off\n";
    else append(out, "\n# Lost sessions connected again (longest wait)\nreconnect %d\n", settings.reconnectSeconds);
    return out;
}

// Runs every line of a file's text through the dispatcher, in pieces of at
// most PIECE_MAX characters as a text-file reader hands them out; a line
// ends at its first NUL. Stops early when the user asked to leave at once.
void runFile(SystemConsole& sc, const std::string& text) {
    ++sc.execDepth;
    size_t at = 0;
    while (at < text.size() && !platform::sys().breakPending()) {
        size_t end = text.find('\n', at);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        if (stop - at > size_t(PIECE_MAX)) stop = at + PIECE_MAX;
        std::string piece = text.substr(at, stop - at);
        at = stop;
        size_t nul = piece.find('\0');
        if (nul != std::string::npos) piece.resize(nul);
        size_t n = piece.size();
        if (n > 0 && piece[n - 1] == '\n') {
            piece.resize(--n);
            // CR LF files read as text files do on Windows.
            if (n > 0 && piece[n - 1] == '\r') piece.resize(--n);
        }
        if (n == 0) continue;
        std::memcpy(sc.lineBuffer, piece.c_str(), n + 1);
        sc.dispatch();
        sc.processInput();
    }
    --sc.execDepth;
}

// Reads a file of commands; false, with the message written to the system
// console (and, for the autorun file, the log), when it is not run.
bool readCommandFile(SystemConsole& sc, const std::string& path, bool autorun, std::string& text) {
    std::string why;
    // Names are held as UTF-8 and shown as each console shows text.
    const std::string here = shownName(path, sc.number), logged = shownName(path, console::LOG_CONSOLE);
    const char* p = here.c_str();
    // A file that is there but not run is told on the console and, for the
    // autorun file, in the log: `before` name `after`.
    auto refuse = [&](const char* before, const char* after) {
        sc.write("%s%s%s\r\n", before, p, after);
        if (autorun) console::logLine("%s%s%s", before, logged.c_str(), after);
        return false;
    };
    switch (platform::files::readFileText(path, AUTORUN_MAX, autorun, text, why)) {
    case platform::files::ReadResult::OK: return true;
    case platform::files::ReadResult::MISSING:
        if (!autorun) sc.write("Error opening file %s: %s\r\n", p, shownName(why, sc.number).c_str());
        return false;
    case platform::files::ReadResult::NOT_REGULAR: return refuse("Unable to open ", ": not a regular file");
    case platform::files::ReadResult::TOO_LARGE: return refuse("", " is larger than 1 MiB: not run");
    case platform::files::ReadResult::NOT_PRIVATE:
        return refuse("Refusing ", ": not owned by you or writable by others");
    case platform::files::ReadResult::FAILED:
        if (!autorun) {
            sc.write("Error opening file %s: %s\r\n", p, shownName(why, sc.number).c_str());
            return false;
        }
        return refuse("Unable to open ", (": " + why).c_str());
    }
    return false;
}

}  // namespace

void commandSave(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], file[COMMAND_LINE_MAX + 1];
    std::string path = std::sscanf(line, "%255s %255s", word, file) == 2 ? typedName(file, sc.number) : runFilePath;
    if (path.empty()) {
        sc.write("No configuration folder: nothing saved\r\n");
        return;
    }
    std::string why;
    if (!platform::files::writeTextFileAtomic(path, configurationText(sc), why)) {
        sc.write("Unable to open %s for writing: %s\r\n", shownName(path, sc.number).c_str(),
                 shownName(why, sc.number).c_str());
        return;
    }
    sc.write("Config saved to %s\r\n", shownName(path, sc.number).c_str());
    console::logLine("con%d: Config saved to %s", sc.number, shownName(path, console::LOG_CONSOLE).c_str());
}

void commandExec(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], file[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s %255s", word, file) < 2) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    std::string text;
    if (!readCommandFile(sc, typedName(file, sc.number), false, text)) return;
    if (sc.execDepth > EXEC_DEPTH_LIMIT) {
        sc.write("Too many levels of exec - aborting\r\n");
        return;
    }
    runFile(sc, text);
}

void applyConnectionSettings(const char* path, bool knownHosts) {
    if (!path || !*path) return;
    struct Setting {
        const char* word;
        void (*run)(SystemConsole&, const char*);
    };
    static const Setting SETTINGS[] = {
        {"hostkeycheck", commandHostkeycheck},   {"cipher", commandCipher},
        {"identity", commandIdentity},           {"compression", commandCompression},
        {"passwordtries", commandPasswordtries},
    };
    SystemConsole scratch;
    std::string text;
    if (!readCommandFile(scratch, path, true, text)) return;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > COMMAND_LINE_MAX || line.find('\0') != std::string::npos) continue;
        const std::string word = line.substr(0, line.find_first_of(" \t"));
        for (const Setting& s : SETTINGS)
            if (word == s.word) s.run(scratch, line.c_str());
        if (knownHosts && word == "knownhosts") commandKnownhosts(scratch, line.c_str());
    }
}

void execFile(const char* path) {
    SystemConsole* sc = systemConsole();
    if (!sc || !path) return;
    runFilePath = path;
    if (!*path) return;
    std::string text;
    if (!readCommandFile(*sc, path, true, text)) return;
    console::logLine("Execing %s", shownName(path, console::LOG_CONSOLE).c_str());
    runFile(*sc, text);
}

}  // namespace shell
