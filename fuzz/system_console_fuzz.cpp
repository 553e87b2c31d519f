// The system console's line editor on arbitrary key bytes, and through it
// the dispatcher and every command: settings, the host list, colours, files
// (inside the throwaway folder), connects (to the stand-in worker), sizes,
// exec and save, the console lock. After every batch the editor's line,
// cursor and history indexes must be in range, the line must be what its
// length says, and no password entry may be left in memory once it ended;
// then every timer fires (the pause after a wrong password ends).
//
// Input: one byte for the batch size (0: everything at once), one for the
// stand-in worker (odd: connects never finish), then the keys.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/exit.h"
#include "shell/system_console.h"
#include "support/world.h"

namespace {

using fuzz::check;

void checkEditor(const shell::SystemConsole& sc) {
    check(sc.lineLength >= 0 && sc.lineLength <= shell::COMMAND_LINE_MAX, "line length out of range");
    check(sc.cursor >= 0 && sc.cursor <= sc.lineLength, "cursor outside the line");
    check(std::strlen(sc.lineBuffer) == static_cast<size_t>(sc.lineLength), "line length differs from the line");
    check(sc.escapeState >= 0 && sc.escapeState <= 3, "escape state");
    for (int index : {sc.historyNext, sc.historyOldest, sc.historyBrowse})
        check(index >= 0 && index < shell::HISTORY_SLOTS, "history index out of range");
    for (const auto& entry : sc.history)
        check(std::memchr(entry, 0, sizeof entry) != nullptr, "history entry without its end");
    check(sc.execDepth == 0, "exec depth left above 0");
    check(sc.exitArmed >= 0, "exit counter below 0");
    check(sc.passwordLength >= 0 && sc.passwordLength <= shell::PASSWORD_MAX, "password entry length");
    if (sc.passwordState == 0) {
        for (char c : sc.passwordEntry) check(c == 0, "password entry not wiped after use");
        for (char c : sc.passwordCopy) check(c == 0, "password copy not wiped after use");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    size_t batch = in.byte();
    bool hang = in.byte() & 1;
    fuzz::World world;
    fuzz::workerMode = hang ? fuzz::WorkerMode::HANG : fuzz::WorkerMode::FAIL;
    console::switchConsole(console::SYSTEM_CONSOLE);
    shell::SystemConsole* sc = shell::systemConsole();
    sc->printPrompt();

    std::string keys = in.rest();
    if (batch == 0) batch = keys.size() ? keys.size() : 1;
    for (size_t at = 0; at < keys.size(); at += batch) {
        std::string chunk = keys.substr(at, batch);
        sc->userInput(chunk.data(), static_cast<int>(chunk.size()));
        world.pump();
        world.fireTimers();
        console::renderConsole(console::SYSTEM_CONSOLE);
        console::renderConsole(console::LOG_CONSOLE);
        checkEditor(*sc);
        // `exit` and `quit` end nothing here; the next keys run on.
        console::quitting = false;
    }
    world.renderAll();
    return 0;
}
