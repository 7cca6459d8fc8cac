#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// A PCM format: rate, channels, sample type and layout.
struct AudioFormat {
    enum class SampleType { unknown, uint8, int16, int32, float32 };

    double sampleRate = 0;
    int channelCount = 0;
    SampleType sampleType = SampleType::unknown;
    bool interleaved = true;

    bool operator==(const AudioFormat&) const = default;

    int bytesPerSample() const
    {
        switch (sampleType) {
        case SampleType::uint8: return 1;
        case SampleType::int16: return 2;
        case SampleType::int32:
        case SampleType::float32: return 4;
        case SampleType::unknown: break;
        }
        return 0;
    }
    int bytesPerFrame() const { return bytesPerSample() * channelCount; }

    // For the log, e.g. "2 ch, 48000 Hz, Int16, interleaved".
    QString description() const
    {
        static const char* const names[] = {"Unknown", "UInt8", "Int16", "Int32", "Float32"};
        return QStringLiteral("%1 ch, %2 Hz, %3, %4")
            .arg(channelCount)
            .arg(sampleRate)
            .arg(QLatin1String(names[static_cast<int>(sampleType)]))
            .arg(interleaved ? QLatin1String("interleaved") : QLatin1String("deinterleaved"));
    }
};

// One block of captured audio: frameLength frames in format, channels interleaved.
struct AudioBlock {
    AudioFormat format;
    const char* data = nullptr;
    qsizetype frameLength = 0;
};

// Converts a stream of blocks from one format to another, keeping its resampling state from
// one block to the next. Made for one recording.
class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Writes at most capacity frames of the target format to output and returns how many it
    // wrote (what the resampler holds back comes with later blocks). Throws harlune::Error
    // when the block cannot be converted.
    virtual qsizetype convert(const AudioBlock& input, float* output, qsizetype capacity) = 0;
};

// The default microphone, as an engine with one input bus: its format, one tap that receives
// the captured blocks on a capture thread, and start/stop.
class AudioInput {
public:
    using Tap = std::function<void(const AudioBlock& block)>;

    virtual ~AudioInput() = default;

    // The microphone's native format.
    virtual AudioFormat inputFormat() = 0;
    // Null when no converter between the two formats can be made.
    virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) = 0;

    // Blocks of bufferSize frames in format go to tap on the capture thread while running.
    // One tap at a time.
    virtual void installTap(int bufferSize, const AudioFormat& format, Tap tap) = 0;
    // Returns once no tap call runs any more; none follows. Harmless without a tap.
    virtual void removeTap() = 0;

    virtual void prepare() = 0;
    // Throws harlune::Error when capture cannot start.
    virtual void start() = 0;
    virtual void stop() = 0;
};
