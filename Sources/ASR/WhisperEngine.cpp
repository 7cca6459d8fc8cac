/*
 * Runs a Whisper model from the component on a private single-thread pool. `loaded` creates the
 * model through the factory, caches it in `kit_` after a successful load, and hands it to
 * `prepare` and `transcribe`. `transcribe` decodes once with the full confidence gates, and if
 * that text is empty it decodes again with the first-token and no-speech gates off. `runOn` and
 * `unwrap` carry a result or any exception from the pool back to the awaiting coroutine.
 * `stopping_` is shared with a running load through `config.abort`, and `stopWork` also aborts the
 * model's decoding.
 */
#include "ASR/WhisperEngine.h"

#include "Log.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <type_traits>

namespace {

// On success `first` holds the result and `second` is null; on failure `first` is empty and
// `second` holds the exception.
template<typename Result>
using Outcome = std::pair<std::optional<Result>, std::exception_ptr>;

// Runs blocking work on the pool; awaiting the future resumes on the awaiting thread.
// QtConcurrent only carries QException, so any exception travels as an exception_ptr.
// (A plain function: GCC 12 mishandles a closure passed by value into a coroutine.)
template<typename Work>
QFuture<Outcome<std::invoke_result_t<Work>>> runOn(QThreadPool* pool, Work work)
{
    using Result = std::invoke_result_t<Work>;
    // `mutable` lets a closure with non-const call operators run.
    return QtConcurrent::run(pool, [work = std::move(work)]() mutable -> Outcome<Result> {
        try {
            return {work(), nullptr};
        } catch (...) {
            // `catch (...)` also catches types QtConcurrent could not carry, so nothing escapes
            // onto the pool thread.
            return {std::nullopt, std::current_exception()};
        }
    });
}

// Rethrows on the awaiting thread, so the caller sees the original exception type from the worker.
template<typename Result>
Result unwrap(Outcome<Result> outcome)
{
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    return std::move(*outcome.first);
}

} // namespace

WhisperEngine::WhisperEngine(QString model, QString language, WhisperKitFactory& factory)
    : model_(std::move(model))
    , language_(std::move(language))
    , factory_(factory)
    , executor_(std::make_unique<QThreadPool>())
{
    // A single thread: the load and each decode run one at a time in the order submitted, which
    // keeps the model to one worker at a time.
    executor_->setMaxThreadCount(1);
    // A negative expiry timeout keeps the idle thread alive instead of letting it expire between
    // decodes.
    executor_->setExpiryTimeout(-1);
}

WhisperEngine::~WhisperEngine()
{
    // The executor's pool joins its thread: work still running there is not worth waiting for.
    stopWork();
}

void WhisperEngine::finishBackgroundWork()
{
    // A decode and a download stop within moments; a model file being read and loaded cannot
    // stop, and is waited for.
    stopWork();
    executor_->waitForDone();
}

// A load in progress reads `stopping_` through `config.abort`; a loaded model is also told to
// abort its current and later decodes. Before a model exists, only the flag is set.
void WhisperEngine::stopWork()
{
    stopping_ = true;
    if (kit_)
        kit_->abort();
}

QCoro::Task<void> WhisperEngine::prepare()
{
    auto self = shared_from_this();
    co_await loaded();
}

QCoro::Task<QString> WhisperEngine::transcribe(std::vector<float> samples)
{
    auto self = shared_from_this();
    std::shared_ptr<WhisperKit> kit = co_await loaded();
    std::optional<QString> language;
    // "auto" in any letter case means detect; anything else is lower-cased, e.g. "EN" becomes
    // "en".
    if (language_.toLower() != QStringLiteral("auto"))
        language = language_.toLower();
    // Passed by copy because the relaxed retry needs the same samples.
    const QString text = co_await decode(kit, samples, language, false);
    if (!text.isEmpty())
        co_return text;
    Log::write(QStringLiteral("Whisper returned empty text, retrying with confidence gates relaxed"));
    const QString relaxedText = co_await decode(kit, samples, language, true);
    co_return relaxedText;
}

