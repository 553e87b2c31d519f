// The Windows clipboard in CF_TEXT (and CF_UNICODETEXT for UTF-8 text),
// owned by the program's hidden window.
#include "platform/clipboard.h"

#include <cstring>

#include "platform/win32/win32_internal.h"

namespace platform::clipboard {

void setClipboardText(const char* text, size_t length) {
    if (!text) length = 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, length + 1);
    if (!block) return;
    char* bytes = static_cast<char*>(GlobalLock(block));
    if (!bytes) {
        GlobalFree(block);
        return;
    }
    if (length) std::memcpy(bytes, text, length);
    bytes[length] = '\0';
    GlobalUnlock(block);
    if (!OpenClipboard(win32::mainWindow())) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    // Once set, the block belongs to the clipboard.
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    CloseClipboard();
}

// The text is copied out while the clipboard is still open: after
// CloseClipboard another program may empty it and free the block.
bool getClipboardText(std::string& text) {
    text.clear();
    if (!OpenClipboard(nullptr)) return false;
    bool found = false;
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(GlobalLock(block))) {
            size_t size = GlobalSize(block);
            size_t length = 0;
            while (length < size && bytes[length]) ++length;
            text.assign(bytes, length);
            found = true;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace platform::clipboard

namespace platform::clipboard {

void setClipboardUtf8(const std::string& text) {
    const int length = static_cast<int>(std::strlen(text.c_str()));
    const int units = length ? MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0) : 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (static_cast<size_t>(units) + 1) * sizeof(wchar_t));
    if (!block) return;
    auto* wide = static_cast<wchar_t*>(GlobalLock(block));
    if (!wide) {
        GlobalFree(block);
        return;
    }
    if (units) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide, units);
    wide[units] = L'\0';
    GlobalUnlock(block);
    if (!OpenClipboard(win32::mainWindow())) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    CloseClipboard();
}

bool getClipboardUtf8(std::string& text) {
    text.clear();
    if (!OpenClipboard(nullptr)) return false;
    bool found = false;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(block))) {
            const size_t size = GlobalSize(block) / sizeof(wchar_t);
            size_t length = 0;
            while (length < size && wide[length]) ++length;
            const int n = static_cast<int>(length);
            const int bytes = n ? WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr) : 0;
            text.resize(static_cast<size_t>(bytes));
            if (bytes) WideCharToMultiByte(CP_UTF8, 0, wide, n, text.data(), bytes, nullptr, nullptr);
            found = true;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return found;
}

}  // namespace platform::clipboard
