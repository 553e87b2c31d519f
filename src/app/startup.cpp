// Start-up in its fixed order, the main loop, and the orderly shutdown.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/keyboard.h"
#include "app/paste.h"
#include "app/startup_internal.h"
#include "console/console.h"
#include "console/exit.h"
#include "console/log_console.h"
#include "console/overlay.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/random.h"
#include "platform/clipboard.h"
#include "sessions/session_console.h"
#include "sessions/unlocked_keys.h"
#include "shell/command_line.h"
#include "shell/commands.h"
#include "shell/console_size.h"
#include "shell/lock.h"
#include "shell/system_console.h"
#include "terminal/terminal.h"

namespace app {

namespace {

MainWindow mainWindow;

// The input thread only reads records and hands them to the main loop. Its
// owner stops and joins it: finishRun does, and so would the owner's end.
class InputThread {
public:
    InputThread() = default;
    InputThread(const InputThread&) = delete;
    InputThread& operator=(const InputThread&) = delete;
    ~InputThread() {
        if (thread_.joinable()) stopAndJoin();
    }

    void start() { thread_ = std::thread(body); }
    // Makes a blocked read return and waits for the thread (stopping input
    // even when no thread runs, so nothing reads it afterwards).
    void stopAndJoin() {
        platform::sys().stopInput();
        if (thread_.joinable()) thread_.join();
    }

private:
    static void body() {
        platform::InputRecord record;
        while (platform::sys().readInput(record)) platform::sys().postInput(record);
    }
    std::thread thread_;
};

InputThread inputThread;
// The run has been finished (finishRun); cleared by each start-up.
bool runFinished = false;

void connectTerminalHooks() {
    terminal::hooks.refreshStatusBox = console::refreshStatusBox;
    terminal::hooks.showPopup = console::showPopup;
    terminal::hooks.mappedColour = [](int entry) {
        return entry >= 0 && entry < console::COLOR_MAP_SIZE ? console::settings.colorMap[entry] & 15 : 7;
    };
    terminal::hooks.activeConsole = [] { return console::table.activeConsole; };
    terminal::hooks.tickCount = [] { return platform::sys().tickCount(); };
    terminal::hooks.logLine = [](const char* text) { console::logLine("%s", text); };
    terminal::hooks.queuePaste = queuePaste;
    terminal::hooks.setClipboardUtf8 = platform::clipboard::setClipboardUtf8;
    terminal::hooks.getClipboardUtf8 = platform::clipboard::getClipboardUtf8;
    terminal::hooks.fileText = [](const char* bytes, size_t length, bool oem) {
        std::string text(bytes, length);
        return oem ? platform::sys().oemToFileText(text) : platform::sys().ansiToFileText(text);
    };
}

void applyTerminalDefaults() {
    const console::Settings& s = console::settings;
    terminal::defaults.encoding = s.defaultEncoding;
    terminal::defaults.originMode = s.originModeDefault;
    terminal::defaults.autoWrap = s.autoWrapDefault;
    terminal::defaults.lineFeedCr = s.lineFeedCrDefault;
    terminal::defaults.appCursorKeys = s.appCursorKeysDefault;
}

}  // namespace

// The autorun file: the registry value RunFile, else dovrel.run in the
// program's folder; none without a configuration folder.
std::string autorunPath() {
    auto& p = platform::sys();
    platform::RegValue value;
    if (p.regRead("", "RunFile", value) && !value.data.empty()) {
        std::string path = value.data;
        if (path.size() > 299) path.resize(299);
        size_t nul = path.find('\0');
        if (nul != std::string::npos) path.resize(nul);
        if (!path.empty()) return path;
    }
    const std::string folder = p.moduleDirectory();
    if (folder.empty()) return std::string();
    return folder + p.pathSeparator() + "dovrel.run";
}

intptr_t dispatchExtraMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == sessions::MSG_CONNECT_EVENT) return sessions::connectMessage(wParam, lParam);
    return 0;
}

void createConsoles(int rows, int columns, int scrollback) {
    connectTerminalHooks();
    applyTerminalDefaults();
    for (int n = 1; n <= console::SESSION_CONSOLES; ++n) {
        auto* session = console::table.install(n, std::make_unique<sessions::SessionConsole>(n));
        terminal::geometry.screenHeight = -1;
        session->resize(rows, columns, scrollback);
    }
    console::table.install(console::SYSTEM_CONSOLE, std::make_unique<shell::SystemConsole>())
        ->resize(rows, columns, scrollback);
    console::table.install(console::LOG_CONSOLE, std::make_unique<console::LogConsole>())
        ->resize(rows, columns, scrollback);
    sessions::installSessionControl();
    shell::installConsoleLock();
}

