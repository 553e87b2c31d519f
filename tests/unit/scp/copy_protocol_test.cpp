/*
 * Drives both ends of the scp copy protocol without a network or a disk. Receiver and Sender take
 * the peer's bytes through take() and hand their own output back in strings that the tests
 * compare. MemoryFiles stands in for the disk, and Observer records what would be reported to the
 * user. The cases go from quoting the remote command, over parsing single control lines, to whole
 * exchanges in both directions with refusals, warnings and streams that break off. A Receiver is
 * started before it is fed, and a Sender produces nothing until the other side's first zero byte
 * has arrived.
 */
#include "scp/copy_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "unit/scp/memory_files.h"

namespace scp {
namespace {

using test::MemoryFiles;

// Keeps the callbacks for later comparison. Tests mostly look at the last message, which gives the
// reason a copy failed or ended.
struct Observer final : CopyObserver {
    std::vector<std::string> messages;
    std::vector<std::string> begun;
    int completed = 0;
    int incomplete = 0;
    void message(const std::string& text) override { messages.push_back(text); }
    void fileBegins(const std::string& name, uint64_t) override { begun.push_back(name); }
    // Exactly one of the two counters goes up for each file end.
    void fileEnds(bool complete) override { ++(complete ? completed : incomplete); }
};

// The explicit length keeps zero bytes; a string built from the literal alone would stop at the
// first one.
std::string bytes(const char* text, size_t length) { return std::string(text, length); }

// -- The remote command.

TEST(RemotePath, EverythingButTheWildcardsIsQuoted) {
    struct Case {
        const char* path;
        const char* quoted;
    };
    // Text is put in single quotes and the wildcards * ? [ ] stay outside them, so that the remote
    // shell still expands them: f?[ab]* has f and ab quoted separately. A single quote closes the
    // quoting, is escaped with a backslash and opens it again, which turns it's into 'it'\''s'. An
    // empty path becomes '.', and UTF-8 bytes pass unchanged.
    const Case cases[] = {
        {"plain", "'plain'"},
        {"", "'.'"},
        {"a b;rm -rf ~", "'a b;rm -rf ~'"},
        {"it's", "'it'\\''s'"},
        {"$(id)`id`\"x\"", "'$(id)`id`\"x\"'"},
        {"dir/*.log", "'dir/'*'.log'"},
        {"f?[ab]*", "'f'?['ab']*"},
        {"*", "*"},
        {"\xd0\x96 \xd1\x8f", "'\xd0\x96 \xd1\x8f'"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoteRemotePath(c.path), c.quoted) << c.path;
    // Only characters that expand to file names count. A semicolon, a space or a quote is already
    // covered by the quoting.
    EXPECT_TRUE(hasWildcard("dir/*.log"));
    EXPECT_TRUE(hasWildcard("a[1]"));
    EXPECT_FALSE(hasWildcard("a b;'c'"));
}

TEST(RemotePath, TheCommandCarriesTheFlags) {
    CommandFlags flags;
    // -t starts the remote scp as the receiving end and -f as the sending one. The -- keeps a path
    // with a leading dash from being read as an option.
    EXPECT_EQ(remoteCommand(true, flags, "x y"), "scp -t -- 'x y'");
    flags.recursive = flags.preserve = flags.targetFolder = true;
    EXPECT_EQ(remoteCommand(true, flags, "d/"), "scp -r -p -d -t -- 'd/'");
    flags.targetFolder = false;
    EXPECT_EQ(remoteCommand(false, flags, "*.log"), "scp -r -p -f -- *'.log'");
}

TEST(RemotePath, BaseNames) {
    EXPECT_EQ(baseName("a/b/c", false), "c");
    // A trailing slash is passed over, so the name of a folder is found as well.
    EXPECT_EQ(baseName("a/b/", false), "b");
    EXPECT_EQ(baseName("c", false), "c");
    // The backslash separates components only with the Windows flag; without it, it is an ordinary
    // character and the whole text is the name.
    EXPECT_EQ(baseName("C:\\x\\y.txt", true), "y.txt");
    EXPECT_EQ(baseName("C:\\x\\y.txt", false), "C:\\x\\y.txt");
    EXPECT_EQ(joinPath("d", "n", false), "d/n");
    // A separator already at the end is not doubled.
    EXPECT_EQ(joinPath("d/", "n", false), "d/n");
}

// -- Control lines.

TEST(Record, StrictReading) {
    struct Case {
        const char* line;
        const char* error;  // "" when it is read
    };
    // The size is plain digits that must fit a signed 64-bit number: 9223372036854775807 is read
    // and one more is refused, as are a sign, a second space and a missing space. The mode is
    // exactly four octal digits, so 644, 0648 and 00644 all fail. The fraction in a T line is in
    // microseconds and stops at 999999.
    const Case cases[] = {
        {"C0644 5 name", ""},
        {"C0644 9223372036854775807 big", ""},
        {"C0644 9223372036854775808 big", "bad size"},
        {"C0644 12345678901234567890 file", "bad size"},
        {"C0644 -5 file", "bad size"},
        {"C0644 +5 file", "bad size"},
        {"C0644 5file", "bad size"},
        {"C0644  5 file", "bad size"},
        {"C644 5 file", "bad mode"},
        {"C0648 5 file", "bad mode"},
        {"C00644 5 file", "bad mode"},
        {"C07777 5 file", "bad mode"},
        {"D0755 0 dir", ""},
        {"E", ""},
        {"Ex", "bad E line"},
        {"T1700000000 999999 1700000001 0", ""},
        {"T1700000000 1000000 1700000001 0", "bad times"},
        {"T1700000000 0 1700000001", "bad times"},
        {"T-1 0 1 0", "bad times"},
        {"X", "expected control record"},
        {"", "expected control record"},
    };
    for (const Case& c : cases) {
        Record record;
        EXPECT_EQ(parseRecord(c.line, record), c.error) << c.line;
    }
    Record record;
    // Only the first space after the size separates, so the name keeps its own spaces. The leading
    // 4 of the mode is the set-user-ID bit and must survive parsing.
    ASSERT_EQ(parseRecord("C4755 12 a b", record), "");
    EXPECT_EQ(record.mode, 04755u);
    EXPECT_EQ(record.size, 12u);
    EXPECT_EQ(record.name, "a b");
}

TEST(Record, SingleComponents) {
    // A received name is joined to a local folder, so it must not lead anywhere else: empty, dot,
    // dot-dot and names with a slash fail, even when the slash comes last. Three dots are an
    // ordinary name.
    for (const char* bad : {"", ".", "..", "../evil", "/etc/x", "a/b", "a/"}) EXPECT_FALSE(singleComponent(bad, false));
    for (const char* good : {"a", "...", "a b", "a\\b", ".hidden"}) EXPECT_TRUE(singleComponent(good, false));
    // With the Windows flag the backslash is a separator and a colon can follow a drive letter, so
    // both are refused.
    EXPECT_FALSE(singleComponent("a\\b", true));
    EXPECT_FALSE(singleComponent("c:x", true));
}

// -- Receiving.

class ReceiverTest : public ::testing::Test {
protected:
    // The default target exists as a folder, so received names land below it.
    void SetUp() override { files.folder("target"); }

    // The asked name is what the server's top-level name has to match unless the request is for a
    // wildcard.
    ReceiveRequest request(const char* asked = "file") {
        ReceiveRequest r;
        r.target = "target";
        r.askedName = asked;
        return r;
    }

    // Feeds the server's bytes one at a time; the replies.
    std::string feed(Receiver& receiver, const std::string& in) {
        std::string reply;
        for (char c : in) {
            const uint8_t byte = static_cast<uint8_t>(c);
            // One byte per call puts a boundary at every position of the stream, so the receiver
            // has to keep partial lines and partial data between calls.
            receiver.take(&byte, 1, reply);
        }
        return reply;
    }

    MemoryFiles files;
    Observer observer;
};

TEST_F(ReceiverTest, AFileWithItsTimesAndMode) {
    ReceiveRequest r = request();
    r.preserve = true;
    Receiver receiver(r, files, observer);
    std::string reply;
    ASSERT_TRUE(receiver.start(reply));
    // The receiving side speaks first: this zero byte tells the sender to begin.
    EXPECT_EQ(reply, bytes("\0", 1));
    // The T line precedes the C line it applies to and gives the modification time first, then the
    // access time. After the five data bytes the sender adds a zero to say that the data is good.
    reply = feed(receiver, "T1600000000 0 1600000100 0\nC0640 5 file\nhello" + bytes("\0", 1));
    // One zero each for the T line, the C line and the end of the data.
    EXPECT_EQ(reply, bytes("\0\0\0", 3));
    const test::MemoryEntry& f = files.entries.at("target/file");
    EXPECT_EQ(f.bytes, "hello");
    EXPECT_EQ(f.mode, 0640u);
    EXPECT_EQ(f.modified, 1600000000);
    EXPECT_EQ(f.accessed, 1600000100);
    EXPECT_FALSE(receiver.failed());
    EXPECT_EQ(observer.completed, 1);
}

TEST_F(ReceiverTest, TheTargetNamesTheFileWhenItIsNoFolder) {
    ReceiveRequest r = request();
    // Nothing exists under this path yet but its parent does, so it is taken as the new file's
    // name rather than as a folder to copy into.
    r.target = "target/renamed";
    Receiver receiver(r, files, observer);
    std::string reply;
    ASSERT_TRUE(receiver.start(reply));
    // With size 0 no data follows, and the zero byte comes right after the line.
    feed(receiver, "C0644 0 file\n" + bytes("\0", 1));
    EXPECT_TRUE(files.entries.count("target/renamed"));
    EXPECT_FALSE(files.entries.count("target/file"));
    // Several sources need a folder.
    r.targetFolder = true;
    Receiver several(r, files, observer);
    reply.clear();
    // The first copy left a regular file at this path, so a request that requires a folder already
    // fails in start(), before any control line.
    EXPECT_FALSE(several.start(reply));
    EXPECT_EQ(observer.messages.back(), "target/renamed: Not a directory");
}

TEST_F(ReceiverTest, SetIdBitsNeedPreserve) {
    for (bool preserve : {false, true}) {
        ReceiveRequest r = request();
        r.preserve = preserve;
        Receiver receiver(r, files, observer);
        std::string reply;
        receiver.start(reply);
        feed(receiver, "C6755 0 file\n" + bytes("\0", 1));
        // 6755 carries the set-user-ID and set-group-ID bits on top of 0755, and they are kept
        // only with preserve. The second pass overwrites the file of the first.
        EXPECT_EQ(files.entries.at("target/file").mode, preserve ? 06755u : 0755u);
    }
}

TEST_F(ReceiverTest, HostileLinesEndTheCopyWithNothingWritten) {
    struct Case {
        const char* lines;
        bool recursive;
        bool wildcard;
        const char* message;
    };
    // A name must be a single component with a wildcard, with -r and inside a received folder
    // alike. Without a wildcard the top-level name must also be the one asked for. The row ending
    // in byte 7 shows that a file's data must be followed by a status byte and nothing else.
    const Case cases[] = {
        {"C0644 5 ../evil\n", false, false, "protocol error: name is not a single path component: ../evil"},
        {"C0644 5 /etc/x\n", false, true, "protocol error: name is not a single path component: /etc/x"},
        {"C0644 5 ..\n", true, true, "protocol error: name is not a single path component: .."},
        {"C0644 5 \n", false, true, "protocol error: name is not a single path component: "},
        {"D0755 0 file\n", false, false, "protocol error: a folder received without -r: file"},
        {"C0644 5 other\n", false, false, "protocol error: name not asked for: other"},
        {"D0755 0 other\n", true, false, "protocol error: name not asked for: other"},
        {"C0644 12345678901234567890 file\n", false, false, "protocol error: bad size"},
        {"C0644 5 file\nhello\7", false, false, "protocol error: bad byte after a file's data"},
        {"D0755 0 file\nC0644 1 ../up\n", true, false, "protocol error: name is not a single path component: ../up"},
        {"D0755 0 file\nD0755 0 /abs\n", true, false, "protocol error: name is not a single path component: /abs"},
        {"E\n", true, false, "protocol error: E outside a folder"},
        {"hello\n", false, false, "protocol error: expected control record"},
    };
    for (const Case& c : cases) {
        // Each row has its own disk and observer, so what one row writes cannot hide the result of
        // another.
        MemoryFiles disk;
        disk.folder("target");
        Observer seen;
        ReceiveRequest r = request();
        r.recursive = c.recursive;
        r.wildcard = c.wildcard;
        Receiver receiver(r, disk, seen);
        std::string reply;
        receiver.start(reply);
        reply = feed(receiver, c.lines);
        EXPECT_TRUE(receiver.ended()) << c.lines;
        EXPECT_TRUE(receiver.failed()) << c.lines;
        ASSERT_FALSE(seen.messages.empty()) << c.lines;
        EXPECT_EQ(seen.messages.back(), c.message) << c.lines;
        ASSERT_FALSE(reply.empty());
        // The refusal also goes to the server, as a text line, so the last reply byte is a newline
        // and not a zero.
        EXPECT_EQ(reply.back(), '\n');
        // Some rows do create entries before the bad line, such as the folder ahead of ../up. What
        // must hold is that each entry lies at or below the target.
        for (const auto& [path, entry] : disk.entries)
            EXPECT_TRUE(path == "target" || path.rfind("target/", 0) == 0) << path;
        // This path starts with target/ and would pass the prefix check above, so it is looked up
        // by itself.
        EXPECT_FALSE(disk.entries.count("target/../evil"));
        EXPECT_FALSE(disk.entries.count("/etc/x"));
    }
}

TEST_F(ReceiverTest, ALongLineIsRefused) {
    Receiver receiver(request(), files, observer);
    std::string reply;
    receiver.start(reply);
    // No newline is sent. The 8 characters of "C0644 1 " plus RECORD_LINE_MAX letters are over the
    // limit, so the receiver has to stop while it is still collecting the line.
    feed(receiver, "C0644 1 " + std::string(RECORD_LINE_MAX, 'a'));
    EXPECT_TRUE(receiver.ended());
    EXPECT_EQ(observer.messages.back(), "protocol error: line too long");
}

TEST_F(ReceiverTest, AWildcardTakesAnySingleName) {
    ReceiveRequest r = request("*.log");
    r.wildcard = true;
    Receiver receiver(r, files, observer);
    std::string reply;
    receiver.start(reply);
    reply = feed(receiver, "C0644 1 a.log\nA" + bytes("\0", 1) + "C0644 1 b.log\nB" + bytes("\0", 1));
    // Two replies for each file, one to the control line and one after its data.
    EXPECT_EQ(reply, bytes("\0\0\0\0", 4));
    EXPECT_EQ(files.entries.at("target/a.log").bytes, "A");
    EXPECT_EQ(files.entries.at("target/b.log").bytes, "B");
}

TEST_F(ReceiverTest, AFolderTree) {
    ReceiveRequest r = request("tree");
    r.recursive = true;
    Receiver receiver(r, files, observer);
    std::string reply;
    receiver.start(reply);
    reply = feed(receiver, "D0755 0 tree\nC0644 2 x\nxx" + bytes("\0", 1) + "D0700 0 sub\nC0600 1 y\ny" +
                               bytes("\0", 1) + "E\nE\n");
    // Eight replies: two D lines, two C lines, two ends of data and two E lines.
    EXPECT_EQ(reply, std::string(8, '\0'));
    EXPECT_TRUE(files.entries.at("target/tree").folder);
    EXPECT_EQ(files.entries.at("target/tree/x").bytes, "xx");
    EXPECT_EQ(files.entries.at("target/tree/sub/y").bytes, "y");
    EXPECT_FALSE(receiver.failed());
}

TEST_F(ReceiverTest, WarningsFailOneFileAndTheCopyGoesOn) {
    files.folder("target/ro");
    // The folder exists but refuses new entries, which makes openWrite() fail after the C line was
    // accepted as well formed.
    files.readOnlyFolders.insert("target/ro");
    ReceiveRequest r = request("*");
    r.wildcard = true;
    r.target = "target/ro";
    Receiver receiver(r, files, observer);
    std::string reply;
    receiver.start(reply);
    // The server's own warning, then a file that cannot be created.
    reply = feed(receiver, "\1scp: gone: No such file or directory\nC0644 3 file\n");
    // The server's warning gets no reply. Only the failed create is answered, with byte 1 and a
    // line of text in place of the zero.
    EXPECT_EQ(reply, "\1target/ro/file: Permission denied\n");
    // ended() tells that the exchange is over, failed() that something went wrong on the way; a
    // warning sets only the second.
    EXPECT_FALSE(receiver.ended());
    EXPECT_TRUE(receiver.failed());
    EXPECT_EQ(observer.messages,
              (std::vector<std::string>{"scp: gone: No such file or directory", "target/ro/file: Permission denied"}));
    // The sender skips that file's data; the next line is read.
    reply = feed(receiver, "T1 0 1 0\n");
    EXPECT_EQ(reply, bytes("\0", 1));
    // A sender that could not read its file says so after the data.
    files.readOnlyFolders.clear();
    reply = feed(receiver, "C0644 2 f2\nab\1scp: f2: read error\n");
    // The C line and the end of the data are answered as usual, although a warning takes the place
    // of the sender's closing zero.
    EXPECT_EQ(reply, bytes("\0\0", 2));
    EXPECT_EQ(observer.messages.back(), "scp: f2: read error");
    EXPECT_EQ(observer.incomplete, 1);
    // A fatal message ends it.
    feed(receiver, "\2scp: fatal\n");
    // Byte 2 differs from byte 1 in that nothing more is read after it.
    EXPECT_TRUE(receiver.ended());
}

TEST_F(ReceiverTest, AnEndInTheMiddleKeepsWhatCame) {
    Receiver receiver(request(), files, observer);
    std::string reply;
    receiver.start(reply);
    feed(receiver, "C0644 10 file\nhal");
    // finish() reports the end of the stream, here after 3 of the 10 announced bytes. The open
    // file has to be closed once, with those bytes kept and the shortfall reported.
    receiver.finish();
    EXPECT_EQ(files.entries.at("target/file").bytes, "hal");
    EXPECT_TRUE(receiver.failed());
    EXPECT_EQ(files.closes, 1);
    EXPECT_EQ(observer.messages.back(), "target/file: the copy ended after 3 bytes");
}

// -- Sending.

class SenderTest : public ::testing::Test {
protected:
    // Runs the sender against a receiver that answers each line with
    // `answer(line)`; returns the whole stream sent.
    std::string exchange(Sender& sender, const std::function<std::string(const std::string&)>& answer) {
        std::string sent;
        const std::string start(1, '\0');
        // The zero byte with which a remote receiver opens the exchange; without it produce()
        // gives nothing.
        sender.take(reinterpret_cast<const uint8_t*>(start.data()), 1);
        // The bound turns a sender that never finishes into a failed comparison instead of an
        // endless loop.
        for (int guard = 0; guard < 1000 && !sender.finished() && !sender.ended(); ++guard) {
            std::string out;
            // The limit of 3 splits file data into small pieces, so the sender has to resume in
            // the middle of a file. Control lines are expected whole in spite of it, as the check
            // below looks at their first and last byte.
            if (!sender.produce(out, 3)) {
                // The sender may have finished without anything left to send. Otherwise false
                // means that it waits, although each answer due was already given.
                if (sender.finished() || sender.ended()) break;
                ADD_FAILURE() << "nothing to send and no answer due";
                break;
            }
            sent += out;
            // Data pieces are not answered; a line or the end of a file's data is.
            const bool line = !out.empty() && out.back() == '\n' &&
                              (out[0] == 'C' || out[0] == 'D' || out[0] == 'E' || out[0] == 'T');
            // A piece that ends in a zero is taken for the end of a file's data, and so is one
            // holding the byte 1 that starts the sender's own error line.
            const bool dataEnd = !line && (out.back() == '\0' || out.find('\1') != std::string::npos);
            if (line || dataEnd) {
                const std::string a = answer(out);
                sender.take(reinterpret_cast<const uint8_t*>(a.data()), a.size());
            }
        }
        return sent;
    }

    MemoryFiles files;
    Observer observer;
};

// Answers as a receiver that accepts everything.
std::string ok(const std::string&) { return std::string(1, '\0'); }

TEST_F(SenderTest, FilesWithTimes) {
    files.file("src/a", "hello", 0640, 1600000000);
    files.file("src/e", "", 0600, 7);
    SendRequest request;
    request.sources = {"src/a", "src/e"};
    request.preserve = true;
    Sender sender(request, files, observer);
    std::string out;
    EXPECT_FALSE(sender.produce(out, 100)) << "nothing before the receiver's first byte";
    const std::string sent = exchange(sender, ok);
    // The empty file still gets its closing zero. Both times in a T line are equal because file()
    // stores one value for both.
    EXPECT_EQ(sent, "T1600000000 0 1600000000 0\nC0640 5 a\nhello" + bytes("\0", 1) + "T7 0 7 0\nC0600 0 e\n" +
                        bytes("\0", 1));
    EXPECT_TRUE(sender.finished());
    EXPECT_FALSE(sender.failed());
    EXPECT_EQ(observer.completed, 2);
}

TEST_F(SenderTest, AFolderTreeInNameOrder) {
    files.folder("t", 0750);
    files.file("t/b", "B");
    files.file("t/a", "A");
    files.folder("t/s", 0700);
    files.file("t/s/c", "C", 0600);
    SendRequest request;
    request.sources = {"t"};
    request.recursive = true;
    Sender sender(request, files, observer);
    const std::string sent = exchange(sender, ok);
    const std::string z(1, '\0');
    // MemoryFiles lists names in reverse, so the order a, b, s comes from the sender's sorting.
    // Each folder is closed by an E line, the inner one first.
    EXPECT_EQ(sent, "D0750 0 t\nC0644 1 a\nA" + z + "C0644 1 b\nB" + z + "D0700 0 s\nC0600 1 c\nC" + z + "E\nE\n");
}

TEST_F(SenderTest, LocalFailuresAreOneLineEachAndTheRestGoes) {
    files.folder("dir");
    files.file("good", "G");
    files.file("new\nline", "N");
    SendRequest request;
    // The second source is a folder without recursive set. The third would break its control line
    // in two, and the receiver would read the rest of the name as a new record.
    request.sources = {"missing", "dir", "new\nline", "good"};
    Sender sender(request, files, observer);
    const std::string sent = exchange(sender, ok);
    // The sources that fail locally put nothing on the wire; the receiver sees only the good one.
    EXPECT_EQ(sent, "C0644 1 good\nG" + bytes("\0", 1));
    EXPECT_EQ(observer.messages,
              (std::vector<std::string>{"missing: No such file or directory", "dir: not a regular file",
                                        "new\nline: name contains a newline"}));
    EXPECT_TRUE(sender.finished());
    EXPECT_TRUE(sender.failed());
}

TEST_F(SenderTest, AWarningSkipsTheFileAndAFatalAnswerEnds) {
    files.file("a", "AAAA");
    files.file("b", "B");
    SendRequest request;
    request.sources = {"a", "b"};
    Sender sender(request, files, observer);
    // Only the C line of a is refused. The sender then has to leave out its four data bytes and
    // the closing zero and go on with the C line of b.
    const std::string sent = exchange(sender, [](const std::string& line) {
        return line[0] == 'C' && line.find(" a\n") != std::string::npos ? std::string("\1scp: a: Permission denied\n")
                                                                        : std::string(1, '\0');
    });
    EXPECT_EQ(sent, "C0644 4 a\nC0644 1 b\nB" + bytes("\0", 1));
    EXPECT_EQ(observer.messages, (std::vector<std::string>{"scp: a: Permission denied"}));
    EXPECT_TRUE(sender.finished());
    EXPECT_TRUE(sender.failed());

    Sender fatal(request, files, observer);
    // Byte 2 as the answer to the first line ends everything, so b is not tried.
    exchange(fatal, [](const std::string&) { return std::string("\2scp: ambiguous target\n"); });
    EXPECT_TRUE(fatal.ended());
    EXPECT_EQ(observer.messages.back(), "scp: ambiguous target");
}

TEST_F(SenderTest, AReadErrorKeepsTheSizeAndSaysSo) {
    files.file("a", "abcdef");
    files.readFailsAfter = 2;
    SendRequest request;
    request.sources = {"a"};
    Sender sender(request, files, observer);
    const std::string sent = exchange(sender, ok);
    // The C line promised 6 bytes, so after the 2 that could be read the sender fills up with 4
    // zeros; otherwise the receiver would take the error line for file data. The error line then
    // replaces the closing zero.
    EXPECT_EQ(sent, "C0644 6 a\nab" + std::string(4, '\0') + "\1a: Input/output error\n");
    EXPECT_TRUE(sender.failed());
}

}  // namespace
}  // namespace scp
