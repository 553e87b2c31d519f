// The escape-sequence parser: a VT100/VT102 subset in twelve named states,
// driven one byte at a time straight from the input queue. It knows only the
// grammar: which bytes begin, continue and end a function. Each complete
// function goes to the dispatch (dispatch.h); plain text takes a fast path
// that writes a whole run of printable bytes into one line.
#include <algorithm>

#include "terminal/byte_kind.h"
#include "terminal/dispatch.h"
#include "terminal/terminal.h"

namespace terminal {

namespace {

// The controls that abandon a sequence in the escape, CSI, OSC number and
// class-number states and are then executed as in ground.
constexpr bool abandons(uint8_t b) {
    return b == 0x05 || (b >= 0x07 && b <= 0x0F) || b == 0x1B || b == 0x9B || b == 0x9C || b == 0x9D;
}

constexpr bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

bool Terminal::abandonsSequence(uint8_t b) const { return abandons(b) && (b < 0x80 || c1Controls()); }

// Flattened: every state's handler is inlined into the byte loop, which
// saves a call per byte on sequence-heavy output.
__attribute__((flatten)) void Terminal::processInput() {
    if (outputLocked) {
        holdQueued();
        return;
    }
    ++parseDepth;
    if (built_) {
        static_assert((InputQueue::SIZE & (InputQueue::SIZE - 1)) == 0, "the ring size is a power of two");
        while (queue.readIndex != queue.writeIndex) {
            const unsigned at = queue.readIndex;
            const uint8_t b = queue.buffer[at];
            // Text in the ground state goes to the screen a run at a time.
            if (state == ParserState::Ground && BYTE_KIND[b] == PRINTABLE && !wrapPending && !insertMode &&
                !hasSelection() && utf8.idle()) {
                unsigned end = queue.writeIndex >= at ? queue.writeIndex : InputQueue::SIZE;
                size_t done = printRun(queue.buffer + at, end - at);
                if (done > 0) {
                    queue.readIndex = static_cast<unsigned>((at + done) & (InputQueue::SIZE - 1));
                    continue;
                }
            }
            // The index moves before the byte is handled: a reply may run a
            // nested parse of the same queue.
            queue.readIndex = (at + 1) & (InputQueue::SIZE - 1);
            // The commonest bytes of sequences, without the state switch:
            // a CSI's digits and separators, and ESC [ when both are here.
            if (state == ParserState::Csi) {
                if (isDigit(b)) {
                    params.digit(b);
                    continue;
                }
                if (b == ';') {
                    params.separator();
                    continue;
                }
            } else if (b == 0x1B && state == ParserState::Ground && utf8.idle() &&
                       queue.readIndex != queue.writeIndex && queue.buffer[queue.readIndex] == '[') {
                queue.readIndex = (queue.readIndex + 1) & (InputQueue::SIZE - 1);
                enterCsi();
                continue;
            }
            parseByte(b);
            if (hasSelection()) {
                CellPos cursor = cursorCell();
                if (cursor >= selStart && cursor < selEnd) clearSelection();
            }
        }
    }
    stepActivity();
    if (--parseDepth == 0 && built_ && (redrawPending || lineFeedCount > LINE_FEED_REDRAW)) redraw();
}

void Terminal::parseByte(uint8_t b) {
    switch (state) {
    case ParserState::Ground: groundByte(b); break;
    case ParserState::Skip: state = ParserState::Ground; break;
    case ParserState::Escape: escapeByte(b); break;
    case ParserState::Csi: csiByte(b); break;
    case ParserState::DesignateG0:
    case ParserState::DesignateG1: {
        const int set = state == ParserState::DesignateG0 ? 0 : 1;
        state = ParserState::Ground;
        dispatchDesignation(*this, set, b);
        break;
    }
    case ParserState::OscNumber: oscNumberByte(b); break;
    case ParserState::Palette: paletteByte(b); break;
    case ParserState::ClassNumber: classNumberByte(b); break;
    case ParserState::OscString:
        if (b == 0x07 || (b == 0x9C && c1Controls())) {
            state = ParserState::Ground;
            oscBel_ = b == 0x07;
            finishOsc();
        } else if (b == 0x1B) {
            state = ParserState::OscEscape;
        } else if (oscLength < OSC_TEXT_MAX) {
            oscBuffer[oscLength++] = static_cast<char>(b);
        }
        break;
    case ParserState::OscEscape:
        if (b == '\\') {
            state = ParserState::Ground;
            oscBel_ = false;
            finishOsc();
        } else {
            escapeByte(b);
        }
        break;
    case ParserState::Hash:
        state = ParserState::Ground;
        dispatchHash(*this, b);
        break;
    case ParserState::ControlString:
        // Nothing of the string is kept or shown. CAN and SUB cancel it.
        if (b == 0x1B) state = ParserState::ControlStringEscape;
        else if ((b == 0x9C && c1Controls()) || b == 0x18 || b == 0x1A) state = ParserState::Ground;
        break;
    case ParserState::ControlStringEscape:
        // ESC \ is ST; ESC and another byte end the string and begin an
        // escape sequence with that byte.
        if (b == '\\') state = ParserState::Ground;
        else escapeByte(b);
        break;
    }
}

// Kept out of the flattened byte loop: text beyond ASCII is rarer than the
// loop's own work, and inlining it there would slow every byte.
__attribute__((noinline)) void Terminal::utf8Byte(uint8_t b) {
    uint32_t ch = 0;
    switch (utf8.feed(b, ch)) {
    case Utf8Decoder::MORE: return;
    case Utf8Decoder::INVALID_AGAIN:
        printCharacter(ch);
        if (b < 0x80) parseByte(b);
        else utf8Byte(b);
        return;
    default:
        if (ch < 0x80) parseByte(static_cast<uint8_t>(ch));
        else if (ch >= 0xA0) printCharacter(ch);  // decoded C1 controls are dropped
        return;
    }
}

void Terminal::enterCsi() {
    state = ParserState::Csi;
    params.start();
}

void Terminal::enterOsc() {
    state = ParserState::OscNumber;
    params.startNumber();
}

void Terminal::groundByte(uint8_t b) {
    // In UTF-8 every byte from 0x80 on, and any byte in the middle of a
    // sequence, goes to the decoder first.
    if (encoding == Encoding::Utf8 && (b >= 0x80 || !utf8.idle())) {
        utf8Byte(b);
        return;
    }
    if (BYTE_KIND[b] == PRINTABLE) {
        printByte(b);
        return;
    }
    switch (b) {
    case 0x1B: state = ParserState::Escape; break;
    case 0x9B: enterCsi(); break;
    case 0x9D: enterOsc(); break;
    default: executeControl(*this, b); break;
    }
}

void Terminal::escapeByte(uint8_t b) {
    state = ParserState::Ground;
    if (abandonsSequence(b)) {
        groundByte(b);
        return;
    }
    switch (b) {
    case ' ': state = ParserState::Skip; break;
    case '(': state = ParserState::DesignateG0; break;
    case ')': state = ParserState::DesignateG1; break;
    case '#': state = ParserState::Hash; break;
    case '[': enterCsi(); break;
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
        state = ParserState::ControlString;
        break;
    case ']': enterOsc(); break;
    default: dispatchEscape(*this, b); break;
    }
}

void Terminal::csiByte(uint8_t b) {
    state = ParserState::Ground;
    if (isDigit(b)) {
        params.digit(b);
        state = ParserState::Csi;
    } else if (b == ';') {
        params.separator();
        state = ParserState::Csi;
    } else if (b >= 0x40 && b <= 0x7E) {
        dispatchCsi(*this, params, b);
    } else if (b == ':') {
        params.subSeparator();
        state = ParserState::Csi;
    } else if (b == '?') {
        params.markPrivate();
        state = ParserState::Csi;
    } else if (b == '<' || b == '=' || b == '>') {
        params.markForeign(b);
        state = ParserState::Csi;
    } else if (b >= 0x20 && b <= 0x2F) {
        params.addIntermediate(b);
        state = ParserState::Csi;
    } else if (b == 0x1B) {
        state = ParserState::Escape;  // a new sequence begins
    } else if (b == 0x18 || b == 0x1A) {
        // CAN and SUB end the sequence.
    } else if (b < 0x20 || b == 0x7F) {
        // Other C0 controls act where they stand and the sequence goes on,
        // as on a VT100; DEL is ignored.
        if (b != 0x7F) executeControl(*this, b);
        state = ParserState::Csi;
    } else if (abandonsSequence(b)) {
        groundByte(b);
    }
}

void Terminal::oscNumberByte(uint8_t b) {
    oscClassFlag = false;
    if (isDigit(b)) {
        params.digit(b);
    } else if (b == 'P') {
        state = ParserState::Palette;
        oscLength = 0;
    } else if (b == 'W') {
        state = ParserState::ClassNumber;
        oscClassFlag = true;
    } else if (b == 'R') {
        state = ParserState::Ground;
        invalidateAll();
    } else if (b == 'L' && params.value(1, 0) == 2) {
        // OSC 2L: the icon title, taken as the window title.
        params.startNumber(1);
    } else if (abandonsSequence(b)) {
        state = ParserState::Ground;
        groundByte(b);
    } else {
        state = ParserState::OscString;
        oscLength = 0;
    }
}

void Terminal::classNumberByte(uint8_t b) {
    if (isDigit(b)) {
        params.digit(b);
    } else if (abandonsSequence(b)) {
        state = ParserState::Ground;
        groundByte(b);
    } else {
        state = ParserState::OscString;
        oscLength = 0;
    }
}

void Terminal::paletteByte(uint8_t b) {
    bool accepted = isDigit(b) || (b >= 'a' && b <= 'g') || (b >= 'A' && b <= 'G') ||
                    (oscLength == 0 && ((b >= 'h' && b <= 'l') || (b >= 'H' && b <= 'L')));
    if (!accepted) {
        state = ParserState::Ground;
        return;
    }
    if (++oscLength == 7) {
        state = ParserState::Ground;
        invalidateAll();
    }
}

void Terminal::finishOsc() {
    if (oscClassFlag) {
        setWordClasses(params.value(1, 0), oscBuffer, oscLength);
        return;
    }
    oscBuffer[oscLength] = 0;
    dispatchOsc(*this, params.value(1, 0), oscBuffer, oscLength);
}

void Terminal::stepActivity() {
    if (!hooks.activeConsole || number == hooks.activeConsole() || statusMark == BELL_MARK) return;
    uint32_t now = hooks.tickCount ? hooks.tickCount() : 0;
    if (statusMark == ' ') {
        statusMark = '/';
    } else if (now - statusMarkTime > ACTIVITY_STEP_MS) {
        switch (statusMark) {
        case '-': statusMark = '\\'; break;
        case '/': statusMark = '-'; break;
        case '\\': statusMark = '|'; break;
        case '|': statusMark = '/'; break;
        default: break;
        }
    } else {
        return;
    }
    statusMarkTime = now;
    if (hooks.refreshStatusBox) hooks.refreshStatusBox();
}

}  // namespace terminal
