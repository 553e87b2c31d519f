// Files and directories as the system console's commands need them: a file
// search that reports the facts `ls` prints, the process's current directory
// (`cd`, `save`), and a text-file write that never leaves a half-written file
// behind (`save`).
//
// Free functions, each platform folder implements them (win32/files_win32.cpp
// with FindFirstFileW and friends, posix/files_posix.cpp with the nearest
// POSIX facts). Paths are the program's own bytes: POSIX passes them to the
// system unchanged; Windows reads them as UTF-8 (bytes that are no UTF-8 as
// Windows-1251) and calls the wide functions, and gives names back in UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::files {

// Attribute bits of a found entry, with the values of the Windows file
// attributes (the names differ from windows.h so both can be included).
constexpr uint32_t FILE_ATTR_READONLY = 0x0001;
constexpr uint32_t FILE_ATTR_HIDDEN = 0x0002;
constexpr uint32_t FILE_ATTR_SYSTEM = 0x0004;
constexpr uint32_t FILE_ATTR_DIRECTORY = 0x0010;
constexpr uint32_t FILE_ATTR_ARCHIVE = 0x0020;
constexpr uint32_t FILE_ATTR_ENCRYPTED = 0x0040;
constexpr uint32_t FILE_ATTR_COMPRESSED = 0x0800;

// One entry of a file search.
//
// On POSIX the attribute bits are the nearest facts: DIRECTORY a directory;
// ARCHIVE a regular file; HIDDEN a name starting with '.' (not "." and "..");
// READONLY no write permission for the owner; SYSTEM anything that is neither
// a regular file nor a directory (device, FIFO, socket, dangling link);
// ENCRYPTED and COMPRESSED are never set. Symbolic links report what they
// point to.
struct FileEntry {
    std::string name;         // the entry's own name, without its folder
    uint32_t attributes = 0;  // FILE_ATTR_* bits
    uint64_t size = 0;        // bytes; 0 for anything but a regular file
    LocalTime lastWrite;      // last modification, in local time
    // A program the user can start: Windows, the last extension is ".exe"
    // (any case); POSIX, a regular file with an execute permission bit.
    bool executable = false;
};

// Finds the entries that `pattern` names, as the Windows file search does: the
// pattern's last component may hold the wildcards '*' and '?' ("*.*" matches
// every name); "dir/*" lists the folder's entries, "." and ".." included;
// "dir" alone names the folder's own entry. Entries come in no particular
// order. Returns false, with `entries` empty, when nothing matches; `why`
// then holds the system's reason when the search itself failed (a folder
// that cannot be read, a file where a folder should be) and is empty when
// the name or its folder does not exist.
bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries, std::string& why);
inline bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries) {
    std::string why;
    return findFiles(pattern, entries, why);
}

// The current directory of the process; empty when it cannot be read.
std::string currentDirectory();

// Makes `path` the current directory; false, with the system's reason in
// `why`, when that fails.
bool setCurrentDirectory(const std::string& path, std::string& why);
inline bool setCurrentDirectory(const std::string& path) {
    std::string why;
    return setCurrentDirectory(path, why);
}

// Opens a file as std::fopen does (`mode` "r", "w", ...), with the path in
// the program's own text: UTF-8, or on Windows also Windows-1251 typed on
// the system console, so any name opens whatever the system's code pages.
// On POSIX only a regular file opens, and never by waiting: a FIFO, a
// device or a symbolic link in its place gives null at once (and a "w"
// file is emptied only once it is known to be regular). On failure `why`
// says what stood in the way, as openLogFile's does.
std::FILE* openFile(const std::string& path, const char* mode, std::string& why);
inline std::FILE* openFile(const std::string& path, const char* mode) {
    std::string why;
    return openFile(path, mode, why);
}

// Replaces the file at `path` with `text` (lines end in '\n'; written as the
// platform's text files are, CR LF on Windows). The text goes to a temporary
// file in the same folder, created readable and writable by the user alone
// (mode 0600 on POSIX), which then takes the file's place in one rename: the
// file is either the old one or the whole new one. False on any failure,
// with the system's reason in `why`, in which case the old file is
// untouched and no temporary file is left.
// On POSIX the temporary name is unpredictable and created exclusively
// without following a symbolic link, and a symbolic link at `path` is
// replaced, never written through.
bool writeTextFileAtomic(const std::string& path, const std::string& text, std::string& why);
inline bool writeTextFileAtomic(const std::string& path, const std::string& text) {
    std::string why;
    return writeTextFileAtomic(path, text, why);
}

// The same for bytes that are not text: written as they are on every
// platform (no CR LF), with the same temporary file, mode and rename.
bool writeFileAtomic(const std::string& path, const std::string& bytes, std::string& why);
inline bool writeFileAtomic(const std::string& path, const std::string& bytes) {
    std::string why;
    return writeFileAtomic(path, bytes, why);
}

