/*
 * Checks that LinuxAudioConverter turns interleaved int16, int32 or float32 frames at various
 * rates and channel counts into 16 kHz mono float32, keeping channel 0. twoTones builds a signal
 * with a distinct tone in channel 0, convertAll feeds it in blocks through convert, and
 * amplitudeAt measures how much of each tone survives. Further tests check that state carries
 * across blocks, that create refuses unsupported format pairs, and that convert throws for a block
 * in another format.
 */
#include "Platform/Linux/LinuxAudioConverter.h"

#include "Error.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <cstring>
#include <numbers>

// Readable parameters in test names and messages.
void PrintTo(const AudioFormat& format, std::ostream* out)
{
    *out << format.description().toStdString();
}

namespace {

const AudioFormat target{16000, 1, AudioFormat::SampleType::float32, false};
using Type = AudioFormat::SampleType;

// Interleaved frames: a 440 Hz tone of amplitude 0.5 in channel 0, 1000 Hz at 0.25 in the others.
QByteArray twoTones(const AudioFormat& format, qsizetype frames)
{
    // Left uninitialised because every byte is written below: frames × channels × bytesPerSample.
    QByteArray bytes(frames * format.bytesPerFrame(), Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < frames; ++i) {
        for (int c = 0; c < format.channelCount; ++c) {
            const double t = double(i) / format.sampleRate;
            const double value = c == 0 ? 0.5 * std::sin(2 * std::numbers::pi * 440 * t)
                                        : 0.25 * std::sin(2 * std::numbers::pi * 1000 * t);
            if (format.sampleType == Type::int16) {
                // Scaled to full integer range, so 0.5 becomes lround(16383.5) = 16384 in int16;
                // any type other than int16 or int32 is written as float.
                const qint16 s = qint16(std::lround(value * 32767));
                std::memcpy(out, &s, 2);
            } else if (format.sampleType == Type::int32) {
                const qint32 s = qint32(std::lround(value * 2147483647.0));
                std::memcpy(out, &s, 4);
            } else {
                const float s = float(value);
                std::memcpy(out, &s, 4);
            }
            out += format.bytesPerSample();
        }
    }
    return bytes;
}

// Converts in blocks of blockFrames, each with the recorder's output capacity.
std::vector<float> convertAll(AudioConverter& converter, const AudioFormat& format, const QByteArray& bytes,
                              qsizetype blockFrames)
{
    std::vector<float> result;
    const qsizetype total = bytes.size() / format.bytesPerFrame();
    for (qsizetype at = 0; at < total; at += blockFrames) {
        const qsizetype frames = std::min(blockFrames, total - at);
        // Output capacity is the expected output length plus a 1024-sample margin. For example,
        // 4096 frames at 48 kHz give about 1365 + 1024.
        std::vector<float> output(size_t(qsizetype(16000 / format.sampleRate * double(frames)) + 1024));
        const AudioBlock block{format, bytes.constData() + at * format.bytesPerFrame(), frames};
        const qsizetype written = converter.convert(block, output.data(), qsizetype(output.size()));
        // Only the samples written are kept, so the blocks' outputs join into one continuous
        // stream.
        result.insert(result.end(), output.begin(), output.begin() + written);
    }
    return result;
}

// Amplitude of one frequency in 16 kHz samples.
double amplitudeAt(const std::vector<float>& samples, double frequency, size_t from, size_t to)
{
    // Correlates with a cosine and a sine at the frequency, which is one DFT bin. A tone of
    // amplitude A over N samples gives a magnitude of about A·N/2, so doubling and dividing by N
    // returns A.
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / 16000;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(to - from);
}

class LinuxAudioConverterTest : public ::testing::TestWithParam<AudioFormat> {};

TEST_P(LinuxAudioConverterTest, ResamplesChannelZeroToSixteenKilohertzMono)
{
    const AudioFormat format = GetParam();
    auto converter = LinuxAudioConverter::create(format, target);
    ASSERT_TRUE(converter);
    // One second of input, fed in 4096-frame blocks.
    const std::vector<float> samples = convertAll(*converter, format, twoTones(format, qsizetype(format.sampleRate)), 4096);

    // One second in, one second out, less what the resampler holds back (never flushed).
    EXPECT_LE(samples.size(), 16000u);
    EXPECT_GE(samples.size(), 15500u);
    // The 2000–14000 window skips the resampler's start and the end of the output. 440 Hz must
    // keep its 0.5 amplitude, while the 1000 Hz tone of the other channels must not appear.
    EXPECT_NEAR(amplitudeAt(samples, 440, 2000, 14000), 0.5, 0.02);
    EXPECT_LT(amplitudeAt(samples, 1000, 2000, 14000), 0.01);
}

// Names each instance by rate, channels and bits, for example 48000Hz2ch16bit.
INSTANTIATE_TEST_SUITE_P(Formats, LinuxAudioConverterTest,
                         ::testing::Values(AudioFormat{48000, 2, Type::int16, true}, AudioFormat{44100, 1, Type::int16, true},
                                           AudioFormat{48000, 1, Type::float32, true}, AudioFormat{22050, 2, Type::int32, true}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.sampleRate)) + "Hz" +
                                    std::to_string(info.param.channelCount) + "ch" +
                                    std::to_string(info.param.bytesPerSample() * 8) + "bit";
                         });

