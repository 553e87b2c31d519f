// The Windows platform: the hidden window's message loop, the console,
// WinSock, the registry and the system facts, behind platform::Platform.
#include "platform/win32/win32_internal.h"

#include <bcrypt.h>

#include <cstdio>

namespace platform {

namespace {

using win32::ConsoleHost;
using win32::MessageLoop;

class Win32Platform final : public Platform {
public:
    // -- Start and end.
    bool open(std::string& error) override {
        instance_ = GetModuleHandleA(nullptr);
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            error = "Unable to initialize WinSock\n";
            return false;
        }
        if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
            error = "WinSock version is incompatible with 1.1\n";
            WSACleanup();
            return false;
        }
        winsockStarted_ = true;
        if (!console_.open(instance_, error)) return false;
        if (!loop_.open(instance_)) {
            error = "Unable to create the program's window\n";
            return false;
        }
        return true;
    }

    void close() override {
        loop_.close();
        console_.close();
        if (winsockStarted_) WSACleanup();
        winsockStarted_ = false;
    }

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
    int runLoop() override { return loop_.run(); }
    bool onMainThread() const override { return loop_.onMainThread(); }
    bool asyncSelect(Socket socket, unsigned message, uint32_t events) override {
        return loop_.asyncSelect(socket, message, events);
    }
    void cancelSelect(Socket socket) override { loop_.cancelSelect(socket); }

    // -- Console buffers.
    BufferHandle createScreenBuffer() override { return console_.createScreenBuffer(); }
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride) override {
        console_.writeCells(buffer, column, row, width, height, cells, stride);
    }
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines) override {
        console_.scrollRows(buffer, top, bottom, lines);
    }
    void setCursorPosition(BufferHandle buffer, int column, int row) override {
        console_.setCursorPosition(buffer, column, row);
    }
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) override {
        console_.setCursorInfo(buffer, sizePercent, visible);
    }
    void setActiveScreenBuffer(BufferHandle buffer) override { console_.setActiveScreenBuffer(buffer); }
    void restoreOriginalBuffer() override { console_.restoreOriginalBuffer(); }
    void setConsoleSize(int columns, int rows) override { console_.setConsoleSize(columns, rows); }
    void consoleSize(int& columns, int& rows) override { console_.consoleSize(columns, rows); }
    void setConsoleTitle(const std::string& title) override { console_.setConsoleTitle(title); }
    // The Windows console keeps each screen buffer itself; nothing can
    // write over the active one but this program.
    void repaintConsole() override {}

    // -- Input.
    bool readInput(InputRecord& record) override { return console_.readInput(record); }
    void writeInput(const InputRecord& record) override { console_.writeInput(record); }
    void stopInput() override { console_.stopInput(); }
    void setControlHandler(std::function<void(int)> handler) override {
        loop_.setControlHandler(std::move(handler));
        console_.watchControlEvents([this](int type) { loop_.postControlEvent(type); });
    }

    // -- Characters: cells hold OEM bytes.
    uint32_t ansiToConsoleChar(uint8_t ansi) override { return console_.ansiToConsoleChar(ansi); }
    uint32_t oemToConsoleChar(uint8_t oem) override { return oem; }
    int consoleCharToAnsi(uint32_t ch) override { return console_.consoleCharToAnsi(ch); }
    std::string ansiToFileText(const std::string& ansi) override { return console_.ansiToFileText(ansi); }

    // -- Beeps and the console window.
    void messageBeep(uint32_t type) override { MessageBeep(type); }
    void flashWindow(bool on) override { console_.flashWindow(on); }
    bool consoleIsForeground() override { return console_.consoleIsForeground(); }
    unsigned doubleClickTime() override { return GetDoubleClickTime(); }

    // -- Registry.
    bool regRead(const std::string& subkey, const std::string& name, RegValue& value) override {
        return win32::registryRead(subkey, name, value);
    }
    bool regWrite(const std::string& subkey, const std::string& name, const RegValue& value) override {
        return win32::registryWrite(subkey, name, value);
    }
    bool regDelete(const std::string& subkey, const std::string& name) override {
        return win32::registryDelete(subkey, name);
    }
    bool regList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) override {
        return win32::registryList(subkey, values);
    }
    std::string regLocation(const std::string& subkey) override { return win32::registryLocation(subkey); }
    bool regIsSystemRegistry() const override { return true; }

    // -- Facts.
    uint32_t tickCount() override { return GetTickCount(); }
    uint64_t performanceCounter() override {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return static_cast<uint64_t>(counter.QuadPart);
    }
    LocalTime localTime() override {
        SYSTEMTIME st;
        GetLocalTime(&st);
        return win32::localTimeOf(st);
    }
    std::string moduleDirectory() override {
        char path[MAX_PATH + 1];
        DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string directory(path, length < MAX_PATH ? length : 0);
        size_t slash = directory.find_last_of('\\');
        directory.resize(slash == std::string::npos ? 0 : slash);
        return directory.empty() ? std::string(".") : directory;
    }
    std::string userName() override {
        char name[257];
        DWORD size = sizeof name;
        if (!GetUserNameA(name, &size)) return std::string();
        return std::string(name);
    }
    std::string osVersionText() override;
    bool osRandom(void* buffer, size_t length) override;
    char pathSeparator() const override { return '\\'; }

private:
    HINSTANCE instance_ = nullptr;
    bool winsockStarted_ = false;
    MessageLoop loop_;
    ConsoleHost console_;
};

// GetVersionExA reports Windows 8 on every later version to programs
// without a compatibility manifest; RtlGetVersion tells the truth.
std::string Win32Platform::osVersionText() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    bool known = false;
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
        auto rtlGetVersion =
            reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        known = rtlGetVersion && rtlGetVersion(&version) == 0;
    }
    if (!known) {
        OSVERSIONINFOA old = {};
        old.dwOSVersionInfoSize = sizeof old;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!GetVersionExA(&old)) return "Windows";
#pragma GCC diagnostic pop
        version.dwMajorVersion = old.dwMajorVersion;
        version.dwMinorVersion = old.dwMinorVersion;
        version.dwBuildNumber = old.dwBuildNumber;
        version.dwPlatformId = old.dwPlatformId;
    }
    char text[64];
    snprintf(text, sizeof text, "%s %lu.%lu.%lu", version.dwPlatformId == VER_PLATFORM_WIN32_NT ? "Windows NT" : "Windows",
             version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber & 0xFFFF);
    return text;
}

bool Win32Platform::osRandom(void* buffer, size_t length) {
    auto* bytes = static_cast<UCHAR*>(buffer);
    while (length > 0) {
        ULONG piece = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        if (BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

Platform& native() {
    static Win32Platform instance;
    return instance;
}

}  // namespace platform
