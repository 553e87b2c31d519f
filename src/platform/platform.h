// The platform layer: every service of the operating system the program uses,
// in the terms of the Windows console program it was designed as. Windows
// builds call the Windows API (win32/); POSIX builds put small replacements of
// their own in place of each service (posix/). Nothing above this folder
// includes an operating-system header.
//
// The layer is one abstract class so tests can replace it whole (clock, tick
// count, registry, console buffers) with an in-memory fake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// ---- Messages and timers -------------------------------------------------

constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_USER = 0x0400;

// ---- Input records ---------------------------------------------------------

// Control events of the console, with the Windows numbers.
constexpr int CONTROL_C_EVENT = 0;
constexpr int CONTROL_BREAK_EVENT = 1;
constexpr int CONTROL_CLOSE_EVENT = 2;
constexpr int CONTROL_LOGOFF_EVENT = 5;
constexpr int CONTROL_SHUTDOWN_EVENT = 6;

// Control-key state bits of key and mouse records.
constexpr uint32_t RIGHT_ALT_PRESSED = 0x0001;
constexpr uint32_t LEFT_ALT_PRESSED = 0x0002;
constexpr uint32_t RIGHT_CTRL_PRESSED = 0x0004;
constexpr uint32_t LEFT_CTRL_PRESSED = 0x0008;
constexpr uint32_t SHIFT_PRESSED = 0x0010;
constexpr uint32_t ALT_PRESSED = RIGHT_ALT_PRESSED | LEFT_ALT_PRESSED;
constexpr uint32_t CTRL_PRESSED = RIGHT_CTRL_PRESSED | LEFT_CTRL_PRESSED;

// Mouse record button bits and event flags.
constexpr uint32_t FROM_LEFT_1ST_BUTTON_PRESSED = 0x0001;
constexpr uint32_t RIGHTMOST_BUTTON_PRESSED = 0x0002;
constexpr uint32_t FROM_LEFT_2ND_BUTTON_PRESSED = 0x0004;  // the middle button
constexpr uint32_t MOUSE_MOVED = 0x0001;
constexpr uint32_t DOUBLE_CLICK = 0x0002;
constexpr uint32_t MOUSE_WHEELED = 0x0004;

// Virtual-key codes used by the program.
enum VirtualKey : uint16_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_PAUSE = 0x13,
    VK_CANCEL = 0x03,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_F2,
    VK_F3,
    VK_F4,
    VK_F5,
    VK_F6,
    VK_F7,
    VK_F8,
    VK_F9,
    VK_F10,
    VK_F11,
    VK_F12,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_8 = 0xDF,
};

struct KeyEvent {
    bool keyDown = true;
    uint16_t repeatCount = 1;
    uint16_t virtualKeyCode = 0;
    uint16_t virtualScanCode = 0;
    // The typed character as a Unicode code point; 0 when the key has none.
    // consoleCharToAnsi() turns it into the program's ANSI code page.
    uint32_t ch = 0;
    uint32_t controlKeyState = 0;
};

struct MouseEvent {
    int16_t x = 0, y = 0;  // cell in the active buffer
    uint32_t buttonState = 0;
    uint32_t controlKeyState = 0;
    uint32_t eventFlags = 0;
};

enum class InputKind : uint8_t { Key, Mouse, Focus, Size, Menu, Paste };

// Most bytes one paste carries; the rest of a longer one is dropped.
constexpr size_t PASTE_MAX = size_t(16) << 20;

struct InputRecord {
    InputKind kind = InputKind::Key;
    KeyEvent key;
    MouseEvent mouse;
    bool focusGained = false;  // Focus records
    // Paste records: text pasted into the terminal as a whole, as UTF-8
    // (valid characters only); pasteCut when it was longer than PASTE_MAX
    // and its end was dropped.
    std::shared_ptr<const std::string> pasteText;
    bool pasteCut = false;
};

// ---- Console screen buffers -------------------------------------------------

// The combining marks one console cell shows over its character, in order;
// 0 where there are fewer.
constexpr int CONSOLE_MARKS_MAX = 4;
using ConsoleMarks = std::array<uint32_t, CONSOLE_MARKS_MAX>;

