// The clipboard as text in the program's ANSI code page (Windows-1251): what
// a copy of the mouse selection puts there and a paste takes out.
//
// Free functions, each platform folder implements them: win32/ with the
// Windows clipboard in CF_UNICODETEXT (GlobalAlloc + SetClipboardData, the main
// window as owner); posix/ with a store inside the process, whose copies are
// also handed to the terminal's own clipboard (OSC 52, as UTF-8).
//
// Both run on the main thread. Neither reports a failure to the user.
#pragma once

#include <cstddef>
#include <string>

namespace platform::clipboard {

// Replaces the clipboard's text with `length` bytes of `text` (the clipboard
// keeps a terminating NUL after them). When the clipboard cannot be had the
// old text stays, silently.
void setClipboardText(const char* text, size_t length);

// Copies the clipboard's text, up to its terminating NUL, into `text`.
// Returns false, with `text` empty, when there is no text or the clipboard
// cannot be opened. Nothing stays locked after the call.
bool getClipboardText(std::string& text);

// The same clipboard as UTF-8 text, for consoles whose text is Unicode (on
// Windows CF_UNICODETEXT). Text set one way reads back the other way too:
// as Windows-1251 with '?' for characters it lacks, or as UTF-8.
void setClipboardUtf8(const std::string& text);
bool getClipboardUtf8(std::string& text);

}  // namespace platform::clipboard
