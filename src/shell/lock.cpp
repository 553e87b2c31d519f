// The console lock: the password entry of `vlock -p` and of the locked
// program, the digest, and the pause after a wrong password.
#include "shell/lock.h"

#include <cstdio>
#include <cstring>

#include "console/overlay.h"
#include "crypto/md5.h"
#include "crypto/wipe.h"
#include "platform/key_names.h"
#include "platform/platform.h"

namespace shell {

namespace {

constexpr uint8_t KEY_CTRL_C = 3;
constexpr uint8_t KEY_CTRL_D = 4;
constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_LF = 10;
constexpr uint8_t KEY_CR = 13;
constexpr uint8_t KEY_CTRL_U = 21;
constexpr uint8_t KEY_ESC = 27;
constexpr uint8_t KEY_DEL = 127;

constexpr int STATE_NEW = 1;
constexpr int STATE_RETYPE = 2;
constexpr int STATE_LOCKED = 3;

// Bytes typed during the pause after a wrong password, kept for afterwards.
// A second of typing fits many times over; what exceeds it is dropped.
constexpr int PENDING_MAX = 4096;
bool paused = false;
char pending[PENDING_MAX];
int pendingLength = 0;

void clearEntry(SystemConsole& sc) {
    crypto::secureWipe(sc.passwordEntry, sizeof sc.passwordEntry);
    sc.passwordLength = 0;
}

void clearBuffers(SystemConsole& sc) {
    clearEntry(sc);
    crypto::secureWipe(sc.passwordCopy, sizeof sc.passwordCopy);
}

void clearPending() {
    crypto::secureWipe(pending, sizeof pending);
    pendingLength = 0;
}

// Compares all 16 bytes, whatever the first difference.
bool sameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t difference = 0;
    for (int i = 0; i < 16; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Enter on a new password (state 1) or its retyping (state 2).
void finishNewPassword(SystemConsole& sc) {
    if (sc.passwordState == STATE_NEW) {
        if (sc.passwordEntry[0] == 0) {
            sc.write("\r\nEmpty password - rejected\r\nTry again:");
            return;
        }
        sc.write("\r\nRetype password:");
        std::memcpy(sc.passwordCopy, sc.passwordEntry, sizeof sc.passwordCopy);
        clearEntry(sc);
        sc.passwordState = STATE_RETYPE;
        return;
    }
    sc.passwordState = 0;
    if (std::strcmp(sc.passwordEntry, sc.passwordCopy) != 0) {
        sc.write("\r\nPassword mismatched");
    } else {
        hashEntry(sc, sc.passwordHash);
        sc.passwordSet = true;
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", sc.passwordHash[i]);
        sc.write("\r\nPassword changed successfully\r\nMD5 hash is %s", hex);
    }
    sc.write("\r\n%s", PROMPT);
    clearBuffers(sc);
}

// Enter while locked: the right password unlocks; a wrong one pauses.
void finishUnlock(SystemConsole& sc) {
    uint8_t digest[16];
    hashEntry(sc, digest);
    const bool right = sameDigest(digest, sc.passwordHash);
    crypto::secureWipe(digest, sizeof digest);
    if (right) {
        sc.passwordState = 0;
        console::overlays.consoleLocked = false;
        sc.write("\r\n%s", PROMPT);
        return;
    }
    sc.write("\r\nIncorrect password\r\n");
    sc.processInput();
    sc.redraw();
    // The pause must not stop the loop: sessions, timers and the exit key
    // go on; the bytes typed meanwhile wait in `pending`.
    paused = true;
    platform::sys().setTimer(TIMER_LOCK_PAUSE, WRONG_PASSWORD_PAUSE_MS);
}

}  // namespace

const char* lockNotice() {
    static char text[320];
    if (!text[0])
        std::snprintf(text, sizeof text,
                      "*** Dovrel is locked ***\r\n*** Type password to unlock it ***\r\n\r\n"
                      "Now Dovrel is locked. You cannot switch between consoles.\r\n"
                      "However if you forget password you can quit Dovrel pressing %s.\r\nEnter password:",
                      platform::breakKeyName());
    return text;
}

void installConsoleLock() {
    lockHooks.passwordInput = passwordInput;
    lockHooks.lock = lockConsole;
    paused = false;
    clearPending();
}

void lockConsole(SystemConsole& sc) {
    sc.write("%s", lockNotice());
    clearBuffers(sc);
    console::overlays.consoleLocked = true;
    sc.passwordState = STATE_LOCKED;
}

void hashEntry(SystemConsole& sc, uint8_t digest[16]) {
    crypto::Md5Context context;
    crypto::md5Init(context);
    crypto::md5Update(context, reinterpret_cast<const uint8_t*>(sc.passwordEntry),
                      static_cast<uint32_t>(std::strlen(sc.passwordEntry)));
    crypto::md5Final(digest, context);
    crypto::secureWipe(sc.passwordEntry, sizeof sc.passwordEntry);
}

bool passwordInput(SystemConsole& sc, uint8_t byte) {
    if (paused) {
        if (pendingLength < PENDING_MAX) pending[pendingLength++] = static_cast<char>(byte);
        return true;
    }
    switch (byte) {
    case KEY_CTRL_C:
    case KEY_CTRL_D:
        // Cancels setting a password; the lock itself cannot be cancelled.
        if (sc.passwordState == STATE_LOCKED) return true;
        sc.passwordState = 0;
        clearBuffers(sc);
        sc.write("\r\n%s", PROMPT);
        return false;
    case KEY_BACKSPACE:
    case KEY_DEL:
        if (sc.passwordLength > 0) sc.passwordEntry[--sc.passwordLength] = 0;
        return true;
    case KEY_CTRL_U:
    case KEY_ESC: clearEntry(sc); return true;
    case KEY_LF:
    case KEY_CR:
        sc.passwordEntry[sc.passwordLength] = 0;
        sc.passwordLength = 0;
        if (sc.passwordState == STATE_LOCKED) finishUnlock(sc);
        else finishNewPassword(sc);
        return true;
    default:
        // Characters beyond the 31st are dropped; other control bytes are
        // ignored. Nothing is echoed.
        if (byte >= 0x20 && sc.passwordLength < PASSWORD_MAX)
            sc.passwordEntry[sc.passwordLength++] = static_cast<char>(byte);
        return true;
    }
}

bool lockPaused() { return paused; }

void resetShellState() {
    lockHooks = LockHooks{};
    runFilePath.clear();
    paused = false;
    clearPending();
}

void lockPauseTimer() {
    platform::sys().killTimer(TIMER_LOCK_PAUSE);
    if (!paused) return;
    paused = false;
    SystemConsole* sc = systemConsole();
    if (!sc) {
        clearPending();
        return;
    }
    sc->write("\r\n%s", lockNotice());
    // What was typed meanwhile goes through the editor as if typed now: to
    // the next unlock attempt, or to the command line once the lock is off.
    // Another wrong password among it starts a new pause, and the rest waits
    // again.
    char typed[PENDING_MAX];
    const int n = pendingLength;
    std::memcpy(typed, pending, static_cast<size_t>(n));
    clearPending();
    sc->keyInput(typed, n);
    crypto::secureWipe(typed, sizeof typed);
    console::renderConsole(console::SYSTEM_CONSOLE);
}

}  // namespace shell
