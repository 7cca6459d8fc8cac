/*
 * Runs the hold-to-talk cycle: startRecording starts the recorder, finish stops it and hands the
 * samples to a transcription coroutine started on the next event-loop pass, and deliver pastes the
 * answer through the Paster. Each dictation gets a number kept in openDictations_ until either the
 * engine's answer or the time-out erases it; whichever comes second finds it gone and is dropped.
 * A change of recognition mode while not idle is held in pendingReload_ and carried out by
 * checkPendingReload wherever a path returns to idle. The std::function members report state,
 * model readiness, load failures and a paste blocked by accessibility.
 */
#include "Pipeline.h"

#include "ASR/ASREngine.h"
#include "AudioRecorder.h"
#include "Config.h"
#include "Error.h"
#include "Log.h"
#include "Paste/Paster.h"
#include "Platform/Platform.h"
#include "SettingsStore.h"

#include <QPointer>
#include <QTimer>

namespace {

const QString modelLoadFailedText = QStringLiteral("Local model failed to load. Open the log for details, then retry.");

QString quotedText(const QString& text)
{
    return u'"' + text + u'"';
}

} // namespace

// The names used in log lines; the empty string is reached only for a value outside the four
// enumerators.
QString Pipeline::caseName(State state)
{
    switch (state) {
    case State::loadingModel:
        return QStringLiteral("loadingModel");
    case State::idle:
        return QStringLiteral("idle");
    case State::recording:
        return QStringLiteral("recording");
    case State::processing:
        return QStringLiteral("processing");
    }
    return QString();
}

// asr_ is made here through makeEngine, which reads settingsStore_, engineFactory_ and
// madeEngines_, so those members must stay declared before asr_. engineSignature_ starts as the
// mode's raw value, which reloadEngineIfNeeded compares against.
Pipeline::Pipeline(SettingsStore& settingsStore, const Platform& platform, EngineFactory engineFactory, QObject* parent)
    : QObject(parent)
    , settingsStore_(settingsStore)
    , platform_(platform)
    , engineFactory_(std::move(engineFactory))
    , recorder_(std::make_unique<AudioRecorder>(platform.audioInput))
    , paster_(std::make_unique<Paster>(platform.pasteboard, platform.keyEvents))
    , asr_(makeEngine())
    , engineSignature_(RecognitionModes::rawValue(settingsStore.settings().recognitionMode))
{
}

// The engines' threads use platform objects that go away after the pipeline.
Pipeline::~Pipeline()
{
    // Engines already freed fail the lock and are skipped; each one still alive, current or
    // replaced, is told to finish its background work.
    for (const auto& made : madeEngines_) {
        if (const auto engine = made.lock())
            engine->finishBackgroundWork();
    }
}

void Pipeline::setTranscriptionTimeout(int baseMs, int perAudioSecondMs)
{
    timeoutBaseMs_ = baseMs;
    timeoutPerAudioSecondMs_ = perAudioSecondMs;
}

// The new Paster uses fixedDelay: minimum and cap equal and no grace, so the restore comes at the
// same time whether or not the clipboard is read.
void Pipeline::setPasteRestoreDelay(int milliseconds)
{
    paster_ = std::make_unique<Paster>(platform_.pasteboard, platform_.keyEvents, Paster::fixedDelay(milliseconds));
}

void Pipeline::finishPendingPaste()
{
    paster_->finishPendingRestore();
}

std::shared_ptr<ASREngine> Pipeline::makeEngine()
{
    // Accuracy mode selects the "whisper" engine and every other mode "apple"; model and language
    // are the same for both.
    const bool accuracy = settingsStore_.settings().recognitionMode == RecognitionMode::accuracy;
    Config config;
    config.engine = accuracy ? QStringLiteral("whisper") : QStringLiteral("apple");
    config.model = Config::accuracyVariant;
    config.language = QStringLiteral("auto");
    std::shared_ptr<ASREngine> engine = engineFactory_(config);
    // Expired entries are pruned on each make, so the list does not grow by one dead pointer per
    // reload.
    std::erase_if(madeEngines_, [](const std::weak_ptr<ASREngine>& made) { return made.expired(); });
    madeEngines_.push_back(engine);
    return engine;
}

