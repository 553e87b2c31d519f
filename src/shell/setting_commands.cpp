// The commands that show and change the settings, and the host list.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/cipher.h"
#include "platform/platform.h"
#include "sessions/host_profiles.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/console_size.h"
#include "terminal/terminal.h"

namespace shell {

namespace {

using console::settings;

// The size command refuses what no terminal could show, so that a typing
// slip cannot make every console allocate gigabytes.
constexpr int SIZE_COLUMNS_MAX = 1000;
constexpr int SIZE_ROWS_MAX = 1000;

// Reads the command's first argument word; false when there is none.
bool firstArgument(const char* line, char (&argument)[COMMAND_LINE_MAX + 1]) {
    char word[COMMAND_LINE_MAX + 1];
    return std::sscanf(line, "%255s %255s", word, argument) == 2;
}

// Reads the command's first argument as sscanf's "%s %d" does.
bool numberArgument(const char* line, int& value) {
    char argument[COMMAND_LINE_MAX + 1];
    return firstArgument(line, argument) && scanInt(argument, value);
}

struct BeepMode {
    const char* name;
    uint32_t value;
};
const BeepMode beepModes[] = {{"speaker", 0xFFFFFFFF}, {"ok", 0},          {"asterisk", 64}, {"hand", 16},
                              {"question", 32},        {"exclamation", 48}};

const char* const keyPrefixTexts[] = {"Ctrl+Shift+", "Ctrl+Alt+", "Alt+Shift+"};

void rebuildAll(int rows, int columns, int limit, bool repaint) {
    terminal::ScreenGeometry old = terminal::geometry;
    for (int n = 1; n <= console::CONSOLE_COUNT; ++n) {
        console::Console* c = console::consoleAt(n);
        if (!c) continue;
        terminal::geometry = old;
        c->resize(rows, columns, limit);
        if (!repaint) continue;
        c->invalidateRect(0, 0, columns, rows);
        c->sizeChanged();
    }
}

}  // namespace

void resizeAllConsoles(int rows, int columns, int limit) {
    settings.startupColumns = columns;
    settings.startupRows = rows;
    rebuildAll(rows, columns, limit, true);
}

void setAllScrollback(int limit) {
    rebuildAll(terminal::geometry.screenHeight, terminal::geometry.screenWidth, limit, false);
}

void commandCipher(SystemConsole& sc, const char* line) {
    char name[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, name)) {
        sc.write("Cipher is %s\r\n", crypto::cipherOfSetting(settings.defaultCipher).shownName);
    } else if (const crypto::CipherInfo* cipher = crypto::cipherNamed(name)) {
        settings.defaultCipher = cipher->setting;
    } else {
        sc.write("Invalid cipher type\r\nSupported are: des, 3des, blowfish\r\n");
    }
}

void commandBeepmode(SystemConsole& sc, const char* line) {
    char name[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, name)) {
        for (const BeepMode& mode : beepModes) {
            if (mode.value != settings.beepMode) continue;
            sc.write("Beepmode is %s\r\n", mode.name);
            return;
        }
        return;
    }
    for (const BeepMode& mode : beepModes) {
        if (!equalsNoCase(name, mode.name)) continue;
        settings.beepMode = mode.value;
        return;
    }
    sc.write("Invalid beep mode\r\nSupported are: asterisk, exclamation, hand, question, ok, speaker\r\n");
}

