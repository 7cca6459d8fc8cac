/*
 * Exercises WhisperEngine against a fake kit factory, checking how it chooses offline loading or
 * download from folders under a temporary home, caches the loaded kit, builds decoding options,
 * joins and trims result texts, retries an empty first pass with relaxed gates, and stops work
 * when it is destroyed or finished. Each test drives prepare or transcribe through runTask or
 * startTask, then inspects the configs and kits the factory recorded and the shared log capture.
 * The fake's hold and release calls pause a load or decode so tests can observe overlap and
 * shutdown while work is still under way.
 */
#include "ASR/WhisperEngine.h"

#include "ErrorOf.h"
#include "FakeWhisperKit.h"
#include "LogCapture.h"
#include "TaskOutcome.h"
#include "TempHome.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The variant is both the model name expected in each config and the suffix of the model folder
// path, so the two stay in step.
const QString variant = QStringLiteral("large-v3-v20240930_turbo");
// Paths are relative to the temporary home; makeFolder creates them there and home.filePath gives
// the absolute form the config is compared against.
const QString modelFolderPath = QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp/openai_whisper-")
    + variant;
const QString tokenizerFolderPath = QStringLiteral("Documents/huggingface/models/openai/whisper-large-v3");
// Logs are compared as exact lists, so any change in wording or order of these lines fails the
// tests.
const QString missingLine = QStringLiteral("local model folder missing, allowing download");
const QString offlineAnnounce = QStringLiteral("Loading Whisper model large-v3-v20240930_turbo offline=true\u2026");
const QString onlineAnnounce = QStringLiteral("Loading Whisper model large-v3-v20240930_turbo offline=false\u2026");
const QString loadedLine = QStringLiteral("Whisper model large-v3-v20240930_turbo loaded");
const QString retryLine = QStringLiteral("Whisper returned empty text, retrying with confidence gates relaxed");

using Answer = FakeWhisperKit::Answer;

class WhisperEngineTest : public ::testing::Test {
protected:
    // The log capture is shared by all tests, so clearing it here keeps one test's messages out of
    // the next test's exact log comparison.
    void SetUp() override { LogCapture::shared().clear(); }

    // Every call builds a fresh engine bound to the fixture's one factory, so configs and kits
    // from several engines pile up in that factory.
    std::shared_ptr<WhisperEngine> engine(const QString& language = QStringLiteral("auto"))
    {
        return std::make_shared<WhisperEngine>(variant, language, factory);
    }
    // ASSERT_TRUE in a void helper returns only from the helper on failure, not from the calling
    // test.
    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir(home.path()).mkpath(relative)); }
    QStringList log() const { return LogCapture::shared().messages(); }
    // Domain and description are fixed, so tests can check that a code passed to the fake comes
    // back unchanged through the engine.
    static harlune::Error failure(int code) { return harlune::Error(QStringLiteral("Kit"), code, QStringLiteral("broken")); }

    TempHome home;
    FakeWhisperKitFactory factory;
};

// With both folders present, the log has no missing-folder line and the config points at both
// absolute paths with download off.
TEST_F(WhisperEngineTest, FirstLoadWithModelAndTokenizerFoldersIsOffline)
{
    makeFolder(modelFolderPath);
    makeFolder(tokenizerFolderPath);
    runTask(engine()->prepare());

    EXPECT_EQ(log(), (QStringList{offlineAnnounce, loadedLine}));
    ASSERT_EQ(factory.configs().size(), 1u);
    const auto config = factory.configs().front();
    EXPECT_EQ(config.model, variant);
    EXPECT_EQ(config.modelFolder, home.filePath(modelFolderPath));
    EXPECT_EQ(config.tokenizerFolder, home.filePath(tokenizerFolderPath));
    EXPECT_FALSE(config.download);
    EXPECT_TRUE(config.verbose);
    EXPECT_EQ(config.logLevel, WhisperKitConfig::LogLevel::info);
}

// The tokenizer folder is optional: without it the load is still offline, and tokenizerFolder
// stays empty instead of holding a path that does not exist.
TEST_F(WhisperEngineTest, ModelFolderWithoutTokenizerFolderIsOfflineWithoutTokenizer)
{
    makeFolder(modelFolderPath);
    runTask(engine()->prepare());
    EXPECT_EQ(log(), (QStringList{offlineAnnounce, loadedLine}));
    const auto config = factory.configs().at(0);
    EXPECT_EQ(config.modelFolder, home.filePath(modelFolderPath));
    EXPECT_FALSE(config.tokenizerFolder.has_value());
    EXPECT_FALSE(config.download);
}

