// The POSIX input decoder: the input is raw bytes from the terminal. The
// first byte picks the sizes of the reads they arrive in (0: one read), the
// rest is the stream.
//
// Checks: the same records whatever the reads; after the quiet-time flush
// nothing waits; at most one key per byte; Ctrl+Break only where the stream
// holds the byte 0x1C or one of Ctrl+\'s key reports; no key carries a
// surrogate or a code point above U+10FFFF; bytes 0x80..0xFF alone (any
// UTF-8, valid or not) never give a control character or Ctrl+Break.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/input_decoder.h"

namespace {

using namespace platform;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "input_decoder_fuzz: %s\n", what);
    std::abort();
}

std::vector<InputRecord> decode(const uint8_t* data, size_t size, size_t step) {
    posix::InputDecoder d;
    std::vector<InputRecord> out;
    if (step == 0) step = size ? size : 1;
    for (size_t at = 0; at < size; at += step) d.feed(data + at, std::min(step, size - at), out);
    d.flush(out);
    check(!d.pending(), "bytes still wait after the flush");
    return out;
}

bool isBreak(const InputRecord& r) {
    return r.kind == InputKind::Key && r.key.keyDown && r.key.virtualKeyCode == VK_CANCEL &&
           (r.key.controlKeyState & CTRL_PRESSED);
}

bool sameRecords(const std::vector<InputRecord>& a, const std::vector<InputRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const InputRecord &x = a[i], &y = b[i];
        if (x.kind != y.kind) return false;
        if (x.kind == InputKind::Key &&
            (x.key.keyDown != y.key.keyDown || x.key.virtualKeyCode != y.key.virtualKeyCode || x.key.ch != y.key.ch ||
             x.key.controlKeyState != y.key.controlKeyState))
            return false;
        if (x.kind == InputKind::Mouse &&
            (x.mouse.x != y.mouse.x || x.mouse.y != y.mouse.y || x.mouse.buttonState != y.mouse.buttonState ||
             x.mouse.eventFlags != y.mouse.eventFlags || x.mouse.controlKeyState != y.mouse.controlKeyState))
            return false;
        if (x.kind == InputKind::Focus && x.focusGained != y.focusGained) return false;
        if (x.kind == InputKind::Paste && (*x.pasteText != *y.pasteText || x.pasteCut != y.pasteCut)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] % 17;
    ++data;
    --size;
    const std::string stream(reinterpret_cast<const char*>(data), size);

    const std::vector<InputRecord> whole = decode(data, size, 0);
    // Reads of other sizes decode the same, as long as no quiet time falls
    // between them.
    if (step) check(sameRecords(whole, decode(data, size, step)), "the reads changed the records");

    size_t keys = 0;
    bool breakAllowed = stream.find('\x1c') != std::string::npos;
    for (const char* report : {"\x1b[92;5u", "\x1b[28;5u", "\x1b[27;5;92~"})
        if (stream.find(report) != std::string::npos) breakAllowed = true;
    for (const InputRecord& r : whole) {
        if (r.kind == InputKind::Paste) {
            check(r.pasteText && r.pasteText->size() <= PASTE_MAX, "paste past its cap");
            continue;
        }
        if (r.kind != InputKind::Key || !r.key.keyDown) continue;
        ++keys;
        check(!isBreak(r) || breakAllowed, "Ctrl+Break from bytes that are not Ctrl+\\");
        check(r.key.ch <= 0x10FFFF && !(r.key.ch >= 0xD800 && r.key.ch <= 0xDFFF), "not a Unicode scalar value");
    }
    check(keys <= size, "more keys than bytes");

    // The bytes of UTF-8 text alone: only characters from U+0080 up.
    std::string high;
    for (char c : stream)
        if (static_cast<uint8_t>(c) >= 0x80) high.push_back(c);
    const auto* highBytes = reinterpret_cast<const uint8_t*>(high.data());
    for (const InputRecord& r : decode(highBytes, high.size(), step)) {
        check(r.kind == InputKind::Key, "UTF-8 text gave a record that is not a key");
        check(!isBreak(r), "UTF-8 text gave Ctrl+Break");
        check(r.key.ch >= 0x80, "UTF-8 text gave a control or ASCII character");
    }
    return 0;
}
