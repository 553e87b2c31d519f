// Standard streams on Windows: the handles of standard input, output and
// error, which may be pipes, files, the null device or the console. Windows
// has no non-blocking read or write of an anonymous pipe or a console, so
// each stream has a thread of its own: the input thread reads one piece
// ahead and waits until it is taken; each output thread writes what its
// bounded queue holds, except on a console, which the main thread writes
// itself. The threads post the watched message into the main loop when
// their stream is ready (win32_internal.h, watchStandardStream); all else
// runs on the main thread.
//
// Console input is read as characters (UTF-16, passed on as UTF-8): a line
// at a time as typed, or, in raw mode, key by key with the console's
// virtual terminal sequences for keys without characters. Output goes out
// byte for byte; a console shows it in UTF-8 while the streams are
// prepared.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/streams.h"
#include "platform/win32/win32_internal.h"
#include "platform/win32/windows_api.h"

// wingdi.h's ERROR would stand for Stream::ERROR's name.
#undef ERROR

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace platform::streams {

namespace {

// Bytes read ahead of the program, and queued for each output.
constexpr size_t INPUT_AHEAD = 16 * 1024;
constexpr size_t OUTPUT_QUEUED_MAX = 64 * 1024;

HANDLE handleOf(Stream stream) {
    switch (stream) {
    case Stream::INPUT: return GetStdHandle(STD_INPUT_HANDLE);
    case Stream::OUTPUT: return GetStdHandle(STD_OUTPUT_HANDLE);
    case Stream::ERROR: return GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

// Writes all of `data`, blocking; false when the handle cannot be written.
bool writeWhole(HANDLE handle, const char* data, size_t length) {
    while (length > 0) {
        const DWORD piece = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(handle, data, piece, &written, nullptr)) return false;
        data += written;
        length -= written;
    }
    return true;
}

// What a stream's thread and the main thread share, under `mutex`.
struct Watch {
    unsigned message = 0;
    uint32_t events = 0;
    bool posted = false;  // a message is on its way since the main thread last looked
};

struct Output {
    Stream stream = Stream::OUTPUT;
    bool started = false;
    std::condition_variable wake;     // the thread: something to write
    std::condition_variable drained;  // restore(): all written
    std::string queued;
    size_t writing = 0;  // bytes the thread writes now, still at the front of `queued`
    bool broken = false;
    bool console = false;  // written at once, on the main thread
    Watch watch;
};

struct Input {
    bool started = false;
    std::condition_variable taken;  // the thread: the piece read ahead is taken
    std::string ahead;
    size_t at = 0;
    bool ended = false;
    bool failed = false;
    Watch watch;
};

// Kept for the life of the process: the threads may still wait on it while
// the program exits.
struct State {
    std::mutex mutex;
    win32::MessageLoop* loop = nullptr;
    bool prepared = false;
    Input input;
    Output outputs[2];
    // The console's modes as they were, for restore().
    HANDLE consoleInput = INVALID_HANDLE_VALUE;
    DWORD savedInputMode = 0;
    HANDLE consoleOutput = INVALID_HANDLE_VALUE;
    DWORD savedOutputMode = 0;
    bool raw = false;
    bool rawKeys = false;  // the input thread reads key records
    bool virtualTerminalOutput = true;
    UINT savedOutputCodePage = 0;
    bool hooksSet = false;
};

State& state() {
    static State* shared = new State;
    return *shared;
}

Output& outputOf(Stream stream) { return state().outputs[stream == Stream::OUTPUT ? 0 : 1]; }

// Under the mutex: posts the watched message once when the stream is ready.
void postIfReady(int stream, Watch& watch, bool ready) {
    State& s = state();
    if (!ready || watch.events == 0 || watch.posted || !s.loop) return;
    watch.posted = true;
    s.loop->post(watch.message, static_cast<uintptr_t>(stream), static_cast<intptr_t>(watch.events));
}

bool inputReady(const Input& in) { return in.at < in.ahead.size() || in.ended || in.failed; }
bool outputReady(const Output& out) { return out.broken || out.queued.size() < OUTPUT_QUEUED_MAX; }

// -- Reading standard input.

// Console characters as UTF-8; a high surrogate at the end waits in `carry`
// for its other half.
std::string fromConsole(std::wstring& carry, const wchar_t* text, size_t length) {
    std::wstring wide = carry;
    carry.clear();
    wide.append(text, length);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) {
        carry.assign(1, wide.back());
        wide.pop_back();
    }
    return win32::narrow(wide);
}

// One line as typed (the console's line editing and echo): CR LF becomes
// LF as a terminal gives it, and Ctrl+Z at the start of a line ends input.
bool readConsoleLine(HANDLE handle, std::wstring& carry, std::string& got, bool& ended) {
    wchar_t text[1024];
    DWORD count = 0;
    if (!ReadConsoleW(handle, text, static_cast<DWORD>(sizeof text / sizeof text[0]), &count, nullptr)) return false;
    if (count == 0 || text[0] == 26) {
        ended = true;
        return true;
    }
    std::wstring line(text, count);
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, L"\r\n") == 0) line.replace(line.size() - 2, 2, L"\n");
    got = fromConsole(carry, line.data(), line.size());
    return true;
}

