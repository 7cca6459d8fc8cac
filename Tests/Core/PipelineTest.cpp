/*
 * Drives Pipeline through FakePlatform and FakeASREngine: prewarming the model, recording a
 * scripted number of samples, transcribing and pasting. It also covers engine reloads on mode
 * changes and time-outs for held transcriptions. The factory given to Pipeline records each Config
 * it receives and builds a FakeASREngine from the fixture's hold, transcription and error fields
 * as they are at that moment. Tests therefore set those fields before the build they mean to
 * affect, or set them on engine() afterwards. Callbacks append state, readiness, load failure and
 * accessibility events to a list compared exactly alongside LogCapture, and tests wait on state or
 * the engine's pending counts before releasing held work.
 */
#include "Pipeline.h"

#include "Config.h"
#include "EventLoop.h"
#include "FakeASREngine.h"
#include "FakePlatform.h"
#include "SettingsStore.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

using State = Pipeline::State;

// A fixed error whose domain, code and text appear in logged lines as Error Domain=… Code=1
// "engine broke".
const harlune::Error engineFailure(QStringLiteral("Harlune.Test"), 1, QStringLiteral("engine broke"));

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::shared().clear();
        // Trust is granted by default so auto-paste posts keystrokes, and "former" shows whether
        // anything was pasted.
        fakes.permissions.trusted = true;
        fakes.pasteboard.text = QStringLiteral("former");
    }

    // Builds the pipeline with the callbacks recording into events, as the delegate does.
    Pipeline& makePipeline()
    {
        // Called whenever Pipeline builds an engine, at construction and on each reload. engines
        // keeps every one alive so tests can still inspect replaced ones.
        pipeline = std::make_unique<Pipeline>(store, fakes.platform, [this](const Config& config) {
            configs.push_back(config);
            auto engine = std::make_shared<FakeASREngine>();
            engine->holdPrepare = holdPrepare;
            engine->holdTranscribe = holdTranscribe;
            engine->transcription = nextTranscription;
            engine->prepareError = nextPrepareError;
            engines.push_back(engine);
            return engine;
        });
        // caseName supplies the state's name, e.g. "state loadingModel".
        pipeline->onStateChange = [this](State s) { events << QStringLiteral("state ") + Pipeline::caseName(s); };
        pipeline->onModelReadyChange = [this](bool r) { events << QStringLiteral("ready %1").arg(r); };
        // A successful load also calls this, with nullopt, recorded as "failed none".
        pipeline->onModelLoadFailed = [this](const std::optional<QString>& e) {
            events << QStringLiteral("failed ") + e.value_or(QStringLiteral("none"));
        };
        pipeline->onPasteNeedsAccessibility = [this] { events << QStringLiteral("needs accessibility"); };
        return *pipeline;
    }

    // Prewarms and waits for idle, then clears events and the log so the test sees only its own
    // steps.
    Pipeline& readyPipeline()
    {
        makePipeline().prewarm();
        EXPECT_TRUE(waitUntil([&] { return pipeline->state() == State::idle; }));
        events.clear();
        LogCapture::shared().clear();
        return *pipeline;
    }

    // One hold of the key that records count samples.
    void dictate(qsizetype count)
    {
        fakes.audioInput.scriptOutputSamples(count);
        pipeline->startRecording();
        // Finishing only after delivery makes the logged sample count equal count; the
        // transcription is not awaited here.
        ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());
        pipeline->finish();
    }

    bool waitForIdle()
    {
        return waitUntil([&] { return pipeline->state() == State::idle; });
    }
    // The newest engine, made by the latest build or reload.
    FakeASREngine& engine() { return *engines.back(); }
    void setMode(RecognitionMode mode)
    {
        // Changes the mode through the store, which the pipeline reads when it builds or reloads
        // an engine.
        AppSettings s = store.settings();
        s.recognitionMode = mode;
        store.setSettings(s);
    }

    // Declared first, so it is set up before the other members are built and torn down after them.
    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
    // Declared after fakes and store, so it is destroyed before them; makePipeline creates it, not
    // the fixture.
    std::unique_ptr<Pipeline> pipeline;
    std::vector<std::shared_ptr<FakeASREngine>> engines;
    std::vector<Config> configs;
    QStringList events;
    bool holdPrepare = false;
    bool holdTranscribe = false;
    // The answer each new engine gives: "hello world" with no error.
    FakeASREngine::Outcome nextTranscription{QStringLiteral("hello world"), std::nullopt};
    std::optional<harlune::Error> nextPrepareError;
};

