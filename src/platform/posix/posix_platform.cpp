// The POSIX platform: an event loop on the main thread in place of the
// hidden window, in-memory console buffers mirrored to the terminal, the
// terminal in raw mode as the console input, a file store as the registry.
// Each concern is a part of its own; this class puts them behind Platform
// and routes what one part hears to another (signals to the screen and the
// handler).
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepages.h"
#include "platform/platform.h"
#include "platform/posix/config_folder.h"
#include "platform/posix/console_input.h"
#include "platform/posix/console_screen.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/locale_posix.h"
#include "platform/posix/process.h"

namespace platform {

namespace {

// Nearly every override is a plain forward; the class itself holds just the control handler and
// whether the pipes opened. A run starts with open, which takes the terminal, or openStreams,
// which leaves it alone, and ends with close.
class PosixPlatform final : public Platform {
public:
    // The loop is given screen_ and a callback that captures this. The callback touches members
    // declared after loop_, so it must not run while the members are still being built; the loop
    // is opened in the body, when all of them exist.
    PosixPlatform() : loop_(screen_, [this](int sig) { handleSignal(sig); }) {
        // A constructor can't return a failure, so the result waits in pipesOpen_ until open or
        // openStreams reports it. If the loop's pipes fail, the input's are not tried.
        pipesOpen_ = loop_.open() && input_.open();
    }

    // -- Start and end.
    bool open(OpenError& error) override {
        // Done here and not in the constructor: the instance is built by whichever thread first
        // calls native(), which need not be the one that runs the loop.
        loop_.takeMainThread();
        config_.setUp();
        // Each failure here is the surroundings' (no terminal, no pipes): an
        // error for standard error.
        error.toStandardError = true;
        // Tested before the terminal is taken, so this failure returns with the terminal's modes
        // untouched.
        if (!pipesOpen_) {
            error.message = "Unable to create the event loop's pipes\n";
            return false;
        }
        // The screen starts only once the terminal has been taken; on failure takeTerminal has the
        // error object to fill in, and nothing is drawn.
        if (!posix::takeTerminal(error)) return false;
        screen_.start();
        return true;
    }

    // The start for a run on plain streams: the same first steps as open, but the terminal is not
    // taken and the screen is not started. Signals are still forwarded, so handleSignal serves
    // this kind of run too.
    bool openStreams(OpenError& error) override {
        loop_.takeMainThread();
        config_.setUp();
        error.toStandardError = true;
        if (!pipesOpen_) {
            error.message = "dovrel: unable to create the event loop's pipes\n";
            return false;
        }
        return posix::forwardSignals(error);
    }

    bool watchStream(int stream, unsigned message, uint32_t events) override {
        return loop_.watchStream(stream, message, events);
    }

    // Both calls are made whichever way the platform was opened, and also after
    // restoreOriginalBuffer, so restoreTerminal must accept a terminal that was never taken or is
    // already restored. It comes first, while signals are still held: a SIGTERM with its default
    // action could end the process with the terminal in raw mode.
    void close() override {
        posix::restoreTerminal();
        posix::releaseSignals();
    }

    void repaintConsole() override { screen_.repaint(); }

    // -- Main loop.
    void setHandler(MessageHandler* handler) override { loop_.setHandler(handler); }
    void post(unsigned message, uintptr_t wParam, intptr_t lParam) override { loop_.post(message, wParam, lParam); }
    intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        return loop_.send(message, wParam, lParam);
    }
    void postInput(const InputRecord& record) override { loop_.postInput(record); }
    void setTimer(unsigned id, unsigned milliseconds) override { loop_.setTimer(id, milliseconds); }
    void killTimer(unsigned id) override { loop_.killTimer(id); }
    void postQuit() override { loop_.postQuit(); }
    bool onMainThread() const override { return loop_.onMainThread(); }
    bool asyncSelect(Socket socket, unsigned message, uint32_t events) override {
        return loop_.asyncSelect(socket, message, events);
    }
    void cancelSelect(Socket socket) override { loop_.cancelSelect(socket); }
    void batchReads(Socket socket, uint32_t bytes, unsigned milliseconds) override {
        loop_.batchReads(socket, bytes, milliseconds);
    }
    int runLoop() override { return loop_.run(); }

