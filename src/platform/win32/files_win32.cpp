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

bool folderIsPrivate(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ReadResult readFileText(const std::string& path, size_t maxBytes, bool, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ReadResult::NOT_REGULAR;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReadResult::MISSING;
        char text[32];
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
        why = text;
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
    }
    CloseHandle(file);
    if (result != ReadResult::OK) text.clear();
    return result;
}

}  // namespace platform::files