TEST_F(PipelineTest, ConstructionBuildsTheModeEngineWithoutCallbacks)
{
    // accuracy maps to the whisper engine, that model and automatic language. The engine is built
    // in the constructor, but prepare and all callbacks wait for prewarm.
    setMode(RecognitionMode::accuracy);
    makePipeline();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].engine, QStringLiteral("whisper"));
    EXPECT_EQ(configs[0].model, QStringLiteral("large-v3-v20240930_turbo"));
    EXPECT_EQ(configs[0].language, QStringLiteral("auto"));
    EXPECT_EQ(pipeline->engineSignature(), QStringLiteral("accuracy"));
    EXPECT_EQ(pipeline->state(), State::idle);
    EXPECT_FALSE(pipeline->isModelReady());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(engine().prepareCalls, 0);
}

TEST_F(PipelineTest, LaunchPrewarmAnnouncesLoadingThenTheResult)
{
    makePipeline().prewarm();
    // loadingModel is announced inside prewarm itself; the rest arrives once preparing ends, with
    // the default mode on the apple engine.
    EXPECT_EQ(events, QStringList{QStringLiteral("state loadingModel")});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(configs[0].engine, QStringLiteral("apple"));
    EXPECT_EQ(events,
        (QStringList{QStringLiteral("state loadingModel"), QStringLiteral("ready 1"), QStringLiteral("failed none"),
            QStringLiteral("state idle")}));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("prewarm done, model ready")));
}

TEST_F(PipelineTest, FailedPrepareReportsTheTextAndStillRecords)
{
    nextPrepareError = engineFailure;
    makePipeline().prewarm();
    ASSERT_TRUE(waitForIdle());
    // A failed prepare reports not ready and a user-facing text, yet the dictation below still
    // records, transcribes and pastes.
    EXPECT_EQ(events,
        (QStringList{QStringLiteral("state loadingModel"), QStringLiteral("ready 0"),
            QStringLiteral("failed Local model failed to load. Open the log for details, then retry."),
            QStringLiteral("state idle")}));
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("model prewarm failed: Error Domain=Harlune.Test Code=1 \"engine broke\"")));
    dictate(16000);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
}

TEST_F(PipelineTest, RecordingsBelowTheMinimumAreDropped)
{
    // The minimum is 3200 samples: 0 and 3199 are dropped, while 3200 and 48000 are transcribed.
    // Every count is logged with the minimum either way.
    const std::pair<qsizetype, bool> table[] = {{0, false}, {3199, false}, {3200, true}, {48000, true}};
    readyPipeline();
    for (const auto& [count, transcribed] : table) {
        LogCapture::shared().clear();
        engine().transcribedSampleCounts.clear();
        // Reset each round so a dropped recording is seen to leave the clipboard untouched.
        fakes.pasteboard.text = QStringLiteral("former");
        dictate(count);
        ASSERT_TRUE(waitForIdle()) << count;
        EXPECT_TRUE(
            LogCapture::shared().contains(QStringLiteral("recording stopped, samples=%1 (min=3200)").arg(count)));
        EXPECT_EQ(LogCapture::shared().contains(QStringLiteral("too few samples, ignoring")), !transcribed) << count;
        EXPECT_EQ(engine().transcribedSampleCounts,
            transcribed ? std::vector<size_t>{size_t(count)} : std::vector<size_t>{})
            << count;
        EXPECT_EQ(fakes.pasteboard.text, transcribed ? QStringLiteral("hello world") : QStringLiteral("former"))
            << count;
    }
}

