// The Windows clipboard, owned by the program's hidden window. Text goes in
// and out as CF_UNICODETEXT: the program's Windows-1251 text is converted by
// that code page itself (not the system's ANSI code page, which need not be
// 1251), UTF-8 text by UTF-8.
#include "platform/clipboard.h"

#include <cstring>
#include <string>

#include "platform/win32/win32_internal.h"

namespace platform::clipboard {

namespace {

constexpr UINT WINDOWS_1251 = 1251;

std::wstring widen(UINT codePage, const char* text, size_t length) {
    std::wstring wide;
    const int n = static_cast<int>(length);
    const int units = n ? MultiByteToWideChar(codePage, 0, text, n, nullptr, 0) : 0;
    wide.resize(static_cast<size_t>(units));
    if (units) MultiByteToWideChar(codePage, 0, text, n, wide.data(), units);
    return wide;
}

std::string narrow(UINT codePage, const std::wstring& wide) {
    std::string text;
    const int n = static_cast<int>(wide.size());
    // A character the code page lacks is '?', not a look-alike.
    const char* fallback = codePage == CP_UTF8 ? nullptr : "?";
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes = n ? WideCharToMultiByte(codePage, flags, wide.data(), n, nullptr, 0, fallback, nullptr) : 0;
    text.resize(static_cast<size_t>(bytes));
    if (bytes) WideCharToMultiByte(codePage, flags, wide.data(), n, text.data(), bytes, fallback, nullptr);
    return text;
}

// Replaces the clipboard's text; when the clipboard cannot be had the old
// text stays.
void setWide(const std::wstring& wide) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (wide.size() + 1) * sizeof(wchar_t));
    if (!block) return;
    auto* units = static_cast<wchar_t*>(GlobalLock(block));
    if (!units) {
        GlobalFree(block);
        return;
    }
    if (!wide.empty()) std::memcpy(units, wide.data(), wide.size() * sizeof(wchar_t));
    units[wide.size()] = L'\0';
    GlobalUnlock(block);
    if (!OpenClipboard(win32::mainWindow())) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    // Once set, the block belongs to the clipboard.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    CloseClipboard();
}

// The text is copied out while the clipboard is still open: after
// CloseClipboard another program may empty it and free the block.
bool getWide(std::wstring& wide) {
    wide.clear();
    if (!OpenClipboard(nullptr)) return false;
    bool found = false;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(block))) {
            const size_t size = GlobalSize(block) / sizeof(wchar_t);
            size_t length = 0;
            while (length < size && units[length]) ++length;
            wide.assign(units, length);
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
    const size_t upToNul = text ? strnlen(text, length) : 0;
    setWide(widen(WINDOWS_1251, text, upToNul));
}

bool getClipboardText(std::string& text) {
    std::wstring wide;
    const bool found = getWide(wide);
    text = narrow(WINDOWS_1251, wide);
    return found;
}

void setClipboardUtf8(const std::string& text) {
    setWide(widen(CP_UTF8, text.c_str(), std::strlen(text.c_str())));
}

bool getClipboardUtf8(std::string& text) {
    std::wstring wide;
    const bool found = getWide(wide);
    text = narrow(CP_UTF8, wide);
    return found;
}

}  // namespace platform::clipboard