TEST_F(WhisperEngineTest, MissingModelFolderAllowsDownload)
{
    // The tokenizer folder exists here, but the expected config leaves it unset because the model
    // folder is missing.
    makeFolder(tokenizerFolderPath); // ignored without the model folder
    runTask(engine()->prepare());
    EXPECT_EQ(log(), (QStringList{missingLine, onlineAnnounce, loadedLine}));
    const auto config = factory.configs().at(0);
    EXPECT_EQ(config.model, variant);
    EXPECT_FALSE(config.modelFolder.has_value());
    EXPECT_FALSE(config.tokenizerFolder.has_value());
    EXPECT_TRUE(config.download);
    EXPECT_TRUE(config.verbose);
    EXPECT_EQ(config.logLevel, WhisperKitConfig::LogLevel::info);
}

// The second prepare adds no log lines and no config, and the transcribe that follows still leaves
// one config, so the first kit is reused.
TEST_F(WhisperEngineTest, SecondPrepareUsesTheCachedKitSilently)
{
    auto whisper = engine();
    runTask(whisper->prepare());
    LogCapture::shared().clear();
    runTask(whisper->prepare());
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(factory.configs().size(), 1u);
    EXPECT_EQ(runTask(whisper->transcribe({0.1f})), QStringLiteral("text"));
    EXPECT_EQ(factory.configs().size(), 1u);
}

// A failed load is not cached. The next transcribe loads again, which is why the log shows the
// offline announcement twice and the factory records two configs.
TEST_F(WhisperEngineTest, FailedLoadPassesThroughAndTheNextCallLoadsAgain)
{
    makeFolder(modelFolderPath);
    auto whisper = engine();
    factory.setFailure(failure(7));
    const auto error = errorOf([&] { runTask(whisper->prepare()); });
    EXPECT_EQ(error.domain(), QStringLiteral("Kit"));
    EXPECT_EQ(error.code(), 7);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("broken"));
    EXPECT_EQ(log(), (QStringList{offlineAnnounce}));

    factory.setFailure(std::nullopt);
    EXPECT_EQ(runTask(whisper->transcribe({0.1f})), QStringLiteral("text"));
    EXPECT_EQ(log(), (QStringList{offlineAnnounce, offlineAnnounce, loadedLine}));
    EXPECT_EQ(factory.configs().size(), 2u);
}

// Transcribe loads on demand without a prior prepare, and the kit records a thread other than the
// test's, so decoding runs away from the caller.
TEST_F(WhisperEngineTest, TranscribeWithoutPrepareLoadsAndDecodesOnTheWorker)
{
    auto whisper = engine();
    const std::vector<float> samples{0.25f, -0.5f};
    EXPECT_EQ(runTask(whisper->transcribe(samples)), QStringLiteral("text"));
    ASSERT_EQ(factory.kits().size(), 1u);
    const auto kit = factory.kits().front();
    ASSERT_EQ(kit->calls().size(), 1u);
    EXPECT_EQ(kit->samples().front(), samples);
    EXPECT_NE(kit->lastThread(), QThread::currentThread());
}

// The second argument is false here, giving the first-pass options with every confidence gate set;
// the relaxed pass is checked in EmptyFirstPassRetriesRelaxed.
TEST_F(WhisperEngineTest, FirstPassOptions)
{
    const DecodingOptions o = WhisperEngine::decodingOptions(std::nullopt, false);
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.task, DecodingOptions::Task::transcribe);
    EXPECT_FALSE(o.language.has_value());
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_TRUE(o.usePrefillCache);
    EXPECT_TRUE(o.detectLanguage);
    EXPECT_FALSE(o.skipSpecialTokens);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp.has_value());
    EXPECT_FALSE(o.maxWindowSeek.has_value());
    EXPECT_TRUE(o.clipTimestamps.empty());
    EXPECT_EQ(o.windowClipTime, 1.0f);
    EXPECT_FALSE(o.promptTokens.has_value());
    EXPECT_FALSE(o.prefixTokens.has_value());
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_FALSE(o.suppressTokens.has_value());
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_FALSE(o.concurrentWorkerCount.has_value());
}

