// The eleven consoles on a fake platform, as start-up creates them, with
// helpers that type into the system console and read what it wrote.
#pragma once

#include <gtest/gtest.h>

// The console classes have no virtual destructor by design; each is deleted
// as what it is.
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"

#include <cstring>
#include <string>

#include "console/console.h"
#include "console/exit.h"
#include "console/log_console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "platform/clipboard.h"
#include "sessions/session_console.h"
#include "shell/system_console.h"
#include "support/fake_platform.h"
#include "terminal/terminal.h"

namespace shelltest {

class ShellTest : public ::testing::Test {
protected:
    explicit ShellTest(int columns = 80, int rows = 25) : fake(columns, rows), columns_(columns), rows_(rows) {}

    void SetUp() override {
        platform::install(&fake);
        console::resetSettings();
        std::memcpy(console::colorMap, console::defaultColorMap, sizeof console::colorMap);
        console::quitting = false;
        terminal::defaults.encoding = terminal::Encoding::Koi8;
        terminal::geometry = terminal::ScreenGeometry{};
        terminal::hooks.setClipboardUtf8 = platform::clipboard::setClipboardUtf8;
        terminal::hooks.getClipboardUtf8 = platform::clipboard::getClipboardUtf8;
        for (int n = 1; n <= 9; ++n) {
            console::consoles[n - 1] = new sessions::SessionConsole(n);
            console::consoles[n - 1]->resize(rows_, columns_, 1024);
        }
        console::consoles[9] = new shell::SystemConsole();
        console::consoles[9]->resize(rows_, columns_, 1024);
        console::consoles[10] = new console::LogConsole();
        console::consoles[10]->resize(rows_, columns_, 1024);
        sessions::installSessionControl();
        console::switchConsole(1);
        sc = shell::systemConsole();
        drain();
    }

    void TearDown() override {
        for (int n = 1; n <= console::CONSOLE_COUNT; ++n) {
            console::Console* c = console::consoles[n - 1];
            if (n <= 9) delete static_cast<sessions::SessionConsole*>(c);
            else if (n == console::SYSTEM_CONSOLE) delete static_cast<shell::SystemConsole*>(c);
            else delete static_cast<console::LogConsole*>(c);
            console::consoles[n - 1] = nullptr;
        }
        console::activeConsole = 0;
        console::sessionControl = console::SessionControl{};
        console::quitting = false;
        shell::lockHooks = shell::LockHooks{};
        platform::install(nullptr);
    }

    // Everything queued on the system console since the last call.
    std::string drain() {
        std::string out;
        for (int b; (b = sc->readByte()) >= 0;) out.push_back(static_cast<char>(b));
        return out;
    }

    // Types `keys` into the system console; returns what it wrote.
    std::string type(const std::string& keys) {
        sc->keyInput(keys.data(), static_cast<int>(keys.size()));
        return drain();
    }

    // Runs one command line; returns its output.
    std::string run(const std::string& line) {
        shell::runCommandLine(line.c_str());
        return drain();
    }

    // Runs one command line and leaves its output queued for screen().
    void runOnScreen(const std::string& line) { shell::runCommandLine(line.c_str()); }

    // Parses and draws what the system console holds; its screen as text.
    std::string screen() {
        sc->processInput();
        sc->redraw();
        return fake.screenText(sc->screenBuffer);
    }

    // The screen after `clear`, so that only later output is on it.
    void clearScreen() {
        drain();
        sc->queueBytes("\x1b" "c", 2);
        screen();
    }

    platform::FakePlatform fake;
    shell::SystemConsole* sc = nullptr;
    int columns_, rows_;
};

// Counts the occurrences of `needle` in `text`.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace shelltest