TEST_F(PipelineTest, AFullDictationPastesWithTheLogLinesInOrder)
{
    readyPipeline();
    dictate(8000);
    ASSERT_TRUE(waitForIdle());
    // A successful dictation logs exactly these four lines, in this order.
    EXPECT_EQ(LogCapture::shared().messages(),
        (QStringList{QStringLiteral("recording started"), QStringLiteral("recording stopped, samples=8000 (min=3200)"),
            QStringLiteral("transcribed raw=\"hello world\""), QStringLiteral("pasting final=\"hello world\"")}));
    EXPECT_EQ(events,
        (QStringList{QStringLiteral("state recording"), QStringLiteral("state processing"),
            QStringLiteral("state idle")}));
    EXPECT_EQ(fakes.keyEvents.posted.size(), 2u);
    fakes.pasteboard.readByFocusedWindow(); // the target takes the paste
    // The restore waits for that read, so it arrives well within 3000 ms.
    EXPECT_TRUE(waitUntil([&] { return fakes.pasteboard.text == QStringLiteral("former"); }, 3000));
}

TEST_F(PipelineTest, IgnoredCallsLogTheStateAndChangeNothing)
{
    // The held prepare keeps the pipeline in loadingModel, where finish and startRecording are
    // both ignored and logged with the state.
    holdPrepare = true;
    makePipeline().prewarm();
    pipeline->finish();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("finish ignored, state=loadingModel")));
    pipeline->startRecording();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("startRecording ignored, state=loadingModel")));
    EXPECT_EQ(fakes.audioInput.startCalls, 0);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 1; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());

    pipeline->finish();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("finish ignored, state=idle")));
    // Set on the engine already built, since the fixture field reaches only engines built later.
    engine().holdTranscribe = true;
    dictate(4000);
    EXPECT_EQ(pipeline->state(), State::processing);
    pipeline->startRecording();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("startRecording ignored, state=processing")));
    // Only the dictation's own start reached the audio input.
    EXPECT_EQ(fakes.audioInput.startCalls, 1);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    engine().releaseTranscription({QStringLiteral("done"), std::nullopt});
    ASSERT_TRUE(waitForIdle());
}

TEST_F(PipelineTest, EmptyTranscriptPastesNothing)
{
    nextTranscription = {QString(), std::nullopt};
    readyPipeline();
    dictate(4000);
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("transcribed raw=\"\"")));
    // An empty transcript ends with its own log line and no clipboard write.
    EXPECT_EQ(LogCapture::shared().messages().last(), QStringLiteral("empty transcription, nothing to paste"));
    EXPECT_EQ(fakes.pasteboard.setCalls, 0);
}

TEST_F(PipelineTest, UntrustedAutoPasteLeavesTheTextOnTheClipboard)
{
    // A zero restore delay makes any restore due at once, so the wait for queued work below would
    // reveal one.
    readyPipeline().setPasteRestoreDelay(0);
    fakes.permissions.trusted = false;
    dictate(4000);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
    EXPECT_TRUE(fakes.keyEvents.posted.empty());
    // The accessibility callback fires once, no keystroke is posted, and the text stays on the
    // clipboard.
    EXPECT_EQ(events.count(QStringLiteral("needs accessibility")), 1);
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("paste blocked: accessibility not trusted; text left on clipboard")));
    ASSERT_TRUE(waitForQueuedWork()); // a restore, had one been scheduled, would have run by now
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
}

TEST_F(PipelineTest, AutoPasteOffMakesNoTrustCheck)
{
    AppSettings s = store.settings();
    s.autoPaste = false;
    store.setSettings(s);
    readyPipeline();
    fakes.permissions.trusted = false;
    const int checksBefore = fakes.permissions.trustChecks;
    dictate(4000);
    ASSERT_TRUE(waitForIdle());
    // With auto-paste off, no trust check is counted, and the text is still placed on the
    // clipboard and logged.
    EXPECT_EQ(fakes.permissions.trustChecks, checksBefore);
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
    EXPECT_TRUE(fakes.keyEvents.posted.empty());
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("pasting final=\"hello world\"")));
}

TEST_F(PipelineTest, PasteSettingsAreThoseOfTheRelease)
{
    holdTranscribe = true;
    readyPipeline();
    dictate(4000);
    AppSettings s = store.settings();
    // Auto-paste is turned off after the release but before the answer. The paste still posts two
    // key events, using the settings from the moment of release.
    s.autoPaste = false;
    store.setSettings(s);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    engine().releaseTranscription({QStringLiteral("typed"), std::nullopt});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(fakes.keyEvents.posted.size(), 2u);
}

