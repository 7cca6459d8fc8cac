/*
 * Converts captured blocks to mono float32 at a target rate. create checks both formats and opens
 * a one-channel float32 soxr stream; each convert copies channel zero of the block into
 * channelZero_ as floats and feeds it to that stream, which keeps its resampling state from call
 * to call. Channels other than the first are dropped.
 */
#include "LinuxAudioConverter.h"

#include "Error.h"

#include <cstring>
#include <soxr.h>

namespace {

// memcpy reads a sample at any alignment; index counts samples, not bytes.
template<typename Sample>
Sample sampleAt(const char* data, qsizetype index)
{
    Sample value;
    std::memcpy(&value, data + index * qsizetype(sizeof(Sample)), sizeof(Sample));
    return value;
}

// Scales each type to about −1…1: uint8 is offset by 128 (0 gives −1, 255 about 0.992), int16 is
// divided by 32768, and int32 goes through double to keep its precision. An unknown type gives 0.
float toFloat(const char* data, qsizetype index, AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::uint8:
        return (float(sampleAt<quint8>(data, index)) - 128.0f) / 128.0f;
    case AudioFormat::SampleType::int16:
        return float(sampleAt<qint16>(data, index)) / 32768.0f;
    case AudioFormat::SampleType::int32:
        return float(double(sampleAt<qint32>(data, index)) / 2147483648.0);
    case AudioFormat::SampleType::float32:
        return sampleAt<float>(data, index);
    case AudioFormat::SampleType::unknown:
        break;
    }
    return 0;
}

harlune::Error soxrError(const char* text)
{
    return harlune::Error(QStringLiteral("soxr"), 1, QString::fromUtf8(text));
}

} // namespace

std::unique_ptr<LinuxAudioConverter> LinuxAudioConverter::create(const AudioFormat& from, const AudioFormat& to)
{
    // Rejects a source without a usable rate, channel count or sample size, and any target but
    // mono float32.
    if (!(from.sampleRate > 0) || from.channelCount < 1 || from.bytesPerSample() == 0)
        return nullptr;
    if (!(to.sampleRate > 0) || to.channelCount != 1 || to.sampleType != AudioFormat::SampleType::float32)
        return nullptr;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // One channel only, since convert feeds it channel zero alone.
    soxr_t stream = soxr_create(from.sampleRate, to.sampleRate, 1, &error, &io, nullptr, nullptr);
    if (error || !stream)
        return nullptr;
    return std::unique_ptr<LinuxAudioConverter>(new LinuxAudioConverter(from, stream));
}

LinuxAudioConverter::LinuxAudioConverter(const AudioFormat& from, soxr* stream)
    : from_(from)
    , stream_(stream)
{
}

LinuxAudioConverter::~LinuxAudioConverter()
{
    soxr_delete(stream_);
}

qsizetype LinuxAudioConverter::convert(const AudioBlock& block, float* output, qsizetype capacity)
{
    // Throws for a block in any format other than the one given to create, or with frames but no
    // data.
    if (block.format != from_ || (!block.data && block.frameLength > 0))
        throw harlune::Error(harlune::ErrorDomain::audioConverter, 1,
            QStringLiteral("The block is not in the converter's input format."));
    // An empty input would read as the end of the stream and flush the resampler.
    if (block.frameLength <= 0)
        return 0;
    takeChannelZero(block);
    size_t consumed = 0;
    size_t produced = 0;
    const soxr_error_t error = soxr_process(stream_, channelZero_.data(), channelZero_.size(), &consumed, output,
        size_t(std::max<qsizetype>(capacity, 0)), &produced);
    if (error)
        throw soxrError(error);
    return qsizetype(produced);
}

void LinuxAudioConverter::takeChannelZero(const AudioBlock& block)
{
    // For interleaved frames, sample frame × channelCount is channel zero: with stereo, frame 3 is
    // read from sample 6.
    channelZero_.resize(size_t(block.frameLength));
    for (qsizetype frame = 0; frame < block.frameLength; ++frame)
        channelZero_[size_t(frame)] = toFloat(block.data, frame * from_.channelCount, from_.sampleType);
}
