// The one-line editors of a connection being set up: the answer to a host
// key question, the login name and the password. At most 40 characters are
// taken; the password is never echoed. Backspace takes the last character,
// Ctrl+W the last word, Ctrl+U and ESC the whole line.
#pragma once

#include <cstdint>
#include <string>

namespace sessions {

constexpr int TYPED_LINE_MAX = 40;

enum class LineMode { ANSWER, LOGIN, PASSWORD };
enum class LineResult { CONTINUE, DONE, CANCEL };

// Applies one typed byte to `line` (room for TYPED_LINE_MAX characters and a
// NUL) at `inputPos`; appends the echo to `out`. DONE leaves the line
// NUL-terminated and `inputPos` at -1; CANCEL (Ctrl+C or Ctrl+D at the
// login and password prompts) leaves the line as it was.
LineResult editLine(char* line, int& inputPos, uint8_t byte, LineMode mode, std::string& out);

}  // namespace sessions
