/*
 * A test scripts blocks of interleaved floats; start copies the script and format into a delivery
 * thread that hands each block to the installed tap under mutex_ and counts it, so
 * waitUntilDelivered can block until every scripted block has passed. The tap, the counters and
 * the thread bookkeeping share that mutex; stop, a new start and the destructor each join the
 * thread first.
 */
#include "FakeAudioInput.h"

#include "FakeAudioConverter.h"

#include <chrono>

FakeAudioInput::~FakeAudioInput()
{
    joinDelivery();
}

// Each frame repeats channelValues once, split into blocks of blockSize frames with a shorter last
// block: 2500 frames at 1024 give 1024, 1024 and 452.
void FakeAudioInput::scriptFrames(qsizetype frames, const std::vector<float>& channelValues, qsizetype blockSize)
{
    format.channelCount = int(channelValues.size());
    blocks.clear();
    for (qsizetype done = 0; done < frames; done += blockSize) {
        std::vector<float> block;
        for (qsizetype i = 0; i < std::min(blockSize, frames - done); ++i)
            block.insert(block.end(), channelValues.begin(), channelValues.end());
        blocks.push_back(std::move(block));
    }
}

void FakeAudioInput::scriptOutputSamples(qsizetype count, float value)
{
    // 16 kHz mono float32, so count frames are exactly count output samples.
    format = AudioFormat{16000, 1, AudioFormat::SampleType::float32, true};
    scriptFrames(count, {value});
}

bool FakeAudioInput::waitUntilDelivered(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // False on time-out; start resets both counts, so this waits for the current run only.
    return delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return deliveredCount_ >= scriptedCount_; });
}

int FakeAudioInput::tapsInstalled() const
{
    std::lock_guard lock(mutex_);
    return taps_;
}

std::vector<qsizetype> FakeAudioInput::capacities() const
{
    std::lock_guard lock(mutex_);
    return capacities_;
}

std::vector<std::thread::id> FakeAudioInput::tapThreads() const
{
    std::lock_guard lock(mutex_);
    return tapThreads_;
}

std::unique_ptr<AudioConverter> FakeAudioInput::makeConverter(const AudioFormat& from, const AudioFormat& to)
{
    if (!converterAvailable)
        return nullptr;
    ++convertersMade;
    return std::make_unique<FakeAudioConverter>(from, to, *this);
}

void FakeAudioInput::installTap(int bufferSize, const AudioFormat& tapFormat, Tap tap)
{
    std::lock_guard lock(mutex_);
    ++installTapCalls;
    lastTapBufferSize = bufferSize;
    lastTapFormat = tapFormat;
    tap_ = std::move(tap);
    // taps_ counts installs since the last removal, and maxTapsInstalled records the most seen at
    // once.
    maxTapsInstalled = std::max(maxTapsInstalled, ++taps_);
}

void FakeAudioInput::removeTap()
{
    std::lock_guard lock(mutex_);
    ++removeTapCalls;
    tap_ = nullptr;
    taps_ = 0;
}

void FakeAudioInput::start()
{
    ++startCalls;
    if (startFailure)
        throw *startFailure;
    // The previous run is joined before the counts are reset, and stopRequested_ is cleared only
    // afterwards, or the new thread would stop at once.
    joinDelivery();
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    deliveredCount_ = 0;
    scriptedCount_ = blocks.size();
    // The thread gets its own copies of blocks and format, so scripting during a run does not
    // change it.
    deliveryThread_ = std::thread(&FakeAudioInput::deliver, this, blocks, format);
}

void FakeAudioInput::stop()
{
    ++stopCalls;
    joinDelivery();
}

void FakeAudioInput::joinDelivery()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    if (deliveryThread_.joinable())
        deliveryThread_.join();
}

void FakeAudioInput::deliver(std::vector<std::vector<float>> script, AudioFormat blockFormat)
{
    for (const std::vector<float>& samples : script) {
        // The lock is held across the tap call, so code the tap reaches must not take mutex_,
        // which is why recordCapacity does not.
        std::lock_guard lock(mutex_);
        if (stopRequested_)
            return;
        if (tap_) {
            tapThreads_.push_back(std::this_thread::get_id());
            tap_(AudioBlock{blockFormat, reinterpret_cast<const char*>(samples.data()),
                            qsizetype(samples.size()) / std::max(1, blockFormat.channelCount)});
        }
        ++deliveredCount_;
        delivered_.notify_all();
    }
}

void FakeAudioInput::recordCapacity(qsizetype capacity)
{
    // Called from the tap, which runs under mutex_.
    capacities_.push_back(capacity);
}
