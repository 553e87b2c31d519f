/*
 * Does the copy's local file work through the calls of platform/files.h. One handle, file_, serves
 * reading and writing alike, so opening a file first closes the one before. Written bytes gather
 * in pending_ and go to the file when the gathering limit would be passed or on close, so a write
 * error may show only in a later call. The calls that take a path pass straight through and need
 * no open file.
 */
#include "scp/local_files.h"

namespace scp {

namespace files = platform::files;

PlatformFiles::~PlatformFiles() {
    std::string why;
    close(why);
}

bool PlatformFiles::facts(const std::string& path, files::FileFacts& facts, std::string& why) {
    return files::fileFacts(path, facts, why);
}

bool PlatformFiles::list(const std::string& path, std::vector<std::string>& names, std::string& why) {
    std::vector<files::FileEntry> entries;
    names.clear();
    const std::string pattern = path + "/*";
    if (!files::findFiles(pattern, entries, why)) return why.empty();  // an empty folder
    for (const files::FileEntry& entry : entries)
        if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    return true;
}

bool PlatformFiles::openRead(const std::string& path, std::string& why) {
    close(why);
    file_ = files::openDataFileRead(path, why);
    return file_ != nullptr;
}

long PlatformFiles::read(uint8_t* buffer, size_t length, std::string& why) {
    if (!file_) return -1;
    return files::readDataFile(file_, buffer, length, why);
}

bool PlatformFiles::openWrite(const std::string& path, uint32_t mode, std::string& why) {
    close(why);
    file_ = files::openDataFileWrite(path, mode, why);
    return file_ != nullptr;
}

bool PlatformFiles::write(const uint8_t* data, size_t length, std::string& why) {
    if (!file_) return false;
    // Pieces of packets gathered into fewer, larger writes.
    if (pending_.size() + length > WRITE_GATHER && !flush(why)) return false;
    // Whatever was pending has been flushed by now, so a large block can skip the buffer without
    // overtaking earlier bytes.
    if (length >= WRITE_GATHER) return files::writeDataFile(file_, data, length, why);
    pending_.append(reinterpret_cast<const char*>(data), length);
    return true;
}

bool PlatformFiles::flush(std::string& why) {
    if (pending_.empty()) return true;
    const bool ok = files::writeDataFile(file_, pending_.data(), pending_.size(), why);
    // Cleared after a failure too: the bytes are not tried again and a later close() does not
    // report them, so the caller must remember that write() failed.
    pending_.clear();
    return ok;
}

bool PlatformFiles::close(std::string& why) {
    files::DataFile* file = file_;
    if (!file) return true;
    // Flushing needs file_, so it comes before the handle is given up. The handle is closed even
    // if the flush failed, and why then keeps the flush's message.
    const bool flushed = flush(why);
    file_ = nullptr;
    std::string closing;
    const bool closed = files::closeDataFile(file, closing);
    if (flushed && !closed) why = closing;
    return flushed && closed;
}

bool PlatformFiles::makeFolder(const std::string& path, uint32_t mode, std::string& why) {
    return files::makeFolder(path, mode, why);
}

bool PlatformFiles::setTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why) {
    return files::setFileTimes(path, modified, accessed, why);
}

bool PlatformFiles::setMode(const std::string& path, uint32_t mode, std::string& why) {
    return files::setFileMode(path, mode, why);
}

}  // namespace scp