void commandKeyprefix(SystemConsole& sc, const char* line) {
    char name[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, name)) {
        int k = settings.keyPrefix >= 0 && settings.keyPrefix <= 2 ? settings.keyPrefix : 0;
        const char* p = keyPrefixTexts[k];
        sc.write(
            "%sB = Clear scrollback\r\n%sD = Disconnect\r\n%sF = Find text\r\n%sG = Broadcast on/off\r\n"
            "%sK = Toggle encoding\r\n%sL = Lock/unlock console\r\n%sM = Mouse to host/local selection\r\n"
            "%sR = Reinitialize terminal\r\n%sW = Repaint screen\r\n",
            p, p, p, p, p, p, p, p, p);
    } else if (equalsNoCase(name, "ctrl+alt")) {
        settings.keyPrefix = 1;
    } else if (equalsNoCase(name, "ctrl+shift")) {
        settings.keyPrefix = 0;
    } else if (equalsNoCase(name, "alt+shift")) {
        settings.keyPrefix = 2;
    } else {
        sc.write("Invalid keyprefix. Supproted are:\r\n\"Ctrl+Alt\", \"Ctrl+Shift\", \"Alt+Shift\"\r\n");
    }
}

const char* hostKeyCheckName(console::HostKeyCheck check) {
    switch (check) {
    case console::HostKeyCheck::STRICT: return "strict";
    case console::HostKeyCheck::ACCEPT_NEW: return "accept-new";
    case console::HostKeyCheck::ASK: break;
    }
    return "ask";
}

void commandHostkeycheck(SystemConsole& sc, const char* line) {
    char name[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, name)) {
        sc.write("Host key check: %s\r\n", hostKeyCheckName(settings.hostKeyCheck));
    } else if (equalsNoCase(name, "ask")) {
        settings.hostKeyCheck = console::HostKeyCheck::ASK;
    } else if (equalsNoCase(name, "strict")) {
        settings.hostKeyCheck = console::HostKeyCheck::STRICT;
    } else if (equalsNoCase(name, "accept-new")) {
        settings.hostKeyCheck = console::HostKeyCheck::ACCEPT_NEW;
    } else {
        sc.write("Invalid host key check. Supported are: ask, strict, accept-new\r\n");
    }
}

void commandEncoding(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], name[COMMAND_LINE_MAX + 1], number[COMMAND_LINE_MAX + 1];
    int n = std::sscanf(line, "%255s %255s %255s", word, name, number);
    if (n < 2) {
        // The system console's own, which is the default unless it was set
        // apart; "from the locale" while that default is start-up's choice.
        const bool fromLocale = settings.encodingFromLocale && sc.encoding == settings.defaultEncoding;
        sc.write("Current encoding is %s%s\r\n", terminal::encodingTitle(sc.encoding),
                 fromLocale ? " (from the locale)" : "");
        return;
    }
    int target = 0;
    if (n == 3) {
        target = toInt(number);
        if (target < 1 || target > console::CONSOLE_COUNT) {
            sc.write("Console number must be between 1 and 11\r\n");
            return;
        }
    }
    terminal::Encoding wanted;
    if (!terminal::parseEncoding(name, wanted)) {
        sc.write("Invalid encoding\r\nSupported are: koi8-r; win-1251; utf-8\r\n");
        return;
    }
    if (target == 0) {
        settings.defaultEncoding = wanted;
        settings.encodingFromLocale = false;
        terminal::defaults.encoding = wanted;
    }
    for (int c = 1; c <= console::CONSOLE_COUNT; ++c) {
        if (target != 0 && c != target) continue;
        console::Console* con = console::consoleAt(c);
        if (con && con->encoding != wanted) con->setEncoding(wanted);
    }
}

void commandBackmode(SystemConsole& sc, const char* line) {
    char name[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, name))
        sc.write("Current back char is %s\r\n", settings.backspaceSendsDel ? "del" : "backspace");
    else if (equalsNoCase(name, "del")) settings.backspaceSendsDel = true;
    else if (equalsNoCase(name, "back")) settings.backspaceSendsDel = false;
    else sc.write("Invalid backmode\r\nSupported are: del; back\r\n");
}

