#pragma once

#include "Error.h"
#include "Platform/AudioInput.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// A microphone that plays scripted blocks: after start, a thread of its own hands every block
// in `blocks` to the tap, in order, then waits for stop. Blocks hold interleaved float samples
// (format.sampleType float32). Its converters are FakeAudioConverter.
//
// For N samples of 16 kHz output: input.scriptOutputSamples(N); recorder.start();
// input.waitUntilDelivered(); recorder.stop() returns exactly N samples.
class FakeAudioInput : public AudioInput {
public:
    FakeAudioInput() = default;
    ~FakeAudioInput() override;

    // The script. Set these before start.
    AudioFormat format{48000, 2, AudioFormat::SampleType::float32, true};
    std::vector<std::vector<float>> blocks;
    std::optional<harlune::Error> startFailure; // every start throws it while set
    bool converterAvailable = true;
    std::set<int> failingBlocks; // block indices, counted per converter, whose conversion throws

    // frames frames in blocks of blockSize, channel c holding channelValues[c] throughout.
    void scriptFrames(qsizetype frames, const std::vector<float>& channelValues, qsizetype blockSize = 4096);
    // A 16 kHz mono input whose conversion gives exactly count samples of value.
    void scriptOutputSamples(qsizetype count, float value = 0.25f);
    // Waits until every scripted block of the running capture went to the tap (or was skipped
    // for want of one).
    bool waitUntilDelivered(int timeoutMs = 5000);

    // What the recorder did.
    int installTapCalls = 0;
    int removeTapCalls = 0;
    int prepareCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    int convertersMade = 0;
    int maxTapsInstalled = 0;
    int lastTapBufferSize = 0;
    AudioFormat lastTapFormat;
    int tapsInstalled() const;
    bool isRunning() const { return deliveryThread_.joinable(); }
    std::vector<qsizetype> capacities() const; // output capacity of every conversion
    std::vector<std::thread::id> tapThreads() const; // the thread of every tap call

    AudioFormat inputFormat() override { return format; }
    std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override;
    void installTap(int bufferSize, const AudioFormat& tapFormat, Tap tap) override;
    void removeTap() override;
    void prepare() override { ++prepareCalls; }
    void start() override;
    void stop() override;

private:
    friend class FakeAudioConverter;
    void joinDelivery();
    void deliver(std::vector<std::vector<float>> script, AudioFormat blockFormat);
    void recordCapacity(qsizetype capacity);

    mutable std::mutex mutex_;
    std::condition_variable delivered_;
    Tap tap_;
    int taps_ = 0;
    size_t deliveredCount_ = 0;
    size_t scriptedCount_ = 0;
    bool stopRequested_ = false;
    std::vector<qsizetype> capacities_;
    std::vector<std::thread::id> tapThreads_;
    std::thread deliveryThread_;
};
