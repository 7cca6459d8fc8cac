#include "LinuxAudioInput.h"

#include "Error.h"
#include "LinuxAudioConverter.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QProcess>
#include <utility>

namespace {

AudioFormat::SampleType sampleTypeOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8: return AudioFormat::SampleType::uint8;
    case QAudioFormat::Int16: return AudioFormat::SampleType::int16;
    case QAudioFormat::Int32: return AudioFormat::SampleType::int32;
    case QAudioFormat::Float: return AudioFormat::SampleType::float32;
    default: return AudioFormat::SampleType::unknown;
    }
}

QAudioFormat::SampleFormat qtSampleFormatOf(AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::uint8: return QAudioFormat::UInt8;
    case AudioFormat::SampleType::int16: return QAudioFormat::Int16;
    case AudioFormat::SampleType::int32: return QAudioFormat::Int32;
    case AudioFormat::SampleType::float32: return QAudioFormat::Float;
    case AudioFormat::SampleType::unknown: break;
    }
    return QAudioFormat::Unknown;
}

AudioFormat fromQt(const QAudioFormat& format)
{
    if (!format.isValid())
        return {};
    return AudioFormat{double(format.sampleRate()), format.channelCount(), sampleTypeOf(format.sampleFormat()), true};
}

QAudioFormat toQt(const AudioFormat& format)
{
    QAudioFormat result;
    result.setSampleRate(int(format.sampleRate));
    result.setChannelCount(format.channelCount);
    result.setSampleFormat(qtSampleFormatOf(format.sampleType));
    return result;
}

// The server's name for its default source. Qt offers no way to ask, and pactl (which
// speaks to PulseAudio and PipeWire alike) needs no library of ours; empty when it fails.
QByteArray serverDefaultSourceName()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("get-default-source")}, QIODevice::ReadOnly);
    if (!pactl.waitForFinished(3000)) {
        pactl.kill();
        pactl.waitForFinished(1000);
        return {};
    }
    if (pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
        return {};
    return pactl.readAllStandardOutput().trimmed();
}

const QString errorDomain = QStringLiteral("QAudioSource");

} // namespace

LinuxAudioInput::LinuxAudioInput() : context_(new QObject)
{
    captureThread_.setObjectName(QStringLiteral("Harlune capture"));
    context_->moveToThread(&captureThread_);
    QObject::connect(&captureThread_, &QThread::finished, context_, &QObject::deleteLater);
    captureThread_.start();
}

LinuxAudioInput::~LinuxAudioInput()
{
    removeTap();
    stop();
    captureThread_.quit();
    captureThread_.wait();
}

QAudioDevice LinuxAudioInput::defaultDevice()
{
    const QByteArray name = serverDefaultSourceName();
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (!name.isEmpty() && device.id() == name)
            return device;
    }
    return QMediaDevices::defaultAudioInput();
}

AudioFormat LinuxAudioInput::inputFormat()
{
    // Kept for the start that follows, so one recording asks the server only once.
    inputDevice_ = defaultDevice();
    return fromQt(inputDevice_.preferredFormat());
}

std::unique_ptr<AudioConverter> LinuxAudioInput::makeConverter(const AudioFormat& from, const AudioFormat& to)
{
    return LinuxAudioConverter::create(from, to);
}

void LinuxAudioInput::installTap(int bufferSize, const AudioFormat& format, Tap tap)
{
    std::lock_guard lock(tapMutex_);
    tap_ = std::move(tap);
    tapFrames_ = bufferSize;
    tapFormat_ = format;
}

void LinuxAudioInput::removeTap()
{
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
}

// The capture thread runs from construction on.
void LinuxAudioInput::prepare() {}

void LinuxAudioInput::start()
{
    const QAudioDevice device = inputDevice_.isNull() ? defaultDevice() : std::exchange(inputDevice_, QAudioDevice());
    AudioFormat format;
    {
        std::lock_guard lock(tapMutex_);
        format = tap_ ? tapFormat_ : fromQt(device.preferredFormat());
    }
    QString failure;
    int code = 0;
    runOnCaptureThread([&] { failure = openSource(device, format, code); });
    if (!failure.isEmpty())
        throw harlune::Error(errorDomain, code, failure);
}

void LinuxAudioInput::stop()
{
    runOnCaptureThread([this] { closeSource(); });
}

void LinuxAudioInput::runOnCaptureThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == &captureThread_)
        work();
    else
        QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
}

// On the capture thread. Returns the failure's text, empty on success.
QString LinuxAudioInput::openSource(const QAudioDevice& device, const AudioFormat& format, int& code)
{
    closeSource();
    code = QAudio::OpenError;
    if (device.isNull())
        return QStringLiteral("No microphone is available.");
    const QAudioFormat qtFormat = toQt(format);
    if (!qtFormat.isValid())
        return QStringLiteral("The microphone's audio format cannot be opened.");
    source_ = new QAudioSource(device, qtFormat, context_);
    sourceDevice_ = source_->start();
    if (!sourceDevice_ || source_->error() != QAudio::NoError) {
        code = sourceDevice_ ? int(source_->error()) : code;
        closeSource();
        return QStringLiteral("The microphone could not be started.");
    }
    sourceFormat_ = fromQt(source_->format());
    QObject::connect(sourceDevice_, &QIODevice::readyRead, context_, [this] { readAvailable(); });
    return {};
}

void LinuxAudioInput::closeSource()
{
    if (source_) {
        source_->stop();
        delete source_;
    }
    source_ = nullptr;
    sourceDevice_ = nullptr;
    pending_.clear();
}

// On the capture thread: cut what arrived into whole blocks for the tap.
void LinuxAudioInput::readAvailable()
{
    if (!sourceDevice_)
        return;
    pending_ += sourceDevice_->readAll();
    std::lock_guard lock(tapMutex_);
    const qsizetype blockBytes = tapFrames_ * sourceFormat_.bytesPerFrame();
    if (!tap_ || blockBytes <= 0) {
        pending_.clear();
        return;
    }
    qsizetype offset = 0;
    for (; pending_.size() - offset >= blockBytes; offset += blockBytes)
        tap_(AudioBlock{sourceFormat_, pending_.constData() + offset, tapFrames_});
    pending_.remove(0, offset);
}