// Returns the cached model, or builds a config, creates the model on the worker and caches it. A
// failed create throws and leaves `kit_` empty, so the next call tries again.
QCoro::Task<std::shared_ptr<WhisperKit>> WhisperEngine::loaded()
{
    // An explicit copy: GCC 12 moves from a member named in co_return.
    if (kit_)
        co_return std::shared_ptr<WhisperKit>(kit_);
    WhisperKitConfig config = makeConfig(model_);
    // Once `stopping_` turns true the factory stops at its next stoppable step and throws; the
    // flag is never cleared, so this covers any later load too.
    config.abort = &stopping_;
    Log::write(QStringLiteral("Loading Whisper model %1 offline=%2\u2026")
                   .arg(model_, config.download ? QStringLiteral("false") : QStringLiteral("true")));
    WhisperKitFactory* factory = &factory_;
    // Plain statements around each co_await: GCC 12 miscompiles awaits inside larger expressions.
    auto load = [factory, config] { return factory->create(config); };
    auto future = runOn(executor_.get(), load);
    auto outcome = co_await future;
    auto kit = unwrap(std::move(outcome));
    // Assigned after resuming on the awaiting thread, never from the worker.
    kit_ = kit;
    Log::write(QStringLiteral("Whisper model %1 loaded").arg(model_));
    co_return kit;
}

QCoro::Task<QString> WhisperEngine::decode(std::shared_ptr<WhisperKit> kit, std::vector<float> samples,
    std::optional<QString> language, bool relaxed)
{
    const DecodingOptions options = decodingOptions(language, relaxed);
    // `kit`, `samples` and `options` are copied into the closure, so the worker does not depend on
    // the coroutine's locals.
    auto run = [kit, samples, options] { return kit->transcribe(samples, options); };
    auto future = runOn(executor_.get(), run);
    auto outcome = co_await future;
    const auto results = unwrap(std::move(outcome));
    QStringList texts;
    for (const auto& result : results)
        texts.append(result.text);
    // Segments are joined with spaces and trimmed, e.g. {" Hello", "world "} gives "Hello world".
    co_return texts.join(QLatin1Char(' ')).trimmed();
}

// For model "base" the folder is
// <home>/Documents/huggingface/models/ggerganov/whisper.cpp/openai_whisper-base. If it exists the
// model loads from it without downloading, and the tokenizer folder is set only if it exists too.
// Otherwise both stay unset and download is allowed.
WhisperKitConfig WhisperEngine::makeConfig(const QString& model)
{
    const QString base = whisperKitDownloadBase();
    const QString modelFolder = base + QLatin1Char('/') + whisperKitModelRepo + QStringLiteral("/openai_whisper-")
        + model;
    const QString tokenizerFolder = base + QStringLiteral("/openai/whisper-large-v3");

    WhisperKitConfig config;
    config.model = model;
    config.verbose = true;
    config.logLevel = WhisperKitConfig::LogLevel::info;
    if (QFileInfo::exists(modelFolder)) {
        config.modelFolder = modelFolder;
        if (QFileInfo::exists(tokenizerFolder))
            config.tokenizerFolder = tokenizerFolder;
        config.download = false;
    } else {
        Log::write(QStringLiteral("local model folder missing, allowing download"));
        config.download = true;
    }
    return config;
}

// Every option is assigned explicitly. Language detection is on exactly when no language is given,
// and the compression-ratio and log-prob gates apply in both passes.
DecodingOptions WhisperEngine::decodingOptions(const std::optional<QString>& language, bool relaxed)
{
    DecodingOptions options;
    options.verbose = false;
    options.task = DecodingOptions::Task::transcribe;
    options.language = language;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.usePrefillCache = true;
    options.detectLanguage = !language.has_value();
    options.skipSpecialTokens = false;
    options.withoutTimestamps = false;
    options.wordTimestamps = false;
    options.maxInitialTimestamp = std::nullopt;
    options.maxWindowSeek = std::nullopt;
    options.clipTimestamps = {};
    options.windowClipTime = 1.0f;
    options.promptTokens = std::nullopt;
    options.prefixTokens = std::nullopt;
    options.suppressBlank = false;
    options.suppressTokens = std::nullopt;
    options.compressionRatioThreshold = DecodingThresholds::compressionRatio;
    options.logProbThreshold = DecodingThresholds::logProb;
    options.firstTokenLogProbThreshold = relaxed ? std::nullopt : std::optional(DecodingThresholds::firstTokenLogProb);
    options.noSpeechThreshold = relaxed ? std::nullopt : std::optional(DecodingThresholds::noSpeech);
    options.concurrentWorkerCount = std::nullopt;
    return options;
}
