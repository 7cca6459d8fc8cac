#include "LinuxAudioInput.h"

#include "Error.h"
#include "LinuxAudioConverter.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace {

AudioFormat::SampleType sampleTypeOf(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return AudioFormat::SampleType::uint8;
    case QAudioFormat::Int16:
        return AudioFormat::SampleType::int16;
    case QAudioFormat::Int32:
        return AudioFormat::SampleType::int32;
    case QAudioFormat::Float:
        return AudioFormat::SampleType::float32;
    default:
        return AudioFormat::SampleType::unknown;
    }
}

QAudioFormat::SampleFormat qtSampleFormatOf(AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::uint8:
        return QAudioFormat::UInt8;
    case AudioFormat::SampleType::int16:
        return QAudioFormat::Int16;
    case AudioFormat::SampleType::int32:
        return QAudioFormat::Int32;
    case AudioFormat::SampleType::float32:
        return QAudioFormat::Float;
    case AudioFormat::SampleType::unknown:
        break;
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

// "Event 'new' on source #3", "Event 'change' on server #-1": what can move the default source.
bool movesDefaultSource(const QByteArray& line)
{
    if (line.contains(" on server #"))
        return true;
    return line.contains(" on source #") && (line.startsWith("Event 'new'") || line.startsWith("Event 'remove'"));
}

constexpr std::chrono::milliseconds firstResubscribeDelay{1000};
constexpr std::chrono::milliseconds longestResubscribeDelay{60000};
// How long the first question may wait for the server's first answer.
constexpr std::chrono::seconds firstAnswerWait{3};

const QString errorDomain = harlune::ErrorDomain::audioSource;

// A pactl of ours never outlives Harlune, however Harlune ends (a kill included): the kernel
// kills it when the thread that started it goes, and that is the capture thread, which ends
// only after the children were stopped.
QProcess* makeClient(QObject* parent)
{
    auto* process = new QProcess(parent);
    process->setChildProcessModifier([harlune = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != harlune) // Harlune went before the signal was set up
            ::_exit(1);
    });
    return process;
}

} // namespace

LinuxAudioInput::LinuxAudioInput(QString pactl)
    : context_(new QObject)
    , pactl_(std::move(pactl))
    , resubscribeDelay_(firstResubscribeDelay)
{
    captureThread_.setObjectName(QStringLiteral("Harlune capture"));
    context_->moveToThread(&captureThread_);
    QObject::connect(&captureThread_, &QThread::finished, context_, &QObject::deleteLater);
    captureThread_.start();
    QMetaObject::invokeMethod(context_, [this] { watchServer(); });
}

LinuxAudioInput::~LinuxAudioInput()
{
    removeTap();
    stop();
    runOnCaptureThread([this] { stopWatching(); });
    captureThread_.quit();
    captureThread_.wait();
}

QAudioDevice LinuxAudioInput::defaultDevice()
{
    QByteArray name;
    {
        std::unique_lock lock(defaultMutex_);
        defaultLearnt_.wait_for(lock, firstAnswerWait, [this] { return hasDefaultName_; });
        name = defaultName_;
    }
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (!name.isEmpty() && device.id() == name)
            return device;
    }
    return QMediaDevices::defaultAudioInput();
}

// On the capture thread: `pactl subscribe` reports every change of the server's devices and
// defaults; Qt's own device list reports what it notices.
void LinuxAudioInput::watchServer()
{
    if (!subscriber_) {
        auto* devices = new QMediaDevices(context_);
        QObject::connect(devices, &QMediaDevices::audioInputsChanged, context_, [this] { lookUpDefaultSource(); });
    }
    delete subscriber_;
    subscriber_ = makeClient(context_);
    QObject::connect(subscriber_, &QProcess::readyReadStandardOutput, context_, [this] {
        resubscribeDelay_ = firstResubscribeDelay;
        bool moved = false;
        while (subscriber_->canReadLine())
            moved = movesDefaultSource(subscriber_->readLine()) || moved;
        if (moved)
            lookUpDefaultSource();
    });
    // A restarted server ends the subscription: subscribe again, waiting longer each time it fails.
    QObject::connect(subscriber_, &QProcess::finished, context_, [this] {
        QTimer::singleShot(resubscribeDelay_, context_, [this] { watchServer(); });
        resubscribeDelay_ = std::min(resubscribeDelay_ * 2, longestResubscribeDelay);
    });
    QObject::connect(subscriber_, &QProcess::errorOccurred, context_, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            setDefaultSourceName(std::nullopt); // no client: Qt's default it is
    });
    subscriber_->start(pactl_, {QStringLiteral("subscribe")}, QIODevice::ReadOnly);
    lookUpDefaultSource();
}

void LinuxAudioInput::stopWatching()
{
    for (QProcess* process : {subscriber_, lookup_}) {
        if (!process)
            continue;
        process->disconnect(context_);
        process->kill();
        process->waitForFinished(1000);
        delete process;
    }
    subscriber_ = nullptr;
    lookup_ = nullptr;
}

// On the capture thread; one question at a time, asked again if something changed meanwhile.
void LinuxAudioInput::lookUpDefaultSource()
{
    if (lookup_) {
        lookUpAgain_ = true;
        return;
    }
    lookUpAgain_ = false;
    lookup_ = makeClient(context_);
    QObject::connect(lookup_, &QProcess::finished, context_, [this] { learnDefaultSource(lookup_); });
    QObject::connect(lookup_, &QProcess::errorOccurred, context_, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            learnDefaultSource(lookup_);
    });
    lookup_->start(pactl_, {QStringLiteral("get-default-source")}, QIODevice::ReadOnly);
}

void LinuxAudioInput::learnDefaultSource(QProcess* lookup)
{
    const bool answered = lookup->exitStatus() == QProcess::NormalExit && lookup->exitCode() == 0
        && lookup->error() != QProcess::FailedToStart;
    // A failed question keeps what was learnt before.
    setDefaultSourceName(answered ? std::optional(lookup->readAllStandardOutput().trimmed()) : std::nullopt);
    lookup->deleteLater();
    lookup_ = nullptr;
    if (lookUpAgain_)
        lookUpDefaultSource();
}

void LinuxAudioInput::setDefaultSourceName(const std::optional<QByteArray>& name)
{
    {
        std::lock_guard lock(defaultMutex_);
        if (name)
            defaultName_ = *name;
        hasDefaultName_ = true;
    }
    defaultLearnt_.notify_all();
}

AudioFormat LinuxAudioInput::inputFormat()
{
    // Kept for the start that follows, so that both use the same device.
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
void LinuxAudioInput::prepare()
{
}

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
