// Keyboard and mouse input: hot keys, key translation, clicks.
#pragma once

#include "platform/platform.h"

namespace app {

// Handles one input record on the main thread.
void handleInputEvent(const platform::InputRecord& record);
// Resets the mouse click counter.
void resetClickCounter();
// The console control handler: Ctrl+C becomes a typed key, the rest quits.
void consoleCtrlHandler(int controlType);

}  // namespace app