// Only "auto" with no surrounding spaces, in any case, turns on detection with no language. Other
// values are lowercased but not trimmed, so " De " passes as " de " and " auto" passes as a
// language.
TEST_F(WhisperEngineTest, LanguageRule)
{
    struct Case {
        QString language;
        std::optional<QString> passed;
    };
    const Case cases[] = {
        {QStringLiteral("auto"), std::nullopt},
        {QStringLiteral("AUTO"), std::nullopt},
        {QStringLiteral("Auto"), std::nullopt},
        {QStringLiteral("EN"), QStringLiteral("en")},
        {QStringLiteral("zh"), QStringLiteral("zh")},
        {QStringLiteral(" De "), QStringLiteral(" de ")},
        {QStringLiteral(" auto"), QStringLiteral(" auto")},
    };
    for (const auto& c : cases) {
        // A factory per case makes kits().at(0) this case's kit rather than one left from an
        // earlier case.
        FakeWhisperKitFactory own;
        auto whisper = std::make_shared<WhisperEngine>(variant, c.language, own);
        runTask(whisper->transcribe({0.1f}));
        const auto options = own.kits().at(0)->calls().at(0);
        EXPECT_EQ(options.language, c.passed) << c.language.toStdString();
        EXPECT_EQ(options.detectLanguage, !c.passed.has_value()) << c.language.toStdString();
    }
}

// Texts are joined with one space and only the ends are trimmed. An empty middle text still adds
// its separator, so "a", "", "b" gives "a  b" with two spaces.
TEST_F(WhisperEngineTest, JoinsResultsWithOneBlankAndTrimsOnlyTheEnds)
{
    struct Case {
        std::vector<QString> texts;
        QString joined;
    };
    const Case cases[] = {
        {{QStringLiteral("a"), QString(), QStringLiteral("b")}, QStringLiteral("a  b")},
        {{QStringLiteral(" Hello world.\n")}, QStringLiteral("Hello world.")},
        {{QStringLiteral(" 你好。世界。")}, QStringLiteral("你好。世界。")},
        {{QStringLiteral("\n only ")}, QStringLiteral("only")},
    };
    for (const auto& c : cases) {
        // One answer is scripted per case, and each case's new engine makes its own kit, which
        // takes the first answer.
        factory.setAnswers({{c.texts, std::nullopt}});
        EXPECT_EQ(runTask(engine()->transcribe({0.1f})), c.joined);
    }
}

// A first pass whose joined, trimmed text is empty (no texts, or " " and "") triggers exactly one
// retry. An empty retry returns an empty string with no third call.
TEST_F(WhisperEngineTest, EmptyFirstPassRetriesRelaxed)
{
    struct Case {
        std::vector<QString> firstTexts;
        std::vector<QString> secondTexts;
        QString result;
    };
    const Case cases[] = {
        {{}, {QStringLiteral(" second ")}, QStringLiteral("second")},
        {{QStringLiteral(" "), QString()}, {QStringLiteral("x")}, QStringLiteral("x")},
        {{}, {}, QString()},
    };
    for (const auto& c : cases) {
        FakeWhisperKitFactory own;
        own.setAnswers({{c.firstTexts, std::nullopt}, {c.secondTexts, std::nullopt}});
        auto whisper = std::make_shared<WhisperEngine>(variant, QStringLiteral("EN"), own);
        runTask(whisper->prepare());
        LogCapture::shared().clear();
        EXPECT_EQ(runTask(whisper->transcribe({0.1f})), c.result);
        EXPECT_EQ(log(), (QStringList{retryLine}));
        const auto calls = own.kits().at(0)->calls();
        ASSERT_EQ(calls.size(), 2u);
        // The retry keeps the language and the log-prob and compression gates, and drops only the
        // first-token and no-speech gates; call 0 confirms the first pass still had the
        // first-token gate.
        EXPECT_EQ(calls[1].language, QStringLiteral("en"));
        EXPECT_FALSE(calls[1].firstTokenLogProbThreshold.has_value());
        EXPECT_FALSE(calls[1].noSpeechThreshold.has_value());
        EXPECT_EQ(calls[1].logProbThreshold, -1.0f);
        EXPECT_EQ(calls[1].compressionRatioThreshold, 2.4f);
        EXPECT_EQ(calls[0].firstTokenLogProbThreshold, -1.5f);
    }
}

