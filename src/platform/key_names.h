// Names of keys as the user presses them on this platform, for the texts that
// tell the user which key to press. Each platform folder implements them.
#pragma once

namespace platform {

// The key that ends the program at once: "Ctrl+Break" on Windows; on POSIX
// terminals, which cannot report Ctrl+Break, its stand-in "Ctrl+\".
const char* breakKeyName();

// The platform's own switch that asks a program for its help, besides -h and
// --help: "/?" on Windows; none (nullptr) on POSIX, where "/?" could be a path.
const char* helpSwitch();

}  // namespace platform
