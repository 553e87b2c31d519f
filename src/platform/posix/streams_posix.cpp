// Standard streams on POSIX: non-blocking descriptors 0, 1 and 2, the
// terminal's modes through termios, questions on /dev/tty.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/posix/process.h"
#include "platform/streams.h"

namespace platform::streams {

namespace {

int flagsBefore[3] = {-1, -1, -1};
struct termios savedMode;
volatile sig_atomic_t rawTaken = 0;
bool exitHookSet = false;

int fdOf(Stream stream) { return static_cast<int>(stream); }

void restoreMode() {
    if (!rawTaken) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedMode);
    rawTaken = 0;
}

void restoreAtExit() { restore(); }

void crashed(int sig) {
    restoreMode();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool isTerminal(Stream stream) { return ::isatty(fdOf(stream)) == 1; }

bool prepare(bool nullInput) {
    if (nullInput) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0) return false;
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    for (int fd = 0; fd < 3; ++fd) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0) continue;
        flagsBefore[fd] = flags;
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    if (!exitHookSet) {
        exitHookSet = true;
        std::atexit(restoreAtExit);
    }
    return true;
}

void restore() {
    restoreMode();
    for (int fd = 0; fd < 3; ++fd) {
        if (flagsBefore[fd] >= 0) ::fcntl(fd, F_SETFL, flagsBefore[fd]);
        flagsBefore[fd] = -1;
    }
}

long read(void* buffer, size_t length, bool& failed) {
    failed = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
        return -1;
    }
}

long write(Stream stream, const void* data, size_t length) {
    for (;;) {
        const ssize_t n = ::write(fdOf(stream), data, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool setRaw(bool on) {
    if (!on) {
        restoreMode();
        return true;
    }
    if (rawTaken) return true;
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return false;
    struct termios raw = savedMode;
    posix::makeRaw(raw);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    rawTaken = 1;
    struct sigaction crash {};
    crash.sa_handler = crashed;
    sigemptyset(&crash.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &crash, nullptr);
    return true;
}

bool interpretsSequences() { return true; }

bool terminalSize(int& columns, int& rows) {
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        struct winsize ws {};
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            columns = ws.ws_col;
            rows = ws.ws_row;
            return true;
        }
    }
    return false;
}

}  // namespace platform::streams
