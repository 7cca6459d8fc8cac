#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/AudioInput.h"

#include <memory>
#include <vector>

struct soxr;

// Channel 0 of the input, resampled by one libsoxr stream to mono float. The stream's state
// carries from block to block; it is never flushed.
class LinuxAudioConverter : public AudioConverter {
public:
    // Null when the formats are not convertible: no rate, no channels, an unknown sample type,
    // or a target other than mono float.
    static std::unique_ptr<LinuxAudioConverter> create(const AudioFormat& from, const AudioFormat& to);
    ~LinuxAudioConverter() override;

    qsizetype convert(const AudioBlock& block, float* output, qsizetype capacity) override;

private:
    LinuxAudioConverter(const AudioFormat& from, soxr* stream);
    void takeChannelZero(const AudioBlock& block);

    AudioFormat from_;
    soxr* stream_;
    std::vector<float> channelZero_;
};
