/*
 * Runs whisper.cpp dictation behind the SpeechRecognition interface. makeRecognizer reduces a
 * locale to a language and hands out WhisperRecognizers that forward to their owner; every
 * recognition is queued on the owner's one worker, which loads the model under modelMutex_ on
 * first need and keeps it. ensureModel loads ahead of time by queuing loadModel on that worker and
 * waiting for it. aborting_ goes into the warm-up and every decode, so destruction cuts them
 * short.
 */
#include "Platform/Linux/LinuxSpeechRecognition.h"

#include "Platform/Linux/WhisperModel.h"

#include "Error.h"
#include "Files.h"
#include "Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <thread>

namespace {

// "zh-CN", "zh_CN", "zh-Hans-CN" → "zh"
QString languageOf(const QString& localeIdentifier)
{
    // Section 0 is the text before the first - or _; example: pt_BR gives pt.
    return localeIdentifier.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
}

} // namespace

class LinuxSpeechRecognition::WhisperRecognizer : public SpeechRecognition::Recognizer {
public:
    WhisperRecognizer(LinuxSpeechRecognition& owner, QString localeIdentifier, QString language)
        : owner_(owner)
        , localeIdentifier_(std::move(localeIdentifier))
        , language_(std::move(language))
    {
    }

    QString localeIdentifier() const override { return localeIdentifier_; }

    // A missing model is not a fault of the recognizer but a missing on-device model; a model
    // that is there and does not load is.
    bool isAvailable() override { return !owner_.modelPresent() || owner_.ensureModel(); }
    bool supportsOnDeviceRecognition() override { return owner_.modelPresent(); }

    void recognitionTask(AudioBufferRecognitionRequest request, ResultHandler resultHandler) override
    {
        LinuxSpeechRecognition& owner = owner_;
        // The task holds its own language, request and handler, so it can run after the recognizer
        // is gone; only the owner is referenced.
        owner.worker_.start([&owner, language = language_, request = std::move(request),
                                handler = std::move(resultHandler)] { owner.recognize(language, request, handler); });
    }

private:
    LinuxSpeechRecognition& owner_;
    QString localeIdentifier_;
    QString language_;
};

LinuxSpeechRecognition::LinuxSpeechRecognition(ModelDigest expected)
    : modelPath_(defaultModelPath())
    , expectedModel_(std::move(expected))
{
    // One thread that never expires: loads and decodes run one at a time, never in parallel.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

LinuxSpeechRecognition::~LinuxSpeechRecognition()
{
    // Nobody reads a result any more: stop a running decode instead of waiting for it.
    aborting_ = true;
    // Tasks still queued run too, with aborting_ already set.
    worker_.waitForDone();
}

QString LinuxSpeechRecognition::defaultModelPath()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/harlune/speech/ggml-base.bin");
}

ModelDigest LinuxSpeechRecognition::defaultModelDigest()
{
    const QStringList test = qEnvironmentVariable("HARLUNE_TEST_SPEECH_MODEL").split(u' ', Qt::SkipEmptyParts);
    // Exactly two space-separated fields: "1234 abcd" gives size 1234 and digest abcd; any other
    // count falls back to the built-in values.
    if (test.size() == 2)
        return {test[0].toLongLong(), test[1].toLatin1()};
    return {HARLUNE_SPEED_MODEL_SIZE, QByteArrayLiteral(HARLUNE_SPEED_MODEL_SHA1)};
}

SpeechRecognition::AuthorizationStatus LinuxSpeechRecognition::authorizationStatus()
{
    return AuthorizationStatus::Authorized;
}

void LinuxSpeechRecognition::requestAuthorization(std::function<void(AuthorizationStatus)> handler)
{
    // The handler is called on a detached thread, never the caller's.
    std::thread([handler = std::move(handler)] { handler(AuthorizationStatus::Authorized); }).detach();
}

std::shared_ptr<SpeechRecognition::Recognizer> LinuxSpeechRecognition::makeRecognizer(const QString& localeIdentifier)
{
    const QString language = languageOf(localeIdentifier);
    if (!WhisperModel::knowsLanguage(language))
        return nullptr;
    return std::make_shared<WhisperRecognizer>(*this, localeIdentifier, language);
}

bool LinuxSpeechRecognition::modelPresent() const
{
    // Once loaded, the model counts as present even if its file is later removed.
    return modelLoaded_ || QFileInfo(modelPath_).isFile();
}

bool LinuxSpeechRecognition::ensureModel()
{
    if (modelLoaded_)
        return true;
    // Loaded and warmed up before the first dictation needs it.
    return QtConcurrent::run(&worker_, [this] { return loadModel(); }).result();
}

bool LinuxSpeechRecognition::loadModel()
{
    std::lock_guard lock(modelMutex_);
    // A model that recognize already loaded is kept and not warmed up again.
    if (!model_) {
        try {
            model_ = ModelCheck::load(modelPath_, expectedModel_);
        } catch (const std::exception& error) {
            Log::write(QStringLiteral("speech model not loaded: ") + harlune::describe(error));
            return false;
        }
        // Flagged before the warm-up, so ensureModel returns at once from then on; a failed load
        // leaves it false and the next call tries again.
        modelLoaded_ = true;
        model_->warmUp(&aborting_);
    }
    return true;
}

WhisperDecoding LinuxSpeechRecognition::decodingFor(const QString& language)
{
    WhisperDecoding options;
    options.language = language;
    options.temperatureIncrement = 0; // one greedy pass, no fallback
    options.noTimestamps = true;
    return options;
}

void LinuxSpeechRecognition::recognize(const QString& language, const AudioBufferRecognitionRequest& request,
    const ResultHandler& handler)
{
    std::vector<float> samples;
    // Each buffer adds at most frameLength samples: frameLength 1600 over 2000 floats adds 1600,
    // frameLength 3000 over 2000 floats adds 2000.
    for (const PCMBuffer& buffer : request.buffers)
        samples.insert(samples.end(), buffer.floatChannelData.begin(),
            buffer.floatChannelData.begin() + std::min<size_t>(buffer.frameLength, buffer.floatChannelData.size()));

    WhisperDecoding options = decodingFor(language);
    options.abort = &aborting_;

    std::optional<RecognitionResult> result;
    std::exception_ptr error;
    try {
        std::lock_guard lock(modelMutex_);
        // A recognition that comes before any ensureModel loads the model here, without the
        // warm-up.
        if (!model_) {
            model_ = ModelCheck::load(modelPath_, expectedModel_);
            modelLoaded_ = true;
        }
        QString text;
        for (const WhisperSegment& segment : model_->transcribe(samples, options))
            text += segment.text;
        result = RecognitionResult{text, true};
    } catch (...) {
        error = std::current_exception();
    }
    // The handler gets either a final result or the exception, never both, on the worker and after
    // the lock is released.
    handler(result, error);
}
