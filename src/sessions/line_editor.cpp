#include "sessions/line_editor.h"

namespace sessions {

LineResult editLine(char* line, int& inputPos, uint8_t byte, LineMode mode, std::string& out) {
    const bool echo = mode != LineMode::PASSWORD;
    if (inputPos < 0) inputPos = 0;
    switch (byte) {
    case 3:
    case 4: return mode == LineMode::ANSWER ? LineResult::CONTINUE : LineResult::CANCEL;
    case 8:
    case 127:
        if (inputPos > 0) {
            --inputPos;
            if (echo) out += "\b \b";
        }
        return LineResult::CONTINUE;
    case 10:
    case 13:
        line[inputPos] = '\0';
        inputPos = -1;
        return LineResult::DONE;
    case 23:
        // Ctrl+W: the word before the cursor and the blanks after it.
        while (inputPos > 0 && line[inputPos - 1] == ' ') {
            --inputPos;
            if (echo) out += "\b \b";
        }
        while (inputPos > 0 && line[inputPos - 1] != ' ') {
            --inputPos;
            if (echo) out += "\b \b";
        }
        return LineResult::CONTINUE;
    case 21:
    case 27:
        if (echo)
            for (int i = 0; i < inputPos; ++i) out += "\b \b";
        inputPos = 0;
        return LineResult::CONTINUE;
    default: break;
    }
    if (byte >= 32 && byte <= 126 && inputPos < TYPED_LINE_MAX) {
        line[inputPos++] = static_cast<char>(byte);
        if (echo) out += static_cast<char>(byte);
    }
    return LineResult::CONTINUE;
}

}  // namespace sessions
