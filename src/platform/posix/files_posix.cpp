// The file services of files.h on POSIX: opendir/fnmatch in place of the
// Windows file search, getcwd/chdir, and mkstemp + rename for atomic writes.
#include "platform/files.h"
#include "platform/posix/local_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace platform::files {

namespace {

LocalTime toLocalTime(time_t t) { return posix::localTimeOf(t); }

// Builds the entry for `name` found at `path`; false when it has vanished.
bool describe(const std::string& path, const std::string& name, FileEntry& entry) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) return false;
    entry = FileEntry{};
    entry.name = name;
    bool isDirectory = S_ISDIR(st.st_mode);
    bool isRegular = S_ISREG(st.st_mode);
    if (isDirectory) entry.attributes |= FILE_ATTR_DIRECTORY;
    if (isRegular) entry.attributes |= FILE_ATTR_ARCHIVE;
    if (!isDirectory && !isRegular) entry.attributes |= FILE_ATTR_SYSTEM;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        entry.attributes |= FILE_ATTR_HIDDEN;
    if (!(st.st_mode & S_IWUSR)) entry.attributes |= FILE_ATTR_READONLY;
    entry.size = isRegular ? static_cast<uint64_t>(st.st_size) : 0;
    entry.lastWrite = toLocalTime(st.st_mtime);
    entry.executable = isRegular && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    return true;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

}  // namespace

bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries) {
    entries.clear();
    if (pattern.empty()) return false;
    size_t slash = pattern.rfind('/');
    std::string folder, namePattern;
    if (slash == std::string::npos) {
        folder = ".";
        namePattern = pattern;
    } else {
        folder = slash == 0 ? "/" : pattern.substr(0, slash);
        namePattern = pattern.substr(slash + 1);
    }
    // Where the folder part is written out, found paths keep it as given.
    std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);

    if (!hasWildcard(namePattern)) {
        FileEntry entry;
        std::string name = namePattern.empty() ? pattern : namePattern;
        if (!describe(pattern, name, entry)) return false;
        entries.push_back(entry);
        return true;
    }
    if (namePattern == "*.*") namePattern = "*";

    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (struct dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (fnmatch(namePattern.c_str(), name.c_str(), 0) != 0) continue;
        FileEntry entry;
        if (describe(prefix + name, name, entry)) entries.push_back(entry);
    }
    closedir(dir);
    return !entries.empty();
}

std::string currentDirectory() {
    std::vector<char> buffer(512);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool setCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool writeTextFileAtomic(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // mode 0600
    if (fd < 0) return false;
    bool ok = true;
    const char* data = text.data();
    size_t left = text.size();
    while (ok && left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(name.data());
    return ok;
}

struct LogFile {
    int fd = -1;
};

LogFile* openLogFile(const std::string& path, bool fresh) {
    if (path.empty()) return nullptr;
    // O_NOFOLLOW refuses a symbolic link in the last component; the fstat
    // refuses FIFOs, devices and directories.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (fresh && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    return new LogFile{fd};
}

bool writeLogFile(LogFile* file, const void* data, size_t length) {
    if (!file) return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(file->fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void closeLogFile(LogFile* file) {
    if (!file) return;
    close(file->fd);
    delete file;
}

std::string expandHome(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && !(path[1] == '/'))) return path;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return path;
    return std::string(home) + path.substr(1);
}

}  // namespace platform::files
