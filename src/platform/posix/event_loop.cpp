#include "platform/posix/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/posix/process.h"
#include "platform/posix/read_ahead.h"

namespace platform::posix {

namespace {

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Where poll says that the peer has closed its end (POLLRDHUP), a readable
// socket without it has bytes waiting: its event needs no look at them.
#ifdef POLLRDHUP
constexpr short PEER_CLOSED = POLLRDHUP;
#else
constexpr short PEER_CLOSED = 0;
#endif

// SO_RCVLOWAT: poll reports the socket readable once this many bytes wait
// (or at its end); recv on the non-blocking socket still returns what there is.
void setLowWater(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

void drain(int fd) {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {}
}

}  // namespace

EventLoop::EventLoop(ConsoleScreen& screen, std::function<void(int)> onSignal)
    : screen_(screen), onSignal_(std::move(onSignal)), mainThread_(std::this_thread::get_id()) {}

void EventLoop::post(unsigned message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Item{message, wParam, lParam, {}, false, nullptr});
    }
    wake();
}

intptr_t EventLoop::send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (onMainThread()) return handler_ ? handler_->windowProc(message, wParam, lParam) : 0;
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loopEnded_) return 0;
        queue_.push_back(Item{message, wParam, lParam, {}, false, reply});
    }
    wake();
    std::unique_lock<std::mutex> lock(reply->mutex);
    reply->done.wait(lock, [&] { return reply->finished; });
    return reply->result;
}

void EventLoop::postInput(const InputRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Item{0, 0, 0, record, true, nullptr});
    }
    wake();
}

void EventLoop::setTimer(unsigned id, unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (milliseconds == 0) milliseconds = 1;
    timers_[id] = Timer{std::chrono::milliseconds(milliseconds),
                        Clock::now() + std::chrono::milliseconds(milliseconds)};
}

void EventLoop::killTimer(unsigned id) {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.erase(id);
}

void EventLoop::postQuit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quitRequested_ = true;
    }
    wake();
}

bool EventLoop::asyncSelect(Socket socket, unsigned message, uint32_t events) {
    setNonBlocking(static_cast<int>(socket));
    startReadAhead(static_cast<int>(socket));
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_[socket] = Selected{message, events};
    return true;
}

bool EventLoop::watchStream(int stream, unsigned message, uint32_t events) {
    if (stream < 0 || stream > 2) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (events == 0) streams_.erase(stream);
    else streams_[stream] = Selected{message, events};
    return true;
}

void EventLoop::cancelSelect(Socket socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(socket);
    // A socket selected again later starts from the first byte.
    auto batch = batches_.find(socket);
    if (batch == batches_.end()) return;
    if (batch->second.applied != 1) setLowWater(static_cast<int>(socket), 1);
    batches_.erase(batch);
}

void EventLoop::batchReads(Socket socket, uint32_t bytes, unsigned milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes == 0) {
        // The next round puts the kernel's mark back and forgets the batch.
        auto batch = batches_.find(socket);
        if (batch != batches_.end()) batch->second.bytes = 0;
        return;
    }
    if (!sockets_.count(socket)) return;
    Batch& batch = batches_[socket];
    batch.bytes = bytes;
    batch.until = Clock::now() + std::chrono::milliseconds(milliseconds);
}

