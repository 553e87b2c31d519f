// An in-memory platform for unit tests: console buffers as cell grids, a
// message queue pumped by the test, timers that only record, a registry in a
// map and a clock the test sets.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "terminal/unicode.h"

namespace platform {

class FakePlatform : public Platform {
public:
    struct Buffer {
        int columns = 0, rows = 0;
        std::vector<ConsoleCell> cells;
        std::vector<ConsoleMarks> marks;  // beside cells: those of the marked ones
        int cursorColumn = 0, cursorRow = 0;
        int cursorSize = 25;
        bool cursorVisible = true;
    };
    // One scrollRows call as it was made; top and bottom may lie outside the buffer.
    struct Scroll {
        BufferHandle buffer;
        int top, bottom, lines;
    };
    struct Message {
        unsigned message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    // Sets only the console size. There is no buffer until createScreenBuffer is called, and the
    // first one gets handle 0.
    FakePlatform(int columns = 80, int rows = 25);

    bool open(OpenError&) override { return true; }
    void close() override {}
    void setHandler(MessageHandler* h) override { handler = h; }
    void post(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    void postInput(const InputRecord& record) override { inputs.push_back(record); }
    void setTimer(unsigned id, unsigned milliseconds) override { timers[id] = milliseconds; }
    void killTimer(unsigned id) override { timers.erase(id); }
    void postQuit() override { ++quitPosted; }
    int runLoop() override;
    bool onMainThread() const override { return true; }
    bool asyncSelect(Socket socket, unsigned message, uint32_t events) override {
        selected[socket] = {message, events};
        return true;
    }
    void cancelSelect(Socket socket) override { selected.erase(socket); }
    void batchReads(Socket socket, uint32_t bytes, unsigned milliseconds) override {
        batched[socket] = {bytes, milliseconds};
    }
    // The last batchReads of each socket: bytes, milliseconds.
    std::map<Socket, std::pair<uint32_t, unsigned>> batched;

    BufferHandle createScreenBuffer() override;
    void writeCells(BufferHandle buffer, int column, int row, int width, int height, const ConsoleCell* cells,
                    int stride, const ConsoleMarks* marks = nullptr) override;
    void scrollRows(BufferHandle buffer, int top, int bottom, int lines, ConsoleCell fill) override;
    void setCursorPosition(BufferHandle buffer, int column, int row) override;
    void setCursorInfo(BufferHandle buffer, int sizePercent, bool visible) override;
    void setActiveScreenBuffer(BufferHandle buffer) override { activeBuffer = buffer; }
    void restoreOriginalBuffer() override { activeBuffer = NO_BUFFER; }
    // False, with nothing changed, while `refuseSize` is set.
    bool setConsoleSize(int columns, int rows) override;
    void consoleSize(int& columns, int& rows) override {
        columns = consoleColumns;
        rows = consoleRows;
    }
    void setConsoleTitle(const std::string& title) override { consoleTitle = title; }
    void repaintConsole() override { ++repaints; }
    int repaints = 0;

    // The console as nobody types at it: blocks until stopInput, then false.
    // The input thread of app::startUp waits here while the test runs.
    bool readInput(InputRecord& record) override;
    void writeInput(const InputRecord& record) override { written.push_back(record); }
    void stopInput() override;
    void setControlHandler(std::function<void(int)> h) override { controlHandler = std::move(h); }

    uint32_t ansiToConsoleChar(uint8_t ansi) override { return ansi; }
    uint32_t oemToConsoleChar(uint8_t oem) override { return oem; }
    int consoleCharToAnsi(uint32_t ch) override { return ch < 256 ? static_cast<int>(ch) : -1; }
    // Console characters here are Windows-1251 bytes (and Unicode above).
    uint32_t consoleCharToUnicode(uint32_t ch) override {
        return ch < 256 ? terminal::win1251Character(static_cast<uint8_t>(ch)) : ch;
    }
    // A character Windows-1251 has becomes its byte; others keep their code
    // point.
    uint32_t unicodeToConsoleChar(uint32_t ch) override {
        const int b = unicodeToCp1251(ch);
        return b >= 0 ? static_cast<uint32_t>(b) : ch;
    }
    std::string ansiToFileText(const std::string& ansi) override { return ansi; }

    void messageBeep(uint32_t type) override { beeps.push_back(type); }
    void flashWindow(bool on) override { flashes.push_back(on); }
    bool consoleIsForeground() override { return foreground; }
    unsigned doubleClickTime() override { return 500; }

    bool regRead(const std::string& subkey, const std::string& name, RegValue& value) override;
    bool regWrite(const std::string& subkey, const std::string& name, const RegValue& value) override;
    bool regDelete(const std::string& subkey, const std::string& name) override;
    // Each key opens unless the test has listed it in `unusableKeys`; `why` is written only on
    // failure. The other registry calls do not consult that list.
    bool regOpenKey(const std::string& subkey, std::string& why) override {
        auto it = unusableKeys.find(subkey);
        if (it == unusableKeys.end()) return true;
        why = it->second;
        return false;
    }
    bool regList(const std::string& subkey, std::vector<std::pair<std::string, RegValue>>& values) override;
    std::string regLocation(const std::string& subkey) override { return "fake-registry/" + subkey; }
    bool regIsSystemRegistry() const override { return systemRegistry; }
    bool systemRegistry = false;

    uint32_t tickCount() override { return ticks; }
    uint64_t performanceCounter() override { return ++counter; }
    LocalTime localTime() override { return time; }
    std::string moduleDirectory() override { return directory; }
    std::string userName() override { return user; }
    std::string osVersionText() override { return "Linux 6.1.0"; }
    bool osRandom(void* buffer, size_t length) override;
    char pathSeparator() const override { return '/'; }
    // What the locale asks for; tests choose it, never the machine's locale.
    bool localePrefersUtf8() override { return utf8Locale; }
    bool utf8Locale = false;
    bool consoleShowsManyColours() override { return manyColours; }
    bool manyColours = false;

    // Delivers the queued messages (and those they queue) to the handler.
    void pump();
    // The text of row `row` of a buffer, trailing blanks kept.
    std::string rowText(BufferHandle buffer, int row) const;
    // The whole buffer as text, one line per row, trailing blanks cut.
    std::string screenText(BufferHandle buffer) const;

    MessageHandler* handler = nullptr;
    std::deque<Message> queue;
    std::deque<InputRecord> inputs;
    std::vector<InputRecord> written;
    std::map<unsigned, unsigned> timers;
    std::map<Socket, std::pair<unsigned, uint32_t>> selected;
    int quitPosted = 0;
    std::vector<Buffer> buffers;
    std::vector<Scroll> scrolls;  // every scrollRows call, in order
    BufferHandle activeBuffer = NO_BUFFER;
    int consoleColumns, consoleRows;
    bool refuseSize = false;
    std::string consoleTitle;
    bool inputStopped = false;  // written under inputMutex_, by the main thread only
    std::function<void(int)> controlHandler;
    std::vector<uint32_t> beeps;
    std::vector<bool> flashes;
    bool foreground = true;
    // A flat map: a subkey exists only as the front part of its values' paths.
    std::map<std::string, RegValue> registry;         // "subkey\\name" -> value
    std::map<std::string, std::string> unusableKeys;  // subkey -> why regOpenKey fails
    uint32_t ticks = 1000;
    uint64_t counter = 0;
    LocalTime time{2026, 12, 22, 2, 2, 9, 5, 0};  // Tuesday 02:09:05
    std::string directory = "/tmp/dovrel-test";
    std::string user = "tester";
    // The byte osRandom repeats; changing it between two calls gives different "random" data.
    uint8_t randomByte = 0x5A;

private:
    std::mutex inputMutex_;
    std::condition_variable inputStop_;
};

}  // namespace platform