// One cell of a console screen buffer: the console character (a Unicode
// code point; 0 for the right half of a wide character) and a console colour
// attribute (foreground in bits 0-3, background in bits 4-7). `marked` is set
// when the cell also shows combining marks, which writeCells takes beside
// the cells (a console that cannot show them shows the character alone).
struct ConsoleCell {
    uint32_t ch = ' ';
    uint16_t attr = 0x07;
    uint8_t marked = 0;
    // The right half of a wide character, whose left half is the cell
    // before (ch is 0 here, as in a cell without character).
    uint8_t rightHalf : 1 = 0;
    // On a console that shows the outer terminal's own default colours
    // (Platform::showsDefaultColors): the foreground or the background is
    // that default, not attr's colour; `bold` (of the default foreground)
    // and `reverse` are then the terminal's own bold and reverse video, and
    // attr's colours are not exchanged.
    uint8_t defaultForeground : 1 = 0;
    uint8_t defaultBackground : 1 = 0;
    uint8_t bold : 1 = 0;
    uint8_t reverse : 1 = 0;
    // A colour beyond the 16 as the host gave it, for a console that can
    // show it (0: attr's colour; otherwise terminal::Colour, a palette entry
    // 16-255 or an RGB value). attr holds the nearest of the 16 for the
    // others. They follow attr's colours when inverse exchanged those.
    uint32_t foreground = 0;
    uint32_t background = 0;

    bool operator==(const ConsoleCell&) const = default;
};

using BufferHandle = int;
constexpr BufferHandle NO_BUFFER = -1;

// ---- Sockets -----------------------------------------------------------------

using Socket = intptr_t;
constexpr Socket INVALID_SOCKET_HANDLE = -1;
// Event words of MSG_SOCKET (low 16 bits: event, high 16 bits: error).
constexpr uint32_t FD_READ = 0x01;
constexpr uint32_t FD_WRITE = 0x02;
constexpr uint32_t FD_ACCEPT = 0x08;
constexpr uint32_t FD_CONNECT = 0x10;  // a connect begun without waiting has ended
constexpr uint32_t FD_CLOSE = 0x20;

// ---- Registry ----------------------------------------------------------------

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

struct RegValue {
    uint32_t type = REG_SZ;
    std::string data;  // REG_SZ: the text without its terminating NUL
};

// ---- Time ----------------------------------------------------------------------

struct LocalTime {
    int year = 1970, month = 1, day = 1, dayOfWeek = 4;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// ---- The layer -----------------------------------------------------------------

// Receives what the main loop delivers, on the main thread.
class MessageHandler {
public:
    // Window messages, timers (WM_TIMER with the id in wParam) included.
    virtual intptr_t windowProc(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    // Input records read by the input thread and posted to the loop.
    virtual void inputRecord(const InputRecord& record) = 0;

protected:
    ~MessageHandler() = default;
};

// Posted by the platform when the console window (the terminal) changed
// size; the program resizes its consoles as the `size` command does.
constexpr unsigned MSG_CONSOLE_RESIZED = WM_USER + 20;
// Delivered on the main thread when the user logs off or the system shuts
// down: the program shuts down in order (sessions, seed file, console)
// before it returns, since the process may end right after.
constexpr unsigned MSG_SESSION_ENDING = WM_USER + 21;

// Why Platform::open failed: the message for the user and the stream it is
// printed on.
struct OpenError {
    std::string message;
    bool toStandardError = false;  // else standard output
};

class Platform {
public:
    // -- Taking over the console at start and giving it back at exit.
    // open() fails with a message (the socket layer or the console cannot be
    // used).
    virtual bool open(OpenError& error) = 0;
    virtual void close() = 0;

