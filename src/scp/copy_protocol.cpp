/*
 * Builds and reads the control records of the scp copy protocol and runs both ends of a copy as
 * state machines that do no stream I/O themselves. The caller hands incoming bytes to take();
 * Receiver appends its answers to a reply string, while Sender's output is fetched with produce().
 * Receiver turns records and data into calls on LocalFiles; Sender walks its sources, sends a
 * record and waits for the answer before going on. Receiver::start() comes first, since a sender
 * waits for its zero byte. finish() settles a copy whose connection has ended.
 */
#include "scp/copy_protocol.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace scp {

namespace {

bool isWildcard(char c) { return c == '*' || c == '?' || c == '[' || c == ']'; }
bool isSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits from text[at] on, stopping at `end` (a byte, or the line's
// end when 0); at most `maxDigits`, the value at most `limit`.
bool readNumber(const std::string& text, size_t& at, char end, int maxDigits, uint64_t limit, uint64_t& value) {
    value = 0;
    int digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        if (++digits > maxDigits) return false;
        const uint64_t d = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, so value * 10 + d can neither pass the limit nor wrap. With
        // limit 25 and value 2, digit 5 gives (25 - 5) / 10 = 2 and is taken; digit 6 gives 19 /
        // 10 = 1 and is refused. The limit must be at least 9, or limit - d would wrap.
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
        ++at;
    }
    if (digits == 0) return false;
    if (end == 0) return at == text.size();
    if (at >= text.size() || text[at] != end) return false;
    // Steps over the separator, so that the next field can be read from `at` directly.
    ++at;
    return true;
}

// Sizes and times both fit a signed 64-bit integer; parseRecord relies on that when it casts the
// times to int64_t.
constexpr uint64_t SIZE_LIMIT = (uint64_t{1} << 63) - 1;
constexpr uint64_t TIME_LIMIT = (uint64_t{1} << 62);
constexpr uint64_t MICROSECONDS_MAX = 999999;
constexpr size_t FILE_PIECE = 64 * 1024;

}  // namespace

bool hasWildcard(const std::string& path) { return std::any_of(path.begin(), path.end(), isWildcard); }

std::string quoteRemotePath(const std::string& path) {
    const std::string text = path.empty() ? "." : path;
    std::string out;
    bool quoted = false;
    for (char c : text) {
        if (isWildcard(c)) {
            if (quoted) out += '\'';
            quoted = false;
            out += c;
            continue;
        }
        if (!quoted) out += '\'';
        quoted = true;
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    if (quoted) out += '\'';
    return out;
}

std::string remoteCommand(bool upload, const CommandFlags& flags, const std::string& path) {
    std::string command = "scp";
    if (flags.recursive) command += " -r";
    if (flags.preserve) command += " -p";
    if (flags.targetFolder) command += " -d";
    // The "--" ends the options, so a path that begins with '-' is still read as a path.
    command += upload ? " -t -- " : " -f -- ";
    return command + quoteRemotePath(path);
}

// Trailing separators are dropped first, so "a/b/" gives "b". The first byte is kept even if it is
// a separator: "/" gives "/", and an empty path gives an empty name.
std::string baseName(const std::string& path, bool windows) {
    size_t end = path.size();
    while (end > 1 && isSeparator(path[end - 1], windows)) --end;
    size_t start = end;
    while (start > 0 && !isSeparator(path[start - 1], windows)) --start;
    if (start == end) return path.substr(0, end);
    return path.substr(start, end - start);
}

std::string joinPath(const std::string& folder, const std::string& name, bool windows) {
    // Without this, a name with no folder would become "/name" and point at the root.
    if (folder.empty()) return name;
    if (isSeparator(folder.back(), windows)) return folder + name;
    return folder + "/" + name;
}

// Returns an empty string on success, otherwise the error text. "C0644 12 a.txt" gives kind C,
// mode 0644, size 12 and name "a.txt"; the caller has already removed the newline.
std::string parseRecord(const std::string& line, Record& record) {
    record = Record{};
    if (line.empty()) return "expected control record";
    record.kind = line[0];
    size_t at = 1;
    switch (record.kind) {
    case 'E':
        if (line.size() != 1) return "bad E line";
        return std::string();
    case 'T': {
        uint64_t modified = 0, accessed = 0, micro = 0;
        // The order is modified, its microseconds, accessed, its microseconds. The microseconds
        // must be well formed but are not kept.
        if (!readNumber(line, at, ' ', SIZE_DIGITS_MAX, TIME_LIMIT, modified) ||
            !readNumber(line, at, ' ', 6, MICROSECONDS_MAX, micro) ||
            !readNumber(line, at, ' ', SIZE_DIGITS_MAX, TIME_LIMIT, accessed) ||
            !readNumber(line, at, 0, 6, MICROSECONDS_MAX, micro))
            return "bad times";
        record.modified = static_cast<int64_t>(modified);
        record.accessed = static_cast<int64_t>(accessed);
        return std::string();
    }
    case 'C':
    case 'D': {
        // Six bytes are the kind, four octal digits and a space, so the reads up to line[5] below
        // stay inside the line.
        if (line.size() < 6) return "bad mode";
        for (int i = 0; i < 4; ++i) {
            const char c = line[at++];
            if (c < '0' || c > '7') return "bad mode";
            record.mode = (record.mode << 3) | static_cast<uint32_t>(c - '0');
        }
        if (line[at++] != ' ') return "bad mode";
        if (!readNumber(line, at, ' ', SIZE_DIGITS_MAX, SIZE_LIMIT, record.size)) return "bad size";
        // The name is the rest of the line, spaces included. It is not checked here;
        // Receiver::nameAllowed does that.
        record.name = line.substr(at);
        return std::string();
    }
    default: return "expected control record";
    }
}

// Keeps a received name from leading out of its folder. On Windows a backslash also separates, and
// a colon can name a drive or a stream.
bool singleComponent(const std::string& name, bool windows) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || (windows && (c == '\\' || c == ':'))) return false;
    return true;
}

