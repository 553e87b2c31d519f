// The Windows platform: the hidden window's message loop, the console,
// WinSock, the registry and the system facts, behind platform::Platform.
#include "platform/codepages.h"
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
    bool open(OpenError& error) override {
        instance_ = GetModuleHandleA(nullptr);
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            error.message = "Unable to initialize WinSock\n";
            return false;
        }
        if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
            error.message = "WinSock version is incompatible with 1.1\n";
            WSACleanup();
            return false;
        }
        winsockStarted_ = true;
        if (!console_.open(instance_, error.message)) return false;
        if (!loop_.open(instance_)) {
            error.message = "Unable to create the program's window\n";
            return false;
        }
        console_.onSizeRecord([this] { loop_.postSizeChange(); });
        loop_.setSizeHandler([this] { return console_.followWindowSize(); });
        return true;
    }

    // Without the console: WinSock and the hidden window only; the console
    // stays as the user has it.
    bool openStreams(OpenError& error) override {
        instance_ = GetModuleHandleA(nullptr);
        error.toStandardError = true;
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            error.message = "dovrel: unable to initialize WinSock\n";
            return false;
        }
        winsockStarted_ = true;
        if (!loop_.open(instance_)) {
            error.message = "dovrel: unable to create the program's window\n";
            return false;
        }
        return true;
    }

    bool watchStream(int stream, unsigned message, uint32_t events) override {
        return win32::watchStandardStream(loop_, stream, message, events);
    }

    void close() override {
        // The loop closes before the console, which its size handler calls. Clearing
        // winsockStarted_ keeps a second close() from a WSACleanup that has no WSAStartup of its
        // own.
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
    // The console cannot show combining marks: the characters alone.
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride, const ConsoleMarks*) override {
        console_.writeCells(buffer, column, row, width, height, cells, stride);
    }
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill) override {
        console_.scrollRows(buffer, top, bottom, lines, fill);
    }
    void setCursorPosition(BufferHandle buffer, int column, int row) override {
        console_.setCursorPosition(buffer, column, row);
    }
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) override {
        console_.setCursorInfo(buffer, sizePercent, visible);
    }
    void setActiveScreenBuffer(BufferHandle buffer) override { console_.setActiveScreenBuffer(buffer); }
    void restoreOriginalBuffer() override { console_.restoreOriginalBuffer(); }
    bool setConsoleSize(int columns, int rows) override { return console_.setConsoleSize(columns, rows); }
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
        // The handler is in place before the console begins to forward, so even the first control
        // event finds it.
        loop_.setControlHandler(std::move(handler));
        console_.watchControlEvents([this](int type) { loop_.postControlEvent(type); });
    }

    // -- Characters: cells hold Unicode, files are UTF-8.
    uint32_t ansiToConsoleChar(uint8_t ansi) override { return cp1251ToUnicode[ansi]; }
    void ansiToConsoleChars(const uint8_t* ansi, int count, uint32_t* out) override {
        cp1251ToUnicodeRun(ansi, count, out);
    }
    uint32_t oemToConsoleChar(uint8_t oem) override { return cp437ToUnicode[oem]; }
    int consoleCharToAnsi(uint32_t ch) override { return unicodeToCp1251(ch); }
    // The console's characters are Unicode.
    uint32_t consoleCharToUnicode(uint32_t ch) override { return ch; }
    uint32_t unicodeToConsoleChar(uint32_t ch) override { return ch; }
    void unicodeToConsoleChars(uint32_t*, int) override {}
    std::string ansiToFileText(const std::string& ansi) override { return cp1251ToUtf8(ansi); }
    std::string oemToFileText(const std::string& oem) override { return cp437ToUtf8(oem); }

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
    std::string moduleDirectory() override;
    std::string userName() override;
    std::string osVersionText() override;
    bool osRandom(void* buffer, size_t length) override;
    char pathSeparator() const override { return '\\'; }
    // KOI8-R stays the default where Windows itself is Cyrillic. The system
    // locale's code page, not GetACP(), which the manifest makes UTF-8.
    bool localePrefersUtf8() override {
        DWORD codePage = 0;
        if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)) == 0)
            codePage = GetACP();
        return codePage != 1251;
    }
    // A console that takes ENABLE_VIRTUAL_TERMINAL_PROCESSING (Windows 10
    // and later, Windows Terminal); the mode is put back as it was.
    bool consoleShowsManyColours() override {
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (output == INVALID_HANDLE_VALUE || !output || !GetConsoleMode(output, &mode)) return false;
        constexpr DWORD VIRTUAL_TERMINAL = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
        if (mode & VIRTUAL_TERMINAL) return true;
        if (!SetConsoleMode(output, mode | VIRTUAL_TERMINAL)) return false;
        SetConsoleMode(output, mode);
        return true;
    }

private:
    HINSTANCE instance_ = nullptr;
    std::string filesDirectory_;  // found by the first moduleDirectory()
    // True from an accepted WSAStartup until close(), so that each start is matched by one
    // WSACleanup.
    bool winsockStarted_ = false;
    MessageLoop loop_;
    ConsoleHost console_;
};

