// Facts of the machine that feed the random pool as noise. Plain functions
// beside the Platform interface: each is the nearest equivalent of a Windows
// call the pool names, implemented per platform (posix/noise_posix.cpp,
// win32/noise_win32.cpp). None of them reports an error to the user; a fact
// that cannot be had contributes nothing or zeros, as each says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Receives one piece of noise: a directory record or a piece of a file.
using NoisePieceFn = void (*)(void* context, const uint8_t* bytes, size_t length);

// Size of one directory record (a whole WIN32_FIND_DATAA).
constexpr size_t FIND_RECORD_SIZE = 320;

// Lists the system directory (Windows: GetWindowsDirectoryA + "\*" with
// FindFirstFileA/FindNextFileA; POSIX: /etc with readdir and lstat) and
// calls `fn` with a FIND_RECORD_SIZE-byte record per entry, "." and ".."
// included. The record has the WIN32_FIND_DATAA layout (attributes, three
// file times, size, two reserved words, name, short name); on POSIX the
// times come from lstat and the reserved words hold the inode number. One
// record buffer serves all entries, so bytes after a name's terminator are
// left from earlier entries, as on Windows. False when the directory cannot
// be listed.
bool listSystemDirectory(NoisePieceFn fn, void* context);

// Opens `path` for reading (Windows: sharing read and write; POSIX: without
// blocking, and only a regular file) and calls `fn`
// with each piece read, at most `pieceSize` bytes (<= 4096) each, until a
// read returns 0 bytes or fails. False when the file cannot be opened.
bool readFilePieces(const std::string& path, size_t pieceSize, NoisePieceFn fn, void* context);

// Creates or replaces `path` with the bytes through a temporary file that
// then takes its place (Windows: no sharing; POSIX: a new file of mode 0600
// beside it, renamed over it, so a symbolic link there is replaced, not
// followed). False on any failure.
bool writePrivateFile(const std::string& path, const void* data, size_t length);

// The current time in UTC, in SYSTEMTIME's fields and order (GetSystemTime;
// POSIX: clock_gettime(CLOCK_REALTIME)).
struct SystemTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
SystemTime systemTime();

// The clock's adjustment and increment (GetSystemTimeAdjustment; POSIX:
// ntp_adjtime's frequency offset and the tick length in 100-ns units). Zero
// where the system does not tell.
struct TimeAdjustment {
    uint32_t adjustment, increment;
};
TimeAdjustment timeAdjustment();

// Power and battery state in SYSTEM_POWER_STATUS's fields (line status 0/1,
// 255 unknown; battery flag bits 1 high, 2 low, 4 critical, 8 charging, 128
// no battery; percent or 255; seconds of battery life left and when full,
// 0xFFFFFFFF unknown). POSIX reads /sys/class/power_supply. False when the
// system does not tell (GetSystemPowerStatus failing; no such folder).
struct PowerStatus {
    uint8_t acLineStatus, batteryFlag, batteryLifePercent, systemStatusFlag;
    uint32_t batteryLifeTime, batteryFullLifeTime;
};
bool powerStatus(PowerStatus& status);

}  // namespace platform