TEST_F(WhisperEngineTest, FailureOfEitherPassIsTheFailure)
{
    // First pass fails: no retry. First pass empty, second fails: that failure.
    const std::vector<std::vector<Answer>> scripts{
        {{{}, failure(3)}},
        {{{}, std::nullopt}, {{}, failure(3)}},
    };
    // Script 0 fails on the first call, so one call is made. Script 1 returns empty and then
    // fails, so two calls are made; the expected call count is i + 1.
    for (size_t i = 0; i < scripts.size(); ++i) {
        FakeWhisperKitFactory own;
        own.setAnswers(scripts[i]);
        auto whisper = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), own);
        const auto error = errorOf([&] { runTask(whisper->transcribe({0.1f})); });
        EXPECT_EQ(error.code(), 3);
        EXPECT_EQ(own.kits().at(0)->calls().size(), i + 1);
    }
}

// Neither prepare finds a cached kit, so both load. Both announcements come before either loaded
// line, two kits are made, and the later kit is the one transcribe uses.
TEST_F(WhisperEngineTest, OverlappingPreparesEachLoadAndTheLastStaysCached)
{
    auto whisper = engine();
    factory.hold();
    auto first = startTask(whisper->prepare());
    auto second = startTask(whisper->prepare());
    ASSERT_TRUE(waitUntil([&] { return factory.waiting() == 1; }));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    factory.release();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    first->get();
    second->get();

    ASSERT_EQ(factory.kits().size(), 2u);
    EXPECT_EQ(log(), (QStringList{missingLine, onlineAnnounce, missingLine, onlineAnnounce, loadedLine, loadedLine}));
    runTask(whisper->transcribe({0.1f}));
    EXPECT_TRUE(factory.kits()[0]->calls().empty());
    EXPECT_EQ(factory.kits()[1]->calls().size(), 1u);
}

// Dropping the last reference destroys the engine at once, as the expired weak pointer shows, and
// that destruction marks the kit aborted.
TEST_F(WhisperEngineTest, GoingAwayAbortsTheKitsDecodes)
{
    auto whisper = engine();
    runTask(whisper->prepare());
    ASSERT_EQ(factory.kits().size(), 1u);
    EXPECT_FALSE(factory.kits()[0]->aborted());
    std::weak_ptr<WhisperEngine> weak = whisper;
    whisper.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(factory.kits()[0]->aborted());
}

// At quit a load, perhaps a download, is told to stop and waited for: once finishing returns,
// nothing calls the factory any more.
TEST_F(WhisperEngineTest, FinishingBackgroundWorkStopsALoadAndWaitsForIt)
{
    auto whisper = engine();
    factory.hold();
    auto loading = startTask(whisper->prepare());
    ASSERT_TRUE(waitUntil([&] { return factory.waiting() == 1; }));
    // finishBackgroundWork blocks until the held load stops, so right after it returns the factory
    // reports one stop and nothing running.
    whisper->finishBackgroundWork();
    EXPECT_EQ(factory.stopped(), 1);
    EXPECT_EQ(factory.running(), 0);
    ASSERT_TRUE(waitUntil([&] { return loading->done; }));
    // The stopped load fails with code 5 and produces no kit.
    EXPECT_EQ(errorOf([&] { loading->get(); }).code(), 5);
    EXPECT_TRUE(factory.kits().empty());
}

// A decode under way at quit is aborted and waited for.
TEST_F(WhisperEngineTest, FinishingBackgroundWorkAbortsADecodeAndWaitsForIt)
{
    auto whisper = engine();
    runTask(whisper->prepare());
    const auto kit = factory.kits().at(0);
    kit->holdDecodes();
    auto decoding = startTask(whisper->transcribe({0.1f}));
    // Waiting until the kit reports one running decode ensures the abort below hits a decode in
    // progress rather than one not yet started.
    ASSERT_TRUE(waitUntil([&] { return kit->running() == 1; }));
    whisper->finishBackgroundWork();
    EXPECT_TRUE(kit->aborted());
    EXPECT_EQ(kit->running(), 0);
    ASSERT_TRUE(waitUntil([&] { return decoding->done; }));
    // The aborted decode surfaces as a failure with code 3 instead of a text.
    EXPECT_EQ(errorOf([&] { decoding->get(); }).code(), 3);
}

TEST_F(WhisperEngineTest, OperationKeepsItsEngineAlive)
{
    auto whisper = engine();
    std::weak_ptr<WhisperEngine> weak = whisper;
    factory.hold();
    auto outcome = startTask(whisper->transcribe({0.1f}));
    // The pending transcribe holds its own strong reference, so the engine outlives the caller's
    // reset and still returns "text" once the load is released.
    whisper.reset();
    EXPECT_FALSE(weak.expired());
    factory.release();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->get(), QStringLiteral("text"));
}

} // namespace