// -- Receiver.

Receiver::Receiver(const ReceiveRequest& request, LocalFiles& files, CopyObserver& observer)
    : request_(request), files_(files), observer_(observer) {}

// Whether the target is a folder is settled once here, before anything is written, and pathOf()
// relies on it for the whole copy. On false nothing is added to the reply and the receiver has
// ended.
bool Receiver::start(std::string& reply) {
    platform::files::FileFacts facts;
    std::string why;
    targetIsFolder_ = files_.facts(request_.target, facts, why) && facts.folder;
    if (request_.targetFolder && !targetIsFolder_) {
        observer_.message(request_.target + ": Not a directory");
        failed_ = true;
        state_ = State::ENDED;
        return false;
    }
    reply += '\0';
    return true;
}

// The input may be cut anywhere: a partial line stays in line_ and a file's missing bytes in
// remaining_ until the next call. One call may also hold several records and files.
void Receiver::take(const uint8_t* data, size_t length, std::string& reply) {
    size_t at = 0;
    while (at < length && state_ != State::ENDED) {
        switch (state_) {
        case State::LINE:
        case State::MESSAGE_END: {
            const uint8_t c = data[at++];
            if (c != '\n') {
                if (line_.size() >= RECORD_LINE_MAX) {
                    fail("protocol error: line too long", nullptr);
                    return;
                }
                line_ += static_cast<char>(c);
                continue;
            }
            std::string text;
            // Empties line_ before the text is handled, so the next line starts clean whatever
            // state the handler chooses.
            text.swap(line_);
            if (state_ == State::MESSAGE_END) senderMessage(text, reply);
            else line(text, reply);
            break;
        }
        case State::DATA: {
            // Takes no more than the file still lacks; the byte after that is the end mark, not
            // data.
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining_, length - at));
            fileData(data + at, piece);
            at += piece;
            break;
        }
        case State::DATA_END: fileEnd(data[at++], reply); break;
        case State::ENDED: break;
        }
    }
}

