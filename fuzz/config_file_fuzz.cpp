// The configuration file reader: the input is an autorun file, executed line
// by line through the dispatcher (with exec of the fixed files of the
// throwaway folder, and of the files the input saves). Afterwards the exec
// depth must be back at 0, and `save` must write a file that, executed on
// fresh settings, saves to the same text again.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "shell/system_console.h"
#include "support/world.h"
#include "terminal/terminal.h"

namespace {

using fuzz::check;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Back to the settings a fresh start has (what `save` covers).
void freshSettings(shell::SystemConsole& sc) {
    console::resetSettings();
    terminal::defaults.encoding = console::settings.defaultEncoding;
    for (int n = 1; n <= console::CONSOLE_COUNT; ++n)
        if (console::Console* c = console::consoleAt(n)) c->encoding = console::settings.defaultEncoding;
    sc.passwordSet = false;
    std::memset(sc.passwordHash, 0, sizeof sc.passwordHash);
}

// A line of the saved file longer than a read piece runs as two commands, so
// such a file cannot read back the same; only host entries get that long.
bool fitsPieces(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start > 198) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::World world;
    shell::SystemConsole* sc = shell::systemConsole();
    {
        std::ofstream out(shell::runFilePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzz::sandboxDirty = true;
    }
    shell::execFile(shell::runFilePath.c_str());
    world.pump();
    world.renderAll();
    check(sc->execDepth == 0, "exec depth left above 0 after the autorun file");
    // A password entry the file started would take the commands below.
    if (sc->passwordState != 0) return 0;

    shell::runCommandLine("save first.run");
    std::string first = readFile(fuzz::sandboxPath("first.run"));
    check(!first.empty(), "save wrote nothing");
    if (!fitsPieces(first)) return 0;
    freshSettings(*sc);
    fuzz::openBudget = 400;  // the file itself may have used it up
    shell::runCommandLine("exec first.run");
    check(sc->execDepth == 0, "exec depth left above 0 after exec");
    shell::runCommandLine("save second.run");
    std::string second = readFile(fuzz::sandboxPath("second.run"));
    if (first != second) {
        std::fprintf(stderr, "saved:\n%s\nread back and saved again:\n%s\n", first.c_str(), second.c_str());
        fuzz::fail("a saved configuration does not read back to the same settings");
    }
    world.renderAll();
    return 0;
}
