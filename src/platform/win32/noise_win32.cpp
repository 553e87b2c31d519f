// The random pool's noise facts with the Windows calls it names.
#include "platform/noise.h"

#include <cstring>

#include "platform/win32/win32_internal.h"

namespace platform {

// Feeds system facts and file contents to the random pool, and saves data through
// win32::replaceFile. The two listing and reading functions hand raw bytes piece by piece to a
// callback with the caller's context, while the others fill small structures with the clock, its
// adjustment and the power state. The callback gets a pointer into a local buffer that the next
// piece overwrites, so it must use or copy the bytes before it returns.
static_assert(sizeof(WIN32_FIND_DATAA) == FIND_RECORD_SIZE, "a directory record is a whole WIN32_FIND_DATAA");

bool listSystemDirectory(NoisePieceFn fn, void* context) {
    char directory[MAX_PATH + 3];
    UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    // Fits: the length is at most MAX_PATH - 1, and the suffix with its terminator takes three
    // more bytes.
    std::strcpy(directory + length, "\\*");
    // One record for every entry, as the listing leaves it.
    WIN32_FIND_DATAA found;
    // Gives defined values to bytes that the search calls leave unwritten, since the whole record
    // is passed on.
    std::memset(&found, 0, sizeof found);
    HANDLE search = FindFirstFileA(directory, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        fn(context, reinterpret_cast<const uint8_t*>(&found), sizeof found);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

bool readFilePieces(const std::string& path, size_t pieceSize, NoisePieceFn fn, void* context) {
    HANDLE file = CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    uint8_t piece[4096];
    // Zero or anything above the buffer means 4096: a request for 10000 reads 4096 at a time.
    if (pieceSize == 0 || pieceSize > sizeof piece) pieceSize = sizeof piece;
    for (;;) {
        DWORD got = 0;
        // End of file and a read error both end the loop, so true means only that the file was
        // opened. Pieces may be shorter than pieceSize.
        if (!ReadFile(file, piece, static_cast<DWORD>(pieceSize), &got, nullptr) || got == 0) break;
        fn(context, piece, got);
    }
    CloseHandle(file);
    return true;
}

// Written as every other file of the program is: a whole new file or the
// old one, never a half-written seed.
bool writePrivateFile(const std::string& path, const void* data, size_t length) {
    // The explicit length keeps zero bytes in the data.
    return win32::replaceFile(path, std::string(static_cast<const char*>(data), length));
}

SystemTime systemTime() {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

TimeAdjustment timeAdjustment() {
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    // A failed query reads as two zeros.
    if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) return {0, 0};
    return {adjustment, increment};
}

// On failure status is left as it was.
bool powerStatus(PowerStatus& status) {
    SYSTEM_POWER_STATUS s;
    if (!GetSystemPowerStatus(&s)) return false;
    status.acLineStatus = s.ACLineStatus;
    status.batteryFlag = s.BatteryFlag;
    status.batteryLifePercent = s.BatteryLifePercent;
    status.systemStatusFlag = s.Reserved1;  // SystemStatusFlag in newer headers
    status.batteryLifeTime = s.BatteryLifeTime;
    status.batteryFullLifeTime = s.BatteryFullLifeTime;
    return true;
}

}  // namespace platform