// Makes the folder at `path` (its parent must exist), readable and
// writable by the user alone on POSIX (mode 0700). False when that fails.
bool makePrivateFolder(const std::string& path);

// What reading a whole file found.
enum class ReadResult {
    OK,
    MISSING,      // no such file (`why` says it in the system's words)
    NOT_REGULAR,  // a folder, FIFO, device, socket
    TOO_LARGE,    // more than the bytes asked for
    NOT_PRIVATE,  // (POSIX, ownOnly) not the user's, or writable by others
    FAILED,       // anything else (no permission, ...); `why` says what
};

// Who may read a file, as the opened file says (POSIX; Windows reports
// nothing: `known` stays false).
struct FileAccess {
    bool known = false;
    uint32_t permissions = 0;   // the mode's permission bits (0777)
    bool foreignOwner = false;  // owned by neither the user nor root
};

// Reads the whole file at `path` into `text` when it is a regular file of at
// most `maxBytes`. It is opened without blocking, so a FIFO or a device never
// holds the caller. With `ownOnly`, on POSIX, the file and its folder must
// also belong to the user (or to root) and not be writable by group or
// others, as OpenSSH's StrictModes asks of its files. `access`, when given,
// receives who may read the file that was opened (even when reading it then
// fails). The read's own buffer is wiped, so a caller whose `text` has room
// for the whole file keeps the only copy.
ReadResult readFileText(const std::string& path, size_t maxBytes, bool ownOnly, std::string& text, std::string& why,
                        FileAccess* access = nullptr);

// POSIX: whether the folder at `path` belongs to the user (or root) and is not
// writable by group or others; false when it is missing or not a folder.
// Windows: whether it is a folder.
bool folderIsPrivate(const std::string& path);

// A path with a leading "~" (alone or before a separator) made absolute
// with the user's home folder ($HOME on POSIX, %USERPROFILE% on Windows), as
// a shell would; any other path, or one when no home is known, unchanged.
std::string expandHome(const std::string& path);

// A file that a session log appends to. Opened for appending (or, with
// `fresh`, emptied first), created readable and writable by the user alone
// (mode 0600 on POSIX); a symbolic link (a reparse point on Windows) or
// anything but a regular file is refused, so a log never writes through a
// link someone left in its place. Null on failure, with `why` saying what
// stood in the way: "is a symbolic link", "is not a regular file", or the
// system's reason ("No such file or directory").
struct LogFile;
LogFile* openLogFile(const std::string& path, bool fresh, std::string& why);
// Appends all `length` bytes; false when the write fails, with the system's
// reason in `why` ("No space left on device").
bool writeLogFile(LogFile* file, const void* data, size_t length, std::string& why);
// Closes the file; null is allowed.
void closeLogFile(LogFile* file);

// -- Files copied whole, as the file copier needs them.

// What a path names, following a symbolic link. Times are seconds since
// 1970 (UTC); `mode` is the POSIX permission bits (07777); on Windows 0644,
// 0444 for a read-only file, 0755 for a folder.
struct FileFacts {
    bool folder = false;
    bool regular = false;  // a regular file (Windows: a disk file)
    uint64_t size = 0;
    uint32_t mode = 0;
    int64_t modified = 0;
    int64_t accessed = 0;
};
// False, with the system's reason in `why`, when the path cannot be read
// (`missing` then says whether nothing is there).
bool fileFacts(const std::string& path, FileFacts& facts, std::string& why, bool* missing = nullptr);

// A file read or written in pieces of bytes, as they are.
struct DataFile;
// Opens a regular file for reading; null with `why` on failure (a folder
// or a device is refused: "is not a regular file").
DataFile* openDataFileRead(const std::string& path, std::string& why);
// Creates the file, or empties the regular file already there, for
// writing; a new file takes `mode` (POSIX, less the umask). Null with `why`
// on failure.
DataFile* openDataFileWrite(const std::string& path, uint32_t mode, std::string& why);
// Reads up to `length` bytes: the count, 0 at the end, -1 with `why`.
long readDataFile(DataFile* file, void* buffer, size_t length, std::string& why);
// Writes all `length` bytes; false with `why`.
bool writeDataFile(DataFile* file, const void* data, size_t length, std::string& why);
// Closes the file (null is allowed); false with `why` when what was
// written could not be kept.
bool closeDataFile(DataFile* file, std::string& why);

// Sets the modification and access times (seconds since 1970, UTC).
bool setFileTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why);
// Sets the permission bits (POSIX); on Windows only the read-only attribute,
// from the owner's write bit.
bool setFileMode(const std::string& path, uint32_t mode, std::string& why);
// Makes the folder at `path` (its parent must exist) with `mode` (POSIX,
// less the umask). False with `why` when that fails.
bool makeFolder(const std::string& path, uint32_t mode, std::string& why);

}  // namespace platform::files
