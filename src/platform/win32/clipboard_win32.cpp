// The Windows clipboard in CF_TEXT, owned by the program's hidden window.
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