// Handles one line received between files. A message from the sender gets no answer, and mark 2
// also ends the copy.
void Receiver::line(const std::string& text, std::string& reply) {
    if (!text.empty() && (text[0] == '\1' || text[0] == '\2')) {
        // A message of the sender's: that file failed, or everything did.
        observer_.message(text.substr(1));
        failed_ = true;
        if (text[0] == '\2') state_ = State::ENDED;
        return;
    }
    Record record;
    const std::string error = parseRecord(text, record);
    if (!error.empty()) {
        fail("protocol error: " + error, &reply);
        return;
    }
    switch (record.kind) {
    case 'T':
        // Held for the next record. A C or D record copies the times, and timed_ is cleared below
        // so that they don't reach a later item.
        timed_ = true;
        modified_ = record.modified;
        accessed_ = record.accessed;
        reply += '\0';
        return;
    case 'C': fileLine(record, reply); break;
    case 'D': folderLine(record, reply); break;
    case 'E': folderEnd(reply); break;
    default: break;
    }
    timed_ = false;
}

// At the top level the name must be the one asked for, unless the request had a wildcard, whose
// matches aren't known here. Inside a received folder, names can't be known beforehand, so one
// component is all that is required.
bool Receiver::nameAllowed(const std::string& name, const char*& error) const {
    if (!singleComponent(name, request_.windowsNames)) {
        error = "name is not a single path component: ";
        return false;
    }
    if (folders_.empty() && !request_.wildcard && name != request_.askedName) {
        error = "name not asked for: ";
        return false;
    }
    return true;
}

// If the target "out" is a folder, top-level "a" goes to "out/a"; otherwise it is written as "out"
// itself, which is how a copy gets a new name.
std::string Receiver::pathOf(const std::string& name) const {
    if (!folders_.empty()) return joinPath(folders_.back().path, name, request_.windowsNames);
    return targetIsFolder_ ? joinPath(request_.target, name, request_.windowsNames) : request_.target;
}

void Receiver::fileLine(const Record& record, std::string& reply) {
    const char* error = nullptr;
    if (!nameAllowed(record.name, error)) {
        fail(std::string("protocol error: ") + error + record.name, &reply);
        return;
    }
    filePath_ = pathOf(record.name);
    fileName_ = record.name;
    fileMode_ = modeOf(record.mode);
    fileTimed_ = timed_ && request_.preserve;
    fileModified_ = modified_;
    fileAccessed_ = accessed_;
    remaining_ = record.size;
    received_ = 0;
    writeError_.clear();
    std::string why;
    if (!files_.openWrite(filePath_, fileMode_, why)) {
        refuse(filePath_ + ": " + why);
        // Mark 1 refuses this file alone. The sender then skips its data, so the state stays at
        // LINE for the next record.
        reply += '\1' + filePath_ + ": " + why + "\n";
        return;
    }
    fileOpen_ = true;
    inFile_ = true;
    observer_.fileBegins(fileName_, record.size);
    reply += '\0';
    // An empty file has no data bytes, so the next byte is already its end mark.
    state_ = remaining_ == 0 ? State::DATA_END : State::DATA;
}

// After a write error the bytes are still counted but no longer written, because the sender goes
// on to send the full size. Stopping early would make the rest of the data look like records.
// fileEnd() reports the error.
void Receiver::fileData(const uint8_t* data, size_t length) {
    remaining_ -= length;
    received_ += length;
    if (fileOpen_ && writeError_.empty() && !files_.write(data, length, writeError_) && writeError_.empty())
        writeError_ = "write failed";
    observer_.fileBytes(received_);
    if (remaining_ == 0) state_ = State::DATA_END;
}

void Receiver::fileEnd(uint8_t mark, std::string& reply) {
    if (mark != 0) {
        if (mark != 1 && mark != 2) {
            fail("protocol error: bad byte after a file's data", &reply);
            return;
        }
        // The sender could not read its file: its message follows.
        messageMark_ = mark;
        closeFile(false);
        state_ = State::MESSAGE_END;
        return;
    }
    // Closing comes first: it may itself set writeError_, and later writes would change the times
    // set below. Times are set after the mode, and not if setting the mode failed.
    closeFile(true);
    std::string why = writeError_;
    if (why.empty() && request_.preserve && files_.setMode(filePath_, fileMode_, why) && fileTimed_)
        files_.setTimes(filePath_, fileModified_, fileAccessed_, why);
    state_ = State::LINE;
    if (!why.empty()) {
        refuse(filePath_ + ": " + why);
        reply += '\1' + filePath_ + ": " + why + "\n";
        return;
    }
    reply += '\0';
}

