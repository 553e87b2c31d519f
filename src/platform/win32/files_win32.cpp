// The file services of files.h with the Windows file search, the process's
// current directory, and a temporary file moved over the target. Paths are
// UTF-8 inside the program and UTF-16 at the wide calls.
#include "platform/files.h"
#include "platform/win32/win32_internal.h"

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/windows_api.h"

#include <bcrypt.h>

namespace platform::files {

namespace {

LocalTime toLocalTime(const FILETIME& utc) {
    FILETIME local;
    SYSTEMTIME st = {};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return LocalTime{};
    return win32::localTimeOf(st);
}

bool endsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe";
}

FileEntry describe(const WIN32_FIND_DATAW& found) {
    FileEntry entry;
    entry.name = win32::narrow(found.cFileName, wcsnlen(found.cFileName, MAX_PATH));
    entry.attributes = found.dwFileAttributes;
    bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = directory ? 0 : (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.lastWrite = toLocalTime(found.ftLastWriteTime);
    entry.executable = !directory && endsWithExe(entry.name);
    return entry;
}

// Writes all of `text`; false on any failure.
bool writeAll(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, text.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Errors that another program holding the file for a moment (a virus
// scanner, an indexer, a backup) gives a rename.
bool heldByAnotherProgram(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

constexpr int RENAME_ATTEMPTS = 10;

// A plain file on a disk: not a pipe, a console or another device, not a
// directory, and not a link (a handle opened with FILE_FLAG_OPEN_REPARSE_POINT
// shows the link's own attributes).
bool diskFile(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    return GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

// Opens `path` as CreateFileW does but keeps the handle only for a disk file
// (see diskFile), emptied first when `empty`; INVALID_HANDLE_VALUE otherwise.
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it
// names, so the check sees it and refuses it.
HANDLE openDiskFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, bool empty) {
    HANDLE h = CreateFileW(win32::widen(path).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    bool ok = diskFile(h);
    // Emptied only now that it is known to be a disk file.
    if (ok && empty) {
        LARGE_INTEGER zero = {};
        ok = SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    }
    if (!ok) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Why openDiskFile refused `path`, `error` being GetLastError() after it: a
// link, a device or a pipe is named for what it is.
std::string refusal(const std::string& path, DWORD error) {
    const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return "is a symbolic link";
    if ((attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) || error == 0 ||
        error == ERROR_ALREADY_EXISTS)
        return "is not a regular file";  // opened, then refused: a device or a pipe
    return win32::systemMessage(error);
}

}  // namespace

bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries, std::string& why) {
    entries.clear();
    why.clear();
    if (pattern.empty()) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(win32::widen(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // No such name, or no such folder, is nothing matching; a folder
        // that cannot be searched is a failure.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            why = win32::systemMessage(error);
        return false;
    }
    do {
        entries.push_back(describe(found));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return !entries.empty();
}

std::string currentDirectory() {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::string();
    std::wstring directory(needed, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, &directory[0]);
    if (length == 0 || length >= needed) return std::string();
    directory.resize(length);
    return win32::narrow(directory);
}

std::FILE* openFile(const std::string& path, const char* mode, std::string& why) {
    why.clear();
    // As fopen, but only a disk file: a link (a reparse point) in the file's
    // place is opened itself and refused rather than followed, and a pipe,
    // a console or another device is refused before anything is written.
    const bool plus = std::strchr(mode, '+') != nullptr;
    const char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') {
        why = win32::systemMessage(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD access = kind == 'r' ? GENERIC_READ : kind == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE;
    if (plus) access |= GENERIC_READ | (kind == 'a' ? FILE_APPEND_DATA : GENERIC_WRITE);
    SetLastError(0);
    HANDLE h = openDiskFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, kind == 'r' ? OPEN_EXISTING : OPEN_ALWAYS,
                            kind == 'w');
    if (h == INVALID_HANDLE_VALUE) {
        why = refusal(path, GetLastError());
        return nullptr;
    }
    int flags = std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
    if (kind == 'a') flags |= _O_APPEND;
    if (kind == 'r' && !plus) flags |= _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        why = std::strerror(errno);
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, mode);
    if (!stream) {
        why = std::strerror(errno);
        _close(fd);
    }
    return stream;
}

bool setCurrentDirectory(const std::string& path, std::string& why) {
    why.clear();
    if (SetCurrentDirectoryW(win32::widen(path).c_str())) return true;
    why = win32::systemMessage(GetLastError());
    return false;
}

bool writeTextFileAtomic(const std::string& path, const std::string& text, std::string& why) {
    why.clear();
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf.push_back('\r');
        crlf.push_back(text[i]);
    }
    if (win32::replaceFile(path, crlf)) return true;
    why = win32::systemMessage(GetLastError());
    return false;
}

bool writeFileAtomic(const std::string& path, const std::string& bytes, std::string& why) {
    why.clear();
    if (win32::replaceFile(path, bytes)) return true;
    why = win32::systemMessage(GetLastError());
    return false;
}

bool makePrivateFolder(const std::string& path) {
    return !path.empty() && CreateDirectoryW(win32::widen(path).c_str(), nullptr) != 0;
}

bool folderIsPrivate(const std::string& path) {
    DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ReadResult readFileText(const std::string& path, size_t maxBytes, bool, std::string& text, std::string& why,
                        FileAccess* access) {
    text.clear();
    why.clear();
    if (access) *access = FileAccess();  // no mode bits to report here
    const std::wstring wide = win32::widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ReadResult::NOT_REGULAR;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = win32::systemMessage(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReadResult::MISSING;
        return ReadResult::FAILED;
    }
    ReadResult result = ReadResult::OK;
    LARGE_INTEGER size = {};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = ReadResult::NOT_REGULAR;
    } else if (!GetFileSizeEx(file, &size)) {
        why = "size unknown";
        result = ReadResult::FAILED;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        result = ReadResult::TOO_LARGE;
    }
    if (result == ReadResult::OK) {
        char piece[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
                why = "read failed";
                result = ReadResult::FAILED;
                break;
            }
            if (got == 0) break;
            if (text.size() + got > maxBytes) {
                result = ReadResult::TOO_LARGE;
                break;
            }
            text.append(piece, got);
        }
        // Key files come through here: no copy stays on the stack.
        SecureZeroMemory(piece, sizeof piece);
    }
    CloseHandle(file);
    if (result != ReadResult::OK) text.clear();
    return result;
}

struct LogFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

LogFile* openLogFile(const std::string& path, bool fresh, std::string& why) {
    why.clear();
    if (path.empty()) {
        why = win32::systemMessage(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // A link (a reparse point), a device, a pipe or a folder is refused.
    SetLastError(0);
    HANDLE h = openDiskFile(path, FILE_APPEND_DATA | (fresh ? GENERIC_WRITE : 0), FILE_SHARE_READ, OPEN_ALWAYS, fresh);
    if (h == INVALID_HANDLE_VALUE) {
        why = refusal(path, GetLastError());
        return nullptr;
    }
    return new LogFile{h};
}

bool writeLogFile(LogFile* file, const void* data, size_t length, std::string& why) {
    why.clear();
    if (!file) return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length), written = 0;
        if (!WriteFile(file->handle, p, chunk, &written, nullptr) || written == 0) {
            why = win32::systemMessage(GetLastError());
            return false;
        }
        p += written;
        length -= written;
    }
    return true;
}

void closeLogFile(LogFile* file) {
    if (!file) return;
    CloseHandle(file->handle);
    delete file;
}

std::string expandHome(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && !(path[1] == '/' || path[1] == '\\'))) return path;
    std::string home;
    if (!win32::environmentVariable(L"USERPROFILE", home) || home.empty()) return path;
    return home + path.substr(1);
}

// -- Files copied whole.

struct DataFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {

constexpr int64_t EPOCH_DIFFERENCE = 11644473600LL;  // seconds from 1601 to 1970
constexpr int64_t TICKS_PER_SECOND = 10000000LL;

int64_t unixTime(const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return ticks / TICKS_PER_SECOND - EPOCH_DIFFERENCE;
}

FILETIME fileTime(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>((seconds + EPOCH_DIFFERENCE) * TICKS_PER_SECOND);
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

bool fileFacts(const std::string& path, FileFacts& facts, std::string& why, bool* missing) {
    if (missing) *missing = false;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(win32::widen(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (missing) *missing = isMissing(error);
        why = win32::systemMessage(error);
        return false;
    }
    facts = FileFacts{};
    facts.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.folder && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
    facts.size = facts.regular ? (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
    facts.mode = facts.folder ? 0755 : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    facts.modified = unixTime(data.ftLastWriteTime);
    facts.accessed = unixTime(data.ftLastAccessTime);
    return true;
}

namespace {

DataFile* openData(const std::string& path, DWORD access, DWORD disposition, std::string& why) {
    HANDLE h = CreateFileW(win32::widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
        why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? "is a directory"
                  : win32::systemMessage(error);
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        why = "is not a regular file";
        return nullptr;
    }
    if (access & GENERIC_WRITE) {
        LARGE_INTEGER zero = {};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
            why = win32::systemMessage(GetLastError());
            CloseHandle(h);
            return nullptr;
        }
    }
    return new DataFile{h};
}

}  // namespace

DataFile* openDataFileRead(const std::string& path, std::string& why) {
    return openData(path, GENERIC_READ, OPEN_EXISTING, why);
}

DataFile* openDataFileWrite(const std::string& path, uint32_t, std::string& why) {
    return openData(path, GENERIC_WRITE, OPEN_ALWAYS, why);
}

long readDataFile(DataFile* file, void* buffer, size_t length, std::string& why) {
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 20));
    if (!ReadFile(file->handle, buffer, piece, &got, nullptr)) {
        why = win32::systemMessage(GetLastError());
        return -1;
    }
    return static_cast<long>(got);
}

bool writeDataFile(DataFile* file, const void* data, size_t length, std::string& why) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(length, 1u << 20));
        if (!WriteFile(file->handle, at, piece, &written, nullptr) || written == 0) {
            why = win32::systemMessage(GetLastError());
            return false;
        }
        at += written;
        length -= written;
    }
    return true;
}