namespace {

// The folder of the program file, without its last backslash.
std::wstring programFolder() {
    // Room for the longest path Windows handles, 32767 characters, and its terminator.
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the buffer's size returned, so a length equal to the
    // size is a failure too.
    if (length == 0 || length >= path.size()) return std::wstring();
    path.resize(length);
    // "C:\Tools\a.exe" gives "C:\Tools", and "C:\a.exe" gives "C:". Whatever is joined to the
    // folder must therefore begin with a backslash, as the names below do.
    size_t slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash);
    return path;
}

// True when a new file can be made in `folder` (a standard user cannot
// write under Program Files).
bool folderIsWritable(const std::wstring& folder) {
    // The longest name is 33 characters, with ten digits for each number, so 64 leave room.
    // Process id and tick count keep two running copies from choosing the same name.
    wchar_t name[64];
    swprintf(name, sizeof name / sizeof name[0], L"\\dovrel-%lu-%lu.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetTickCount()));
    // Really creating a file tests permissions, read-only media and the like in one step.
    // CREATE_NEW refuses an existing file, so the delete on close can only remove the file made
    // here, and it does so even if the program ends early.
    HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// %APPDATA%\Halvane\Dovrel, created when missing; empty when it cannot be.
std::wstring userFilesFolder() {
    std::wstring appData(32768, L'\0');
    DWORD length = GetEnvironmentVariableW(L"APPDATA", &appData[0], static_cast<DWORD>(appData.size()));
    // Zero means the variable is missing or empty. When the buffer is too small the call returns
    // the size it needs, which is no smaller than the buffer's.
    if (length == 0 || length >= appData.size()) return std::wstring();
    appData.resize(length);
    std::wstring folder = appData;
    // CreateDirectoryW makes only the last level of a path, so the two levels are made in turn,
    // outer one first. A level that is already there is no failure.
    for (const wchar_t* part : {L"\\Halvane", L"\\Dovrel"}) {
        folder += part;
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
    }
    return folder;
}

}  // namespace

// The program's folder while it is writable, as a program on a stick or in
// a folder of the user's own has it; else the user's own application-data
// folder, so `save` and the seed file work for a standard user under
// Program Files. Found once: the files stay where they were first looked for.
std::string Win32Platform::moduleDirectory() {
    // An empty string means not looked up yet. The fallback to "." below keeps a finished lookup
    // from ending empty, so the folder test and its temporary file are not repeated.
    if (!filesDirectory_.empty()) return filesDirectory_;
    std::wstring folder = programFolder();
    if (folder.empty() || !folderIsWritable(folder)) {
        std::wstring own = userFilesFolder();
        // If the user's folder cannot be made either, the program's folder is kept although the
        // test failed; "." is left for when neither folder is known.
        if (!own.empty()) folder = own;
    }
    filesDirectory_ = folder.empty() ? std::string(".") : win32::narrow(folder);
    return filesDirectory_;
}

// The login name as the user would type it: Windows-1251 where it has every
// character, UTF-8 otherwise.
std::string Win32Platform::userName() {
    // User names have at most 256 characters; the last place is for the terminator.
    wchar_t name[257];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) return std::string();
    // On success `size` counts the terminator: "anna" gives 5, of which 4 are kept.
    std::wstring wide(name, size - 1);
    std::string ansi;
    for (wchar_t ch : wide) {
        int byte = unicodeToCp1251(static_cast<uint16_t>(ch));
        // One character outside Windows-1251 turns the whole name to UTF-8 and drops the bytes
        // gathered so far, so the result never mixes the two encodings.
        if (byte < 0) return win32::narrow(wide);
        ansi.push_back(static_cast<char>(byte));
    }
    return ansi;
}

// GetVersionExA reports Windows 8 on every later version to programs
// without a compatibility manifest; RtlGetVersion tells the truth.
std::string Win32Platform::osVersionText() {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version = {};
    // The size field tells the system which form of the structure it is given; the call needs it
    // set beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    bool known = false;
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading it,
    // and there is nothing to release.
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
        auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        // RtlGetVersion returns an NTSTATUS, where 0 is success. A missing function or any other
        // status leads to GetVersionExA below.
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
    // On Windows 95 and 98 the high word of the build number repeats the version, so only the low
    // word is shown: 0x040A08AE gives 2222. NT builds such as 19045 fit in the low word and come
    // out unchanged, as in "Windows NT 10.0.19045".
    snprintf(text, sizeof text, "%s %lu.%lu.%lu",
             version.dwPlatformId == VER_PLATFORM_WIN32_NT ? "Windows NT" : "Windows", version.dwMajorVersion,
             version.dwMinorVersion, version.dwBuildNumber & 0xFFFF);
    return text;
}

// Fills the buffer in pieces because BCryptGenRandom takes a 32-bit length while size_t may be 64
// bits: 600 MiB goes as 256, 256 and 88. On false the buffer may be partly filled and must not be
// used; a length of 0 succeeds without a call.
bool Win32Platform::osRandom(void* buffer, size_t length) {
    auto* bytes = static_cast<UCHAR*>(buffer);
    while (length > 0) {
        ULONG piece = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        // The preferred-generator flag requires the null algorithm handle; 0 is success.
        if (BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

// One object for the whole program, built on the first call, which C++ guards against two threads
// arriving at once. The caller still has to open() it.
Platform& native() {
    static Win32Platform instance;
    return instance;
}

}  // namespace platform
