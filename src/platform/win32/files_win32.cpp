// The file services of files.h with the Windows file search, the process's
// current directory, and a temporary file moved over the target.
#include "platform/files.h"
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cstdio>

#include "platform/win32/windows_api.h"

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

FileEntry describe(const WIN32_FIND_DATAA& found) {
    FileEntry entry;
    entry.name = found.cFileName;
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

}  // namespace

bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries) {
    entries.clear();
    if (pattern.empty()) return false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        entries.push_back(describe(found));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return !entries.empty();
}

std::string currentDirectory() {
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::string directory(needed, '\0');
    DWORD length = GetCurrentDirectoryA(needed, &directory[0]);
    if (length == 0 || length >= needed) return std::string();
    directory.resize(length);
    return directory;
}

bool setCurrentDirectory(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

bool writeTextFileAtomic(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf.push_back('\r');
        crlf.push_back(text[i]);
    }
    // A fresh name beside the target, so the final move stays on one volume.
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned>(GetTickCount() + attempt));
        temporary = path + suffix;
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(file, crlf) && FlushFileBuffers(file);
    if (!CloseHandle(file)) ok = false;
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = false;
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

struct LogFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

LogFile* openLogFile(const std::string& path, bool fresh) {
    if (path.empty()) return nullptr;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it
    // names, so the attribute check below sees it and refuses it.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | (fresh ? GENERIC_WRITE : 0), FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool ok = GetFileInformationByHandle(h, &info) &&
              !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              GetFileType(h) == FILE_TYPE_DISK;
    if (ok && fresh) {
        LARGE_INTEGER zero = {};
        ok = SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    }
    if (!ok) {
        CloseHandle(h);
        return nullptr;
    }
    return new LogFile{h};
}

bool writeLogFile(LogFile* file, const void* data, size_t length) {
    if (!file) return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length), written = 0;
        if (!WriteFile(file->handle, p, chunk, &written, nullptr) || written == 0) return false;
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

}  // namespace platform::files
