/*
 * Carries a copy from the argument words to the exit code. run() sorts the words into jobs, one
 * per remote source for a download or a single one for an upload, and enters the main loop.
 * CopyLoop receives the loop's messages and keeps one CopySession at a time. The session joins a
 * Connection to a Receiver or a Sender, and its progress(), called after each message, sends
 * answers, pumps data and notices the end. An ending session only sets done_; CopyLoop::finished()
 * destroys it afterwards and starts the next job.
 */
#include "scp/copier.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "app/startup_internal.h"
#include "console/console.h"
#include "console/settings.h"
#include "console/shown_text.h"
#include "crypto/random.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "scp/command_line.h"
#include "scp/copy_protocol.h"
#include "scp/local_files.h"
#include "scp/progress.h"
#include "sessions/address.h"
#include "sessions/connect_worker.h"
#include "sessions/connection.h"
#include "sessions/host_key_check.h"
#include "sessions/remote_command.h"
#include "sessions/session_console.h"
#include "shell/system_console.h"

namespace scp {

namespace {

namespace streams = platform::streams;
using sessions::ProtoState;
using sessions::Question;

// Windows names: '\' separates, "C:\..." and "\\server\share" are local.
bool windowsNames() { return platform::sys().pathSeparator() == '\\'; }

constexpr unsigned MSG_QUESTION = platform::WM_USER + 41;
constexpr unsigned MSG_PUMP = platform::WM_USER + 42;
constexpr unsigned TIMER_SETUP = 50;
constexpr unsigned TIMER_PUMP = 51;
constexpr unsigned TIMER_CONNECT = 52;
constexpr unsigned TIMER_RATE = 53;
// How soon pumpTimer looks again at a socket that could not take data.
constexpr unsigned PUMP_RETRY_MS = 5;
constexpr size_t SEND_PIECE = 32 * 1024;
// After this much, 16 full pieces, pump() returns to the main loop, so that a fast upload does not
// keep other messages waiting.
constexpr size_t SEND_PER_EVENT = 512 * 1024;
constexpr uint32_t PROGRESS_EVERY_MS = 100;

// Text for standard error, written whole; where the platform's streams
// cannot write it, through the C library's stream.
void writeError(const std::string& text) {
    // A write may take only part of the text, so the loop goes on from `at`. A negative result
    // passes the rest to stderr; zero ends the loop, which would otherwise repeat without moving
    // on.
    size_t at = 0;
    while (at < text.size()) {
        const long n = streams::write(streams::Stream::ERROR, text.data() + at, text.size() - at);
        if (n < 0) {
            std::fwrite(text.data() + at, 1, text.size() - at, stderr);
            std::fflush(stderr);
            return;
        }
        if (n == 0) break;
        at += static_cast<size_t>(n);
    }
}

// The text can hold file names and words from the server, so control bytes are taken out before it
// reaches the terminal.
void sayLine(const std::string& text) {
    writeError("dovrel-scp: " + console::withoutControlBytes(text, terminal::Encoding::Utf8) + "\n");
}

// The progress line of the file being copied, on a terminal only.
class Meter {
public:
    // With `on` false, every public call returns at once, so callers need not ask whether a meter
    // is wanted.
    explicit Meter(bool on) : on_(on) {}