    // -- Console buffers.
    BufferHandle createScreenBuffer() override { return screen_.createScreenBuffer(); }
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride, const ConsoleMarks* marks) override {
        screen_.writeCells(buffer, column, row, width, height, cells, stride, marks);
    }
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill) override {
        screen_.scrollRows(buffer, top, bottom, lines, fill);
    }
    void setCursorPosition(BufferHandle buffer, int column, int row) override {
        screen_.setCursorPosition(buffer, column, row);
    }
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) override {
        screen_.setCursorInfo(buffer, sizePercent, visible);
    }
    void setActiveScreenBuffer(BufferHandle buffer) override { screen_.setActiveScreenBuffer(buffer); }
    // The screen lets go of its buffer before the terminal is given back, so that no later frame
    // lands on the restored terminal. Signals stay forwarded until close.
    void restoreOriginalBuffer() override {
        screen_.showNoBuffer();
        posix::restoreTerminal();
    }
    bool setConsoleSize(int columns, int rows) override { return screen_.setConsoleSize(columns, rows); }
    void consoleSize(int& columns, int& rows) override { screen_.consoleSize(columns, rows); }
    void setConsoleTitle(const std::string& title) override { screen_.setTitle(title); }

    // -- Input.
    bool readInput(InputRecord& record) override { return input_.read(record); }
    void writeInput(const InputRecord& record) override { input_.write(record); }
    void stopInput() override { input_.stop(); }
    // Replaces any earlier handler. An empty function brings back the default, where a closing
    // signal posts a quit.
    void setControlHandler(std::function<void(int)> handler) override { controlHandler_ = std::move(handler); }

    // -- Characters.
    uint32_t ansiToConsoleChar(uint8_t ansi) override { return cp1251ToUnicode[ansi]; }
    void ansiToConsoleChars(const uint8_t* ansi, int count, uint32_t* out) override {
        cp1251ToUnicodeRun(ansi, count, out);
    }
    uint32_t oemToConsoleChar(uint8_t oem) override { return cp437ToUnicode[oem]; }
    int consoleCharToAnsi(uint32_t ch) override { return unicodeToCp1251(ch); }
    // Console characters are Unicode code points on this platform, so both directions return their
    // argument and the array form below leaves its array as it is.
    uint32_t consoleCharToUnicode(uint32_t ch) override { return ch; }
    uint32_t unicodeToConsoleChar(uint32_t ch) override { return ch; }
    // The presenter draws cells marked with default colours using SGR 39 and 49, the terminal's
    // own foreground and background.
    bool showsDefaultColors() const override { return true; }
    void unicodeToConsoleChars(uint32_t*, int) override {}
    std::string ansiToFileText(const std::string& ansi) override { return cp1251ToUtf8(ansi); }
    std::string oemToFileText(const std::string& oem) override { return cp437ToUtf8(oem); }

    // -- Beeps and the window.
    void messageBeep(uint32_t) override { screen_.bell(); }
    void flashWindow(bool) override {}
    // A terminal reports focus in its input stream (the presenter's entry sequence turns on mode
    // 1004), so the input part has the answer.
    bool consoleIsForeground() override { return input_.foreground(); }
    unsigned doubleClickTime() override { return 500; }

    // -- Registry.
    bool regRead(const std::string& subkey, const std::string& name, RegValue& value) override {
        return config_.regRead(subkey, name, value);
    }
    bool regWrite(const std::string& subkey, const std::string& name, const RegValue& value) override {
        return config_.regWrite(subkey, name, value);
    }
    bool regOpenKey(const std::string& subkey, std::string& why) override { return config_.regOpenKey(subkey, why); }
    bool regDelete(const std::string& subkey, const std::string& name) override {
        return config_.regDelete(subkey, name);
    }
    bool regList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) override {
        return config_.regList(subkey, values);
    }
    std::string regLocation(const std::string& subkey) override { return config_.regLocation(subkey); }
    bool regIsSystemRegistry() const override { return false; }

    // -- Facts.
    uint32_t tickCount() override { return posix::tickCount(); }
    uint64_t performanceCounter() override { return posix::performanceCounter(); }
    LocalTime localTime() override { return posix::localTimeNow(); }
    // Callers get the configuration folder here, not the folder of the executable.
    std::string moduleDirectory() override { return config_.path(); }
    std::string configFolderNotice() override { return config_.notice(); }
    bool breakPending() override { return posix::breakRequested(); }
    std::string userName() override { return posix::userName(); }
    std::string osVersionText() override { return posix::osVersionText(); }
    bool osRandom(void* buffer, size_t length) override { return posix::osRandom(buffer, length); }
    char pathSeparator() const override { return '/'; }
    bool localePrefersUtf8() override { return posix::isUtf8CharsetName(posix::environmentCharset()); }
    // getenv gives null for an unset variable and it is passed on as such, so showsManyColours
    // must accept null. The presenter takes its colour depth from the same two variables, but
    // once, when it is built.
    bool consoleShowsManyColours() override {
        return posix::showsManyColours(std::getenv("TERM"), std::getenv("COLORTERM"));
    }

private:
    // A forwarded signal, on the main thread.
    void handleSignal(int sig) {
        if (sig == SIGCONT) {
            // Stopped and continued: whoever had the terminal meanwhile may
            // have changed its modes and written over the screen.
            posix::reapplyTerminalModes();
            // The modes go back first, because the repaint writes to the terminal and relies on
            // them.
            screen_.repaint();
            return;
        }
        if (sig == SIGWINCH) {
            // The screen takes the new size before the handler hears of it, so a handler that
            // calls consoleSize gets the new one. With no handler set, the screen still follows.
            screen_.followTerminalSize();
            if (MessageHandler* handler = loop_.handler()) handler->windowProc(MSG_CONSOLE_RESIZED, 0, 0);
            return;
        }
        // SIGTERM, SIGHUP, SIGINT: the console is being closed.
        if (controlHandler_) controlHandler_(CONTROL_CLOSE_EVENT);
        else postQuit();
    }

    // Declared before loop_ because the loop is constructed with it; members are destroyed in
    // reverse, so the screen also outlives the loop.
    posix::ConsoleScreen screen_;
    posix::EventLoop loop_;
    posix::ConsoleInput input_;
    posix::ConfigFolder config_;
    // When set, it replaces the quit: handleSignal then posts none, and ending the loop is up to
    // the handler.
    std::function<void(int)> controlHandler_;
    bool pipesOpen_ = false;
};

}  // namespace

// Built on the first call, which also opens the pipes; C++ makes that initialisation happen once
// even if threads race, and every caller shares the one instance.
Platform& native() {
    static PosixPlatform instance;
    return instance;
}

}  // namespace platform
