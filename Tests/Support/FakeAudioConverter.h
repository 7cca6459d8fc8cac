#pragma once

#include "Platform/AudioInput.h"

#include <set>

class FakeAudioInput;

// Resamples channel 0 of float blocks by picking the nearest earlier sample, keeping its
// position across blocks, so N input frames give about N × to/from frames (exactly N at equal
// rates). Throws for the block indices in failingBlocks.
class FakeAudioConverter : public AudioConverter {
public:
    FakeAudioConverter(const AudioFormat& from, const AudioFormat& to, FakeAudioInput& input);

    qsizetype convert(const AudioBlock& block, float* output, qsizetype capacity) override;

private:
    AudioFormat from_;
    AudioFormat to_;
    FakeAudioInput& input_;
    std::set<int> failingBlocks_;
    int blockIndex_ = 0;
    qsizetype consumed_ = 0; // input frames before the current block
    double next_ = 0;        // input position of the next output frame
};