// After mark 1 the sender still waits for an answer to its file, hence the zero byte; mark 2 ends
// the copy without one.
void Receiver::senderMessage(const std::string& text, std::string& reply) {
    observer_.message(text);
    failed_ = true;
    if (messageMark_ == 2) {
        state_ = State::ENDED;
        return;
    }
    state_ = State::LINE;
    reply += '\0';
}

// Does nothing when no file is in progress, so fail() and finish() may call it at any point and
// the observer hears of a file's end once. A close error counts as a write error when the file was
// otherwise complete.
void Receiver::closeFile(bool complete) {
    if (!inFile_) return;
    inFile_ = false;
    if (fileOpen_) {
        fileOpen_ = false;
        std::string why;
        if (!files_.close(why) && complete && writeError_.empty()) writeError_ = why.empty() ? "close failed" : why;
    }
    observer_.fileEnds(complete && writeError_.empty());
}

void Receiver::folderLine(const Record& record, std::string& reply) {
    if (!request_.recursive) {
        fail("protocol error: a folder received without -r: " + record.name, &reply);
        return;
    }
    const char* error = nullptr;
    if (!nameAllowed(record.name, error)) {
        fail(std::string("protocol error: ") + error + record.name, &reply);
        return;
    }
    if (folders_.size() >= 256) {
        fail("protocol error: folders nested too deep", &reply);
        return;
    }
    Folder folder;
    folder.path = pathOf(record.name);
    folder.mode = modeOf(record.mode);
    folder.timed = timed_ && request_.preserve;
    folder.modified = modified_;
    folder.accessed = accessed_;
    platform::files::FileFacts facts;
    std::string why;
    // An existing folder is used as it is. A new one gets the owner's full rights, so that files
    // can be created in it: 0555 becomes 0755 until folderEnd(), which sets the received mode if
    // modes are preserved.
    if (files_.facts(folder.path, facts, why)) {
        if (!facts.folder) {
            refuse(folder.path + ": Not a directory");
            reply += '\1' + folder.path + ": Not a directory\n";
            return;
        }
    } else if (!files_.makeFolder(folder.path, folder.mode | 0700, why)) {
        refuse(folder.path + ": " + why);
        reply += '\1' + folder.path + ": " + why + "\n";
        return;
    }
    folders_.push_back(folder);
    reply += '\0';
}

void Receiver::folderEnd(std::string& reply) {
    if (folders_.empty()) {
        fail("protocol error: E outside a folder", &reply);
        return;
    }
    // Copied because pop_back() destroys the entry. Mode and times wait until now since a
    // read-only mode would block the contents, and creating them changes the folder's modified
    // time.
    const Folder folder = folders_.back();
    folders_.pop_back();
    std::string why;
    if (request_.preserve) files_.setMode(folder.path, folder.mode, why);
    if (folder.timed) files_.setTimes(folder.path, folder.modified, folder.accessed, why);
    reply += '\0';
}

// Records a failure that concerns one item; the copy goes on, unlike after fail().
void Receiver::refuse(const std::string& why) {
    observer_.message(why);
    failed_ = true;
}

// Ends the whole copy, telling the sender with mark 2 when a reply is given. The state is set
// before closeFile(), which leaves it alone.
void Receiver::fail(const std::string& text, std::string* reply) {
    observer_.message(text);
    failed_ = true;
    state_ = State::ENDED;
    if (reply) *reply += '\2' + text + "\n";
    closeFile(false);
}

void Receiver::finish() {
    // A connection that ends between files is the normal end; one that ends inside a file is a
    // failure.
    if (inFile_) {
        observer_.message(filePath_ + ": the copy ended after " + std::to_string(received_) + " bytes");
        failed_ = true;
        closeFile(false);
    }
    if (state_ != State::ENDED) state_ = State::ENDED;
}

// -- Sender.

Sender::Sender(const SendRequest& request, LocalFiles& files, CopyObserver& observer)
    : request_(request), files_(files), observer_(observer) {
    for (const std::string& source : request_.sources)
        items_.push_back(Item{source, baseName(source, request_.windowsNames), false});
}