    void begins(const std::string& name, uint64_t size) {
        if (!on_) return;
        name_ = console::withoutControlBytes(name, terminal::Encoding::Utf8);
        total_ = size;
        bytes_ = 0;
        started_ = platform::sys().tickCount();
        drawn_ = started_ - PROGRESS_EVERY_MS;
        open_ = true;
        draw(false);
    }
    void bytes(uint64_t done) {
        if (!on_ || !open_) return;
        bytes_ = done;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x60
        // is 112 ms, enough to draw again.
        if (platform::sys().tickCount() - drawn_ >= PROGRESS_EVERY_MS) draw(false);
    }
    void ends() {
        if (!on_ || !open_) return;
        draw(true);
        writeError("\n");
        open_ = false;
    }
    // A message goes on a line of its own.
    void interrupt() {
        // The meter stays open, so the next draw puts the progress line on the fresh line below
        // the message.
        if (!on_ || !open_) return;
        writeError("\n");
    }

private:
    void draw(bool done) {
        const uint32_t now = platform::sys().tickCount();
        drawn_ = now;
        const double seconds = (now - started_) / 1000.0;
        ProgressFacts facts;
        facts.name = name_;
        int rows = 0;
        // A terminal that does not tell its size is taken as 80 columns wide.
        if (!streams::terminalSize(facts.width, rows)) facts.width = 80;
        facts.bytes = bytes_;
        facts.total = total_;
        facts.rate = seconds > 0 ? bytes_ / seconds : 0;
        facts.done = done;
        // At the end this is the time taken, before that the time left. With 1000000 of 3000000
        // bytes done in 2 seconds the rate is 500000, which leaves 4 seconds. At a rate of zero no
        // estimate is set.
        if (done) facts.seconds = static_cast<int64_t>(seconds + 0.5);
        else if (facts.rate > 0) facts.seconds = static_cast<int64_t>((total_ - bytes_) / facts.rate + 0.5);
        // The carriage return goes back to the start of the line, so each draw covers the one
        // before.
        writeError("\r" + progressLine(facts));
    }

    bool on_;
    // True from begins() to ends(); outside that span, interrupt() must not add an empty line.
    bool open_ = false;
    std::string name_;
    uint64_t total_ = 0;
    uint64_t bytes_ = 0;
    uint32_t started_ = 0;
    uint32_t drawn_ = 0;
};

// One copy's connection: the owner of a Connection whose remote command's
// output goes to the copy protocol and whose input comes from it.
class CopySession final : public sessions::ConnectionOwner, public CopyObserver {
public:
    CopySession(const sessions::ConnectOptions& options, bool meter, int limitKbits)
        : options_(options), connection_(*this, TIMER_SETUP), meter_(meter), limitKbits_(limitKbits) {
        // failureReason() gets these facts if the connection ends during set-up.
        facts_.identityTried = options.identitySet || console::settings.identityFile[0] != '\0';
        // The command's output is the copy protocol's bytes, not text for a terminal.
        connection_.setOutputToTerminal(false);
    }

    // Either download() or upload() is called once, before the connection begins. The other
    // methods choose their direction by which of receiver_ and sender_ is set.
    void download(const ReceiveRequest& request) { receiver_ = std::make_unique<Receiver>(request, files_, *this); }
    void upload(const SendRequest& request) { sender_ = std::make_unique<Sender>(request, files_, *this); }

    sessions::Connection& connection() { return connection_; }
    bool done() const { return done_; }
    bool failed() const { return failed_; }

    bool start(platform::net::OwnedSocket socket, const std::string& serverLine) {
        connection_.serverIdentified(serverLine);
        return connection_.start(std::move(socket));
    }

    void failedToConnect(const std::string& reason) { finish(true, reason); }

    void interrupted() {
        if (done_) return;
        meter_.interrupt();
        if (receiver_) receiver_->finish();
        if (sender_) sender_->finish();
        connection_.reset();
        finish(true, "Interrupted");
    }

    void askNow(Question question) {
        if (done_) return;
        // The set-up text gathered by show() is the prompt. It is taken out of pending_ so that it
        // is not shown again as a line or used as the reason for a failure.
        const std::string prompt = pending_;
        pending_.clear();
        sessions::answerOnTheTerminal(connection_, facts_, question, prompt, options_.batchMode);
    }

    // After each event: the copy starts once the command runs, the
    // answers go out, the upload's data is sent while the socket takes it,
    // and the command's end ends the copy.
    void progress() {
        if (done_) return;
        // INTERACTIVE is the first state in which send() passes bytes on, so the receiver's
        // opening answer has to wait for it.
        if (!started_ && connection_.state() == ProtoState::INTERACTIVE) {
            started_ = true;
            startedAt_ = platform::sys().tickCount();
            if (receiver_ && !receiver_->start(reply_)) {
                stop();
                return;
            }
        }
        if (!started_) return;
        // Answers go out before the checks below, so a last answer still leaves before the
        // connection is closed. Sending may itself end the session, hence the second look at
        // done_.
        if (!reply_.empty()) {
            send(reply_);
            reply_.clear();
            if (done_) return;
        }
        if ((receiver_ && receiver_->ended()) || (sender_ && sender_->ended())) {
            stop();
            return;
        }
        if (sender_) pump();
        // The exit status is acted on only here, after the output that came with it has been taken
        // and answered.
        if (remoteStatus_) {
            connection_.reset();
            ended();
        }
    }