    // -- Main loop (the hidden window of the Windows build). The thread that
    // calls runLoop is the main thread.
    virtual void setHandler(MessageHandler* handler) = 0;
    // Posts a message; any thread.
    virtual void post(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    // Delivers a message and waits for its result; a direct call on the main
    // thread. Never call it while holding a lock the main thread may take.
    virtual intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    // Queues an input record for the main thread; the input thread's way in.
    virtual void postInput(const InputRecord& record) = 0;
    // Starts (or restarts) timer `id`, firing every `milliseconds` as WM_TIMER.
    virtual void setTimer(unsigned id, unsigned milliseconds) = 0;
    virtual void killTimer(unsigned id) = 0;
    // Ends runLoop after the messages already queued (WM_QUIT).
    virtual void postQuit() = 0;
    // Runs until postQuit; returns the exit code carried by the quit.
    virtual int runLoop() = 0;
    virtual bool onMainThread() const = 0;
    // Sockets registered here deliver `message` with (socket, event word) to
    // the handler on the main thread, for the events asked (FD_READ |
    // FD_CLOSE), as WSAAsyncSelect does; the socket becomes non-blocking.
    virtual bool asyncSelect(Socket socket, unsigned message, uint32_t events) = 0;
    // Stops delivering events of a socket (before closing it).
    virtual void cancelSelect(Socket socket) = 0;
    // Lets the next FD_READ of a selected socket wait until `bytes` bytes
    // are waiting, the stream has ended, or `milliseconds` have passed from
    // this call, whichever comes first; 0 bytes: the first byte is enough
    // again (as before any call). Each call starts the wait afresh. A stream
    // that arrives in large pieces is then read in fewer, larger events.
    // Where the system has no such wait, events come as they always do.
    virtual void batchReads(Socket socket, uint32_t bytes, unsigned milliseconds) {
        (void)socket;
        (void)bytes;
        (void)milliseconds;
    }
    // Takes the main loop without the console (one remote command on the
    // standard streams): the signals and the configuration folder as open()
    // sets them up, the terminal left as it is. False with a message where
    // this build cannot.
    virtual bool openStreams(OpenError& error) {
        error.message = "dovrel: running a command without the consoles is not available on this system yet\n";
        error.toStandardError = true;
        return false;
    }
    // Delivers `message` with (stream number: 0 input, 1 output, 2 error;
    // FD_READ or FD_WRITE) while the standard stream can be read or written
    // without blocking, for the events asked; 0 stops it. An input at its
    // end or a broken output counts as ready.
    virtual bool watchStream(int stream, unsigned message, uint32_t events) {
        (void)stream;
        (void)message;
        (void)events;
        return false;
    }

    // -- Console screen buffers.
    virtual BufferHandle createScreenBuffer() = 0;
    // Writes a width x height block of cells (row stride `stride`) at
    // (column, row) of the buffer, clipped to the buffer. `marks` (same
    // stride) holds the marks of the cells that are `marked`; null when none
    // is.
    virtual void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                            int stride, const ConsoleMarks* marks = nullptr) = 0;
    // Moves rows top..bottom (inclusive) of the buffer `lines` rows up
    // (negative: down) within those rows, as ScrollConsoleScreenBuffer does
    // with them as the clip; every cell of the rows they leave becomes
    // `fill`. The cursor stays where it is.
    virtual void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill) = 0;
    virtual void setCursorPosition(BufferHandle buffer, int column, int row) = 0;
    virtual void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) = 0;
    virtual void setActiveScreenBuffer(BufferHandle buffer) = 0;
    // Makes the buffer that was shown before the program started active again.
    virtual void restoreOriginalBuffer() = 0;
    // Sizes every buffer (and, where the platform can, the window). False,
    // with every buffer at its old size, when the console refuses the size.
    virtual bool setConsoleSize(int columns, int rows) = 0;
    // Columns and rows of the console at start-up or after a resize.
    virtual void consoleSize(int& columns, int& rows) = 0;
    // The title is UTF-8; its control characters are never shown.
    virtual void setConsoleTitle(const std::string& title) = 0;
    // Paints the whole active buffer again, as if the screen had been lost
    // (another program wrote over the terminal); main thread.
    virtual void repaintConsole() = 0;

    // -- Console input (the input thread).
    // Blocks for the next record; false once input has ended or stopInput ran.
    virtual bool readInput(InputRecord& record) = 0;
    // Puts a record into the console's input, as WriteConsoleInputA does.
    virtual void writeInput(const InputRecord& record) = 0;
    // Makes a blocked readInput return false (shutdown).
    virtual void stopInput() = 0;
    // Handler for control events, numbered as CONTROL_C_EVENT and the rest
    // (SIGTERM and SIGHUP arrive as CONTROL_CLOSE_EVENT on POSIX).
    virtual void setControlHandler(std::function<void(int controlType)> handler) = 0;

    // -- Character conversion between the program's ANSI code page
    // (Windows-1251) and the console, by fixed tables: the system's own code
    // pages never take part.
    virtual uint32_t ansiToConsoleChar(uint8_t ansi) = 0;
    // The same for `count` bytes at once (a drawn run): one call per run.
    virtual void ansiToConsoleChars(const uint8_t* ansi, int count, uint32_t* out) {
        for (int i = 0; i < count; ++i) out[i] = ansiToConsoleChar(ansi[i]);
    }
    // A code-page-437 byte (line drawing, frames) as a console character.
    virtual uint32_t oemToConsoleChar(uint8_t oem) = 0;
    // A typed console character as an ANSI byte; -1 when there is none.
    virtual int consoleCharToAnsi(uint32_t ch) = 0;
    // A typed console character as Unicode (consoles in UTF-8); 0 for none.
    virtual uint32_t consoleCharToUnicode(uint32_t ch) = 0;
    // A Unicode character as a console character (cells that hold one); 0
    // stays 0 (the right half of a wide character).
    virtual uint32_t unicodeToConsoleChar(uint32_t ch) = 0;
    // The same for `count` characters at once (a drawn run), in place.
    virtual void unicodeToConsoleChars(uint32_t* chars, int count) {
        for (int i = 0; i < count; ++i) chars[i] = unicodeToConsoleChar(chars[i]);
    }
    // ANSI text in the encoding of text files the user reads (condump):
    // UTF-8.
    virtual std::string ansiToFileText(const std::string& ansi) = 0;
    // Code-page-437 bytes (line drawing) in that same encoding.
    virtual std::string oemToFileText(const std::string& oem) { return oem; }