void Sender::take(const uint8_t* data, size_t length) {
    if (state_ == State::ENDED || state_ == State::FINISHED) return;
    input_.append(reinterpret_cast<const char*>(data), length);
    // Leaves room for a mark byte and a newline around the longest line.
    if (input_.size() > RECORD_LINE_MAX + 2) {
        stop("protocol error: line too long");
        return;
    }
    answers();
}

// Reads answers while one is awaited: a zero byte, or mark 1 or 2 with text up to a newline. An
// incomplete message stays in input_ until more arrives. Mark 1 skips the current item, but before
// the first record it ends the copy, as mark 2 does.
void Sender::answers() {
    while (state_ == State::WAIT_ANSWER || state_ == State::WAIT_START) {
        if (input_.empty()) return;
        const uint8_t mark = static_cast<uint8_t>(input_[0]);
        if (mark == 0) {
            input_.erase(0, 1);
            if (state_ == State::WAIT_START) state_ = State::NEXT;
            else answered(true);
            continue;
        }
        const size_t end = input_.find('\n');
        if (end == std::string::npos) return;
        const std::string text = input_.substr(1, end - 1);
        input_.erase(0, end + 1);
        if (mark == 1 && state_ == State::WAIT_ANSWER) {
            fail(text);
            answered(false);
            continue;
        }
        if (mark == 1 || mark == 2) stop(text);
        else stop("protocol error: bad answer from the remote side");
        return;
    }
}

// Carries on from the step named by after_. NEXT is set first, so a refused item simply gives way
// to the following one; the cases that continue with the same item replace it.
void Sender::answered(bool ok) {
    state_ = State::NEXT;
    switch (after_) {
    case After::START: break;
    case After::TIMES:
        if (ok) {
            // The record goes with the next produce().
            sendRecord(pendingRecord_);
        } else {
            dropFile();
        }
        break;
    case After::FILE_LINE:
        if (!ok) {
            dropFile();
            break;
        }
        state_ = State::DATA;
        observer_.fileBegins(current_.name, facts_.size);
        break;
    case After::FILE_DATA: observer_.fileEnds(ok && readError_.empty()); break;
    case After::FOLDER_LINE:
        if (ok) {
            // The end marker goes in first and the children before it, giving a depth-first walk:
            // with "b" waiting, folder "a" holding x and y makes the list x, y, end, b. A refused
            // folder gets neither children nor an E record.
            items_.insert(items_.begin(), Item{std::string(), current_.name, true});
            items_.insert(items_.begin(), children_.begin(), children_.end());
        }
        children_.clear();
        break;
    case After::FOLDER_END: break;
    }
}

void Sender::dropFile() {
    if (!fileOpen_) return;
    fileOpen_ = false;
    std::string why;
    files_.close(why);
}

