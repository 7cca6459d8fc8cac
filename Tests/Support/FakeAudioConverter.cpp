/*
 * Picks the nearest earlier sample: next_ is the input position of the next output frame counted
 * over all blocks, and consumed_ the frames of earlier blocks.
 */
#include "FakeAudioConverter.h"

#include "Error.h"
#include "FakeAudioInput.h"

#include <cmath>

FakeAudioConverter::FakeAudioConverter(const AudioFormat& from, const AudioFormat& to, FakeAudioInput& input)
    : from_(from), to_(to), input_(input), failingBlocks_(input.failingBlocks)
{
}

qsizetype FakeAudioConverter::convert(const AudioBlock& block, float* output, qsizetype capacity)
{
    input_.recordCapacity(capacity);
    // The index counts every call, including failed ones.
    if (failingBlocks_.count(blockIndex_++))
        throw harlune::Error(QStringLiteral("Fake.AudioConverter"), 7, QStringLiteral("The block could not be converted."));
    const auto* samples = reinterpret_cast<const float*>(block.data);
    // For example 48000 to 16000 gives a step of 3, so a 1000-frame block yields frames 0, 3, …,
    // 999: 334 output frames.
    const double step = from_.sampleRate / to_.sampleRate;
    if (!(step > 0))
        throw harlune::Error(QStringLiteral("Fake.AudioConverter"), 8, QStringLiteral("No rate to convert from."));
    qsizetype written = 0;
    while (written < capacity && next_ < double(consumed_ + block.frameLength)) {
        const qsizetype frame = qsizetype(std::floor(next_)) - consumed_;
        output[written++] = samples[frame * block.format.channelCount];
        next_ += step;
    }
    consumed_ += block.frameLength;
    return written;
}
