// Console 10: the command line of the program.
// (First outline; the shell work replaces it, keeping these names.)
#pragma once

#include "console/console.h"

namespace shell {

class SystemConsole : public console::Console {
public:
    SystemConsole();
    void sizeChanged() override {}
    int socketEvent(intptr_t, uint32_t) override { return 0; }
    bool sessionLine(char* buffer) override;
    void keyInput(const char* bytes, int count) override;

    // Writes the prompt and empties the line being edited.
    void printPrompt();
};

SystemConsole* systemConsole();

// Runs one command line as if typed on the system console.
void runCommandLine(const char* line);
// Runs the configuration file at `path` on the system console; a missing
// file is skipped silently.
void execFile(const char* path);

}  // namespace shell
