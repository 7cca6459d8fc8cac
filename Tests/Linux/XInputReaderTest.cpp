#include "Platform/Linux/XInputReader.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Leaves exactly one file descriptor free, under a lowered limit, for as long as it lives.
class OneDescriptorLeft {
public:
    OneDescriptorLeft()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fds_.push_back(fd);
        if (!fds_.empty()) {
            close(fds_.back());
            fds_.pop_back();
        }
    }
    ~OneDescriptorLeft()
    {
        for (int fd : fds_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fds_;
};

// The X connection takes the last descriptor, so the reader's wake-up descriptor cannot be
// made: a reader started that way could never be stopped.
TEST(XInputReaderTest, NoWakeDescriptorMeansNoReader)
{
    LogCapture::shared().clear();
    XInputReader reader;
    bool started = true;
    {
        OneDescriptorLeft exhausted;
        started = reader.start([](unsigned, bool, bool) {});
    }
    EXPECT_FALSE(started);
    EXPECT_FALSE(reader.isRunning());
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("X11: ")).size(), 1);

    // With descriptors to spare it starts and stops.
    EXPECT_TRUE(reader.start([](unsigned, bool, bool) {}));
    reader.stop();
    EXPECT_FALSE(reader.isRunning());
}

} // namespace
