// The "Enter address: " prompt of a session console on arbitrary key bytes:
// its line editor, the history of addresses and the quick-connect list (entries of any length up to the
// 299 characters the list holds), #n references, the exit request and the
// connect that an Enter starts (the stand-in worker fails it at once or
// leaves it hanging until Ctrl+C). After every batch the line, its cursor
// and the list index must be in range.
//
// Input: the number of list entries (mod 17), each as a length byte and its
// bytes; a byte for the batch size (0: all at once) and the worker; the keys.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/exit.h"
#include "console/settings.h"
#include "sessions/session_console.h"
#include "support/world.h"

namespace {

using fuzz::check;

void checkPrompt(const sessions::SessionConsole& s) {
    const sessions::AddressEditor& e = s.editor;
    check(e.lineLength >= 0 && e.lineLength <= sessions::ADDRESS_LINE_MAX, "line length out of range");
    // An Enter that starts a connect leaves the line as it was expanded (a
    // #n reference may be shorter than what was typed); the editor is only
    // used again after the connect has ended, which empties it.
    if (!s.busy()) check(e.cursor >= 0 && e.cursor <= e.lineLength, "cursor outside the line");
    check(std::memchr(e.addressLine, 0, sizeof e.addressLine) != nullptr, "line without its end");
    check(e.escapeState >= 0 && e.escapeState <= 3, "escape state");
    // Up and Down walk the addresses connected before, then the host list.
    check(e.browseIndex >= -1, "list index out of range");
    check(e.browseIndex < static_cast<int>(e.browseList.size()), "list index past the list");
    check(s.connecting == 0 || s.connecting == 1, "connecting flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::World world;
    int entries = in.byte() % (console::HOST_LIST_MAX + 1);
    for (int i = 0; i < entries; ++i) {
        size_t length = size_t{in.byte()} * console::HOST_ENTRY_MAX / 255;
        std::string text = in.bytes(length);
        // An entry is one word as addhost stores it: no NUL inside.
        text = text.substr(0, text.find('\0'));
        std::memcpy(console::settings.hostList[i], text.c_str(), text.size() + 1);
    }
    console::settings.hostCount = entries;
    uint8_t mode = in.byte();
    size_t batch = mode >> 1;
    fuzz::workerMode = (mode & 1) ? fuzz::WorkerMode::HANG : fuzz::WorkerMode::FAIL;

    sessions::SessionConsole* s = sessions::sessionConsole(1);
    std::string keys = in.rest();
    if (batch == 0) batch = keys.size() ? keys.size() : 1;
    for (size_t at = 0; at < keys.size(); at += batch) {
        std::string chunk = keys.substr(at, batch);
        s->userInput(chunk.data(), static_cast<int>(chunk.size()));
        world.pump();
        console::renderConsole(1);
        checkPrompt(*s);
        console::quitting = false;
    }
    return 0;
}
