// The command functions of the dispatch table. Each takes the system console
// and the whole command line (command word included) and reads its arguments
// from it as blank-separated words; extra words are ignored.
#pragma once

#include <string>

#include "sessions/connect_options.h"
#include "shell/system_console.h"

namespace shell {

// Settings and the host list (setting_commands.cpp).
void commandCipher(SystemConsole& sc, const char* line);
void commandBeepmode(SystemConsole& sc, const char* line);
void commandKeyprefix(SystemConsole& sc, const char* line);
void commandHostkeycheck(SystemConsole& sc, const char* line);
// The hostkeycheck setting's word ("ask", "strict", "accept-new").
const char* hostKeyCheckName(console::HostKeyCheck check);
void commandEncoding(SystemConsole& sc, const char* line);
void commandBackmode(SystemConsole& sc, const char* line);
void commandKeepalive(SystemConsole& sc, const char* line);
void commandReconnect(SystemConsole& sc, const char* line);
void commandTerm(SystemConsole& sc, const char* line);
void commandScreenbuffer(SystemConsole& sc, const char* line);
void commandSize(SystemConsole& sc, const char* line);
void commandAddhost(SystemConsole& sc, const char* line);
void commandRmhost(SystemConsole& sc, const char* line);
void commandHostlist(SystemConsole& sc, const char* line);
void commandPasswordtries(SystemConsole& sc, const char* line);

// The colour map (color_command.cpp).
void commandColor(SystemConsole& sc, const char* line);

// Sessions and consoles (session_commands.cpp).
void commandConnect(SystemConsole& sc, const char* line);
// Connects `address` with `options` on the first free console, as `connect`
// does (start-up's addresses).
void connectAddress(const std::string& address, const sessions::ConnectOptions& options);
void commandDc(SystemConsole& sc, const char* line);
void commandSwitch(SystemConsole& sc, const char* line);
void commandSesslist(SystemConsole& sc, const char* line);
void commandHostkeys(SystemConsole& sc, const char* line);

// Keys, compression, logs and forwards (ssh_commands.cpp).
void commandIdentity(SystemConsole& sc, const char* line);
void commandKnownhosts(SystemConsole& sc, const char* line);
void commandCompression(SystemConsole& sc, const char* line);
void commandLog(SystemConsole& sc, const char* line);
void commandBroadcast(SystemConsole& sc, const char* line);
void commandForward(SystemConsole& sc, const char* line);

// Files and directories (file_commands.cpp).
void commandCondump(SystemConsole& sc, const char* line);
void commandLs(SystemConsole& sc, const char* line);
void commandCd(SystemConsole& sc, const char* line);
// A name or path as console `n` shows it (console::shownNameOn).
std::string shownName(const std::string& name, int n);
// A name typed on console `n` (in its encoding) as the program holds names:
// UTF-8. Text that is UTF-8 already (an autorun file's lines) stays as it is.
std::string typedName(const std::string& text, int n);

// Information and leaving (info_commands.cpp).
void commandDate(SystemConsole& sc, const char* line);
void commandEcho(SystemConsole& sc, const char* line);
void commandClear(SystemConsole& sc, const char* line);
void commandExit(SystemConsole& sc, const char* line);
void commandVer(SystemConsole& sc, const char* line);
void commandAbout(SystemConsole& sc, const char* line);
void commandHelp(SystemConsole& sc, const char* line);

// The configuration file (config_file.cpp).
void commandSave(SystemConsole& sc, const char* line);
void commandExec(SystemConsole& sc, const char* line);

// The lock's command (vlock_command.cpp).
void commandVlock(SystemConsole& sc, const char* line);

}  // namespace shell
