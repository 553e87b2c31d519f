// Start-up, the main loop and shutdown.
#pragma once

#include <cstdint>

namespace app {

// Runs the program; returns its exit code.
int run(int argc, char** argv);

// The main loop's message procedure.
intptr_t windowProc(unsigned message, uintptr_t wParam, intptr_t lParam);

// Resizes every console to the console window's current size.
void consoleResized();

// The user logs off or the system shuts down: sessions are asked to close
// and the program shuts down at once (the seed file, the console), before
// the platform lets the system end the process.
void sessionEnding();

// Puts the state of every layer back as it is when the program starts:
// consoles destroyed, settings, colour map, overlays, the shell's lock and
// autorun path, the terminal layer's geometry, hooks, defaults and word
// classes. Start-up runs it first; every test fixture runs it before and
// after its test (with its platform still installed, for the consoles'
// destructors).
void resetProcessState();

}  // namespace app
