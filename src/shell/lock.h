// The console lock. `vlock -p` takes a new password (typed twice, never
// echoed) and keeps only its MD5 digest; `vlock -m` sets the digest directly
// (the line `save` writes); `vlock` locks the program: from then on every
// byte typed on the system console is an unlock attempt, console switching
// and the prefix hot keys are refused and the status box is not drawn, until
// the right password is typed. Scrolling, copy and paste, typing into the
// active console and the immediate-exit key keep working.
//
// A wrong password is answered with a one-second pause that does not stop
// the main loop: the bytes typed meanwhile wait and are handled afterwards,
// in order, when timer TIMER_LOCK_PAUSE fires (lockPauseTimer).
//
// Every buffer that held typed password characters is wiped once used.
// Everything runs on the main thread.
#pragma once

#include <cstdint>

#include "shell/system_console.h"

namespace shell {

// The main loop's timer that ends the pause after a wrong password; its
// WM_TIMER must reach lockPauseTimer.
constexpr unsigned TIMER_LOCK_PAUSE = 5;
constexpr unsigned WRONG_PASSWORD_PAUSE_MS = 1000;

// The text shown when the program locks and again after each wrong password;
// it names this platform's immediate-exit key.
const char* lockNotice();

// Plugs passwordInput and lockConsole into the system console (lockHooks).
void installConsoleLock();

// Locks the program: the lock notice, consoleLocked, passwordState 3. The
// `vlock` command calls it once a password is set.
void lockConsole(SystemConsole& sc);

// One byte of a password entry (passwordState 1, 2 or 3). Returns false when
// the entry was cancelled and the rest of the same delivery is to be dropped.
bool passwordInput(SystemConsole& sc, uint8_t byte);

// MD5 of the characters in passwordEntry; then all of passwordEntry is zero.
void hashEntry(SystemConsole& sc, uint8_t digest[16]);

// True while the pause after a wrong password lasts.
bool lockPaused();

// WM_TIMER of TIMER_LOCK_PAUSE: ends the pause, shows the lock notice again
// and hands the bytes typed meanwhile to the system console.
void lockPauseTimer();

}  // namespace shell
