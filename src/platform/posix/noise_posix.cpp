// The random pool's noise facts on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <sys/timex.h>
#endif

#include "platform/files.h"
#include "platform/noise.h"

namespace platform {

namespace {

// Field offsets of a WIN32_FIND_DATAA record.
constexpr size_t ATTRIBUTES = 0, CREATION_TIME = 4, ACCESS_TIME = 12, WRITE_TIME = 20, SIZE_HIGH = 28, SIZE_LOW = 32,
                 RESERVED0 = 36, RESERVED1 = 40, FILE_NAME = 44, FILE_NAME_SIZE = 260;

// These four bits are the ones fillRecord combines. NORMAL is written by itself, when none of the
// other three applies.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01, FILE_ATTRIBUTE_HIDDEN = 0x02, FILE_ATTRIBUTE_DIRECTORY = 0x10,
                   FILE_ATTRIBUTE_NORMAL = 0x80;

// Copies through memcpy because a field may sit at an offset that is not aligned for a 32-bit
// store. The bytes keep the machine's own order.
void put32(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }

// A time as a FILETIME: 100-ns intervals since 1601-01-01, low word first.
void putFileTime(uint8_t* record, size_t offset, const struct timespec& t) {
    // 11644473600 is the number of seconds from 1601 to 1970, so Unix second 0 with 250 ns gives
    // 116444736000000002 ticks. The addition is unsigned: a time before 1970 wraps in the cast and
    // the offset brings it back.
    const uint64_t ticks = (uint64_t(t.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(t.tv_nsec) / 100;
    put32(record, offset, uint32_t(ticks));
    put32(record, offset + 4, uint32_t(ticks >> 32));
}

#if defined(__APPLE__)
// Pastes "espec" onto the field name, so st_ctim becomes st_ctimespec, the name this system's
// struct stat uses.
#define DOVREL_STAT_TIME(st, field) ((st).field##espec)
#else
#define DOVREL_STAT_TIME(st, field) ((st).field)
#endif

// With a null `st` the name is the one thing replaced. Attributes, times, size and inode then keep
// what the previous entry left in the record.
void fillRecord(uint8_t* record, const char* name, const struct stat* st) {
    // The name first, so that a shorter one leaves the tail of a longer one.
    const size_t length = std::min(std::strlen(name), FILE_NAME_SIZE - 1);
    std::memcpy(record + FILE_NAME, name, length);
    // The length is at most 259, so this zero lands at offset 44 + 259 = 303 at the latest, inside
    // the name field.
    record[FILE_NAME + length] = 0;
    if (!st) return;
    uint32_t attributes = S_ISDIR(st->st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Read-only means that no write bit is set at all, for owner, group or others. It does not ask
    // whether this process may write.
    if (!(st->st_mode & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
    put32(record, ATTRIBUTES, attributes);
    // The status-change time fills the creation field, as the portable part of struct stat has no
    // creation time.
    putFileTime(record, CREATION_TIME, DOVREL_STAT_TIME(*st, st_ctim));
    putFileTime(record, ACCESS_TIME, DOVREL_STAT_TIME(*st, st_atim));
    putFileTime(record, WRITE_TIME, DOVREL_STAT_TIME(*st, st_mtim));
    const uint64_t size = uint64_t(st->st_size);
    // The size goes in high word first, unlike the times and the inode. A size of 5368709120 bytes
    // (5 GiB) gives 1 here and 1073741824 in SIZE_LOW.
    put32(record, SIZE_HIGH, uint32_t(size >> 32));
    put32(record, SIZE_LOW, uint32_t(size));
    const uint64_t inode = uint64_t(st->st_ino);
    // The two reserved fields carry the inode number, which varies between files even where names
    // and sizes are alike.
    put32(record, RESERVED0, uint32_t(inode));
    put32(record, RESERVED1, uint32_t(inode >> 32));
}

// Reads a short text file of /sys; false if it cannot be read.
bool readSysText(const std::string& path, char* text, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte of the buffer is held back for the terminator. A single read is made, so text
    // beyond size - 1 bytes is cut off.
    const ssize_t n = ::read(fd, text, size - 1);
    ::close(fd);
    // An empty file counts as unreadable, which spares the callers a check for an empty string.
    if (n <= 0) return false;
    text[n] = 0;
    if (char* nl = std::strchr(text, '\n')) *nl = 0;
    return true;
}

bool readSysNumber(const std::string& path, long long& value) {
    char text[64];
    if (!readSysText(path, text, sizeof text)) return false;
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    // When no digits were found strtoll leaves `end` at the start, and the result is false
    // although `value` has been set to 0. If the file could not be read, `value` is untouched.
    return end != text;
}

}  // namespace

// Hands `fn` one record for each directory entry, "." and ".." included. The same buffer is
// refilled for the next entry, so `fn` must use the bytes before it returns.
bool listSystemDirectory(NoisePieceFn fn, void* context) {
    static const char* const DIRECTORY = "/etc";
    DIR* dir = ::opendir(DIRECTORY);
    if (!dir) return false;
    // This descriptor belongs to `dir` and closedir releases it, so it must not be closed
    // separately.
    const int dirFd = ::dirfd(dir);
    uint8_t record[FIND_RECORD_SIZE] = {};
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat st;
        // The name is looked up relative to the open directory, and a symbolic link is described
        // itself rather than its target. An entry whose stat fails is still delivered, with its
        // name.
        const bool haveStat = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        fillRecord(record, entry->d_name, haveStat ? &st : nullptr);
        fn(context, record, sizeof record);
    }
    ::closedir(dir);
    return true;
}

// True means that the file was opened and is a regular one. An empty file gives true without a
// call of `fn`, and a read error ends the pieces early but also gives true.
bool readFilePieces(const std::string& path, size_t pieceSize, NoisePieceFn fn, void* context) {
    // Opened without blocking and read only when it is a regular file, so a
    // FIFO or a device in its place never holds the connection up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    uint8_t piece[4096];
    // A size of 0, or one above the 4096-byte buffer, becomes 4096. Zero would make read return 0
    // at once and look like the end of the file.
    if (pieceSize == 0 || pieceSize > sizeof piece) pieceSize = sizeof piece;
    for (;;) {
        const ssize_t n = ::read(fd, piece, pieceSize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A piece can be shorter than pieceSize, typically the last one, so the count from read is
        // passed on.
        fn(context, piece, size_t(n));
    }
    ::close(fd);
    return true;
}

// The length is passed explicitly, so zero bytes inside the data are written like any others.
bool writePrivateFile(const std::string& path, const void* data, size_t length) {
    // Through a new temporary file and a rename, like every file the program
    // writes: a symbolic link at `path` is replaced, never written through.
    return files::writeTextFileAtomic(path, std::string(static_cast<const char*>(data), length));
}

SystemTime systemTime() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    ::gmtime_r(&now.tv_sec, &utc);
    // struct tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3. The
    // weekday stands between month and day. Nanoseconds are cut to milliseconds: 987654321 gives
    // 987.
    return {uint16_t(utc.tm_year + 1900), uint16_t(utc.tm_mon + 1),       uint16_t(utc.tm_wday),
            uint16_t(utc.tm_mday),        uint16_t(utc.tm_hour),          uint16_t(utc.tm_min),
            uint16_t(utc.tm_sec),         uint16_t(now.tv_nsec / 1000000)};
}

TimeAdjustment timeAdjustment() {
    TimeAdjustment result{0, 0};
#if defined(__linux__)
    struct timex tx {};
    tx.modes = 0;  // read only
    // Success is any result but -1, since the call returns the clock's state. On failure both
    // facts stay 0.
    if (::ntp_adjtime(&tx) != -1) {
        result.adjustment = uint32_t(tx.freq);
        // The tick is in microseconds and the result in 100-ns units: 10000 becomes 100000.
        result.increment = uint32_t(tx.tick * 10);
    }
#else
    struct timespec resolution {};
    // The resolution is converted to 100-ns units, rounded down: 1000 ns gives 10, while anything
    // under 100 ns gives 0.
    if (::clock_getres(CLOCK_REALTIME, &resolution) == 0)
        result.increment = uint32_t(resolution.tv_sec * 10000000 + resolution.tv_nsec / 100);
#endif
    return result;
}

bool powerStatus(PowerStatus& status) {
    static const std::string ROOT = "/sys/class/power_supply";
    DIR* dir = ::opendir(ROOT.c_str());
    if (!dir) return false;
    // These values remain wherever no supply reports something better. The flag 128 survives only
    // if no battery is found, because the battery branch starts it again from 0. `status` is not
    // touched when the folder cannot be opened.
    status = {255, 128, 255, 0, 0xFFFFFFFF, 0xFFFFFFFF};
    while (const struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = ROOT + "/" + entry->d_name + "/";
        char type[32];
        if (!readSysText(base + "type", type, sizeof type)) continue;
        long long value = 0;
        if (std::strcmp(type, "Mains") == 0) {
            if (readSysNumber(base + "online", value)) status.acLineStatus = value ? 1 : 0;
        } else if (std::strcmp(type, "Battery") == 0) {
            // With several batteries the flag is rebuilt for each, so the last one listed decides
            // it.
            status.batteryFlag = 0;
            if (readSysNumber(base + "capacity", value) && value >= 0 && value <= 100) {
                status.batteryLifePercent = uint8_t(value);
                // A charge of 70 sets 1, 50 sets nothing, 20 sets 2, and 3 sets both 2 and 4,
                // giving 6.
                if (value > 66) status.batteryFlag |= 1;
                if (value < 33) status.batteryFlag |= 2;
                if (value < 5) status.batteryFlag |= 4;
            }
            char state[32];
            const bool charging = readSysText(base + "status", state, sizeof state) &&
                                  std::strcmp(state, "Charging") == 0;
            if (charging) status.batteryFlag |= 8;
            long long energy = 0, full = 0, power = 0;
            // Times are worked out only while not charging, and a power of 0 is excluded because
            // it is the divisor. Energy over power gives hours, hence the 3600: 50000000 over
            // 10000000 is 5 hours, stored as 18000 seconds.
            if (!charging && readSysNumber(base + "power_now", power) && power > 0) {
                if (readSysNumber(base + "energy_now", energy))
                    status.batteryLifeTime = uint32_t(energy * 3600 / power);
                if (readSysNumber(base + "energy_full", full))
                    status.batteryFullLifeTime = uint32_t(full * 3600 / power);
            }
        }
    }
    ::closedir(dir);
    return true;
}

}  // namespace platform
