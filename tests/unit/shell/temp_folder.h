// A fresh folder under the system's temporary folder, removed afterwards, and
// small file helpers for the shell tests.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace shelltest {

// POSIX file systems: permission bits and dot files mean what they say there.
inline bool posixFiles() { return std::filesystem::path::preferred_separator == '/'; }

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("dovrel-shell-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        // Private, as the autorun reader wants the folders of its files.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A text file as the program reads text files (CR LF as '\n' on Windows).
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a file's modification time to a local date and time.
inline void setModified(const std::string& path, int year, int month, int day, int hour, int minute) {
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Restores the process's current directory when it goes.
class KeepCurrentDirectory {
public:
    KeepCurrentDirectory() : saved_(std::filesystem::current_path()) {}
    ~KeepCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }

private:
    std::filesystem::path saved_;
};

}  // namespace shelltest
