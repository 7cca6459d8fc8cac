/*
 * Adapts the platform's speech recognizer to the engine interface. `prepare` first gets
 * speech-recognition authorization. It then makes and checks a recognizer for the locale on the
 * engine's single worker thread, and stores the recognizer back on the main thread. `transcribe`
 * prepares on demand when no recognizer is stored, then sends the samples as one 16 kHz mono
 * buffer in an on-device request. The platform's result callback is bridged to the coroutine
 * through a `DeliverOnce` that only the callback keeps alive, so a callback that is dropped
 * unanswered yields an error instead of a hang.
 */
#include "ASR/AppleSpeechEngine.h"

#include "Log.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrent>
#include <atomic>
#include <limits>

namespace {

// Every error thrown here carries this domain: code 1 comes from `err`, and code 2 is an
// authorization refusal.
const QString domain = harlune::ErrorDomain::appleSpeech;

using Status = SpeechRecognition::AuthorizationStatus;

// A value delivered at most once from any thread: the flag is set before the waiting side
// resumes, so later deliveries are ignored. Dropped without a delivery, it delivers its
// fallback, so the waiting side never hangs on a forgotten callback.
template<typename T>
class DeliverOnce {
public:
    // The promise is started here, so a future taken before any delivery sees a running
    // computation.
    explicit DeliverOnce(T fallback)
        : fallback_(std::move(fallback))
    {
        promise_.start();
    }
    // If a value was already delivered, the flag turns this into a no-op; otherwise the waiting
    // side resumes with the fallback.
    ~DeliverOnce() { deliver(std::move(fallback_)); }

    QFuture<T> future() { return promise_.future(); }
    void deliver(T value)
    {
        // `exchange` returns the old flag atomically, so exactly one caller gets past it, even
        // when two threads deliver at once.
        if (delivered_.exchange(true))
            return;
        // The result goes in before `finish`, so the awaiting side always resumes with a value to
        // read.
        promise_.addResult(std::move(value));
        promise_.finish();
    }

private:
    T fallback_;
    std::atomic<bool> delivered_ = false;
    QPromise<T> promise_;
};

// Crosses from the platform's thread to the coroutine: a non-null `error` means failure, and
// `text` is then ignored.
struct Recognition {
    QString text;
    std::exception_ptr error;
};

} // namespace

AppleSpeechEngine::AppleSpeechEngine(SpeechRecognition& speechRecognition, const QString& localeIdentifier)
    : speechRecognition_(speechRecognition)
    , locale_(localeIdentifier)
{
    // One worker thread, so recognizer checks run one at a time in the order they were queued.
    executor_.setMaxThreadCount(1);
}

harlune::Error AppleSpeechEngine::err(const QString& message)
{
    return harlune::Error(domain, 1, message);
}

// An already authorized status returns without asking. Otherwise the platform's answer reaches the
// future once, and a callback dropped unanswered delivers `NotDetermined`, which is then refused
// like a denial.
QCoro::Task<void> AppleSpeechEngine::requestAuthorization(SpeechRecognition& speechRecognition)
{
    if (speechRecognition.authorizationStatus() == Status::Authorized)
        co_return;
    auto answer = std::make_shared<DeliverOnce<Status>>(Status::NotDetermined);
    QFuture<Status> status = answer->future();
    speechRecognition.requestAuthorization([answer](Status delivered) { answer->deliver(delivered); });
    // Without this reset the coroutine frame would keep the `DeliverOnce` alive while awaiting it,
    // so a forgotten callback could never trigger the fallback.
    answer.reset();
    const Status delivered = co_await status;
    if (delivered != Status::Authorized)
        throw harlune::Error(domain, 2,
            QStringLiteral("Speech Recognition permission is needed for Apple-native mode "
                           "(System Settings ▸ Privacy ▸ Speech Recognition)."));
}