// Returns whether there is something to send; false means wait for an answer or that the copy is
// over. The room limits file data, not records or the end mark.
bool Sender::produce(std::string& out, size_t room) {
    if (!pendingRecord_.empty()) {
        out += pendingRecord_;
        pendingRecord_.clear();
        return true;
    }
    if (state_ == State::NEXT) return next(out);
    if (state_ != State::DATA) return false;
    const size_t before = out.size();
    if (remaining_ > 0) {
        // At most 64 KiB at a time: with ample room, 100000 bytes go as 65536 and then 34464, and
        // the end mark follows the second piece.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>({remaining_, room, FILE_PIECE}));
        out.resize(before + piece);
        uint8_t* at = reinterpret_cast<uint8_t*>(&out[before]);
        size_t got = 0;
        while (got < piece && readError_.empty()) {
            const long n = files_.read(at + got, piece - got, readError_);
            if (n < 0 && readError_.empty()) readError_ = "read failed";
            // The size was fixed when the item began, so an early end of file is an error.
            if (n == 0) readError_ = "file shrank while it was copied";
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // What could not be read goes as zero bytes: the size was promised.
        std::fill(at + got, at + piece, uint8_t{0});
        remaining_ -= piece;
        sent_ += piece;
        observer_.fileBytes(sent_);
    }
    if (remaining_ == 0) {
        dropFile();
        if (readError_.empty()) {
            out += '\0';
        } else {
            // The error takes the place of the zero end mark. The receiver answers it with a zero
            // byte, so answered() also looks at readError_ before it reports success.
            const std::string text = current_.path + ": " + readError_;
            fail(text);
            out += '\1' + text + "\n";
        }
        wait(After::FILE_DATA);
    }
    return out.size() > before;
}

// Items that fail leave the state at NEXT and send nothing, so the loop moves on until a record is
// ready or the list is empty.
bool Sender::next(std::string& out) {
    while (state_ == State::NEXT) {
        if (items_.empty()) {
            state_ = State::FINISHED;
            return false;
        }
        const Item item = items_.front();
        items_.pop_front();
        beginItem(item, out);
    }
    return !out.empty();
}

// Starts one item. What it stores in current_, facts_ and children_ is used again when the answers
// arrive, so no other item may begin before then.
void Sender::beginItem(const Item& item, std::string& out) {
    if (item.folderEnd) {
        out += "E\n";
        wait(After::FOLDER_END);
        return;
    }
    current_ = item;
    // A newline would end the record early and turn the rest of the name into another record.
    if (item.path.find('\n') != std::string::npos || item.name.find('\n') != std::string::npos) {
        fail(item.path + ": name contains a newline");
        return;
    }
    std::string why;
    if (!files_.facts(item.path, facts_, why)) {
        fail(item.path + ": " + why);
        return;
    }
    if (facts_.folder) {
        if (!request_.recursive) {
            fail(item.path + ": not a regular file");
            return;
        }
        std::vector<std::string> names;
        if (!files_.list(item.path, names, why)) {
            fail(item.path + ": " + why);
            return;
        }
        // Sorting makes the order of sending independent of the order in which the folder is
        // listed.
        std::sort(names.begin(), names.end());
        children_.clear();
        for (const std::string& name : names)
            children_.push_back(Item{joinPath(item.path, name, request_.windowsNames), name, false});
    } else if (!facts_.regular) {
        fail(item.path + ": not a regular file");
        return;
    } else {
        // Opened before any record goes out, so a file that can't be opened is skipped without the
        // remote side hearing of it.
        if (!files_.openRead(item.path, why)) {
            fail(item.path + ": " + why);
            return;
        }
        fileOpen_ = true;
        remaining_ = facts_.size;
        sent_ = 0;
        readError_.clear();
    }
    if (request_.preserve) {
        // Two 64-bit numbers of up to 20 characters, 7 fixed ones and the closing zero need 48
        // bytes.
        char line[64];
        std::snprintf(line, sizeof line, "T%" PRId64 " 0 %" PRId64 " 0\n", facts_.modified, facts_.accessed);
        out += line;
        wait(After::TIMES);
        return;
    }
    sendRecord(out);
}

// Writes into the caller's output, or into pendingRecord_ when the times have just been accepted.
// The name is appended outside the buffer, as its length has no fixed bound.
void Sender::sendRecord(std::string& out) {
    char head[48];
    if (facts_.folder) {
        std::snprintf(head, sizeof head, "D%04o 0 ", static_cast<unsigned>(facts_.mode & MODE_BITS));
        out += head + current_.name + "\n";
        wait(After::FOLDER_LINE);
        return;
    }
    std::snprintf(head, sizeof head, "C%04o %" PRIu64 " ", static_cast<unsigned>(facts_.mode & MODE_BITS), facts_.size);
    out += head + current_.name + "\n";
    wait(After::FILE_LINE);
}

void Sender::fail(const std::string& text) {
    observer_.message(text);
    failed_ = true;
}

// Unlike fail(), which lets the next item follow, this ends the copy.
void Sender::stop(const std::string& text) {
    fail(text);
    dropFile();
    state_ = State::ENDED;
}

void Sender::finish() {
    if (state_ == State::FINISHED || state_ == State::ENDED) return;
    // In these two states fileBegins() has been reported and the file's end has not.
    if (state_ == State::DATA || (state_ == State::WAIT_ANSWER && after_ == After::FILE_DATA))
        observer_.fileEnds(false);
    // Ending before the item list was exhausted is a failure, even between two files.
    failed_ = true;
    dropFile();
    state_ = State::ENDED;
}

}  // namespace scp