TEST_F(PipelineTest, TranscriptionErrorIsOnlyLogged)
{
    nextTranscription = {QString(), engineFailure};
    readyPipeline();
    dictate(4000);
    ASSERT_TRUE(waitForIdle());
    // The error is logged with its domain, code and text; readiness stays true and nothing is
    // pasted.
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("pipeline error: Error Domain=Harlune.Test Code=1 \"engine broke\"")));
    EXPECT_EQ(fakes.pasteboard.setCalls, 0);
    EXPECT_TRUE(pipeline->isModelReady());
    EXPECT_FALSE(events.contains(QStringLiteral("ready 0")));
}

TEST_F(PipelineTest, FailedRecorderStartAnnouncesIdleAgain)
{
    readyPipeline();
    fakes.audioInput.startFailure = harlune::Error(QStringLiteral("Harlune.Test"), 7, QStringLiteral("busy"));
    pipeline->startRecording();
    // When the audio input cannot start, startRecording announces idle and no recording state.
    EXPECT_EQ(events, QStringList{QStringLiteral("state idle")});
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("failed to start recording: Error Domain=Harlune.Test Code=7 \"busy\"")));
    EXPECT_EQ(pipeline->state(), State::idle);
}

TEST_F(PipelineTest, ModeSwitchDuringDictationReloadsAfterThePaste)
{
    holdTranscribe = true;
    readyPipeline();
    dictate(4000);
    setMode(RecognitionMode::accuracy);
    pipeline->reloadEngineIfNeeded();
    // During processing the reload is deferred: no new Config arrives until the current answer has
    // been pasted.
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("ASR reload requested while busy, deferring to idle")));
    EXPECT_EQ(configs.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    engine().releaseTranscription({QStringLiteral("text"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return configs.size() == 2; }));
    EXPECT_EQ(configs[1].engine, QStringLiteral("whisper"));
    const QStringList log = LogCapture::shared().messages();
    // The paste line comes before the reload line in the log.
    EXPECT_LT(log.indexOf(QStringLiteral("pasting final=\"text\"")),
        log.indexOf(QStringLiteral("ASR engine reloaded (accuracy), prewarming new model")));
    // Reloading reports not ready until the new engine's held prepare is released.
    EXPECT_TRUE(events.contains(QStringLiteral("ready 0")));
    engines.back()->releasePrepare();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(pipeline->isModelReady());
}

TEST_F(PipelineTest, AwayAndBackStillRebuildsOnIdle)
{
    holdTranscribe = true;
    readyPipeline();
    dictate(4000);
    setMode(RecognitionMode::accuracy);
    pipeline->reloadEngineIfNeeded();
    setMode(RecognitionMode::speed);
    pipeline->reloadEngineIfNeeded();
    // Switching away and back while busy still leaves a reload pending. engineSignature already
    // reports speed, and the rebuild uses the apple engine.
    EXPECT_EQ(pipeline->engineSignature(), QStringLiteral("speed"));
    EXPECT_TRUE(pipeline->hasPendingReload());
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    engine().releaseTranscription({QStringLiteral("text"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return configs.size() == 2; }));
    EXPECT_EQ(configs[1].engine, QStringLiteral("apple"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("ASR engine reloaded (speed), prewarming new model")));
}

// The engines' threads use platform objects that go away after the pipeline: a replaced
// engine may still be working for an operation that holds it.
TEST_F(PipelineTest, GoingAwayFinishesTheWorkOfEveryEngineStillAlive)
{
    readyPipeline();
    setMode(RecognitionMode::accuracy);
    pipeline->reloadEngineIfNeeded();
    // When idle the reload is immediate, so two engines exist by now.
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engines[0]->finishCalls, 0);
    // Destroying the pipeline calls finish once on every engine, the replaced one included.
    pipeline.reset();
    EXPECT_EQ(engines[0]->finishCalls, 1);
    EXPECT_EQ(engines[1]->finishCalls, 1);
}

