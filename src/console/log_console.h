// Console 11: shows the program's timestamped log; takes no input.
#pragma once

#include "console/console.h"

namespace console {

class LogConsole final : public Console {
public:
    LogConsole() : Console(LOG_CONSOLE, "Log Console [11]") {}
    void sizeChanged() override {}
    terminal::SocketResult socketEvent(intptr_t, uint32_t) override { return terminal::SocketResult::CLOSED; }
    bool sessionLine(char*) override { return false; }
    void keyInput(const char*, int) override {}
};

}  // namespace console