void EventLoop::applyBatches(Clock::time_point now, int& timeout) {
    for (auto it = batches_.begin(); it != batches_.end();) {
        Batch& batch = it->second;
        const bool waiting = batch.bytes > 0 && now < batch.until;
        const int mark = waiting ? static_cast<int>(std::min<uint32_t>(batch.bytes, 1u << 30)) : 1;
        if (mark != batch.applied) {
            setLowWater(static_cast<int>(it->first), mark);
            batch.applied = mark;
        }
        if (!waiting) {
            // Over: what has come by now is read as soon as the poll sees it.
            it = batches_.erase(it);
            continue;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(batch.until - now).count() + 1;
        if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        ++it;
    }
}

int EventLoop::run() {
    takeMainThread();
    for (;;) {
        deliverQueued();
        if (quitNow()) break;
        fireTimers();
        if (quitNow()) break;
        // Whether more waits is not known here: a frame that is due goes
        // out; waitForEvents presents the rest when nothing more comes.
        screen_.presentIfDue(true);
        waitForEvents();
        if (quitNow()) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loopEnded_ = true;
    }
    failPendingSends();
    return 0;
}

void EventLoop::wake() {
    char b = 1;
    ssize_t ignored = ::write(wakePipe_.writeEnd.get(), &b, 1);
    (void)ignored;
}

bool EventLoop::quitNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quitRequested_;
}

void EventLoop::deliverQueued() {
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty() || quitRequested_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        intptr_t result = 0;
        if (handler_) {
            if (item.isInput) {
                handler_->inputRecord(item.record);
                screen_.inputHandled();
            } else result = handler_->windowProc(item.message, item.wParam, item.lParam);
        }
        if (item.reply) {
            std::lock_guard<std::mutex> lock(item.reply->mutex);
            item.reply->result = result;
            item.reply->finished = true;
            item.reply->done.notify_all();
        }
    }
}

void EventLoop::failPendingSends() {
    std::deque<Item> rest;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rest.swap(queue_);
    }
    for (auto& item : rest) {
        if (!item.reply) continue;
        std::lock_guard<std::mutex> lock(item.reply->mutex);
        item.reply->finished = true;
        item.reply->done.notify_all();
    }
}

void EventLoop::fireTimers() {
    auto now = Clock::now();
    std::vector<unsigned> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, t] : timers_) {
            if (t.due <= now) {
                due.push_back(id);
                t.due = now + t.period;
            }
        }
    }
    for (unsigned id : due) {
        {
            // A timer killed by an earlier handler in this round stays quiet.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!timers_.count(id)) continue;
        }
        if (handler_) handler_->windowProc(WM_TIMER, id, 0);
        deliverQueued();
    }
}

