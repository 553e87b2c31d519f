// The file services of files.h on POSIX: opendir/fnmatch in place of the
// Windows file search, getcwd/chdir, writes through a temporary file and a
// rename, and reads that check what they open.
#include "platform/files.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/local_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") entry.attributes |= FILE_ATTR_HIDDEN;
    if (!(st.st_mode & S_IWUSR)) entry.attributes |= FILE_ATTR_READONLY;
    entry.size = isRegular ? static_cast<uint64_t>(st.st_size) : 0;
    entry.lastWrite = toLocalTime(st.st_mtime);
    entry.executable = isRegular && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
    return true;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Opens `path` with `flags` only when it is a regular file, emptied first
// when `empty`; -1 (errno ENXIO for any other kind of file) otherwise. It is
// opened without blocking and without following a symbolic link, so a FIFO
// or a device in its place never holds the caller and a link planted under
// the name never leads the write elsewhere.
int openRegularFile(const std::string& path, int flags, mode_t mode, bool empty) {
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    // Emptied only now that it is known to be a regular file.
    if (empty && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Why openRegularFile refused `path` with errno `error`: O_NOFOLLOW says
// ELOOP for a link and openRegularFile ENXIO for a FIFO or a device, and
// what is there says it better.
std::string refusal(const std::string& path, int error) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return "is not a regular file";
    return std::strerror(error);
}

}  // namespace

bool findFiles(const std::string& pattern, std::vector<FileEntry>& entries, std::string& why) {
    entries.clear();
    why.clear();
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
        if (!describe(pattern, name, entry)) {
            // No such name, or no such folder, is nothing matching; a path
            // that cannot be searched is a failure.
            if (errno != ENOENT) why = std::strerror(errno);
            return false;
        }
        entries.push_back(entry);
        return true;
    }
    if (namePattern == "*.*") namePattern = "*";

    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        if (errno != ENOENT) why = std::strerror(errno);
        return false;
    }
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

std::FILE* openFile(const std::string& path, const char* mode, std::string& why) {
    why.clear();
    // As fopen, but only a regular file: a FIFO nobody reads (or a device)
    // in the file's place would otherwise hold the caller, and with it the
    // whole program, in open() or write(); a symbolic link planted under a
    // name in a shared folder (/tmp/con1.txt) must not lead the dump
    // elsewhere.
    int flags = std::strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (mode[0] == 'w' || mode[0] == 'a') flags |= O_CREAT;
    if (mode[0] == 'a') flags |= O_APPEND;
    int fd = openRegularFile(path, flags, 0666, mode[0] == 'w');
    if (fd < 0) {
        why = refusal(path, errno);
        return nullptr;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, mode);
    if (!stream) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return stream;
}

bool setCurrentDirectory(const std::string& path, std::string& why) {
    why.clear();
    if (chdir(path.c_str()) == 0) return true;
    why = std::strerror(errno);
    return false;
}

bool writeTextFileAtomic(const std::string& path, const std::string& text, std::string& why) {
    return writeFileAtomic(path, text, why);
}

bool writeFileAtomic(const std::string& path, const std::string& text, std::string& why) {
    why.clear();
    if (path.empty()) {
        why = std::strerror(ENOENT);
        return false;
    }
    // The temporary file sits beside the target, so the rename stays on one
    // file system; its name comes from the system's random source, and it is
    // created exclusively, so nothing planted under that name is followed.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        uint8_t random[12];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            why = std::strerror(errno);
            return false;
        }
        static const char hex[] = "0123456789abcdef";
        temporary = path + ".tmp-";
        for (uint8_t b : random) {
            temporary.push_back(hex[b >> 4]);
            temporary.push_back(hex[b & 15]);
        }
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            why = std::strerror(errno);
            return false;
        }
    }
    if (fd < 0) {
        why = std::strerror(EEXIST);
        return false;
    }
    int error = posix::writeAll(fd, text.data(), text.size());  // the first failure's errno
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (!error) return true;
    unlink(temporary.c_str());
    why = std::strerror(error);
    return false;
}