    void pump() {
        // Data held for a full socket goes first (pumpTimer).
        if (done_ || !sender_ || !held_.empty()) return;
        size_t sentNow = 0;
        std::string out;
        while (!sender_->ended() && !done_) {
            // End-of-file is sent once. The session then stays open, waiting for the remote
            // command's exit status.
            if (sender_->finished()) {
                if (!eofSent_) {
                    eofSent_ = true;
                    connection_.sendEof();
                }
                return;
            }
            if (rateWait()) return;
            out.clear();
            // False means either that the sender has just finished, and the next turn sends
            // end-of-file, or that it has nothing to send yet. In the second case a later message
            // brings progress() and pump() back.
            if (!sender_->produce(out, SEND_PIECE)) {
                if (sender_->finished()) continue;
                return;
            }
            // The sender has already moved past this piece, so it is kept in held_ and sent first
            // later; dropping it or producing another before it would spoil the byte stream.
            if (!platform::net::waitWritable(connection_.socket(), 0)) {
                held_ = out;
                platform::sys().setTimer(TIMER_PUMP, PUMP_RETRY_MS);
                return;
            }
            send(out);
            sentNow += out.size();
            if (sentNow >= SEND_PER_EVENT) {
                // Back after the socket's own events.
                platform::sys().post(MSG_PUMP, 0, 0);
                return;
            }
        }
        if (sender_->ended()) stop();
    }

    void pumpTimer() {
        // The timer is stopped first and set again only while the socket is still full.
        platform::sys().killTimer(TIMER_PUMP);
        if (done_) return;
        if (!held_.empty()) {
            if (!platform::net::waitWritable(connection_.socket(), 0)) {
                platform::sys().setTimer(TIMER_PUMP, PUMP_RETRY_MS);
                return;
            }
            std::string out;
            // held_ must be empty before pump() runs, since pump() returns at once while anything
            // is held.
            out.swap(held_);
            send(out);
        }
        pump();
    }

    void rateTimer() {
        platform::sys().killTimer(TIMER_RATE);
        if (done_) return;
        // A download is slowed by not reading from the socket; lifting the pause lets output()
        // take more and measure again. An upload has its rate checked in pump() instead.
        if (receiver_) connection_.setReadPause(sessions::ReadPause::COPY_RATE_LIMIT, false);
        pump();
    }