TEST(LinuxAudioConverterStreamTest, KeepsItsStateAcrossBlocks)
{
    const AudioFormat format{48000, 2, Type::int16, true};
    const QByteArray bytes = twoTones(format, 48000);
    auto inBlocks = LinuxAudioConverter::create(format, target);
    auto inOneGo = LinuxAudioConverter::create(format, target);
    const std::vector<float> blockwise = convertAll(*inBlocks, format, bytes, 4096);
    // The whole second in one 48000-frame block on a second converter. Its output must match the
    // 4096-frame run sample by sample over their common length.
    const std::vector<float> whole = convertAll(*inOneGo, format, bytes, 48000);
    const size_t common = std::min(blockwise.size(), whole.size());
    ASSERT_GT(common, 15000u);
    for (size_t i = 0; i < common; ++i)
        ASSERT_NEAR(blockwise[i], whole[i], 1e-4) << "at " << i;
}

TEST(LinuxAudioConverterStreamTest, RefusesFormatsItCannotConvert)
{
    const AudioFormat mic{48000, 2, Type::int16, true};
    // Each pair must make create return nothing. The sources have zero rate, zero channels, an
    // unknown type, or all defaults; the targets are stereo, int16, or of rate 0.
    const std::pair<AudioFormat, AudioFormat> cases[] = {
        {AudioFormat{0, 2, Type::int16, true}, target},
        {AudioFormat{48000, 0, Type::int16, true}, target},
        {AudioFormat{48000, 2, Type::unknown, true}, target},
        {AudioFormat{}, target},
        {mic, AudioFormat{16000, 2, Type::float32, false}},
        {mic, AudioFormat{16000, 1, Type::int16, false}},
        {mic, AudioFormat{0, 1, Type::float32, false}},
    };
    for (const auto& [from, to] : cases)
        EXPECT_FALSE(LinuxAudioConverter::create(from, to)) << from.description().toStdString() << " -> "
                                                            << to.description().toStdString();
}

TEST(LinuxAudioConverterStreamTest, BlockInAnotherFormatIsAnError)
{
    auto converter = LinuxAudioConverter::create(AudioFormat{48000, 2, Type::int16, true}, target);
    const AudioFormat other{44100, 2, Type::int16, true};
    const QByteArray bytes = twoTones(other, 4096);
    float output[4096];
    try {
        // A 44.1 kHz block sent to a converter made for 48 kHz must throw a harlune::Error in the
        // converter's domain.
        converter->convert(AudioBlock{other, bytes.constData(), 4096}, output, 4096);
        FAIL() << "no error";
    } catch (const harlune::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.AudioConverter"));
    }
}

} // namespace
