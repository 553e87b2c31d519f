// The program's standard streams, for running one remote command without
// the consoles: standard input read without blocking (a pipe, a file or a
// terminal), standard output and error written without blocking, and the
// terminal on standard input put in raw mode. The event loop tells when a
// stream can be read or written (Platform::watchStream); questions go to
// the controlling terminal (terminal_prompt.h), never to these streams.
#pragma once

#include <cstddef>

namespace platform::streams {

enum class Stream : int { INPUT = 0, OUTPUT = 1, ERROR = 2 };

bool isTerminal(Stream stream);

// Makes standard input, output and error non-blocking where they are pipes
// or terminals; standard input becomes the null device with `nullInput`.
bool prepare(bool nullInput);
// Puts the streams back as they were (blocking); the terminal's mode too.
void restore();

// What standard input holds now, up to `length` bytes: the count, 0 at its
// end, -1 when nothing waits (or it cannot be read: `failed` is set).
long read(void* buffer, size_t length, bool& failed);
// Writes what the stream takes now: the count (0 when it is full), -1 when
// it cannot be written (a closed pipe).
long write(Stream stream, const void* data, size_t length);

// The terminal on standard input in raw mode (no echo, no line editing, no
// signals from keys, no output processing), restored by setRaw(false),
// restore() and at exit, also after a crash signal.
bool setRaw(bool on);
// After setRaw(true): false when the terminal cannot interpret the control
// sequences of the remote output (a console without a virtual terminal
// mode), which it then shows unchanged.
bool interpretsSequences();

// The size of the terminal on standard output (else standard input):
// false when neither is one.
bool terminalSize(int& columns, int& rows);

}  // namespace platform::streams
