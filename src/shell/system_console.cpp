#include "shell/system_console.h"

#include <cstring>

namespace shell {

SystemConsole::SystemConsole() : Console(console::SYSTEM_CONSOLE, "System Console [10]") {
    print("\r\n\x1b[1;33mDovrel %s\x1b[0m on %s\r\n", console::VERSION,
          platform::sys().osVersionText().c_str());
}

bool SystemConsole::sessionLine(char* buffer) {
    std::strcpy(buffer, "System");
    return true;
}

void SystemConsole::keyInput(const char*, int) {}

void SystemConsole::printPrompt() { print("\r\n> "); }

SystemConsole* systemConsole() {
    return static_cast<SystemConsole*>(console::consoleAt(console::SYSTEM_CONSOLE));
}

void runCommandLine(const char*) {}
void execFile(const char*) {}

}  // namespace shell
