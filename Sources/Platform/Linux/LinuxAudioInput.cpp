#include "LinuxAudioInput.h"

#include "LinuxAudioConverter.h"

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <exception>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace {

// "Event 'new' on source #3", "Event 'change' on server #-1": what can move the default source.
bool movesDefaultSource(const QByteArray& line)
{
    if (line.contains(" on server #"))
        return true;
    return line.contains(" on source #") && (line.startsWith("Event 'new'") || line.startsWith("Event 'remove'"));
}

constexpr std::chrono::milliseconds longestResubscribeDelay{60000};
// How long the first question may wait for the server's first answer.
constexpr std::chrono::seconds firstAnswerWait{3};
// Asked for when no source's format could be learnt yet: the server converts to any format.
const AudioFormat anyFormat{48000, 1, AudioFormat::SampleType::float32, true};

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

LinuxAudioInput::LinuxAudioInput(QString pactl, std::chrono::milliseconds firstRetry)
    : context_(new QObject)
    , pactl_(std::move(pactl))
    , resubscribe_(new QTimer(context_))
    , firstResubscribeDelay_(firstRetry)
    , resubscribeDelay_(firstRetry)
{
    resubscribe_->setSingleShot(true);
    QObject::connect(resubscribe_, &QTimer::timeout, context_, [this] { watchServer(); });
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

QByteArray LinuxAudioInput::defaultSource()
{
    std::unique_lock lock(defaultMutex_);
    defaultLearnt_.wait_for(lock, firstAnswerWait, [this] { return hasDefaultName_; });
    return defaultName_;
}

QByteArray LinuxAudioInput::learntSource()
{
    std::lock_guard lock(defaultMutex_);
    return defaultName_;
}

// On the capture thread: `pactl subscribe` reports every change of the server's devices and
// defaults.
void LinuxAudioInput::watchServer()
{
    delete subscriber_;
    subscriber_ = makeClient(context_);
    reachedSinceSubscribing_ = false;
    QObject::connect(subscriber_, &QProcess::readyReadStandardOutput, context_, [this] {
        resubscribeDelay_ = firstResubscribeDelay_;
        bool moved = false;
        while (subscriber_->canReadLine())
            moved = movesDefaultSource(subscriber_->readLine()) || moved;
        if (moved)
            lookUpDefaultSource();
    });
    // A restarted server ends the subscription: subscribe again, waiting longer each time it
    // fails, but at once when a start reached the server meanwhile (the subscription was made
    // while it was away).
    QObject::connect(subscriber_, &QProcess::finished, context_, [this] {
        if (reachedSinceSubscribing_) {
            resubscribe_->start(0);
            resubscribeDelay_ = firstResubscribeDelay_;
            return;
        }
        resubscribe_->start(resubscribeDelay_);
        resubscribeDelay_ = std::min(resubscribeDelay_ * 2, longestResubscribeDelay);
    });
    QObject::connect(subscriber_, &QProcess::errorOccurred, context_, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            setDefaultSourceName(std::nullopt); // no client: the server's default it is
    });
    subscriber_->start(pactl_, {QStringLiteral("subscribe")}, QIODevice::ReadOnly);
    lookUpDefaultSource();
}

// On the capture thread, once a start reached the server: a subscription that waits to be
// made again after the server went away is made now.
void LinuxAudioInput::watchAgainNow()
{
    reachedSinceSubscribing_ = true;
    if (!resubscribe_->isActive())
        return;
    resubscribe_->stop();
    resubscribeDelay_ = firstResubscribeDelay_;
    watchServer();
}

void LinuxAudioInput::stopWatching()
{
    resubscribe_->stop();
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

// On the capture thread: the name, then the format of the source it names.
void LinuxAudioInput::setDefaultSourceName(const std::optional<QByteArray>& name)
{
    QByteArray source;
    {
        std::lock_guard lock(defaultMutex_);
        if (name)
            defaultName_ = *name;
        source = defaultName_;
    }
    std::optional<AudioFormat> format;
    try {
        format = pulse_.formatOf(source);
    } catch (const std::exception&) {
        // No server, or no such source: the format learnt before stays.
    }
    {
        std::lock_guard lock(defaultMutex_);
        if (format)
            defaultFormat_ = format;
        hasDefaultName_ = true;
    }
    defaultLearnt_.notify_all();
}

AudioFormat LinuxAudioInput::inputFormat()
{
    const QByteArray source = defaultSource();
    {
        std::lock_guard lock(defaultMutex_);
        if (defaultFormat_)
            return *defaultFormat_;
    }
    // No server so far: ask it now, and without one any format will do, as the start that
    // follows fails and says why.
    try {
        return pulse_.formatOf(source);
    } catch (const std::exception&) {
        return anyFormat;
    }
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
    std::optional<AudioFormat> format;
    {
        std::lock_guard lock(tapMutex_);
        if (tap_)
            format = tapFormat_;
    }
    if (!format)
        format = inputFormat();
    const QByteArray source = defaultSource();
    std::exception_ptr failure;
    runOnCaptureThread([&] {
        try {
            openSource(source, *format);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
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

// On the capture thread. Throws harlune::Error.
void LinuxAudioInput::openSource(const QByteArray& name, const AudioFormat& format)
{
    closeSource();
    sourceFormat_ = format;
    pulse_.open(name, format, [this](const char* data, qsizetype size) { readAvailable(data, size); });
    watchAgainNow();
}

void LinuxAudioInput::closeSource()
{
    pulse_.close();
    pending_.clear();
}

// On libpulse's thread: cut what arrived into whole blocks for the tap.
void LinuxAudioInput::readAvailable(const char* data, qsizetype size)
{
    pending_.append(data, size);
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
