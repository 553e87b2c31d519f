// Code-page tables: Windows-1251 (the program's text) and code page 437
// (frames and line drawing) as Unicode. Control codes show as the glyphs a PC
// console shows for them.
#include "platform/codepages.h"

namespace platform {

void appendUtf8(std::string& out, uint32_t ch) {
    if (ch >= 0x110000 || (ch >= 0xD800 && ch < 0xE000)) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

std::string cp1251ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) appendUtf8(out, c < 0x80 ? c : cp1251ToUnicode[c]);
    return out;
}

std::string cp437ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) appendUtf8(out, c < 0x80 ? c : cp437ToUnicode[c]);
    return out;
}

size_t utf8SequenceAt(const std::string& text, size_t i, uint32_t& ch) {
    if (i >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ch = lead;
        return 1;
    }
    size_t extra;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1, ch = lead & 0x1Fu, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, ch = lead & 0x0Fu, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, ch = lead & 0x07u, minimum = 0x10000;
    else return 0;
    if (text.size() - i <= extra) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        ch = (ch << 6) | (next & 0x3Fu);
    }
    if (ch < minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
    return extra + 1;
}

bool decodeUtf8(const std::string& text, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        uint32_t ch = 0;
        const size_t length = utf8SequenceAt(text, i, ch);
        if (length == 0) return false;
        out.push_back(ch);
        i += length;
    }
    return true;
}

}  // namespace platform