// What a VT terminal sends for a key that has no character of its own in a
// console without virtual terminal input (and in one that claims the mode
// but gives bare key records, as Wine's): null for keys it does not know.
const wchar_t* keySequence(WORD key) {
    switch (key) {
    case VK_UP: return L"\x1b[A";
    case VK_DOWN: return L"\x1b[B";
    case VK_RIGHT: return L"\x1b[C";
    case VK_LEFT: return L"\x1b[D";
    case VK_HOME: return L"\x1b[H";
    case VK_END: return L"\x1b[F";
    case VK_INSERT: return L"\x1b[2~";
    case VK_DELETE: return L"\x1b[3~";
    case VK_PRIOR: return L"\x1b[5~";
    case VK_NEXT: return L"\x1b[6~";
    case VK_ESCAPE: return L"\x1b";
    case VK_F1: return L"\x1bOP";
    case VK_F2: return L"\x1bOQ";
    case VK_F3: return L"\x1bOR";
    case VK_F4: return L"\x1bOS";
    case VK_F5: return L"\x1b[15~";
    case VK_F6: return L"\x1b[17~";
    case VK_F7: return L"\x1b[18~";
    case VK_F8: return L"\x1b[19~";
    case VK_F9: return L"\x1b[20~";
    case VK_F10: return L"\x1b[21~";
    case VK_F11: return L"\x1b[23~";
    case VK_F12: return L"\x1b[24~";
    default: return nullptr;
    }
}

// Raw keys: the characters of key presses (the console gives keys such as
// the arrows as virtual terminal sequences in its VT input mode, else
// keySequence stands in), and a new window size as MSG_CONSOLE_RESIZED.
// Backspace is DEL, as a VT terminal's key; Ctrl+Backspace stays Ctrl+H.
bool readConsoleKeys(HANDLE handle, std::wstring& carry, std::string& got) {
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (!ReadConsoleInputW(handle, records, 64, &count)) return false;
    std::wstring text;
    for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            State& s = state();
            if (s.loop) s.loop->post(MSG_CONSOLE_RESIZED, 0, 0);
            continue;
        }
        const KEY_EVENT_RECORD& key = r.Event.KeyEvent;
        if (r.EventType != KEY_EVENT || !key.bKeyDown) continue;
        wchar_t ch = key.uChar.UnicodeChar;
        const wchar_t* typed = &ch;
        size_t length = 1;
        if (ch == 0) {
            typed = keySequence(key.wVirtualKeyCode);
            if (!typed) continue;
            length = wcslen(typed);
        } else if (ch == 8 && key.wVirtualKeyCode == VK_BACK &&
                   !(key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED))) {
            ch = 0x7F;
        }
        for (WORD n = key.wRepeatCount ? key.wRepeatCount : 1; n > 0; --n) text.append(typed, length);
    }
    got = fromConsole(carry, text.data(), text.size());
    SecureZeroMemory(records, sizeof records);
    return true;
}

