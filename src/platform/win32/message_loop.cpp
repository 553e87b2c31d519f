// The hidden window's message loop. Window messages, timers and socket
// notifications arrive as Windows delivers them; input records, synchronous
// sends from other threads and console control events are queued here and
// announced to the window with private messages, so everything the program
// handles runs on the main thread in the order it was posted.
#include "platform/win32/win32_internal.h"

namespace platform::win32 {

namespace {

// Private messages of the window, above the program's WM_USER range.
constexpr UINT MSG_DELIVER_INPUT = WM_APP + 1;
constexpr UINT MSG_DELIVER_SENDS = WM_APP + 2;
constexpr UINT MSG_SET_TIMER = WM_APP + 3;
constexpr UINT MSG_KILL_TIMER = WM_APP + 4;
constexpr UINT MSG_CONTROL_EVENT = WM_APP + 5;
constexpr UINT MSG_SIZE_CHANGED = WM_APP + 6;

constexpr char CLASS_NAME[] = "DovrelClass";

MessageLoop* theLoop = nullptr;

}  // namespace

HWND mainWindow() { return theLoop ? theLoop->window() : nullptr; }

bool MessageLoop::open(HINSTANCE instance) {
    theLoop = this;
    mainThreadId_ = GetCurrentThreadId();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = CLASS_NAME;
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    window_ = CreateWindowExA(0, CLASS_NAME, CLASS_NAME, 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window_) {
        // Without a display driver (a service, a headless Wine) no top-level
        // window can exist; a message-only window receives the same messages,
        // except the broadcast ones: logoff then comes only through the
        // console's control handler.
        window_ = CreateWindowExA(0, CLASS_NAME, CLASS_NAME, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        messageOnly_ = window_ != nullptr;
    }
    return window_ != nullptr;
}

void MessageLoop::close() {
    if (window_) DestroyWindow(window_);
    window_ = nullptr;
}

// Without a window PostMessageA would post to the calling thread instead.
void MessageLoop::post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (window_) PostMessageA(window_, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

// A send from another thread waits for the main thread to handle it. It is
// queued rather than sent with SendMessageA so that a thread caught in it when
// the loop ends is released instead of waiting forever.
intptr_t MessageLoop::send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (onMainThread()) return handler_ ? handler_->windowProc(message, wParam, lParam) : 0;
    PendingSend pending{message, wParam, lParam};
    std::unique_lock<std::mutex> lock(mutex_);
    if (loopEnded_ || !window_) return 0;
    sends_.push_back(&pending);
    lock.unlock();
    post(MSG_DELIVER_SENDS, 0, 0);
    lock.lock();
    sendDone_.wait(lock, [&] { return pending.finished; });
    return pending.result;
}

void MessageLoop::postInput(const InputRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.push_back(record);
    }
    post(MSG_DELIVER_INPUT, 0, 0);
}

// SetTimer only accepts a window of the calling thread: other threads ask
// the main thread to do it.
void MessageLoop::setTimer(unsigned id, unsigned milliseconds) {
    if (!onMainThread()) {
        post(MSG_SET_TIMER, id, milliseconds);
        return;
    }
    if (SetTimer(window_, id, milliseconds == 0 ? 1 : milliseconds, nullptr)) liveTimers_.insert(id);
}

void MessageLoop::killTimer(unsigned id) {
    if (!onMainThread()) {
        post(MSG_KILL_TIMER, id, 0);
        return;
    }
    KillTimer(window_, id);
    liveTimers_.erase(id);
}

void MessageLoop::postQuit() { PostThreadMessageA(mainThreadId_, WM_QUIT, 0, 0); }

int MessageLoop::run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loopEnded_ = false;
    }
    MSG message;
    int code = 0;
    for (;;) {
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    finishSends();
    return code;
}

bool MessageLoop::asyncSelect(Socket socket, unsigned message, uint32_t events) {
    return WSAAsyncSelect(static_cast<SOCKET>(socket), window_, message, static_cast<long>(events)) == 0;
}

void MessageLoop::cancelSelect(Socket socket) { WSAAsyncSelect(static_cast<SOCKET>(socket), window_, 0, 0); }

void MessageLoop::setControlHandler(std::function<void(int)> handler) { controlHandler_ = std::move(handler); }

void MessageLoop::postControlEvent(int controlType) { post(MSG_CONTROL_EVENT, static_cast<uintptr_t>(controlType), 0); }

void MessageLoop::setSizeHandler(std::function<bool()> handler) { sizeHandler_ = std::move(handler); }

void MessageLoop::postSizeChange() { post(MSG_SIZE_CHANGED, 0, 0); }

LRESULT CALLBACK MessageLoop::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (theLoop && window == theLoop->window_) return theLoop->dispatch(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT MessageLoop::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        // KillTimer leaves a WM_TIMER already queued; a killed timer stays quiet.
        if (handler_ && liveTimers_.count(static_cast<unsigned>(wParam))) handler_->windowProc(WM_TIMER, wParam, 0);
        break;
    case MSG_DELIVER_INPUT: deliverInput(); return 0;
    case MSG_DELIVER_SENDS: deliverSends(); return 0;
    case MSG_SET_TIMER: setTimer(static_cast<unsigned>(wParam), static_cast<unsigned>(lParam)); return 0;
    case MSG_KILL_TIMER: killTimer(static_cast<unsigned>(wParam)); return 0;
    case MSG_CONTROL_EVENT:
        if (controlHandler_) controlHandler_(static_cast<int>(wParam));
        return 0;
    case MSG_SIZE_CHANGED:
        if (sizeHandler_ && sizeHandler_() && handler_) handler_->windowProc(MSG_CONSOLE_RESIZED, 0, 0);
        return 0;
    // Logoff and shutdown reach a program with a window here, not through
    // the console's control handler. The system may end the process as
    // soon as WM_ENDSESSION returns, so the program shuts down in order
    // before it does.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
        if (wParam && handler_) handler_->windowProc(MSG_SESSION_ENDING, 0, 0);
        return 0;
    default:
        // The program's own messages (MSG_SOCKET, MSG_REDRAW, ...) live in
        // the WM_USER range; the system's go to the default procedure.
        if (message >= WM_USER && message < WM_APP) return handler_ ? handler_->windowProc(message, wParam, lParam) : 0;
        break;
    }
    return DefWindowProcA(window_, message, wParam, lParam);
}

// One record per announcement, so records keep their place among the
// messages posted around them.
void MessageLoop::deliverInput() {
    InputRecord record;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (inputs_.empty()) return;
        record = inputs_.front();
        inputs_.pop_front();
    }
    if (handler_) handler_->inputRecord(record);
}

void MessageLoop::deliverSends() {
    for (;;) {
        PendingSend* pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sends_.empty()) return;
            pending = sends_.front();
            sends_.pop_front();
        }
        intptr_t result = handler_ ? handler_->windowProc(pending->message, pending->wParam, pending->lParam) : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        pending->result = result;
        pending->finished = true;
        sendDone_.notify_all();
    }
}

// Releases every thread still waiting in send once the loop has ended.
void MessageLoop::finishSends() {
    std::lock_guard<std::mutex> lock(mutex_);
    loopEnded_ = true;
    for (PendingSend* pending : sends_) pending->finished = true;
    sends_.clear();
    sendDone_.notify_all();
}

}  // namespace platform::win32
