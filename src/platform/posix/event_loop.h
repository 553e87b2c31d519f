// The event loop of the POSIX build, in place of the Windows build's hidden
// window: a queue of messages and input records from any thread, timers,
// sockets watched for the events asyncSelect asked for, the forwarded
// signals, and the frames of the console screen, all delivered on the main
// thread from one poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/console_screen.h"
#include "platform/posix/descriptor.h"

namespace platform::posix {

class EventLoop {
public:
    // `screen` is presented between events; `onSignal` receives each
    // forwarded signal on the main thread.
    EventLoop(ConsoleScreen& screen, std::function<void(int)> onSignal);

    // Makes the pipe that wakes the loop; false when it cannot.
    bool open() { return wakePipe_.open(); }
    // The calling thread is the main thread from here on.
    void takeMainThread() { mainThread_ = std::this_thread::get_id(); }
    bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }

    void setHandler(MessageHandler* handler) { handler_ = handler; }
    MessageHandler* handler() const { return handler_; }
    void post(unsigned message, uintptr_t wParam, intptr_t lParam);
    intptr_t send(unsigned message, uintptr_t wParam, intptr_t lParam);
    void postInput(const InputRecord& record);
    void setTimer(unsigned id, unsigned milliseconds);
    void killTimer(unsigned id);
    void postQuit();
    bool asyncSelect(Socket socket, unsigned message, uint32_t events);
    void cancelSelect(Socket socket);
    // Platform::batchReads: the socket's receive low-water mark, for a time.
    void batchReads(Socket socket, uint32_t bytes, unsigned milliseconds);
    // Platform::watchStream: descriptors 0, 1 and 2.
    bool watchStream(int stream, unsigned message, uint32_t events);
    // Runs until postQuit; a send still waiting then gets 0.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        intptr_t result = 0;
    };
    struct Item {
        unsigned message;
        uintptr_t wParam;
        intptr_t lParam;
        InputRecord record;
        bool isInput;
        std::shared_ptr<Reply> reply;
    };
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
    };
    struct Selected {
        unsigned message;
        uint32_t events;
    };
    // A socket whose read events wait for `bytes` until `until`; `applied`
    // is the low-water mark the kernel holds for it now (1 is its default).
    struct Batch {
        uint32_t bytes = 0;
        Clock::time_point until;
        int applied = 1;
    };

    void wake();
    bool quitNow();
    void deliverQueued();
    void failPendingSends();
    void fireTimers();
    void waitForEvents();
    // Brings the kernel's low-water marks in line with the batches (a
    // batch whose time is up goes back to the first byte) and shortens
    // `timeout` to the end of the nearest one. Under mutex_.
    void applyBatches(Clock::time_point now, int& timeout);
    // FD_READ while bytes wait, FD_CLOSE (with the error in the high word)
    // once the peer has closed and everything was read.
    static uint32_t socketEventWord(Socket s, short revents);

    ConsoleScreen& screen_;
    std::function<void(int)> onSignal_;
    MessageHandler* handler_ = nullptr;
    std::thread::id mainThread_;

    std::mutex mutex_;
    std::deque<Item> queue_;
    std::map<unsigned, Timer> timers_;
    std::map<Socket, Selected> sockets_;
    std::map<int, Selected> streams_;  // standard streams watched
    std::map<Socket, Batch> batches_;
    bool quitRequested_ = false;
    bool loopEnded_ = false;
    Pipe wakePipe_;
};

}  // namespace platform::posix