void inputThread() {
    State& s = state();
    Input& in = s.input;
    const HANDLE handle = handleOf(Stream::INPUT);
    const bool console = isConsole(handle);
    std::wstring carry;
    for (;;) {
        bool rawKeys;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            in.taken.wait(lock, [&] { return in.at >= in.ahead.size(); });
            in.ahead.clear();
            in.at = 0;
            rawKeys = s.rawKeys;
        }
        std::string got;
        bool ended = false, ok;
        if (console) {
            ok = rawKeys ? readConsoleKeys(handle, carry, got) : readConsoleLine(handle, carry, got, ended);
        } else {
            got.resize(INPUT_AHEAD);
            DWORD count = 0;
            ok = ReadFile(handle, got.data(), static_cast<DWORD>(got.size()), &count, nullptr) != 0;
            // A pipe whose writer closed says so with an error; a file or
            // the null device reads nothing.
            if (!ok && (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)) ok = true;
            got.resize(ok ? count : 0);
            ended = ok && count == 0;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!ok) in.failed = true;
        if (ended) in.ended = true;
        in.ahead = std::move(got);
        postIfReady(static_cast<int>(Stream::INPUT), in.watch, inputReady(in));
        if (in.failed || in.ended) return;
    }
}

// -- Writing standard output and error.

void outputThread(Output* out) {
    State& s = state();
    const HANDLE handle = handleOf(out->stream);
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        out->wake.wait(lock, [&] { return !out->queued.empty(); });
        // A copy is written: the main thread may append meanwhile.
        out->writing = out->queued.size();
        const std::string chunk = out->queued;
        lock.unlock();
        const bool ok = writeWhole(handle, chunk.data(), chunk.size());
        lock.lock();
        out->queued.erase(0, out->writing);
        out->writing = 0;
        if (!ok) {
            out->broken = true;
            out->queued.clear();
        }
        if (out->queued.empty()) out->drained.notify_all();
        postIfReady(static_cast<int>(out->stream), out->watch, outputReady(*out));
        if (out->broken) return;
    }
}

// -- The console's modes.

void restoreModes() {
    State& s = state();
    if (!s.raw) return;
    if (s.consoleInput != INVALID_HANDLE_VALUE) SetConsoleMode(s.consoleInput, s.savedInputMode);
    if (s.consoleOutput != INVALID_HANDLE_VALUE) SetConsoleMode(s.consoleOutput, s.savedOutputMode);
    s.raw = false;
}

// The code page goes back only at exit: what is written after restore()
// (output that waited, the closing line) is UTF-8 too.
void restoreCodePage() {
    State& s = state();
    if (s.savedOutputCodePage) SetConsoleOutputCP(s.savedOutputCodePage);
    s.savedOutputCodePage = 0;
}

LONG WINAPI crashed(EXCEPTION_POINTERS*) {
    restoreModes();
    restoreCodePage();
    return EXCEPTION_CONTINUE_SEARCH;
}

void restoreAtExit() {
    restore();
    restoreCodePage();
}

}  // namespace

bool isTerminal(Stream stream) { return isConsole(handleOf(stream)); }