void commandKeepalive(SystemConsole& sc, const char* line) {
    int minutes = 0;
    if (!numberArgument(line, minutes)) {
        sc.write("Current keeplive is %d\r\n", settings.keepaliveMinutes);
        return;
    }
    settings.keepaliveMinutes = minutes;
    auto& p = platform::sys();
    p.killTimer(console::TIMER_KEEPALIVE);
    // A negative interval is kept as typed but sends nothing, like 0; the
    // longest period is what a Windows timer can hold.
    if (minutes > 0) {
        unsigned long long ms = static_cast<unsigned long long>(minutes) * 60000ull;
        if (ms > 0x7FFFFFFFull) ms = 0x7FFFFFFFull;
        p.setTimer(console::TIMER_KEEPALIVE, static_cast<unsigned>(ms));
    }
}

void commandPasswordtries(SystemConsole& sc, const char* line) {
    int tries = 0;
    if (!numberArgument(line, tries)) {
        sc.write("Password tries: %d\r\n", settings.passwordTries);
        return;
    }
    if (tries < 0) {
        sc.write("Invalid parameter\r\n");
        return;
    }
    settings.passwordTries = tries;
}

void commandTerm(SystemConsole& sc, const char* line) {
    char type[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, type)) {
        sc.write("TERM=%s%s\r\n", shownName(console::termTypeInForce(), sc.number).c_str(),
                 console::termFromEncoding() ? " (from the encoding)" : "");
        return;
    }
    size_t n = std::min(std::strlen(type), sizeof settings.termType - 1);
    std::memcpy(settings.termType, type, n);
    settings.termType[n] = 0;
}

void commandScreenbuffer(SystemConsole& sc, const char* line) {
    int lines = 0;
    if (!numberArgument(line, lines)) {
        sc.write("Current screenbuffer contains %d lines\r\n", settings.screenBufferLines);
    } else if (lines < 0 || lines > 4096) {
        sc.write("Parameter must be between 0 and 4096\r\n");
    } else {
        settings.screenBufferLines = lines;
        setAllScrollback(lines);
    }
}

void commandSize(SystemConsole& sc, const char* line) {
    char argument[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, argument)) {
        sc.write("Current size is %dx%d\r\n", terminal::geometry.screenWidth, terminal::geometry.screenHeight);
        return;
    }
    char* x = std::strchr(argument, 'x');
    if (!x) {
        sc.write("Invalid parameter\r\n");
        return;
    }
    *x = 0;
    int width = toInt(argument);
    int height = toInt(x + 1);
    if (width < 20 || height < 5 || width > SIZE_COLUMNS_MAX || height > SIZE_ROWS_MAX) {
        sc.write("Size is out of range\r\n");
        return;
    }
    // A console that keeps its size (a window larger than the screen, a
    // terminal host that fixes it) leaves the consoles as they are.
    if (!platform::sys().setConsoleSize(width, height)) {
        sc.write("Unable to set console size %dx%d\r\n", width, height);
        return;
    }
    resizeAllConsoles(height, width, settings.screenBufferLines);
    char text[40];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    console::showPopup(text);
}

