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
    return file_ && files::writeDataFile(file_, data, length, why);
}

bool PlatformFiles::close(std::string& why) {
    files::DataFile* file = file_;
    file_ = nullptr;
    return files::closeDataFile(file, why);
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