namespace {

// The user's, or root's, and writable by nobody else.
bool privateStat(const struct stat& st) {
    const uid_t owner = st.st_uid;
    return (owner == geteuid() || owner == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool makePrivateFolder(const std::string& path) { return !path.empty() && mkdir(path.c_str(), 0700) == 0; }

bool folderIsPrivate(const std::string& path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && privateStat(st);
}

ReadResult readFileText(const std::string& path, size_t maxBytes, bool ownOnly, std::string& text, std::string& why,
                        FileAccess* access) {
    text.clear();
    why.clear();
    if (access) *access = FileAccess();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        if (errno == ENOENT || errno == ENOTDIR) return ReadResult::MISSING;
        if (errno == EISDIR) return ReadResult::NOT_REGULAR;
        return ReadResult::FAILED;
    }
    struct stat st = {};
    ReadResult result = ReadResult::OK;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        result = ReadResult::FAILED;
    } else if (!S_ISREG(st.st_mode)) {
        result = ReadResult::NOT_REGULAR;
    } else if (ownOnly && (!privateStat(st) || !folderIsPrivate(folderOf(path)))) {
        result = ReadResult::NOT_PRIVATE;
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        result = ReadResult::TOO_LARGE;
    }
    if (access && S_ISREG(st.st_mode)) {
        access->known = true;
        access->permissions = static_cast<uint32_t>(st.st_mode & 0777);
        access->foreignOwner = st.st_uid != geteuid() && st.st_uid != 0;
    }
    if (result == ReadResult::OK) {
        // The size may change while it is read: the limit holds regardless.
        char piece[65536];
        for (;;) {
            ssize_t n = read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                result = ReadResult::FAILED;
                break;
            }
            if (n == 0) break;
            if (text.size() + static_cast<size_t>(n) > maxBytes) {
                result = ReadResult::TOO_LARGE;
                break;
            }
            text.append(piece, static_cast<size_t>(n));
        }
        // Key files come through here: no copy stays on the stack.
        explicit_bzero(piece, sizeof piece);
    }
    close(fd);
    if (result != ReadResult::OK) text.clear();
    return result;
}

struct LogFile {
    int fd = -1;
};

LogFile* openLogFile(const std::string& path, bool fresh, std::string& why) {
    why.clear();
    if (path.empty()) {
        why = std::strerror(ENOENT);
        return nullptr;
    }
    // A symbolic link in the last component, a FIFO, a device or a folder
    // is refused.
    int fd = openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, 0600, fresh);
    if (fd < 0) {
        why = refusal(path, errno);
        return nullptr;
    }
    return new LogFile{fd};
}

bool writeLogFile(LogFile* file, const void* data, size_t length, std::string& why) {
    why.clear();
    if (!file) return false;
    if (const int error = posix::writeAll(file->fd, data, length)) {
        why = std::strerror(error);
        return false;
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

// -- Files copied whole.

struct DataFile {
    int fd = -1;
};

bool fileFacts(const std::string& path, FileFacts& facts, std::string& why, bool* missing) {
    struct stat st = {};
    if (missing) *missing = false;
    if (stat(path.c_str(), &st) != 0) {
        if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
        why = std::strerror(errno);
        return false;
    }
    facts = FileFacts{};
    facts.folder = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.size = facts.regular ? static_cast<uint64_t>(st.st_size) : 0;
    facts.mode = static_cast<uint32_t>(st.st_mode) & 07777;
    facts.modified = static_cast<int64_t>(st.st_mtime);
    facts.accessed = static_cast<int64_t>(st.st_atime);
    return true;
}

namespace {

// Opens what `path` names (a link is followed: the copier copies what it
// points to) without waiting on a FIFO or a device, and keeps it only when
// it is a regular file.
DataFile* openData(const std::string& path, int flags, mode_t mode, std::string& why) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
        ::close(fd);
        return nullptr;
    }
    const int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags >= 0) fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    if ((flags & O_WRONLY) && ftruncate(fd, 0) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return new DataFile{fd};
}

}  // namespace

DataFile* openDataFileRead(const std::string& path, std::string& why) { return openData(path, O_RDONLY, 0, why); }

DataFile* openDataFileWrite(const std::string& path, uint32_t mode, std::string& why) {
    return openData(path, O_WRONLY | O_CREAT, static_cast<mode_t>(mode & 07777), why);
}

long readDataFile(DataFile* file, void* buffer, size_t length, std::string& why) {
    while (true) {
        const ssize_t n = ::read(file->fd, buffer, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        why = std::strerror(errno);
        return -1;
    }
}

bool writeDataFile(DataFile* file, const void* data, size_t length, std::string& why) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(file->fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "write failed";
            return false;
        }
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool closeDataFile(DataFile* file, std::string& why) {
    if (!file) return true;
    const bool ok = ::close(file->fd) == 0;
    if (!ok) why = std::strerror(errno);
    delete file;
    return ok;
}

bool setFileTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(accessed);
    times[1].tv_sec = static_cast<time_t>(modified);
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
    why = std::strerror(errno);
    return false;
}

bool setFileMode(const std::string& path, uint32_t mode, std::string& why) {
    if (chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return true;
    why = std::strerror(errno);
    return false;
}

bool makeFolder(const std::string& path, uint32_t mode, std::string& why) {
    if (!path.empty() && mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return true;
    why = path.empty() ? std::strerror(ENOENT) : std::strerror(errno);
    return false;
}

}  // namespace platform::files