namespace {

// addhost -n NAME [options] address
void addProfile(SystemConsole& sc, const std::vector<std::string>& args) {
    if (args.size() < 4) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    const std::string& name = args[2];
    size_t index = 3;
    sessions::ConnectOptions options;
    std::string error;
    const sessions::OptionStatus status = sessions::readConnectOptions(args, index, options, error);
    if (status == sessions::OptionStatus::FAILED) {
        sc.write("%s\r\n", shownName(error, sc.number).c_str());
        return;
    }
    std::string words;
    for (size_t i = 3; i < index; ++i) words += (words.empty() ? "" : " ") + args[i];
    if (status != sessions::OptionStatus::ADDRESS || index + 1 != args.size() || args[index] == "--" ||
        name[0] == '-' || name[0] == '#' || name.size() > size_t(console::PROFILE_NAME_MAX) ||
        args[index].size() > size_t(console::HOST_ENTRY_MAX) || words.size() > size_t(console::HOST_OPTIONS_MAX)) {
        const Command* c = findCommand("addhost");
        sc.write("%s\r\n", c ? c->usage : "");
        return;
    }
    if (sessions::profileIndex(name) >= 0) {
        sc.write("Host already in list\n\r");
        return;
    }
    if (settings.hostCount >= console::HOST_LIST_MAX) {
        sc.write("Too many hosts in list\n\r");
        return;
    }
    const int n = settings.hostCount++;
    std::snprintf(settings.hostList[n], sizeof settings.hostList[n], "%s", args[index].c_str());
    std::snprintf(settings.hostNames[n], sizeof settings.hostNames[n], "%s", name.c_str());
    std::snprintf(settings.hostOptions[n], sizeof settings.hostOptions[n], "%s", words.c_str());
}

void moveEntry(int to, int from) {
    std::memcpy(settings.hostList[to], settings.hostList[from], sizeof settings.hostList[to]);
    std::memcpy(settings.hostNames[to], settings.hostNames[from], sizeof settings.hostNames[to]);
    std::memcpy(settings.hostOptions[to], settings.hostOptions[from], sizeof settings.hostOptions[to]);
}

void clearEntry(int i) {
    std::memset(settings.hostList[i], 0, sizeof settings.hostList[i]);
    std::memset(settings.hostNames[i], 0, sizeof settings.hostNames[i]);
    std::memset(settings.hostOptions[i], 0, sizeof settings.hostOptions[i]);
}

}  // namespace

void commandAddhost(SystemConsole& sc, const char* line) {
    const std::vector<std::string> args = sessions::lineWords(line);
    if (args.size() >= 2 && args[1] == "-n") {
        addProfile(sc, args);
        return;
    }
    if (args.size() > 2) {
        const Command* c = findCommand("addhost");
        sc.write("%s\r\n", c ? c->usage : "");
        return;
    }
    char host[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, host)) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    for (int i = 0; i < settings.hostCount; ++i) {
        if (std::strcmp(settings.hostList[i], host) == 0) {
            sc.write("Host already in list\n\r");
            return;
        }
    }
    if (settings.hostCount >= console::HOST_LIST_MAX) {
        sc.write("Too many hosts in list\n\r");
        return;
    }
    std::snprintf(settings.hostList[settings.hostCount], sizeof settings.hostList[0], "%s", host);
    ++settings.hostCount;
}

void commandRmhost(SystemConsole& sc, const char* line) {
    char host[COMMAND_LINE_MAX + 1];
    if (!firstArgument(line, host)) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    if (std::strcmp(host, "-a") == 0) {
        settings.hostCount = 0;
        for (int i = 0; i < console::HOST_LIST_MAX; ++i) clearEntry(i);
        return;
    }
    // A profile goes by its name, any entry by its address.
    for (int i = 0; i < settings.hostCount; ++i) {
        if (std::strcmp(settings.hostNames[i], host) != 0 && std::strcmp(settings.hostList[i], host) != 0) continue;
        for (int j = i; j + 1 < settings.hostCount; ++j) moveEntry(j, j + 1);
        --settings.hostCount;
        clearEntry(settings.hostCount);
        return;
    }
    sc.write("Host not found\r\n");
}

void commandHostlist(SystemConsole& sc, const char*) {
    for (int i = 0; i < settings.hostCount; ++i) {
        if (!settings.hostNames[i][0]) {
            sc.write("%3d %s\n\r", i + 1, shownName(settings.hostList[i], sc.number).c_str());
            continue;
        }
        const std::string options = sessions::profileOptionsText(i);
        sc.write("%3d %s: %s%s%s\n\r", i + 1, shownName(settings.hostNames[i], sc.number).c_str(),
                 shownName(options, sc.number).c_str(), options.empty() ? "" : " ",
                 shownName(settings.hostList[i], sc.number).c_str());
    }
}

}  // namespace shell
