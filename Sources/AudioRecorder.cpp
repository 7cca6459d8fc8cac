#include "AudioRecorder.h"

#include "Error.h"
#include "Log.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double targetRate = 16000;
constexpr qsizetype capacityMargin = 1024;

// Room for one converted block: the rate ratio times its frames, truncated, plus a margin. None
// when the block's rate makes that absurd (zero, negative, or beyond a 32-bit frame count).
std::optional<qsizetype> outputCapacity(double sampleRate, qsizetype frameLength)
{
    const double frames = targetRate / sampleRate * double(frameLength);
    if (!std::isfinite(frames) || frames < 0 || frames >= double(std::numeric_limits<quint32>::max() - capacityMargin))
        return std::nullopt;
    return qsizetype(quint32(frames)) + capacityMargin;
}

} // namespace

AudioRecorder::AudioRecorder(AudioInput& input)
    : input_(input)
    , targetFormat_{targetRate, 1, AudioFormat::SampleType::float32, false}
{
}

AudioRecorder::~AudioRecorder()
{
    // The tap must not outlive the recorder.
    if (capturing_)
        endCapture();
}

void AudioRecorder::start()
{
    // A second start without a stop would install a second tap; end the running capture first.
    if (capturing_)
        endCapture();
    {
        std::lock_guard guard(lock_);
        samples_.clear();
    }
    const AudioFormat format = input_.inputFormat();
    std::unique_ptr<AudioConverter> converter = input_.makeConverter(format, targetFormat_);
    if (!converter) {
        Log::write(QStringLiteral("AudioRecorder: no converter for input format ") + format.description());
        throw harlune::Error(harlune::ErrorDomain::audioRecorder, 1,
            QStringLiteral("This microphone's audio format is not supported."));
    }
    converter_ = std::move(converter);
    input_.installTap(tapBufferSize, format, [this](const AudioBlock& block) { append(block); });
    capturing_ = true;
    try {
        input_.prepare();
        input_.start();
    } catch (...) {
        input_.removeTap();
        capturing_ = false;
        throw;
    }
}

std::vector<float> AudioRecorder::stop()
{
    endCapture();
    std::lock_guard guard(lock_);
    return samples_;
}

void AudioRecorder::endCapture()
{
    input_.removeTap();
    input_.stop();
    capturing_ = false;
}

// On the capture thread, once per block.
void AudioRecorder::append(const AudioBlock& block)
{
    if (!converter_)
        return;
    const std::optional<qsizetype> capacity = outputCapacity(block.format.sampleRate, block.frameLength);
    if (!capacity)
        return;
    std::vector<float> output;
    try {
        output.resize(size_t(*capacity));
    } catch (const std::bad_alloc&) {
        return;
    }
    qsizetype frames = 0;
    try {
        frames = converter_->convert(block, output.data(), *capacity);
    } catch (const std::exception& error) {
        Log::write(QStringLiteral("resample error: ") + harlune::describe(error));
        return;
    }
    if (frames <= 0)
        return;
    frames = std::min(frames, *capacity);
    std::lock_guard guard(lock_);
    samples_.insert(samples_.end(), output.begin(), output.begin() + frames);
}
