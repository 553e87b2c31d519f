// The character set of the user's locale, and the colours of the
// terminal the environment names.
#pragma once

#include <string>

namespace platform::posix {

enum class ColourDepth { Sixteen, Palette256, TrueColour };

// The character set (nl_langinfo(CODESET)) of the LC_CTYPE locale that the
// environment names (LC_ALL, LC_CTYPE, LANG), "ANSI_X3.4-1968" or the like
// when it names none or one the system lacks. The program's own locale is
// left as it was.
std::string environmentCharset();

// Whether that character set is UTF-8, under either of its spellings.
bool isUtf8CharsetName(const std::string& name);

// Whether a terminal with these TERM and COLORTERM values (null when unset)
// shows at least 256 colours: its TERM names 256 colours, or COLORTERM says
// it shows RGB ("truecolor" or "24bit").
bool showsManyColours(const char* term, const char* colorterm);
// The colours a terminal shows by its TERM and COLORTERM: RGB when COLORTERM
// is truecolor or 24bit, 256 when TERM names 256 colours, else the 16.
ColourDepth colourDepth(const char* term, const char* colorterm);

}  // namespace platform::posix