void Pipeline::setState(State state)
{
    // The recorder must never be started twice: a capture left running when the state moves
    // away from recording other than through finish (a retry during a hold) is stopped here.
    if (recorderRunning_ && state != State::recording) {
        recorderRunning_ = false;
        recorder_->stop();
        Log::write(QStringLiteral("recording abandoned, state=") + caseName(state));
    }
    state_ = state;
    onStateChange(state);
}

void Pipeline::setModelReady(bool ready)
{
    isModelReady_ = ready;
    onModelReadyChange(ready);
}

void Pipeline::checkPendingReload()
{
    if (!pendingReload_)
        return;
    pendingReload_ = false;
    performReload();
}

// Accepted only from idle. A failed start returns to idle and runs any deferred reload;
// recorderRunning_ is set only after the start succeeded, so setState never stops a recorder that
// did not start.
void Pipeline::startRecording()
{
    if (state_ != State::idle) {
        Log::write(QStringLiteral("startRecording ignored, state=") + caseName(state_));
        return;
    }
    try {
        recorder_->start();
    } catch (const std::exception& error) {
        Log::write(QStringLiteral("failed to start recording: ") + harlune::describe(error));
        setState(State::idle);
        checkPendingReload();
        return;
    }
    Log::write(QStringLiteral("recording started"));
    setState(State::recording);
    recorderRunning_ = true;
}

void Pipeline::finish()
{
    if (state_ != State::recording) {
        Log::write(QStringLiteral("finish ignored, state=") + caseName(state_));
        return;
    }
    // Cleared before stop so that the setState calls below do not stop the recorder a second time.
    recorderRunning_ = false;
    std::vector<float> samples = recorder_->stop();
    Log::write(QStringLiteral("recording stopped, samples=%1 (min=%2)").arg(samples.size()).arg(minSamples));
    // The time-out below counts 16000 samples per second, at which minSamples of 3200 is 0.2 s of
    // audio.
    if (samples.size() < static_cast<size_t>(minSamples)) {
        Log::write(QStringLiteral("too few samples, ignoring"));
        setState(State::idle);
        checkPendingReload();
        return;
    }
    setState(State::processing);
    const AppSettings settings = settingsStore_.settings();
    const quint64 dictation = ++dictation_;
    openDictations_.insert(dictation);
    // The product is taken in 64 bits so that it cannot overflow before the division. With the
    // defaults, 3 s of audio (48000 samples) gives 120000 + 10000 × 48000 / 16000 = 150000 ms.
    const int timeoutMs = timeoutBaseMs_
        + static_cast<int>(static_cast<qint64>(timeoutPerAudioSecondMs_) * static_cast<qint64>(samples.size()) / 16000);
    QTimer::singleShot(timeoutMs, this, [this, dictation, timeoutMs] { abandonTranscription(dictation, timeoutMs); });
    // Started on the next pass of the event loop, as a task of its own.
    QTimer::singleShot(0, this, [this, engine = asr_, samples = std::move(samples), settings, dictation]() mutable {
        transcriptionTask(std::move(engine), std::move(samples), settings, dictation);
    });
}

QCoro::Task<void> Pipeline::transcriptionTask(std::shared_ptr<ASREngine> engine, std::vector<float> samples,
    AppSettings settings, quint64 dictation)
{
    // Checked after the await: the pipeline may have been destroyed while the engine worked.
    QPointer<Pipeline> alive(this);
    QString text;
    std::optional<QString> failure;
    try {
        text = co_await engine->transcribe(std::move(samples));
    } catch (const std::exception& error) {
        failure = harlune::describe(error);
    }
    if (!alive)
        co_return;
    // Zero erased means the time-out already took this dictation and ended it.
    if (openDictations_.erase(dictation) == 0) {
        Log::write(QStringLiteral("transcription answered after its time-out, discarded"));
        co_return;
    }
    if (failure)
        Log::write(QStringLiteral("pipeline error: ") + *failure);
    else
        deliver(text, settings.autoPaste, settings.restoreClipboard);
    endDictation(dictation);
}