    // True when the console's colours reach a terminal with default colours
    // of its own (SGR 39 and 49), which cells marked defaultForeground or
    // defaultBackground show.
    virtual bool showsDefaultColors() const { return false; }

    // -- Beeps, the console window.
    virtual void messageBeep(uint32_t type) = 0;
    virtual void flashWindow(bool on) = 0;
    virtual bool consoleIsForeground() = 0;
    virtual unsigned doubleClickTime() = 0;

    // -- Registry under HKEY_CURRENT_USER "Software\Halvane\Dovrel".
    // `subkey` is relative to it: "" for the key itself, "SshHostKeys", ...
    virtual bool regRead(const std::string& subkey, const std::string& name, RegValue& value) = 0;
    virtual bool regWrite(const std::string& subkey, const std::string& name, const RegValue& value) = 0;
    virtual bool regDelete(const std::string& subkey, const std::string& name) = 0;
    // Whether the key can be opened (or created) for reading and writing;
    // `why` says what is wrong when it cannot.
    virtual bool regOpenKey(const std::string& subkey, std::string& why) {
        (void)subkey;
        (void)why;
        return true;
    }
    // Every value of `subkey`, sorted by name; an absent key lists nothing.
    // False when the key exists but cannot be read.
    virtual bool regList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) = 0;
    // Where `subkey` is kept, as the user would look for it: the registry
    // key's full name on Windows, the store's file on POSIX.
    virtual std::string regLocation(const std::string& subkey) = 0;
    // True where the store is the system's registry (Windows).
    virtual bool regIsSystemRegistry() const = 0;

    // -- System facts.
    virtual uint32_t tickCount() = 0;  // milliseconds, wraps
    virtual uint64_t performanceCounter() = 0;
    virtual LocalTime localTime() = 0;
    // The folder of the program's own files (autorun, seed): on Windows the
    // program's folder, or %APPDATA%\Halvane\Dovrel when that is not
    // writable; the configuration folder on POSIX, empty when there is none
    // to use (see configFolderNotice). Paths are UTF-8.
    virtual std::string moduleDirectory() = 0;
    // Why there is no configuration folder (a line for the log and the
    // system console, without its line end); empty when there is one.
    virtual std::string configFolderNotice() { return std::string(); }
    // True once the user asked to leave at once (Ctrl+Break or its stand-in,
    // a close or termination signal), also before the main loop runs.
    virtual bool breakPending() { return false; }
    virtual std::string userName() = 0;
    // "Windows NT 10.0.19045" or "Linux 6.1.0": what the banners print.
    virtual std::string osVersionText() = 0;
    // Fills `buffer` from the operating system's CSPRNG; false on failure.
    virtual bool osRandom(void* buffer, size_t length) = 0;
    // Path separator of file names: '\\' or '/'.
    virtual char pathSeparator() const = 0;
    // Whether a new user's text is best in UTF-8: the character set of the
    // locale the environment names is UTF-8 (POSIX), or the ANSI code page
    // is not Windows-1251 (Windows). Start-up takes its default encoding
    // from it.
    virtual bool localePrefersUtf8() = 0;
    // Whether the terminal the program draws on shows 256 colours or more:
    // on POSIX its TERM names 256 colours or COLORTERM is "truecolor" or
    // "24bit"; on Windows the console takes virtual terminal sequences.
    // Start-up's default TERM for UTF-8 follows it.
    virtual bool consoleShowsManyColours() { return false; }

protected:
    ~Platform() = default;
};

// The program's arguments in UTF-8, its name first: Windows reads its wide
// command line (GetCommandLineW), whatever the code page; POSIX takes argv
// as it is.
std::vector<std::string> programArguments(int argc, char** argv);

// The platform in use. The program installs the real one at start; tests
// install a fake.
Platform& sys();
void install(Platform* platform);
// The real platform of this build.
Platform& native();

}  // namespace platform