void EventLoop::waitForEvents() {
    int timeout = -1;
    std::vector<struct pollfd> fds;
    std::vector<std::pair<Socket, Selected>> polled;
    std::vector<std::pair<int, Selected>> watched;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty() || quitRequested_) return;
        auto now = Clock::now();
        for (auto& [id, t] : timers_) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count() + 1;
            if (ms < 0) ms = 0;
            if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
        }
        for (auto& s : sockets_) polled.push_back(s);
        for (auto& s : streams_) watched.push_back(s);
        if (!batches_.empty()) applyBatches(now, timeout);
    }
    fds.push_back({wakePipe_.readEnd.get(), POLLIN, 0});
    fds.push_back({signalDescriptor(), POLLIN, 0});
    // A socket whose bytes wait in its read-ahead buffer is readable now.
    std::vector<bool> buffered(polled.size());
    bool anyBuffered = false;
    for (size_t i = 0; i < polled.size(); ++i) {
        const uint32_t asked = polled[i].second.events;
        buffered[i] = (asked & FD_READ) && readAheadPending(static_cast<int>(polled[i].first));
        anyBuffered = anyBuffered || buffered[i];
        // FD_WRITE is asked for only while there is something to write,
        // so the level-triggered POLLOUT does not spin.
        short events = (asked & (FD_READ | FD_CLOSE | FD_ACCEPT)) ? POLLIN | PEER_CLOSED : 0;
        if (asked & FD_WRITE) events |= POLLOUT;
        fds.push_back({static_cast<int>(polled[i].first), events, 0});
    }
    const size_t streamBase = fds.size();
    for (auto& [fd, selected] : watched) {
        const short events = static_cast<short>((selected.events & FD_READ ? POLLIN : 0) |
                                                (selected.events & FD_WRITE ? POLLOUT : 0));
        fds.push_back({fd, events, 0});
    }
    if (anyBuffered) {
        // No need to ask the kernel: the loop comes back here after one
        // piece, and queued messages and timers are seen on every round.
        // More is waiting, so a screen that changed keeps to its frames.
        for (size_t i = 0; i < polled.size(); ++i) fds[i + 2].revents = buffered[i] ? POLLIN : 0;
        // The standard streams are asked without waiting, so they keep up
        // with a socket that always has more.
        if (!watched.empty()) ::poll(fds.data() + streamBase, watched.size(), 0);
    } else {
        int ready = 0;
        if (screen_.changed()) {
            // The screen changed and its frame is not over. Shown now if
            // nothing more has arrived and output had paused before;
            // otherwise the wait below ends when more may be shown.
            const uint64_t rest = screen_.frameWait(false);
            if (rest == 0) {
                ready = ::poll(fds.data(), fds.size(), 0);
                if (ready == 0) screen_.presentIfDue(false);
            } else if (timeout < 0 || rest < static_cast<uint64_t>(timeout)) {
                timeout = static_cast<int>(rest);
            }
        }
        if (ready == 0) {
            const auto before = Clock::now();
            ready = ::poll(fds.data(), fds.size(), timeout);
            screen_.waited(static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count()));
        }
        if (ready <= 0) return;
    }
    if (fds[0].revents) drain(wakePipe_.readEnd.get());
    if (fds[1].revents)
        for (int sig : takeSignals()) onSignal_(sig);
    for (size_t i = 0; i < watched.size(); ++i) {
        const short revents = fds[streamBase + i].revents;
        if (!revents) continue;
        const int stream = watched[i].first;
        uint32_t event = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = streams_.find(stream);
            if (it == streams_.end()) continue;  // stopped by an earlier event
            // An input at its end or a broken output is ready: the read or
            // the write says which.
            const uint32_t ready = (revents & (POLLHUP | POLLERR | POLLNVAL))
                                       ? (FD_READ | FD_WRITE)
                                       : ((revents & POLLIN ? FD_READ : 0) | (revents & POLLOUT ? FD_WRITE : 0));
            event = it->second.events & ready;
        }
        if (event && handler_) handler_->windowProc(watched[i].second.message, static_cast<uintptr_t>(stream), event);
        deliverQueued();
    }
    for (size_t i = 0; i < polled.size(); ++i) {
        if (!fds[i + 2].revents) continue;
        Socket s = polled[i].first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = sockets_.find(s);
            if (it == sockets_.end()) continue;  // cancelled by an earlier event
        }
        const uint32_t asked = polled[i].second.events;
        const short revents = fds[i + 2].revents;
        uint32_t event;
        if (asked & FD_ACCEPT) event = FD_ACCEPT;  // a listening socket: a connection waits
        else if ((revents & POLLOUT) && !(revents & (POLLIN | POLLHUP | POLLERR))) event = FD_WRITE;
        else event = socketEventWord(s, revents);
        if (event & FD_CLOSE) cancelSelect(s);
        if (handler_) handler_->windowProc(polled[i].second.message, static_cast<uintptr_t>(s), event);
        deliverQueued();
    }
}

uint32_t EventLoop::socketEventWord(Socket s, short revents) {
    // Bytes wait and the peer has not closed: no need to look.
    if (PEER_CLOSED != 0 && (revents & POLLIN) && !(revents & (PEER_CLOSED | POLLHUP | POLLERR))) return FD_READ;
    if (readAheadPending(static_cast<int>(s))) return FD_READ;
    char probe;
    ssize_t n = ::recv(static_cast<int>(s), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return FD_READ;
    if (n == 0) return FD_CLOSE;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return (revents & (POLLHUP | POLLERR)) ? FD_CLOSE : FD_READ;
    }
    uint32_t wsa = errno == ECONNRESET ? 10054u : errno == ETIMEDOUT ? 10060u : 10053u;
    return FD_CLOSE | (wsa << 16);
}

}  // namespace platform::posix
