// The copy protocol on a remote command's standard streams, both ways,
// without sockets or files of its own: the remote side's output goes in,
// the bytes to send come out, and the local files are reached through
// LocalFiles, so every step can be driven and checked in memory.
//
// Each side sends a line and waits for the other's answer: one zero byte,
// or 1 (a warning) or 2 (fatal) and a message line. A `C` line is followed
// by exactly its size in bytes and one zero byte from the sender, which
// the receiver answers again. The receiving side speaks first, with one
// zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/files.h"

namespace scp {

constexpr size_t RECORD_LINE_MAX = 8192;  // a control line, '\n' excluded
constexpr int SIZE_DIGITS_MAX = 19;       // below 2^63
constexpr uint32_t MODE_BITS = 07777;
constexpr uint32_t PERMISSION_BITS = 0777;  // the mode without set-id and sticky bits

// -- The remote command.

// True when the path holds one of the remote shell's wildcards * ? [ ].
bool hasWildcard(const std::string& path);
// The path for the remote shell: every character but the wildcards in
// single quotes ("'" as '\''), so nothing else in it is ever read as shell
// syntax. An empty path is ".".
std::string quoteRemotePath(const std::string& path);

struct CommandFlags {
    bool recursive = false;     // -r
    bool preserve = false;      // -p
    bool targetFolder = false;  // -d: several sources go into one folder
};
// "scp [-r] [-p] [-d] -t -- 'path'" (upload) or "... -f -- 'path'".
std::string remoteCommand(bool upload, const CommandFlags& flags, const std::string& path);

// The last component of a path (trailing separators left out); `windows`
// takes '\' as a separator too.
std::string baseName(const std::string& path, bool windows);
// The path of `name` inside the folder `folder`.
std::string joinPath(const std::string& folder, const std::string& name, bool windows);

// -- Control lines.

struct Record {
    char kind = 0;  // 'C', 'D', 'E', 'T'
    uint32_t mode = 0;
    uint64_t size = 0;
    std::string name;
    int64_t modified = 0;
    int64_t accessed = 0;
};
// Reads one control line (without its '\n') strictly: four octal digits of
// mode, digits only for sizes and times (a size below 2^63, microseconds
// 0-999999). Empty on success, else what is wrong, as the text after
// "protocol error: ".
std::string parseRecord(const std::string& line, Record& record);
// A name a receiver may create: one path component, not "." or "..", not
// empty; on Windows without '\' or ':' either.
bool singleComponent(const std::string& name, bool windows);

// -- The local side.

class LocalFiles {
public:
    virtual bool facts(const std::string& path, platform::files::FileFacts& facts, std::string& why) = 0;
    // The names in a folder, "." and ".." left out.
    virtual bool list(const std::string& path, std::vector<std::string>& names, std::string& why) = 0;
    // One file is open at a time, for reading or for writing.
    virtual bool openRead(const std::string& path, std::string& why) = 0;
    virtual long read(uint8_t* buffer, size_t length, std::string& why) = 0;
    virtual bool openWrite(const std::string& path, uint32_t mode, std::string& why) = 0;
    virtual bool write(const uint8_t* data, size_t length, std::string& why) = 0;
    virtual bool close(std::string& why) = 0;
    virtual bool makeFolder(const std::string& path, uint32_t mode, std::string& why) = 0;
    virtual bool setTimes(const std::string& path, int64_t modified, int64_t accessed, std::string& why) = 0;
    virtual bool setMode(const std::string& path, uint32_t mode, std::string& why) = 0;

protected:
    ~LocalFiles() = default;
};

// What a copy tells its user.
class CopyObserver {
public:
    // One line about a failure, without the program's name.
    virtual void message(const std::string& text) = 0;
    virtual void fileBegins(const std::string& name, uint64_t size) {
        (void)name;
        (void)size;
    }
    virtual void fileBytes(uint64_t done) { (void)done; }
    virtual void fileEnds(bool complete) { (void)complete; }

protected:
    ~CopyObserver() = default;
};

// -- Receiving (a download: the remote side runs `scp -f`).

struct ReceiveRequest {
    std::string target;  // the local file or folder
    bool recursive = false;
    bool preserve = false;
    bool targetFolder = false;  // the target must be a folder (several sources)
    bool wildcard = false;      // the remote path holds a wildcard
    std::string askedName;      // the remote path's last component
    bool windowsNames = false;
};

class Receiver {
public:
    Receiver(const ReceiveRequest& request, LocalFiles& files, CopyObserver& observer);

