// The configuration file: `save` writes the settings as commands, `exec` and
// the autorun reader run a file of commands line by line.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "platform/files.h"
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
    append(out, "# Dovrel %s configuration file\n# It was created automatically\n"
                "# However you can change it manually\n\n# Create hostlist\nrmhost -a\n",
           console::VERSION);
    for (int i = 0; i < settings.hostCount; ++i) out += std::string("addhost ") + settings.hostList[i] + "\n";

    out += "\n# Setup colors\ncolor -d\n";
    for (int i = 0; i < 22; ++i)
        if (console::colorMap[i] != console::defaultColorMap[i])
            append(out, "color %s%s\n", ansiColorNames[i], consoleColorNames[console::colorMap[i] & 15]);

    append(out, "\n# Setting encodings\nencoding %s\n", terminal::encodingName(settings.defaultEncoding));
    for (int n : {console::SYSTEM_CONSOLE, console::LOG_CONSOLE}) {
        console::Console* c = console::consoleAt(n);
        if (!c) continue;
        if (c->encoding != settings.defaultEncoding)
            append(out, "encoding %s %d\n", terminal::encodingName(c->encoding), n);
    }

    const char* cipher = settings.defaultCipher == 2 ? "blowfish" : settings.defaultCipher == 3 ? "des" : "3des";
    append(out, "\n# Default cipher\ncipher %s\n", cipher);
    const char* prefix = settings.keyPrefix == 1 ? "ctrl+alt" : settings.keyPrefix == 2 ? "alt+shift" : "ctrl+shift";
    append(out, "\n# Hotkeys prefix\nkeyprefix %s\n", prefix);
    append(out, "\n# Default beepmode\nbeepmode %s\n", beepModeName(settings.beepMode));
    append(out, "\n# Default backmode\nbackmode %s\n", settings.backspaceSendsDel ? "del" : "back");

    if (sc.passwordSet) {
        out += "\n# Dovrel password (Message Digest 5)\nvlock -m ";
        for (uint8_t b : sc.passwordHash) append(out, "%02X", b);
        out += "\n";
    }

    append(out, "\n# Default keepalive interval\nkeepalive %d\n\n# Default screen buffer size\nscreenbuffer %d\n"
                "\n# Default terminal-type string\nterm %s\n\n# Change startup directory\n",
           settings.keepaliveMinutes, settings.screenBufferLines, settings.termType);
    out += "cd " + platform::files::currentDirectory() + "\n";
    append(out, "\n# Refused passwords that end a login (0: no limit)\npasswordtries %d\n", settings.passwordTries);

    append(out, "\n# RSA identity file\nidentity %s\n", settings.identityFile[0] ? settings.identityFile : "none");
    if (settings.compressionLevel == 0) out += "\n# Compression\ncompression off\n";
    else append(out, "\n# Compression\ncompression %d\n", settings.compressionLevel);
    return out;
}

// Runs every line of an open file through the dispatcher.
void runFile(SystemConsole& sc, std::FILE* file) {
    ++sc.execDepth;
    char piece[PIECE_MAX + 1];
    while (std::fgets(piece, sizeof piece, file)) {
        size_t n = std::strlen(piece);
        if (n > 0 && piece[n - 1] == '\n') {
            piece[--n] = 0;
            // CR LF files read as text files do on Windows.
            if (n > 0 && piece[n - 1] == '\r') piece[--n] = 0;
        }
        if (n == 0) continue;
        std::memcpy(sc.lineBuffer, piece, n + 1);
        sc.dispatch();
        sc.processInput();
    }
    --sc.execDepth;
}

}  // namespace

void commandSave(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], file[COMMAND_LINE_MAX + 1];
    std::string path = std::sscanf(line, "%255s %255s", word, file) == 2 ? typedName(file, sc.number) : runFilePath;
    if (!platform::files::writeTextFileAtomic(path, configurationText(sc))) {
        sc.write("Unable to open %s for writing\r\n", shownName(path, sc.number).c_str());
        return;
    }
    console::logLine("con%d: Config saved to %s", sc.number, shownName(path, console::LOG_CONSOLE).c_str());
}

void commandExec(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], file[COMMAND_LINE_MAX + 1];
    if (std::sscanf(line, "%255s %255s", word, file) < 2) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    std::FILE* stream = platform::files::openFile(typedName(file, sc.number), "r");
    if (!stream) {
        sc.write("Error opening file %s\r\n", file);
        return;
    }
    if (sc.execDepth > EXEC_DEPTH_LIMIT) {
        sc.write("Too many levels of exec - aborting\r\n");
        std::fclose(stream);
        return;
    }
    runFile(sc, stream);
    std::fclose(stream);
}

void execFile(const char* path) {
    SystemConsole* sc = systemConsole();
    if (!sc || !path) return;
    runFilePath = path;
    std::FILE* stream = platform::files::openFile(path, "r");
    if (!stream) return;
    console::logLine("Execing %s", shownName(path, console::LOG_CONSOLE).c_str());
    runFile(*sc, stream);
    std::fclose(stream);
}

}  // namespace shell
