// Fixed character tables shared by both consoles: Windows-1251 (the
// program's text) and code page 437 (frames and line drawing) as Unicode,
// and the UTF-8 form of text files. The system's own ANSI and OEM code pages
// never take part, so text shows the same on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

extern const uint16_t cp1251ToUnicode[256];
extern const uint16_t cp437ToUnicode[256];
// The Windows-1251 byte of a Unicode character; -1 when it has none.
int unicodeToCp1251(uint32_t ch);
void appendUtf8(std::string& out, uint32_t ch);
// Windows-1251 text, and code-page-437 bytes, as UTF-8. Bytes below 0x80
// stay as they are (control characters included).
std::string cp1251ToUtf8(const std::string& text);
std::string cp437ToUtf8(const std::string& text);
// The strict UTF-8 sequence at `text[i]`: its length, with its code point
// in `ch`; 0 when no valid sequence starts there.
size_t utf8SequenceAt(const std::string& text, size_t i, uint32_t& ch);
// Decodes strict UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF) into code points; false, with `out` unspecified, on any fault.
bool decodeUtf8(const std::string& text, std::u32string& out);

}  // namespace platform