    // Before the copy: false (with the message given) when the target
    // cannot take it. `reply` receives the first zero byte.
    bool start(std::string& reply);
    // Takes the remote side's output; the answers are appended to `reply`.
    void take(const uint8_t* data, size_t length, std::string& reply);
    // The remote side's output has ended (or the copy is interrupted): a
    // file being written keeps what it received and counts as failed.
    void finish();

    // A fatal message or a protocol error: nothing more is taken.
    bool ended() const { return state_ == State::ENDED; }
    bool failed() const { return failed_; }

private:
    enum class State { LINE, DATA, DATA_END, MESSAGE_END, ENDED };

    void line(const std::string& text, std::string& reply);
    void fileLine(const Record& record, std::string& reply);
    void folderLine(const Record& record, std::string& reply);
    void folderEnd(std::string& reply);
    void fileData(const uint8_t* data, size_t length);
    void fileEnd(uint8_t mark, std::string& reply);
    void senderMessage(const std::string& text, std::string& reply);
    bool nameAllowed(const std::string& name, const char*& error) const;
    std::string pathOf(const std::string& name) const;
    void refuse(const std::string& why);
    void fail(const std::string& text, std::string* reply);
    void closeFile(bool complete);
    uint32_t modeOf(uint32_t mode) const { return mode & (request_.preserve ? MODE_BITS : PERMISSION_BITS); }

    struct Folder {
        std::string path;
        bool timed = false;
        int64_t modified = 0;
        int64_t accessed = 0;
        uint32_t mode = 0;
    };

    ReceiveRequest request_;
    LocalFiles& files_;
    CopyObserver& observer_;
    State state_ = State::LINE;
    bool targetIsFolder_ = false;
    bool failed_ = false;
    std::string line_;
    std::vector<Folder> folders_;
    bool timed_ = false;  // a T line came for the next record
    int64_t modified_ = 0;
    int64_t accessed_ = 0;
    // The file being received.
    std::string filePath_;
    std::string fileName_;
    uint32_t fileMode_ = 0;
    bool fileTimed_ = false;
    int64_t fileModified_ = 0;
    int64_t fileAccessed_ = 0;
    bool fileOpen_ = false;
    bool inFile_ = false;
    uint64_t remaining_ = 0;
    uint64_t received_ = 0;
    std::string writeError_;
    uint8_t messageMark_ = 0;
};

// -- Sending (an upload: the remote side runs `scp -t`).

struct SendRequest {
    std::vector<std::string> sources;
    bool recursive = false;
    bool preserve = false;
    bool windowsNames = false;
};

class Sender {
public:
    Sender(const SendRequest& request, LocalFiles& files, CopyObserver& observer);

    // Takes the remote side's output (its answers).
    void take(const uint8_t* data, size_t length);
    // Appends what is to be sent now: a whole line, or at most `room`
    // bytes of a file's data. False when nothing is to be sent before the
    // next answer (or ever again).
    bool produce(std::string& out, size_t room);
    // Every source went and its last line was answered: the remote side's
    // input may end.
    bool finished() const { return state_ == State::FINISHED; }
    bool ended() const { return state_ == State::ENDED; }
    bool failed() const { return failed_; }
    // The copy stops here (the connection ended or was interrupted).
    void finish();

private:
    enum class State { WAIT_START, NEXT, WAIT_ANSWER, DATA, FINISHED, ENDED };
    enum class After { START, TIMES, FILE_LINE, FILE_DATA, FOLDER_LINE, FOLDER_END };

    struct Item {
        std::string path;
        std::string name;
        bool folderEnd = false;
    };

    void answers();
    void answered(bool ok);
    bool next(std::string& out);
    void beginItem(const Item& item, std::string& out);
    void sendRecord(std::string& out);
    void wait(After after) {
        state_ = State::WAIT_ANSWER;
        after_ = after;
    }
    void fail(const std::string& text);
    void stop(const std::string& text);
    void dropFile();

    SendRequest request_;
    LocalFiles& files_;
    CopyObserver& observer_;
    State state_ = State::WAIT_START;
    After after_ = After::START;
    bool failed_ = false;
    std::deque<Item> items_;
    std::string input_;
    // The item being sent.
    Item current_;
    platform::files::FileFacts facts_;
    bool fileOpen_ = false;
    uint64_t remaining_ = 0;
    uint64_t sent_ = 0;
    std::string readError_;
    std::vector<Item> children_;
    std::string pendingRecord_;  // the line after an answered T line
};

}  // namespace scp
