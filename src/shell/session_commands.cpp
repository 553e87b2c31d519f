// Commands on sessions and consoles: connect, dc, switch, sesslist. The
// session operations themselves belong to the session consoles; these only
// check their arguments and call them.
#include <cstdio>
#include <cstring>

#include "console/console.h"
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

void connectOn(int n, const char* address) {
    console::switchConsole(n);
    if (sessions::SessionConsole* s = sessions::sessionConsole(n)) s->connectTo(address);
}

}  // namespace

void commandConnect(SystemConsole& sc, const char* line) {
    char word[COMMAND_LINE_MAX + 1], address[COMMAND_LINE_MAX + 1], number[COMMAND_LINE_MAX + 1];
    int n = std::sscanf(line, "%255s %255s %255s", word, address, number);
    if (n < 2) {
        sc.write("Required parameter missing\r\n");
        return;
    }
    if (n == 3) {
        int target = toInt(number);
        if (target < 1 || target > console::SESSION_CONSOLES) {
            sc.write("Console number must be between 1 and 9\r\n");
            return;
        }
        connectOn(target, address);
        return;
    }
    for (int c = 1; c <= console::SESSION_CONSOLES; ++c) {
        if (!isFree(c)) continue;
        connectOn(c, address);
        return;
    }
    sc.write("There are no free consoles\r\n");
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
    sessions::SessionConsole* s = target >= 1 && target <= console::SESSION_CONSOLES ? sessions::sessionConsole(target) : nullptr;
    if (!s) {
        sc.write("Console number must be between 1 and 9\r\n");
        return;
    }
    int result = force ? s->forceDisconnect(true) : s->requestDisconnect();
    if (result == 1) sc.write("Not connected\r\n");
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
        if (c && c->sessionLine(text)) sc.write(" %2d %s\n\r", n, text);
    }
}

}  // namespace shell
