// A download's server side: the input is what `scp -f` sends (its first
// byte chooses -r, -p and a wildcard request). Whatever it says, every file
// and folder made is inside the target folder, a refused copy takes nothing
// more, and each answer is a zero byte or a 1 or 2 with a line.
#include <cstdint>
#include <string>

#include "scp/copy_protocol.h"
#include "support/world.h"
#include "unit/scp/memory_files.h"

namespace {

using fuzz::check;

struct Quiet final : scp::CopyObserver {
    void message(const std::string&) override {}
};

void checkReplies(const std::string& reply) {
    size_t at = 0;
    while (at < reply.size()) {
        const char mark = reply[at++];
        if (mark == '\0') continue;
        check(mark == '\1' || mark == '\2', "an answer that is no mark");
        const size_t end = reply.find('\n', at);
        check(end != std::string::npos, "a message without its line end");
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    scp::test::MemoryFiles files;
    files.folder("target");
    scp::ReceiveRequest request;
    request.target = "target";
    request.askedName = "asked";
    request.recursive = data[0] & 1;
    request.preserve = data[0] & 2;
    request.wildcard = data[0] & 4;
    request.windowsNames = data[0] & 8;
    Quiet quiet;
    scp::Receiver receiver(request, files, quiet);
    std::string reply;
    check(receiver.start(reply), "a folder target refused");
    // The rest in pieces of 1 to 16 bytes, the piece sizes taken from the data.
    size_t at = 1;
    while (at < size) {
        const size_t piece = 1 + data[at] % 16;
        const size_t n = piece < size - at ? piece : size - at;
        const bool endedBefore = receiver.ended();
        const size_t entriesBefore = files.entries.size();
        receiver.take(data + at, n, reply);
        if (endedBefore) check(files.entries.size() == entriesBefore, "a refused copy went on");
        at += n;
    }
    receiver.finish();
    checkReplies(reply);
    for (const auto& [path, entry] : files.entries) {
        check(path == "target" || path.rfind("target/", 0) == 0, "written outside the target");
        check(path.find("/../") == std::string::npos && path.find("//") == std::string::npos, "a path that climbs");
        if (path != "target") {
            const std::string name = path.substr(path.rfind('/') + 1);
            check(name != "." && name != ".." && !name.empty(), "a name that is no component");
        }
        if (!request.wildcard && path != "target") {
            const std::string top = path.substr(
                7, path.find('/', 7) == std::string::npos ? std::string::npos : path.find('/', 7) - 7);
            check(top == "asked", "a top-level name not asked for");
        }
        if (!request.preserve) check((entry.mode & ~0777u) == 0, "a set-id bit without -p");
    }
    return 0;
}