TEST_F(PipelineTest, ReloadWhenIdleIsImmediateAndSameModeDoesNothing)
{
    readyPipeline();
    // The same mode builds nothing and announces nothing. A different mode when idle rebuilds at
    // once, announcing not ready and then loading.
    pipeline->reloadEngineIfNeeded();
    EXPECT_EQ(configs.size(), 1u);
    EXPECT_TRUE(events.isEmpty());
    setMode(RecognitionMode::accuracy);
    pipeline->reloadEngineIfNeeded();
    EXPECT_EQ(configs.size(), 2u);
    EXPECT_EQ(events, (QStringList{QStringLiteral("ready 0"), QStringLiteral("state loadingModel")}));
    ASSERT_TRUE(waitForIdle());
}

TEST_F(PipelineTest, RetryDuringAHoldStopsTheCapture)
{
    holdPrepare = true;
    makePipeline().prewarm();
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 1; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());
    fakes.audioInput.scriptOutputSamples(8000);
    pipeline->startRecording();
    pipeline->prewarm(); // the retry action while the key is held
    // The capture stops and its tap goes at once; the pipeline moves to loadingModel, where the
    // release is ignored.
    EXPECT_FALSE(fakes.audioInput.isRunning());
    EXPECT_EQ(fakes.audioInput.tapsInstalled(), 0);
    pipeline->finish();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("finish ignored, state=loadingModel")));
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 1; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());
    dictate(8000);
    ASSERT_TRUE(waitForIdle());
    // Two starts in all, and never more than one tap at a time.
    EXPECT_EQ(fakes.audioInput.startCalls, 2);
    EXPECT_EQ(fakes.audioInput.maxTapsInstalled, 1);
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
}

TEST_F(PipelineTest, OverlappingPreparesDoNotEndALaterRecording)
{
    holdPrepare = true;
    makePipeline().prewarm();
    // Two prepares overlap on one engine; the first release brings idle while the second still
    // waits.
    pipeline->prewarm(); // retry while the first prepare runs
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 2; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());
    fakes.audioInput.scriptOutputSamples(8000);
    pipeline->startRecording();
    ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());
    // The second prepare ends mid-recording, and the recording must carry on and have its samples
    // transcribed.
    engine().releasePrepare();
    spinFor(50); // the earlier prepare ending leaves the recording alone
    EXPECT_EQ(pipeline->state(), State::recording);
    pipeline->finish();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(engine().transcribedSampleCounts, std::vector<size_t>{8000});
    EXPECT_EQ(fakes.audioInput.startCalls, 1);
}

TEST_F(PipelineTest, AHungEngineIsGivenUpAndItsLateAnswerDiscarded)
{
    holdTranscribe = true;
    readyPipeline();
    // A 200 ms time-out gives up on the held transcription, logging one Code=1 pipeline error and
    // returning to idle.
    pipeline->setTranscriptionTimeout(200, 0);
    dictate(4000);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(
        LogCapture::shared().matching(QStringLiteral("pipeline error: Error Domain=Harlune.Pipeline Code=1")).size(),
        1);
    // The late answer is only logged as discarded; the clipboard keeps "former" and the state
    // stays idle.
    engine().releaseTranscription({QStringLiteral("late"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] {
        return LogCapture::shared().contains(QStringLiteral("transcription answered after its time-out, discarded"));
    }));
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("former"));
    EXPECT_EQ(pipeline->state(), State::idle);
}

TEST_F(PipelineTest, AnswerWithinTheTimeOutIsPasted)
{
    holdTranscribe = true;
    readyPipeline();
    pipeline->setTranscriptionTimeout(100, 1000); // 4000 samples: 0.35 s
    dictate(4000);
    spinFor(200); // no time-out before its 0.35 s
    EXPECT_EQ(pipeline->state(), State::processing);
    // An answer inside the time-out is pasted like any other.
    engine().releaseTranscription({QStringLiteral("in time"), std::nullopt});
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("in time"));
    spinFor(400); // nor a late one once the answer came
    EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("pipeline error")).isEmpty());
}