    // -- ConnectionOwner.
    void show(const std::string& text) override {
        if (done_) return;
        for (char c : text)
            if (c != '\r') pending_ += c;
        // Until authentication, text stays in pending_, where it may become a prompt or the reason
        // for a failure. Afterwards whole lines are printed and an unfinished one waits for its
        // newline.
        if (!facts_.authenticated) return;
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // Once the exit status is known, further lines are removed without being printed.
            if (!remoteStatus_ && !line.empty()) {
                facts_.lastLine = line;
                writeError(line + "\n");
            }
        }
    }
    std::string shown(const std::string& outside) const override {
        return console::withoutControlBytes(outside, terminal::Encoding::Utf8);
    }
    void startLine() override {}
    void log(const std::string& text) override {
        if (options_.verbose) writeError("dovrel-scp: " + shown(text) + "\n");
    }
    void status(char mark) override {
        // The first ' ' mark is taken as the end of authentication. The empty show() then prints
        // the whole lines held back until now.
        if (mark != ' ' || facts_.authenticated) return;
        facts_.authenticated = true;
        show("");
    }
    // Posted rather than answered here, so askNow() runs from the main loop and not inside the
    // connection's own call.
    void ask(Question question) override { platform::sys().post(MSG_QUESTION, static_cast<uintptr_t>(question), 0); }
    void output(const uint8_t* data, size_t length) override {
        if (done_) return;
        received_ += length;
        if (receiver_) {
            // The receiver only adds its answers to reply_; progress() sends them after this
            // message has been handled.
            receiver_->take(data, length, reply_);
            if (limitKbits_ > 0 && rateAhead(received_))
                connection_.setReadPause(sessions::ReadPause::COPY_RATE_LIMIT, true);
        } else if (sender_) {
            sender_->take(data, length);
        }
    }
    void errorOutput(const uint8_t* data, size_t length) override {
        if (done_) return;
        meter_.interrupt();
        writeError(shown(std::string(reinterpret_cast<const char*>(data), length)));
    }
    // Only noted here; progress() closes the connection.
    void exitStatus(int status) override { remoteStatus_ = status; }
    std::string terminalType() const override { return "vt100"; }
    sessions::TerminalSize terminalSize() const override { return sessions::TerminalSize{}; }
    void ended() override {
        if (done_) return;
        // The set-up failed. Of the lines "A" and "B", A is printed when B is reached, and B stays
        // in lastLine for failureReason() to use, so the last line is not printed twice.
        if (!started_) {
            // The set-up's texts: the last line may say why.
            std::string text = pending_;
            pending_.clear();
            size_t end;
            while ((end = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, end);
                text.erase(0, end + 1);
                if (line.empty()) continue;
                if (!facts_.lastLine.empty() && !facts_.authenticated) writeError(facts_.lastLine + "\n");
                facts_.lastLine = line;
            }
            finish(true, sessions::failureReason(facts_));
            return;
        }
        if (receiver_) receiver_->finish();
        bool failed = receiver_ ? receiver_->failed() : false;
        if (sender_) {
            // A sender cut off before its end is finished first, and only then asked whether it
            // failed.
            if (!sender_->finished()) sender_->finish();
            failed = sender_->failed();
        }
        // Without an exit status the remote command's result is unknown, so the copy counts as
        // failed even if the local side saw no error.
        if (!remoteStatus_) {
            finish(true, "lost connection");
            return;
        }
        finish(failed || *remoteStatus_ != 0, std::string());
    }

private:
    // -- CopyObserver.
    void message(const std::string& text) override {
        meter_.interrupt();
        sayLine(text);
    }
    void fileBegins(const std::string& name, uint64_t size) override { meter_.begins(name, size); }
    void fileBytes(uint64_t done) override { meter_.bytes(done); }
    void fileEnds(bool) override { meter_.ends(); }