void Pipeline::endDictation(quint64 dictation)
{
    // The state may have left processing meanwhile (a retry of the model load, then maybe a
    // new recording): that state belongs to whatever moved it there and is left alone.
    if (state_ != State::processing || dictation != dictation_)
        return;
    setState(State::idle);
    checkPendingReload();
}

void Pipeline::deliver(const QString& text, bool autoPaste, bool restoreClipboard)
{
    Log::write(QStringLiteral("transcribed raw=") + quotedText(text));
    if (text.isEmpty()) {
        Log::write(QStringLiteral("empty transcription, nothing to paste"));
        return;
    }
    // Without accessibility trust the text is still put on the clipboard, but with no keystroke
    // and no restore, so the user can paste it by hand.
    if (autoPaste && !platform_.permissions.isProcessTrusted(false)) {
        paster_->insert(text, false, false);
        Log::write(QStringLiteral("paste blocked: accessibility not trusted; text left on clipboard"));
        onPasteNeedsAccessibility();
        return;
    }
    Log::write(QStringLiteral("pasting final=") + quotedText(text));
    paster_->insert(text, autoPaste, restoreClipboard);
}

void Pipeline::abandonTranscription(quint64 dictation, int timeoutMs)
{
    // Zero erased means the engine already answered and the dictation was ended there.
    if (openDictations_.erase(dictation) == 0)
        return;
    const harlune::Error error(harlune::ErrorDomain::pipeline, 1,
        QStringLiteral("The transcription did not finish within %1 seconds.").arg(timeoutMs / 1000.0));
    Log::write(QStringLiteral("pipeline error: ") + error.description());
    endDictation(dictation);
}

void Pipeline::prewarm()
{
    // The loading state is entered at once; the prepare itself starts on the next event-loop pass.
    setState(State::loadingModel);
    QTimer::singleShot(0, this, [this] { prepareTask(); });
}

QCoro::Task<void> Pipeline::prepareTask()
{
    QPointer<Pipeline> alive(this);
    // A local copy keeps this engine alive across the await even if a reload replaces asr_.
    std::shared_ptr<ASREngine> engine = asr_;
    std::optional<QString> failure;
    try {
        co_await engine->prepare();
    } catch (const std::exception& error) {
        failure = harlune::describe(error);
    }
    if (!alive)
        co_return;
    if (failure) {
        Log::write(QStringLiteral("model prewarm failed: ") + *failure);
        setModelReady(false);
        onModelLoadFailed(modelLoadFailedText);
    } else {
        setModelReady(true);
        // A successful load reports no failure, so anything shown for an earlier failure can be
        // cleared.
        onModelLoadFailed(std::nullopt);
        Log::write(QStringLiteral("prewarm done, model ready"));
    }
    // Only the prepare that the pipeline still waits for ends the loading state: an earlier,
    // overlapping one must not end a recording that began since.
    if (state_ != State::loadingModel)
        co_return;
    setState(State::idle);
    checkPendingReload();
}

// Compares the mode now in the settings with the one the current engine was made for. When not
// idle, the signature is updated at once and the reload runs at the next return to idle.
void Pipeline::reloadEngineIfNeeded()
{
    const QString signature = RecognitionModes::rawValue(settingsStore_.settings().recognitionMode);
    if (signature == engineSignature_)
        return;
    engineSignature_ = signature;
    if (state_ == State::idle) {
        performReload();
        return;
    }
    pendingReload_ = true;
    Log::write(QStringLiteral("ASR reload requested while busy, deferring to idle"));
}

// Makes the engine for the current settings, marks the model not ready and prewarms it, which
// moves the state to loadingModel.
void Pipeline::performReload()
{
    asr_ = makeEngine();
    setModelReady(false);
    Log::write(QStringLiteral("ASR engine reloaded (") + engineSignature_ + QStringLiteral("), prewarming new model"));
    prewarm();
}