TEST_F(PipelineTest, AnswerDuringARetryIsPastedAndTheLoadEndsTheWait)
{
    holdTranscribe = true;
    readyPipeline();
    // Holds the current engine's next prepare, so the retry below stays in loadingModel.
    engine().holdPrepare = true;
    dictate(4000);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    pipeline->prewarm(); // the Home page's retry while the transcription runs
    engine().releaseTranscription({QStringLiteral("kept"), std::nullopt});
    // The answer is pasted during the retry, and the state stays loadingModel until the prepare is
    // released.
    ASSERT_TRUE(waitUntil([&] { return LogCapture::shared().contains(QStringLiteral("pasting final=\"kept\"")); }));
    EXPECT_EQ(fakes.keyEvents.posted.size(), 2u);
    EXPECT_FALSE(LogCapture::shared().contains(QStringLiteral("transcription answered after its time-out, discarded")));
    EXPECT_EQ(pipeline->state(), State::loadingModel);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 1; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());
}

TEST_F(PipelineTest, AnswerOfAnEarlierDictationLeavesALaterOneAlone)
{
    holdTranscribe = true;
    readyPipeline();
    dictate(4000);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    // The retry finishes and brings idle while the first transcription still runs.
    pipeline->prewarm();
    ASSERT_TRUE(waitForIdle());
    dictate(8000); // a new dictation while the first still runs
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 2; }));
    engine().releaseTranscription({QStringLiteral("first"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return LogCapture::shared().contains(QStringLiteral("pasting final=\"first\"")); }));
    // Pasting the first answer leaves the second dictation in processing.
    EXPECT_EQ(pipeline->state(), State::processing);
    engine().releaseTranscription({QStringLiteral("second"), std::nullopt});
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("pasting final=\"second\"")));
    EXPECT_FALSE(LogCapture::shared().contains(QStringLiteral("transcription answered after its time-out, discarded")));
}

TEST_F(PipelineTest, TimeOutDuringARetryStillDiscardsTheLateAnswer)
{
    holdTranscribe = true;
    readyPipeline();
    engine().holdPrepare = true;
    pipeline->setTranscriptionTimeout(200, 0);
    dictate(4000);
    // The time-out fires while the retry holds the pipeline in loadingModel, and the late answer
    // must still be discarded.
    pipeline->prewarm();
    ASSERT_TRUE(waitUntil([&] {
        return !LogCapture::shared()
                    .matching(QStringLiteral("pipeline error: Error Domain=Harlune.Pipeline Code=1"))
                    .isEmpty();
    }));
    EXPECT_EQ(pipeline->state(), State::loadingModel);
    ASSERT_TRUE(waitUntil([&] { return engine().pendingTranscriptions() == 1; }));
    engine().releaseTranscription({QStringLiteral("late"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] {
        return LogCapture::shared().contains(QStringLiteral("transcription answered after its time-out, discarded"));
    }));
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("former"));
    ASSERT_TRUE(waitUntil([&] { return engine().pendingPrepares() == 1; }));
    engine().releasePrepare();
    ASSERT_TRUE(waitForIdle());
}

TEST_F(PipelineTest, RestoreClipboardSettingReachesThePaster)
{
    for (const bool restore : {true, false}) {
        AppSettings s = store.settings();
        s.restoreClipboard = restore;
        store.setSettings(s);
        fakes.pasteboard.text = QStringLiteral("former");
        // readyPipeline replaces the previous round's pipeline, so each round uses the restore
        // setting in force when it was built.
        readyPipeline().setPasteRestoreDelay(0);
        dictate(4000);
        ASSERT_TRUE(waitForIdle()) << restore;
        if (restore) {
            EXPECT_TRUE(waitUntil([&] { return fakes.pasteboard.text == QStringLiteral("former"); }));
        } else {
            ASSERT_TRUE(waitForQueuedWork()); // past the restore it would have scheduled
            EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));
        }
    }
}

TEST_F(PipelineTest, PasteTrustCheckNeverPrompts)
{
    for (const bool trusted : {true, false}) {
        readyPipeline();
        fakes.permissions.trusted = trusted;
        const int checksBefore = fakes.permissions.trustChecks;
        dictate(4000);
        ASSERT_TRUE(waitForIdle()) << trusted;
        // Each dictation makes exactly one trust check and never prompts, trusted or not.
        EXPECT_EQ(fakes.permissions.trustChecks, checksBefore + 1) << trusted;
        EXPECT_EQ(fakes.permissions.trustPrompts, 0) << trusted;
    }
}

} // namespace