bool closeDataFile(DataFile* file, std::string& why) {
    if (!file) return true;
    const bool ok = CloseHandle(file->handle) != 0;
    if (!ok) why = win32::systemMessage(GetLastError());
    delete file;
    return ok;
}

bool setFileTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why) {
    HANDLE h = CreateFileW(win32::widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = win32::systemMessage(GetLastError());
        return false;
    }
    const FILETIME written = fileTime(modified);
    const FILETIME read = fileTime(accessed);
    const bool ok = SetFileTime(h, nullptr, &read, &written) != 0;
    if (!ok) why = win32::systemMessage(GetLastError());
    CloseHandle(h);
    return ok;
}

bool setFileMode(const std::string& path, uint32_t mode, std::string& why) {
    const std::wstring wide = win32::widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = win32::systemMessage(GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    const DWORD wanted = (mode & 0200) ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                       : attributes | FILE_ATTRIBUTE_READONLY;
    if (wanted == attributes || SetFileAttributesW(wide.c_str(), wanted)) return true;
    why = win32::systemMessage(GetLastError());
    return false;
}

bool makeFolder(const std::string& path, uint32_t, std::string& why) {
    if (!path.empty() && CreateDirectoryW(win32::widen(path).c_str(), nullptr)) return true;
    why = win32::systemMessage(path.empty() ? ERROR_PATH_NOT_FOUND : GetLastError());
    return false;
}

}  // namespace platform::files

namespace platform::win32 {

bool replaceFile(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    const std::wstring target = widen(path);
    // A fresh name beside the target, so the final move stays on one volume.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        // An unpredictable name, created exclusively: nobody can plant a file
        // or link there in advance.
        unsigned char noise[8];
        if (BCryptGenRandom(nullptr, noise, sizeof noise, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
        wchar_t suffix[40];
        swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", noise[0], noise[1],
                 noise[2], noise[3], noise[4], noise[5], noise[6], noise[7]);
        temporary = target + suffix;
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = files::writeAll(file, bytes) && FlushFileBuffers(file);
    if (!CloseHandle(file)) ok = false;
    if (ok) {
        ok = false;
        for (int attempt = 1; attempt <= files::RENAME_ATTEMPTS && !ok; ++attempt) {
            ok = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
                 0;
            if (!ok && (attempt == files::RENAME_ATTEMPTS || !files::heldByAnotherProgram(GetLastError()))) break;
            if (!ok) Sleep(static_cast<DWORD>(20 * attempt));
        }
    }
    if (!ok) {
        // The caller reads the failure's reason after the clean-up.
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        SetLastError(error);
    }
    return ok;
}

}  // namespace platform::win32