bool prepare(bool nullInput) {
    State& s = state();
    if (nullInput) {
        HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        if (null == INVALID_HANDLE_VALUE) return false;
        SetStdHandle(STD_INPUT_HANDLE, null);
    }
    // The remote output is UTF-8 text as often as not; our own lines are.
    if (isConsole(handleOf(Stream::OUTPUT)) || isConsole(handleOf(Stream::ERROR))) {
        s.savedOutputCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
    if (!s.hooksSet) {
        s.hooksSet = true;
        std::atexit(restoreAtExit);
        SetUnhandledExceptionFilter(crashed);
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Stream stream : {Stream::OUTPUT, Stream::ERROR}) outputOf(stream).console = isConsole(handleOf(stream));
    s.prepared = true;
    return true;
}

void restore() {
    State& s = state();
    {
        // What the output threads hold is written first, so that what
        // follows comes after it.
        std::unique_lock<std::mutex> lock(s.mutex);
        s.prepared = false;
        for (Output& out : s.outputs) {
            out.watch = Watch();
            out.drained.wait(lock, [&] { return out.queued.empty() || out.broken; });
        }
        s.input.watch = Watch();
    }
    restoreModes();
}

long read(void* buffer, size_t length, bool& failed) {
    State& s = state();
    Input& in = s.input;
    failed = false;
    std::lock_guard<std::mutex> lock(s.mutex);
    in.watch.posted = false;
    if (in.at < in.ahead.size()) {
        const size_t n = std::min(length, in.ahead.size() - in.at);
        std::memcpy(buffer, in.ahead.data() + in.at, n);
        in.at += n;
        if (in.at >= in.ahead.size()) {
            SecureZeroMemory(in.ahead.data(), in.ahead.size());
            in.taken.notify_all();
        }
        postIfReady(static_cast<int>(Stream::INPUT), in.watch, inputReady(in));
        return static_cast<long>(n);
    }
    if (in.ended) return 0;
    if (in.failed) failed = true;
    return -1;
}

long write(Stream stream, const void* data, size_t length) {
    State& s = state();
    if (stream == Stream::INPUT) return -1;
    Output& out = outputOf(stream);
    std::unique_lock<std::mutex> lock(s.mutex);
    if (out.broken) return -1;
    // A console takes what it is given at once (it waits only while the
    // user holds its output, which then holds the session as a stopped
    // terminal would); standard output and error keep their order there.
    if (!s.prepared || out.console) {
        // Blocking, after what the thread still holds.
        out.drained.wait(lock, [&] { return out.queued.empty() || out.broken; });
        lock.unlock();
        return writeWhole(handleOf(stream), static_cast<const char*>(data), length) ? static_cast<long>(length) : -1;
    }
    out.watch.posted = false;
    const size_t room = out.queued.size() < OUTPUT_QUEUED_MAX ? OUTPUT_QUEUED_MAX - out.queued.size() : 0;
    const size_t n = std::min(room, length);
    if (n == 0) return 0;
    out.queued.append(static_cast<const char*>(data), n);
    out.stream = stream;
    if (!out.started) {
        out.started = true;
        std::thread(outputThread, &out).detach();
    }
    out.wake.notify_all();
    return static_cast<long>(n);
}

bool setRaw(bool on) {
    State& s = state();
    if (!on) {
        restoreModes();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.rawKeys = false;
        return true;
    }
    if (s.raw) return true;
    const HANDLE input = handleOf(Stream::INPUT);
    DWORD mode = 0;
    if (!isConsole(input) || !GetConsoleMode(input, &mode)) return false;
    s.consoleInput = input;
    s.savedInputMode = mode;
    // No line editing, no echo, Ctrl+C as a key; window sizes as records.
    DWORD raw = (mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) | ENABLE_WINDOW_INPUT;
    if (!SetConsoleMode(input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) && !SetConsoleMode(input, raw)) return false;
    s.raw = true;
    s.virtualTerminalOutput = false;
    const HANDLE output = handleOf(Stream::OUTPUT);
    if (isConsole(output) && GetConsoleMode(output, &mode)) {
        s.consoleOutput = output;
        s.savedOutputMode = mode;
        s.virtualTerminalOutput = SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT |
                                                             ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                                             DISABLE_NEWLINE_AUTO_RETURN) ||
                                  SetConsoleMode(output,
                                                 mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    } else {
        // The output goes elsewhere (a file, a pipe): nothing to interpret.
        s.virtualTerminalOutput = true;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rawKeys = true;
    return true;
}

bool interpretsSequences() { return state().virtualTerminalOutput; }

bool terminalSize(int& columns, int& rows) {
    for (Stream stream : {Stream::OUTPUT, Stream::ERROR}) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(handleOf(stream), &info)) continue;
        columns = info.srWindow.Right - info.srWindow.Left + 1;
        rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns > 0 && rows > 0) return true;
    }
    return false;
}

}  // namespace platform::streams

namespace platform::win32 {

bool watchStandardStream(MessageLoop& loop, int stream, unsigned message, uint32_t events) {
    using namespace platform::streams;
    if (stream < 0 || stream > 2) return false;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.loop = &loop;
    if (stream == static_cast<int>(Stream::INPUT)) {
        Input& in = s.input;
        in.watch.message = message;
        in.watch.events = events & FD_READ;
        in.watch.posted = false;
        if (in.watch.events && !in.started) {
            // Started at the first watch, after every question on the
            // console has been asked.
            in.started = true;
            std::thread(inputThread).detach();
        }
        postIfReady(stream, in.watch, inputReady(in));
        return true;
    }
    Output& out = outputOf(static_cast<Stream>(stream));
    out.stream = static_cast<Stream>(stream);
    out.watch.message = message;
    out.watch.events = events & FD_WRITE;
    out.watch.posted = false;
    postIfReady(stream, out.watch, outputReady(out));
    return true;
}

}  // namespace platform::win32