    void send(const std::string& bytes) {
        // Bytes for a connection that is not interactive are dropped and not counted in sent_.
        if (bytes.empty() || connection_.state() != ProtoState::INTERACTIVE) return;
        sent_ += bytes.size();
        connection_.userKeys(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    }

    // With -l: true while the bytes so far are ahead of the limit (a timer
    // then says when to go on).
    bool rateAhead(uint64_t bytes) {
        // Compares the time the bytes should have taken with the time gone by. At 800 Kbit/s,
        // which is 102400 bytes a second, 512000 bytes are due at 5000 ms; after 4500 ms the timer
        // is set for 500 ms. Longer waits are cut to one second, after which the rate is measured
        // again.
        const uint64_t bytesPerSecond = static_cast<uint64_t>(limitKbits_) * 1024 / 8;
        const uint64_t dueMs = bytes * 1000 / (bytesPerSecond ? bytesPerSecond : 1);
        const uint32_t elapsed = platform::sys().tickCount() - startedAt_;
        if (dueMs <= elapsed) return false;
        const uint64_t wait = dueMs - elapsed;
        platform::sys().setTimer(TIMER_RATE, static_cast<unsigned>(wait > 1000 ? 1000 : wait));
        return true;
    }
    bool rateWait() { return limitKbits_ > 0 && rateAhead(sent_); }

    // The copy gave up: the connection is closed at once.
    void stop() {
        // The disconnect message has to go before reset() drops the connection. This path always
        // counts as a failure.
        if (sender_) sender_->finish();
        if (receiver_) receiver_->finish();
        connection_.sendDisconnect();
        connection_.reset();
        finish(true, std::string());
    }

    void finish(bool failed, const std::string& reason) {
        // The first ending decides the result; later calls change nothing and print nothing.
        if (done_) return;
        done_ = true;
        failed_ = failed;
        // The next session uses the same timer numbers, so none may be left running. TIMER_CONNECT
        // belongs to CopyLoop, which stops it in giveUp().
        for (unsigned timer : {TIMER_PUMP, TIMER_RATE, TIMER_SETUP}) platform::sys().killTimer(timer);
        if (!reason.empty()) {
            meter_.interrupt();
            sayLine(reason);
        }
    }

    sessions::ConnectOptions options_;
    sessions::Connection connection_;
    PlatformFiles files_;
    Meter meter_;
    int limitKbits_;
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<Sender> sender_;
    // The receiver's answers, waiting for progress() to send them.
    std::string reply_;
    // One produced piece that the socket could not take; empty when nothing is waiting.
    std::string held_;
    std::string pending_;
    sessions::EndFacts facts_;
    // Empty until the remote command reports its exit status, which tells a finished command from
    // a lost connection.
    std::optional<int> remoteStatus_;
    bool started_ = false;
    bool eofSent_ = false;
    bool done_ = false;
    bool failed_ = false;
    uint32_t startedAt_ = 0;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
};

// One connection's copy: `command` run on the remote host.
struct CopyJob {
    Location remote;
    std::string command;
    // run() fills just one of these two for each job.
    std::optional<ReceiveRequest> download;
    std::optional<SendRequest> upload;
};

// The copies one after the other in one main loop: each job's session is
// made when the one before it has ended.
class CopyLoop final : public platform::MessageHandler {
public:
    CopyLoop(const CopyCommandLine& line, std::vector<CopyJob> jobs, bool meter)
        : line_(line), jobs_(std::move(jobs)), meter_(meter) {}

    // False when there was nothing to run.
    bool begin() { return startNext(); }
    bool failed() const { return failed_; }

    void interrupted() {
        giveUp();
        // Skips the jobs not yet started, so finished() finds none left and ends the loop.
        next_ = jobs_.size();
        if (session_) session_->interrupted();
        finished();
    }

    intptr_t windowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        switch (message) {
        case sessions::MSG_CONNECT_EVENT: {
            // The message carries ownership of the event, which is freed here even when it is
            // ignored.
            std::unique_ptr<sessions::WorkerEvent> event(reinterpret_cast<sessions::WorkerEvent*>(lParam));
            if (event) workerEvent(*event);
            break;
        }
        case console::MSG_SOCKET:
            if (session_)
                session_->connection().socketEvent(static_cast<platform::Socket>(wParam),
                                                   static_cast<uint32_t>(lParam));
            break;
        case MSG_QUESTION:
            if (session_) session_->askNow(static_cast<Question>(wParam));
            break;
        case MSG_PUMP:
            if (session_) session_->pump();
            break;
        case platform::WM_TIMER: timer(static_cast<unsigned>(wParam)); break;
        default: break;
        }
        if (session_) session_->progress();
        // Must come last, since it may destroy session_.
        finished();
        return 0;
    }

