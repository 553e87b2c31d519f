// The parts of the Windows platform: the message loop of the hidden window
// and the console (screen buffers, input, control events, the console
// window). win32_platform.cpp joins them behind platform::Platform.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace platform::win32 {

// A SYSTEMTIME as the platform layer's LocalTime.
inline LocalTime localTimeOf(const SYSTEMTIME& st) {
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.dayOfWeek = st.wDayOfWeek;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

// The hidden window "DovrelClass" and its message loop on the main thread:
// window messages, timers and socket notifications go to the handler, and
// other threads reach the main thread through posted messages.
class MessageLoop {
public:
    // Registers the class and creates the window on the calling thread, which
    // becomes the main thread; false when no window can be created.
    bool open(HINSTANCE instance);
    void close();

    void setHandler(MessageHandler* handler) { handler_ = handler; }
    void post(unsigned message, uintptr_t wParam, intptr_t lParam);
    intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam);
    void postInput(const InputRecord& record);
    void setTimer(unsigned id, unsigned milliseconds);
    void killTimer(unsigned id);
    void postQuit();
    int run();
    bool onMainThread() const { return GetCurrentThreadId() == mainThreadId_; }
    bool asyncSelect(Socket socket, unsigned message, uint32_t events);
    void cancelSelect(Socket socket);
    // Runs `handler` with the control type on the main thread, whichever
    // thread the console's control event arrives on.
    void setControlHandler(std::function<void(int)> handler);
    void postControlEvent(int controlType);
    // Runs `handler` on the main thread after postSizeChange (any thread);
    // when it returns true the handler receives MSG_CONSOLE_RESIZED.
    void setSizeHandler(std::function<bool()> handler);
    void postSizeChange();

    HWND window() const { return window_; }
    bool isMessageOnly() const { return messageOnly_; }

private:
    struct PendingSend {
        unsigned message;
        uintptr_t wParam;
        intptr_t lParam;
        intptr_t result = 0;
        bool finished = false;
    };

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void deliverInput();
    void deliverSends();
    void finishSends();

    HWND window_ = nullptr;
    bool messageOnly_ = false;
    DWORD mainThreadId_ = 0;
    MessageHandler* handler_ = nullptr;
    std::set<unsigned> liveTimers_;  // main thread only
    std::function<void(int)> controlHandler_;
    std::function<bool()> sizeHandler_;

    std::mutex mutex_;
    std::condition_variable sendDone_;
    std::deque<InputRecord> inputs_;
    std::deque<PendingSend*> sends_;
    bool loopEnded_ = false;
};

// Platform::watchStream for standard input, output and error
// (streams_win32.cpp): the threads that read and write them post `message`
// through `loop` while the stream is ready.
bool watchStandardStream(MessageLoop& loop, int stream, unsigned message, uint32_t events);

// The Windows console: the original screen buffer, the program's buffers,
// console input, the control handler and the console window.
class ConsoleHost {
public:
    bool open(HINSTANCE instance, std::string& error);
    void close();

    BufferHandle createScreenBuffer();
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride);
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill);
    void setCursorPosition(BufferHandle buffer, int column, int row);
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible);
    void setActiveScreenBuffer(BufferHandle buffer);
    void restoreOriginalBuffer();
    bool setConsoleSize(int columns, int rows);
    // Follows a new size of the console window (main thread); true when the
    // size changed.
    bool followWindowSize();
    void consoleSize(int& columns, int& rows) const;
    void setConsoleTitle(const std::string& title);

    // Window size records are not returned: `sizeChanged` runs for each,
    // on the input thread.
    void onSizeRecord(std::function<void()> sizeChanged) { sizeChanged_ = std::move(sizeChanged); }
    bool readInput(InputRecord& record);
    void writeInput(const InputRecord& record);
    void stopInput();
    // Installs the console control routine; events go to `forward`.
    void watchControlEvents(std::function<void(int)> forward);

    void flashWindow(bool on);
    bool consoleIsForeground();

private:
    HANDLE bufferAt(BufferHandle buffer) const;
    void setIcons(HICON smallIcon, HICON bigIcon);

    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE original_ = INVALID_HANDLE_VALUE;      // "CONOUT$" as it was at start
    HANDLE activeBuffer_ = INVALID_HANDLE_VALUE;  // one of buffers_ once shown
    std::function<void()> sizeChanged_;
    HANDLE stopEvent_ = nullptr;
    HANDLE injectedEvent_ = nullptr;  // set while injected_ holds records
    std::mutex injectedMutex_;
    std::deque<InputRecord> injected_;
    DWORD savedInputMode_ = 0;
    bool inputModeSaved_ = false;
    HWND consoleWindow_ = nullptr;
    HICON savedSmallIcon_ = nullptr, savedBigIcon_ = nullptr;
    HICON smallIcon_ = nullptr, bigIcon_ = nullptr;
    bool iconsSet_ = false;
    std::vector<HANDLE> buffers_;
    int columns_ = 80, rows_ = 25;
};

// The program's text (UTF-8, or Windows-1251 where it is not UTF-8) as
// UTF-16 for the wide calls, and UTF-16 from them as UTF-8.
std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text, size_t length);
std::string narrow(const std::wstring& text);
// The words of a Windows command line as UTF-8, split as CommandLineToArgvW
// splits them.
std::vector<std::string> commandLineWords(const wchar_t* commandLine);
// An environment variable's value in UTF-8, read wide; false when it is not
// set.
bool environmentVariable(const wchar_t* name, std::string& value);
// The system's message for an error code (GetLastError, WSAGetLastError) in
// UTF-8, without the line end and final full stop FormatMessageW gives it;
// empty when the system has none.
std::string systemMessage(unsigned long code);

// Replaces the file at `path` with `bytes` through a new temporary file in
// the same folder; false on any failure, with the old file untouched and no
// temporary file left. The final rename is tried again for a while when
// another program (a scanner, an indexer) holds the file.
bool replaceFile(const std::string& path, const std::string& bytes);

// The hidden window of the message loop (the clipboard's owner); null before
// the loop has opened.
HWND mainWindow();

// Registry under HKEY_CURRENT_USER "Software\Halvane\Dovrel".
bool registryRead(const std::string& subkey, const std::string& name, RegValue& value);
bool registryWrite(const std::string& subkey, const std::string& name, const RegValue& value);
bool registryDelete(const std::string& subkey, const std::string& name);
bool registryList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values);
std::string registryLocation(const std::string& subkey);

}  // namespace platform::win32
