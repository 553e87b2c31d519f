// Owned descriptors close what they hold exactly once; a pipe's two ends are
// non-blocking and carry bytes from the write end to the read end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/descriptor.h"

namespace {

// Remembers raw descriptor numbers and asks the kernel about them after their owners are gone:
// F_GETFD fails once a number is closed. The checks must come before anything else opens a
// descriptor, because the kernel hands out freed numbers again.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, ClosesOnceWhereverItEnds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        platform::posix::Descriptor a(fds[0]);
        platform::posix::Descriptor moved = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.get(), fds[0]);
        EXPECT_TRUE(isOpen(fds[0]));
    }
    EXPECT_FALSE(isOpen(fds[0])) << "the owner after the move closed it";

    platform::posix::Descriptor b(fds[1]);
    int kept = b.release();
    EXPECT_FALSE(b);
    // After release() the owner holds nothing, so this reset has nothing to close and the test
    // must close the number itself.
    b.reset();
    EXPECT_TRUE(isOpen(kept)) << "a released descriptor is the caller's";
    ::close(kept);
}

TEST(Pipe, NonBlockingEndsThatCloseWithIt) {
    // Copied out of the pipe so that the numbers can still be checked after its destructor has
    // run.
    int readFd = -1, writeFd = -1;
    {
        platform::posix::Pipe pipe;
        ASSERT_TRUE(pipe.open());
        readFd = pipe.readEnd.get();
        writeFd = pipe.writeEnd.get();
        for (int fd : {readFd, writeFd}) EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
        char buffer[4];
        EXPECT_EQ(::read(readFd, buffer, sizeof buffer), -1) << "an empty pipe does not block";
        ASSERT_EQ(::write(writeFd, "ab", 2), 2);
        EXPECT_EQ(::read(readFd, buffer, sizeof buffer), 2);
    }
    EXPECT_FALSE(isOpen(readFd));
    EXPECT_FALSE(isOpen(writeFd));
}

}  // namespace