    void inputRecord(const platform::InputRecord&) override {}

private:
    bool startNext() {
        if (next_ >= jobs_.size()) return false;
        const CopyJob& job = jobs_[next_++];
        auto& p = platform::sys();
        // A copy for this job, so the changes below do not reach line_. The protocol needs an
        // unaltered byte stream, hence no pty.
        sessions::ConnectOptions options = line_.options;
        options.pty = false;
        options.command = job.command;
        options.quiet = false;
        sessions::AddressParts address;
        // The user named in the word comes first, then the login from the options, then the local
        // user's name.
        std::snprintf(address.userName, sizeof address.userName, "%s",
                      !job.remote.user.empty() ? job.remote.user.c_str()
                      : !options.login.empty() ? options.login.c_str()
                                               : p.userName().c_str());
        std::snprintf(address.hostPart, sizeof address.hostPart, "%s", job.remote.host.c_str());
        if (options.port > 0) {
            address.port = options.port;
            address.hasPort = true;
        }
        session_ = std::make_unique<CopySession>(options, meter_, line_.limitKbits);
        if (job.download) session_->download(*job.download);
        if (job.upload) session_->upload(*job.upload);
        session_->connection().begin(address, options);
        session_->connection().setDisplayHost(address.hostPart);
        session_->log(std::string("connect: trying to connect to ") + address.hostPart);
        session_->log("executing: " + job.command);
        auto connect = std::make_shared<sessions::ConnectJob>();
        connect->host = address.hostPart;
        connect->port = address.port;
        // Covers the whole worker phase, from the start until the worker's DONE event.
        if (options.connectTimeout > 0)
            p.setTimer(TIMER_CONNECT, static_cast<unsigned>(options.connectTimeout) * 1000u);
        // The session already exists here, because the worker's events come back through
        // windowProc() and act on it.
        worker_ = sessions::ConnectWorker(std::move(connect));
        return true;
    }

    // After each event: a session that has ended makes way for the next
    // job, and the last one ends the loop.
    void finished() {
        if (!session_ || !session_->done()) return;
        if (session_->failed()) failed_ = true;
        // Drops the old worker first, so that its late events are not taken for the next job's.
        giveUp();
        session_.reset();
        if (!startNext()) platform::sys().postQuit();
    }

    void timer(unsigned id) {
        if (!session_) {
            platform::sys().killTimer(id);
            return;
        }
        if (id == TIMER_PUMP) {
            session_->pumpTimer();
        } else if (id == TIMER_RATE) {
            session_->rateTimer();
        } else if (id == TIMER_CONNECT) {
            platform::sys().killTimer(TIMER_CONNECT);
            // Without a worker the connection has already been made or given up, and a late tick
            // must not fail it.
            if (!worker_) return;
            giveUp();
            session_->failedToConnect("Connection timed out");
        } else if (id == TIMER_SETUP) {
            // One timer serves two phases. While the worker exists, it limits the wait for the
            // server's identification; afterwards it is the connection's own set-up timer.
            if (!worker_) {
                session_->connection().setupTimeout();
                return;
            }
            giveUp();
            session_->failedToConnect("No identification from the server within 30 seconds");
        }
    }

    void giveUp() {
        worker_.reset();
        platform::sys().killTimer(TIMER_CONNECT);
    }

    void workerEvent(sessions::WorkerEvent& event) {
        // An event from a worker already dropped may still carry an open socket, which is released
        // here.
        if (!worker_.sent(event) || !session_) {
            event.socket.reset();
            return;
        }
        switch (event.kind) {
        case sessions::WorkerEvent::RESOLVED: session_->connection().setDisplayHost(event.displayHost); break;
        case sessions::WorkerEvent::CONNECTED: platform::sys().setTimer(TIMER_SETUP, sessions::IDENT_TIMEOUT_MS); break;
        case sessions::WorkerEvent::DONE:
            // Stopped before start(), which hands the session over to the connection and its own
            // use of this timer.
            platform::sys().killTimer(TIMER_SETUP);
            platform::sys().killTimer(TIMER_CONNECT);
            if (!event.error.empty()) session_->failedToConnect(event.error);
            else if (event.identification.onlyProtocol2)
                session_->failedToConnect("The server speaks only SSH protocol 2; Dovrel speaks protocol 1.5");
            else if (!session_->start(std::move(event.socket), event.identification.serverLine))
                session_->failedToConnect("WSAAsyncSelect(): unknown error");
            worker_.reset();
            break;
        }
    }

