// Terminal lifetime, the queue entry points, reset and the hotkey operations.
#include "terminal/terminal.h"

#include <cstdarg>

namespace terminal {

ScreenGeometry geometry;
TerminalHooks hooks;
TerminalDefaults defaults;

Terminal::Terminal(int8_t n, const char* title) : number(n), ownTitle(title ? title : "") {
    koi8Encoding = defaults.koi8 ? 1 : 0;
    // The resize that follows construction must build this terminal from scratch.
    geometry.screenWidth = -1;
    geometry.screenHeight = -1;
    reset();
}

void Terminal::queueBytesLossless(const void* data, size_t length) {
    auto bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        size_t room = queue.room();
        if (room == 0) {
            processInput();
            // A terminal without cells cannot drain its queue yet; what does
            // not fit is dropped as queueBytes would.
            if (queue.room() == 0) return;
            continue;
        }
        size_t n = room < length ? room : length;
        queue.queueBytes(bytes, n);
        bytes += n;
        length -= n;
    }
}

void Terminal::print(const char* format, ...) {
    char buffer[PRINT_MAX + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > PRINT_MAX) n = PRINT_MAX;
    queueBytes(buffer, static_cast<size_t>(n));
}

void Terminal::resetTabStops(int from) {
    for (size_t c = static_cast<size_t>(from); c < tabStops.size(); ++c) tabStops[c] = c % 8 == 0 ? 1 : 0;
}

void Terminal::reset() {
    col = row = 0;
    savedCol = savedRow = 0;
    top = 0;
    bottom = built_ ? rows_ - 1 : 0;
    resetTabStops(0);

    originMode = defaults.originMode;
    autoWrap = defaults.autoWrap;
    insertMode = false;
    wrapPending = false;
    activeSet = 0;
    other = ScreenModes{};
    other.bottom = bottom;
    other.originMode = originMode;
    other.autoWrap = autoWrap;
    savedActiveSet = 0;
    savedDesignation = 0;
    g0 = g1 = 0;
    reverseScreen = false;
    attr = savedAttr = DEFAULT_ATTR;
    appCursorKeys = defaults.appCursorKeys;
    lineFeedCr = defaults.lineFeedCr;

    resetWordClasses();

    alternateActive = false;
    if (built_) {
        for (int r = 0; r < rows_; ++r) {
            blankLine(liveLine(r));
            blankLine(altLines[static_cast<size_t>(r)]);
        }
        markAll();
    }
}

void Terminal::reinitialize() {
    reset();
    setTitle(ownTitle.c_str());
    returnView();
    clearSelection();
    if (built_) redraw();
}

void Terminal::clearScrollback() {
    if (!built_) return;
    oldestLine = historyAllocated;
    viewTop = historyAllocated;
    if (selStart < lineStart(historyAllocated)) clearSelection();
    if (historyAllocated > HISTORY_STEP) setHistoryCapacity(HISTORY_STEP);
    notifyScroll();
    markAll();
}

bool Terminal::toggleOutputLock() {
    outputLocked = !outputLocked;
    statusMark = outputLocked ? '*' : ' ';
    if (hooks.refreshStatusBox) hooks.refreshStatusBox();
    return outputLocked;
}

bool Terminal::toggleEncoding() {
    koi8Encoding = static_cast<uint8_t>(1 - koi8Encoding);
    return koi8Encoding != 0;
}

void Terminal::setOwnTitle(const char* title) { ownTitle = title ? title : ""; }

void Terminal::clearSelection() {
    if (hasSelection()) markAll();
    selState = 0;
    selStart = selEnd = built_ ? lineStart(historyAllocated) : 0;
}

void Terminal::notifyScroll() {
    if (!built_) return;
    scrollPositionChanged(historyLinesInUse() + rows_, viewTop - oldestLine, rows_);
}

}  // namespace terminal
