#include "sessions/session_log.h"

#include <cstdio>

#include "platform/files.h"

namespace sessions {

namespace {

// The length of the valid UTF-8 sequence at data[0] (1 to 4), 0 when the
// bytes there are not one, -1 when they could still become one but the data
// ends first.
int sequenceLength(const uint8_t* data, size_t length) {
    const uint8_t b = data[0];
    int need = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, low = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, high = 0x9F;
    else if (b == 0xF0) need = 3, low = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, high = 0x8F;
    else return 0;
    for (int i = 1; i <= need; ++i) {
        if (size_t(i) >= length) return -1;
        const uint8_t c = data[i];
        const uint8_t lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
    }
    return need + 1;
}

void appendEscaped(std::string& out, uint8_t b) {
    switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
    }
    if (b < 0x20 || b >= 0x7F) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", b);
        out += text;
        return;
    }
    out += char(b);
}

}  // namespace

SessionLog::~SessionLog() { stop(); }

bool SessionLog::isCastName(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".cast") == 0;
}

bool SessionLog::start(const std::string& path, int width, int height, uint32_t tick, int64_t unixTime,
                       const std::string& term) {
    stop();
    const bool cast = isCastName(path);
    platform::files::LogFile* file = platform::files::openLogFile(path, cast);
    if (!file) return false;
    if (cast) {
        char text[96];
        std::snprintf(text, sizeof text, "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, ", width,
                      height, static_cast<long long>(unixTime));
        std::string noPending;
        const std::string header = text + std::string("\"env\": {\"TERM\": \"") +
                                   jsonText(reinterpret_cast<const uint8_t*>(term.data()), term.size(), noPending) +
                                   "\"}}\n";
        if (!platform::files::writeLogFile(file, header.data(), header.size())) {
            platform::files::closeLogFile(file);
            return false;
        }
    }
    file_ = file;
    path_ = path;
    cast_ = cast;
    startTick_ = tick;
    pending_.clear();
    return true;
}

void SessionLog::stop() {
    platform::files::closeLogFile(file_);
    file_ = nullptr;
    path_.clear();
    cast_ = false;
    pending_.clear();
}

std::string SessionLog::jsonText(const uint8_t* data, size_t length, std::string& pending) {
    std::string bytes = pending + std::string(reinterpret_cast<const char*>(data), length);
    pending.clear();
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) {
            appendEscaped(out, p[i++]);
            continue;
        }
        const int n = sequenceLength(p + i, bytes.size() - i);
        if (n < 0) {  // cut at the end: completed by the next piece
            pending.assign(bytes, i, std::string::npos);
            break;
        }
        if (n == 0) {
            // Latin-1: U+0080 to U+00FF, written as UTF-8.
            out += char(0xC0 | p[i] >> 6);
            out += char(0x80 | (p[i] & 0x3F));
            ++i;
            continue;
        }
        out.append(bytes, i, size_t(n));
        i += size_t(n);
    }
    return out;
}

bool SessionLog::write(const uint8_t* data, size_t length, uint32_t tick) {
    if (!file_ || length == 0) return true;
    bool ok;
    if (cast_) {
        const uint32_t elapsed = tick - startTick_;
        char time[32];
        std::snprintf(time, sizeof time, "[%u.%03u, \"o\", \"", elapsed / 1000, elapsed % 1000);
        std::string line = time + jsonText(data, length, pending_) + "\"]\n";
        ok = platform::files::writeLogFile(file_, line.data(), line.size());
    } else {
        ok = platform::files::writeLogFile(file_, data, length);
    }
    if (!ok) stop();
    return ok;
}

}  // namespace sessions