// Tests run in order (exists, available, on-device), and the first one that fails returns a null
// recognizer with its message; success carries an empty failure.
AppleSpeechEngine::CheckedRecognizer AppleSpeechEngine::checkRecognizer(SpeechRecognition& speechRecognition,
    const QString& locale)
{
    auto recognizer = speechRecognition.makeRecognizer(locale);
    if (!recognizer)
        return {nullptr, QStringLiteral("No speech recognizer for locale ") + locale + QStringLiteral(".")};
    if (!recognizer->isAvailable())
        return {nullptr, QStringLiteral("Apple speech recognizer is not available right now.")};
    if (!recognizer->supportsOnDeviceRecognition())
        return {nullptr,
            QStringLiteral("On-device speech for ") + locale
                + QStringLiteral(" isn't installed. Enable Dictation in System Settings ▸ Keyboard so "
                                 "macOS downloads the local model, then retry.")};
    return {recognizer, QString()};
}

// Waits only for recognizer checks queued on `executor_`; recognition tasks run on the platform's
// thread and are not tracked here.
void AppleSpeechEngine::finishBackgroundWork()
{
    executor_.waitForDone();
}

QCoro::Task<void> AppleSpeechEngine::prepare()
{
    auto self = shared_from_this();
    co_await requestAuthorization(speechRecognition_);
    // Making and checking a recognizer can load a model: off the main thread.
    QFuture<CheckedRecognizer> checking = QtConcurrent::run(&executor_,
        [&speechRecognition = speechRecognition_, locale = locale_] {
            return checkRecognizer(speechRecognition, locale);
        });
    const CheckedRecognizer checked = co_await checking;
    // `recognizer_` stays unset, so the next `transcribe` runs `prepare` again.
    if (!checked.recognizer)
        throw err(checked.failure);
    Log::write(QStringLiteral("AppleSpeech ready locale=") + locale_ + QStringLiteral(" onDevice=true"));
    recognizer_ = checked.recognizer;
}

// The samples are moved into the buffer, e.g. 3 s of audio gives 48000 frames; more than
// 4294967295 samples give nullopt.
std::optional<SpeechRecognition::PCMBuffer> AppleSpeechEngine::makeBuffer(std::vector<float> samples)
{
    // The buffer's frame count is 32-bit.
    if (samples.size() > std::numeric_limits<quint32>::max())
        return std::nullopt;
    SpeechRecognition::PCMBuffer buffer;
    buffer.sampleRate = 16000;
    buffer.channelCount = 1;
    buffer.frameLength = quint32(samples.size());
    buffer.floatChannelData = std::move(samples);
    return buffer;
}

QCoro::Task<QString> AppleSpeechEngine::transcribe(std::vector<float> samples)
{
    auto self = shared_from_this();
    // Lazy preparation: a failing `prepare` throws before reaching the check below.
    if (!recognizer_) {
        co_await prepare();
        if (!recognizer_)
            throw err(QStringLiteral("Apple speech recognizer failed to load."));
    }
    // This request keeps its recognizer even if a later prepare replaces the stored one.
    const auto recognizer = recognizer_;

    SpeechRecognition::AudioBufferRecognitionRequest request;
    request.shouldReportPartialResults = false;
    request.requiresOnDeviceRecognition = true;
    request.addsPunctuation = true;
    auto buffer = makeBuffer(std::move(samples));
    if (!buffer)
        throw err(QStringLiteral("Could not build the audio buffer for Apple speech."));
    request.append(std::move(*buffer));
    // Marks the single buffer as the whole input, so the recognizer can produce its final result.
    request.endAudio();

    // The fallback is an error, so a handler discarded with neither a final result nor an error
    // makes the await throw.
    auto outcome = std::make_shared<DeliverOnce<Recognition>>(Recognition{QString(),
        std::make_exception_ptr(err(QStringLiteral("Apple speech recognition ended without a result.")))});
    QFuture<Recognition> answer = outcome->future();
    recognizer->recognitionTask(std::move(request),
        [outcome](std::optional<SpeechRecognition::RecognitionResult> result, std::exception_ptr error) {
            if (error) {
                outcome->deliver({QString(), error});
                return;
            }
            // Partial or missing results are ignored and the handler waits for a later call; with
            // partial reporting off, the final result is the one that delivers.
            if (!result || !result->isFinal)
                return;
            // Trimmed, so text that is only whitespace becomes empty, which means nothing was
            // recognized.
            outcome->deliver({result->formattedString.trimmed(), nullptr});
        });
    outcome.reset(); // the handler holds it now
    const Recognition recognition = co_await answer;
    // The platform's own exception is rethrown unchanged, keeping its type.
    if (recognition.error)
        std::rethrow_exception(recognition.error);
    co_return recognition.text;
}
