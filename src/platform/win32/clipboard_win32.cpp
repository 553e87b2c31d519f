// The Windows clipboard in CF_UNICODETEXT, owned by the program's hidden
// window. The program's Windows-1251 text is converted by the fixed table,
// so Cyrillic reaches other programs on any system, whatever its code pages.
#include "platform/clipboard.h"

#include <cstring>
#include <string>

#include "platform/codepages.h"
#include "platform/win32/win32_internal.h"

namespace platform::clipboard {

namespace {

// Another program (a clipboard manager, a remote desktop) may hold the
// clipboard open for a moment: try again for a short while.
bool openClipboard(HWND owner) {
    constexpr int ATTEMPTS = 10;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (OpenClipboard(owner)) return true;
        if (attempt < ATTEMPTS) Sleep(static_cast<DWORD>(5 * attempt));
    }
    return false;
}

// Puts the text on the clipboard as CF_UNICODETEXT. Once set, the block
// belongs to the clipboard; programs that ask for CF_TEXT or CF_OEMTEXT get a
// conversion from the system.
void putOnClipboard(const std::wstring& text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (text.size() + 1) * sizeof(wchar_t));
    if (!block) return;
    auto* wide = static_cast<wchar_t*>(GlobalLock(block));
    if (!wide) {
        GlobalFree(block);
        return;
    }
    std::memcpy(wide, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    if (!openClipboard(win32::mainWindow())) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    CloseClipboard();
}

// The clipboard's CF_UNICODETEXT up to its first NUL. It is copied out
// while the clipboard is still open: after CloseClipboard another program
// may empty it and free the block. False when the clipboard cannot be opened
// or holds no text.
bool takeFromClipboard(std::wstring& text) {
    text.clear();
    if (!openClipboard(nullptr)) return false;
    bool found = false;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(block))) {
            const size_t size = GlobalSize(block) / sizeof(wchar_t);
            size_t length = 0;
            while (length < size && wide[length]) ++length;
            text.assign(wide, length);
            found = true;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace

void setClipboardText(const char* text, size_t length) {
    if (!text) length = 0;
    std::wstring wide(length, L'\0');
    // Bytes below 0x20 are line ends and tabs here, not glyphs.
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        wide[i] = static_cast<wchar_t>(c < 0x80 ? c : cp1251ToUnicode[c]);
    }
    putOnClipboard(wide);
}

// Characters that Windows-1251 lacks become '?', so the text keeps its shape.
bool getClipboardText(std::string& text) {
    text.clear();
    std::wstring wide;
    if (!takeFromClipboard(wide)) return false;
    for (size_t i = 0; i < wide.size(); ++i) {
        const auto unit = static_cast<uint16_t>(wide[i]);
        // A surrogate pair is one character.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            ++i;
        int ansi = unicodeToCp1251(unit);
        text.push_back(ansi >= 0 ? static_cast<char>(ansi) : '?');
    }
    return true;
}

// UTF-8 text (consoles in UTF-8) by UTF-8 itself.
void setClipboardUtf8(const std::string& text) {
    const int length = static_cast<int>(std::strlen(text.c_str()));
    const int units = length ? MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0) : 0;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (units) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), units);
    putOnClipboard(wide);
}

bool getClipboardUtf8(std::string& text) {
    text.clear();
    std::wstring wide;
    if (!takeFromClipboard(wide)) return false;
    const int n = static_cast<int>(wide.size());
    const int bytes = n ? WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr) : 0;
    text.resize(static_cast<size_t>(bytes));
    if (bytes) WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, text.data(), bytes, nullptr, nullptr);
    return true;
}

}  // namespace platform::clipboard