    // Held by reference: run() keeps the command line alive for as long as the loop.
    const CopyCommandLine& line_;
    std::vector<CopyJob> jobs_;
    size_t next_ = 0;
    bool meter_;
    std::unique_ptr<CopySession> session_;
    sessions::ConnectWorker worker_;
    bool failed_ = false;
};

// Lets the control handler, which captures nothing, reach the running loop; null outside the
// loop's lifetime.
CopyLoop* activeLoop = nullptr;

// The copy protocol ends a file's header line with a newline, so a name holding one cannot be
// sent.
bool hasNewline(const std::string& text) { return text.find('\n') != std::string::npos; }

}  // namespace

int run(const std::vector<std::string>& args) {
    CopyCommandLine line;
    std::string error;
    if (!parseCopyCommandLine(args, line, error)) {
        // An empty error means that only the usage is to be shown.
        if (!error.empty()) sayLine(error);
        writeError(copyUsageText());
        return EXIT_FAILED;
    }
    const Location target = parseLocation(line.target, windowsNames());
    CommandFlags flags;
    flags.recursive = line.recursive;
    flags.preserve = line.preserve;
    bool failed = false;
    std::vector<CopyJob> jobs;

    // The target decides the direction. A refused source sets `failed` but does not stop the
    // others, so the exit code can report a failure after good copies.
    if (target.remote) {
        SendRequest request;
        request.recursive = line.recursive;
        request.preserve = line.preserve;
        request.windowsNames = windowsNames();
        for (const std::string& source : line.sources) {
            if (parseLocation(source, windowsNames()).remote) {
                sayLine(source + ": copies between two remote hosts are not supported");
                failed = true;
            } else if (hasNewline(source)) {
                sayLine(source + ": name contains a newline");
                failed = true;
            } else {
                request.sources.push_back(source);
            }
        }
        if (!request.sources.empty()) {
            // Counts the sources as typed, not as accepted: with two given and one refused, the
            // target must still be a folder.
            flags.targetFolder = line.sources.size() > 1;
            CopyJob job;
            job.remote = target;
            job.command = remoteCommand(true, flags, target.path);
            job.upload = request;
            jobs.push_back(std::move(job));
        }
    } else {
        // Each remote source gets its own connection, even when several name the same host.
        for (const std::string& source : line.sources) {
            const Location from = parseLocation(source, windowsNames());
            if (!from.remote) {
                sayLine(source + ": a local source needs a remote target (host:path)");
                failed = true;
                continue;
            }
            if (hasNewline(from.path)) {
                sayLine(source + ": name contains a newline");
                failed = true;
                continue;
            }
            ReceiveRequest request;
            request.target = target.path;
            request.recursive = line.recursive;
            request.preserve = line.preserve;
            request.targetFolder = line.sources.size() > 1;
            request.wildcard = hasWildcard(from.path);
            request.askedName = baseName(from.path, false);
            request.windowsNames = windowsNames();
            CopyJob job;
            job.remote = from;
            job.command = remoteCommand(false, flags, from.path);  // -d is the receiving side's
            job.download = request;
            jobs.push_back(std::move(job));
        }
    }
    // Nothing is left to connect for, so the platform's streams are not opened.
    if (jobs.empty()) return failed ? EXIT_FAILED : EXIT_OK;

    auto& p = platform::sys();
    platform::OpenError openError;
    if (!p.openStreams(openError)) {
        writeError(openError.message);
        return EXIT_FAILED;
    }
    // The saved settings a connection uses, before this run's options.
    shell::applyConnectionSettings(app::autorunPath().c_str(), true);
    const bool meter = !line.quiet && streams::isTerminal(streams::Stream::ERROR);
    {
        // The inner block destroys the loop, and any session in it, before the seed file is
        // written.
        CopyLoop loop(line, std::move(jobs), meter);
        activeLoop = &loop;
        // Set before begin(), so that the first worker event finds its handler.
        p.setHandler(&loop);
        p.setControlHandler([](int) {
            if (activeLoop) activeLoop->interrupted();
        });
        loop.begin();
        p.runLoop();
        if (loop.failed()) failed = true;
        // Both handlers are removed while the loop still exists, so neither can reach it after the
        // block ends.
        p.setControlHandler(nullptr);
        p.setHandler(nullptr);
        activeLoop = nullptr;
    }
    crypto::writeSeedFile();
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace scp
