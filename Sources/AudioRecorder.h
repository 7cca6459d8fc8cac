#pragma once

#include "Platform/AudioInput.h"

#include <memory>
#include <mutex>
#include <vector>

// Captures the default microphone between start and stop as 16 kHz mono float samples,
// converting each block on the capture thread as it arrives.
class AudioRecorder {
public:
    static constexpr int tapBufferSize = 4096;

    explicit AudioRecorder(AudioInput& input);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Throws harlune::Error: "Harlune.AudioRecorder" code 1 when the microphone's format cannot
    // be converted, or the input's own error when it does not start.
    void start();
    // Ends the capture and returns a copy of the samples; they stay until the next start.
    std::vector<float> stop();

    const AudioFormat& targetFormat() const { return targetFormat_; }

private:
    void endCapture();
    void append(const AudioBlock& block);

    AudioInput& input_;
    std::unique_ptr<AudioConverter> converter_;
    const AudioFormat targetFormat_;
    std::mutex lock_;
    std::vector<float> samples_;
    bool capturing_ = false;
};