void destroyConsoles() { console::table.clear(); }

void resetProcessState() {
    sessions::forgetUnlockedKeys();
    console::resetConsoleState();
    shell::resetShellState();
    terminal::resetTerminalState();
}

void consoleResized() {
    int columns = 0, rows = 0;
    platform::sys().consoleSize(columns, rows);
    if (columns <= 0 || rows <= 0) return;
    if (columns == terminal::geometry.screenWidth && rows == terminal::geometry.screenHeight) return;
    shell::resizeAllConsoles(rows, columns, terminal::geometry.scrollbackLines);
}

bool startUp(int argc, char** argv) {
    runFinished = false;
    auto& p = platform::sys();
    std::printf("Dovrel %s, an SSH-1 terminal client\n", console::VERSION);
    std::fflush(stdout);

    resetProcessState();
    platform::OpenError error;
    if (!p.open(error)) {
        std::fputs(error.message.c_str(), error.toStandardError ? stderr : stdout);
        return false;
    }
    p.setHandler(&mainWindow);

    int columns = 80, rows = 25;
    p.consoleSize(columns, rows);
    console::settings.startupColumns = columns;
    console::settings.startupRows = rows;
    terminal::geometry.scrollbackLines = console::settings.screenBufferLines;

    // Before the autorun file, which keeps its meaning: a saved encoding
    // replaces this one.
    console::chooseDefaultEncoding(p.localePrefersUtf8());
    console::settings.consoleShowsManyColours = p.consoleShowsManyColours();
    createConsoles(rows, columns, console::settings.screenBufferLines);
    console::switchConsole(1);
    console::logLine("Dovrel initialized");
    resetClickCounter();
    const std::string notice = p.configFolderNotice();
    if (!notice.empty()) {
        console::logLine("%s", notice.c_str());
        // It names a folder, which may come from the environment.
        if (shell::SystemConsole* sc = shell::systemConsole())
            sc->write("%s\r\n", console::shownOn(notice, sc->number).c_str());
    }

    // Termination signals and the immediate-exit key work from here on,
    // also while the autorun file runs.
    p.setControlHandler(consoleCtrlHandler);
    inputThread.start();

    shell::execFile(autorunPath().c_str());
    // main() has ended the program already where the arguments were wrong.
    std::vector<shell::StartupConnection> connections;
    std::string commandLineError;
    shell::parseCommandLine(argc, argv, connections, commandLineError);
    for (const shell::StartupConnection& c : connections) shell::connectAddress(c.address, c.options);
    if (shell::SystemConsole* sc = shell::systemConsole()) sc->printPrompt();
    for (int n = 1; n <= console::CONSOLE_COUNT; ++n) console::renderConsole(n);

    if (console::settings.keepaliveMinutes > 0)
        p.setTimer(console::TIMER_KEEPALIVE, static_cast<unsigned>(console::settings.keepaliveMinutes) * 60000u);
    return true;
}

void shutDown() {
    auto& p = platform::sys();
    inputThread.stopAndJoin();
    dropPastes();
    p.restoreOriginalBuffer();
    destroyConsoles();
    p.setHandler(nullptr);
    p.close();
}

// What follows the main loop: the input thread ends, the seed file is
// written and the console given back. Runs once, whether the loop ended or
// the user's session is ending under it.
void finishRun() {
    if (runFinished) return;
    runFinished = true;
    inputThread.stopAndJoin();
    const bool seedWritten = crypto::writeSeedFile();
    shutDown();
    // The sessions are gone: the keys they unlocked go too, wiped.
    sessions::forgetUnlockedKeys();
    // Told once the console is the user's again, where it can be read.
    // Without a configuration folder there is no seed file to write.
    if (!seedWritten && crypto::randomPool.seedPath[0]) {
        std::printf("Unable to write the random seed file %s\n",
                    console::withoutControlBytes(crypto::randomPool.seedPath, terminal::Encoding::Utf8).c_str());
        std::fflush(stdout);
    }
}

void sessionEnding() {
    if (runFinished) return;
    console::breakQuit();
    finishRun();
}

int run(int argc, char** argv) {
    if (!startUp(argc, argv)) return 1;
    int code = platform::sys().runLoop();
    finishRun();
    return code;
}

}  // namespace app
