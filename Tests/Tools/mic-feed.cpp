// Feeds the test session's virtual microphone in real time: the pipe source behind it sends
// nothing while nobody writes, and a capture needs audio flowing.
//
// Usage: mic-feed FIFO QUEUE_DIR
// Writes s16le 48 kHz stereo into FIFO, 10 ms at a time on a real-time clock: silence, or the
// next file in QUEUE_DIR (smallest name first). A file is raw s16le 48 kHz stereo, or a WAV
// file of 16-bit PCM at 48 kHz stereo. Once written out the file is deleted, which tells the
// sender it has been played (the sound server needs a few hundred ms more to pass it on).
// Move a file into QUEUE_DIR with a rename, so it is never read half-written.
// Runs until killed. Tests use it through Tests/Support/VirtualMicrophone.h, which starts it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t sliceBytes = 480 * 4; // 10 ms of 48 kHz stereo s16le
constexpr long sliceNanoseconds = 10'000'000;

uint32_t readLE(const std::vector<char>& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// The PCM payload of a WAV file in the microphone's format; none otherwise.
std::optional<std::vector<char>> wavPayload(const std::vector<char>& file)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool formatOk = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = readLE(file, at + 4, 4);
        const size_t body = at + 8;
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && body + 16 <= file.size())
            formatOk = readLE(file, body, 2) == 1 && readLE(file, body + 2, 2) == 2 &&
                       readLE(file, body + 4, 4) == 48000 && readLE(file, body + 14, 2) == 16;
        if (std::memcmp(file.data() + at, "data", 4) == 0 && formatOk)
            return std::vector<char>(file.begin() + long(body), file.begin() + long(std::min<size_t>(body + size, file.size())));
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<fs::path> nextQueued(const fs::path& queue)
{
    std::optional<fs::path> first;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(queue, error)) {
        const std::string extension = entry.path().extension().string();
        if ((extension == ".raw" || extension == ".wav") && (!first || entry.path() < *first))
            first = entry.path();
    }
    return first;
}

std::vector<char> load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (path.extension() == ".raw")
        return bytes;
    if (auto payload = wavPayload(bytes))
        return *payload;
    std::fprintf(stderr, "mic-feed: %s is not 16-bit 48 kHz stereo PCM; skipped\n", path.c_str());
    return {};
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

void advance(timespec& deadline)
{
    deadline.tv_nsec += sliceNanoseconds;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
    }
    // After a stall, carry on from now instead of rushing to catch up.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec + 1)
        deadline = now;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mic-feed FIFO QUEUE_DIR\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_WRONLY);
    if (fd < 0) {
        std::perror("mic-feed: open");
        return 1;
    }
    const fs::path queue = argv[2];
    std::vector<char> playing;
    fs::path playingPath;
    size_t offset = 0;
    std::vector<char> slice(sliceBytes);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (;;) {
        if (playingPath.empty()) {
            if (auto next = nextQueued(queue)) {
                playingPath = *next;
                playing = load(playingPath);
                offset = 0;
            }
        }
        std::fill(slice.begin(), slice.end(), 0);
        const size_t take = std::min(sliceBytes, playing.size() - offset);
        std::copy_n(playing.begin() + long(offset), take, slice.begin());
        offset += take;
        if (!writeAll(fd, slice.data(), slice.size()))
            return 1;
        if (!playingPath.empty() && offset >= playing.size()) {
            std::error_code error;
            fs::remove(playingPath, error);
            playingPath.clear();
            playing.clear();
            offset = 0;
        }
        advance(deadline);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    }
}
