#include "Platform/Linux/WhisperModel.h"

#include "Error.h"
#include "ErrorOf.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "TestWhisperModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <whisper.h>

namespace {

std::vector<float> tone(int sampleCount)
{
    std::vector<float> samples(sampleCount);
    for (int i = 0; i < sampleCount; ++i)
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f);
    return samples;
}

QStringList threadIdsOfThisProcess()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

qsizetype threadsOfThisProcess()
{
    return threadIdsOfThisProcess().size();
}

// A thread that has just ended can stay listed for a moment on a busy machine: the listing
// once it matches, or the last one after a generous wait.
QStringList threadIdsOnceSettled(const std::function<bool(const QStringList&)>& settled)
{
    QStringList ids = threadIdsOfThisProcess();
    waitUntil([&] { return settled(ids = threadIdsOfThisProcess()); }, 20000);
    return ids;
}

class WhisperModelTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("model.bin"));
};

} // namespace

TEST_F(WhisperModelTest, GeneratedModelLoadsAndTranscribesDeterministically)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    ASSERT_NE(model, nullptr);

    WhisperDecoding options;
    options.language = QStringLiteral("zh");
    const auto first = model->transcribe(tone(16000), options);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(first.front().tokens.empty());
    EXPECT_LE(first.front().tokens.front().logProbability, 0.0f);
    EXPECT_FALSE(first.front().text.isEmpty());

    // The same model and audio decode to the same text: the model is reusable.
    const auto second = model->transcribe(tone(16000), options);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second.front().text, first.front().text);

    // An empty buffer after a real one recognizes nothing, not the earlier audio again.
    EXPECT_TRUE(model->transcribe({}, options).empty());
}

TEST_F(WhisperModelTest, LanguageDetectionRuns)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    WhisperDecoding options; // language "auto"
    EXPECT_NO_THROW(model->transcribe(tone(8000), options));
}

TEST_F(WhisperModelTest, MissingOrBrokenFilesFailToLoad)
{
    LogCapture::shared().clear();
    const QByteArray valid = TestWhisperModel::bytes();
    struct Case {
        const char* name;
        std::optional<QByteArray> contents;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt},
        {"empty", QByteArray()},
        {"not a model", QByteArray("this is not a whisper model, just text")},
        {"truncated", valid.left(valid.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.contents) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.contents);
        }
        const harlune::Error error = errorOf([&] { WhisperModel::load(path); });
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_TRUE(error.localizedDescription().contains(path)) << error.localizedDescription().toStdString();
    }
    // whisper.cpp's own complaints reach our log instead of stderr.
    EXPECT_FALSE(LogCapture::shared().matching(QStringLiteral("whisper: ")).isEmpty());
}

TEST_F(WhisperModelTest, KnowsWhisperLanguages)
{
    EXPECT_TRUE(WhisperModel::knowsLanguage(QStringLiteral("zh")));
    EXPECT_TRUE(WhisperModel::knowsLanguage(QStringLiteral("en")));
    EXPECT_FALSE(WhisperModel::knowsLanguage(QStringLiteral("xx")));
    EXPECT_FALSE(WhisperModel::knowsLanguage(QString()));
}

TEST_F(WhisperModelTest, EveryDecodingOptionReachesWhisperFull)
{
    // Each row sets one option away from its default and finds it in whisper_full's
    // parameters; the same check on the defaults must fail, or the row proves nothing.
    std::atomic<bool> abortFlag = false;
    struct Row {
        const char* name;
        std::function<void(WhisperDecoding&)> set;
        std::function<bool(const whisper_full_params&)> carried;
    };
    const std::vector<Row> rows{
        {"threads", [](auto& d) { d.threads = FreeCores::physicalCores() + 1; },
            [](const auto& p) { return p.n_threads == FreeCores::physicalCores() + 1; }},
        {"translate", [](auto& d) { d.translate = true; }, [](const auto& p) { return p.translate; }},
        {"temperature", [](auto& d) { d.temperature = 0.3f; }, [](const auto& p) { return p.temperature == 0.3f; }},
        {"temperature increment", [](auto& d) { d.temperatureIncrement = 0.1f; },
            [](const auto& p) { return p.temperature_inc == 0.1f; }},
        {"best of", [](auto& d) { d.bestOf = 5; }, [](const auto& p) { return p.greedy.best_of == 5; }},
        {"suppress blank", [](auto& d) { d.suppressBlank = false; }, [](const auto& p) { return !p.suppress_blank; }},
        {"entropy", [](auto& d) { d.entropyThreshold = 1.7f; }, [](const auto& p) { return p.entropy_thold == 1.7f; }},
        {"log-probability", [](auto& d) { d.logprobThreshold = -0.7f; },
            [](const auto& p) { return p.logprob_thold == -0.7f; }},
        {"no speech", [](auto& d) { d.noSpeechThreshold = 0.9f; },
            [](const auto& p) { return p.no_speech_thold == 0.9f; }},
        {"timestamps", [](auto& d) { d.noTimestamps = false; }, [](const auto& p) { return !p.no_timestamps; }},
        {"token timestamps", [](auto& d) { d.tokenTimestamps = true; },
            [](const auto& p) { return p.token_timestamps; }},
        {"abort", [&](auto& d) { d.abort = &abortFlag; },
            [&](const auto& p) { return p.abort_callback && p.abort_callback_user_data == &abortFlag; }},
    };
    const QByteArray language("de");
    const whisper_full_params defaults = WhisperModel::fullParams(WhisperDecoding{}, language);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WhisperDecoding decoding;
        row.set(decoding);
        EXPECT_TRUE(row.carried(WhisperModel::fullParams(decoding, language)));
        EXPECT_FALSE(row.carried(defaults));
    }
    WhisperDecoding noFallback;
    noFallback.temperatureIncrement = -1.0f;
    EXPECT_EQ(WhisperModel::fullParams(noFallback, language).temperature_inc, 0.0f);
    EXPECT_STREQ(defaults.language, "de");
    EXPECT_FALSE(
        defaults.print_progress || defaults.print_realtime || defaults.print_special || defaults.print_timestamps);
}

TEST_F(WhisperModelTest, AbortFlagStopsTheRunWithItsOwnError)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    std::atomic<bool> abortFlag = true;
    WhisperDecoding options;
    options.language = QStringLiteral("en");
    options.abort = &abortFlag;
    const harlune::Error error = errorOf([&] { model->transcribe(tone(16000 * 90), options); });
    EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
    EXPECT_EQ(error.code(), 3);
    abortFlag = false;
    EXPECT_FALSE(model->transcribe(tone(16000), options).empty());
}

// Helper threads that outlived their decode would spin or sleep beside the next one. Workers
// that stay (as the engines' do) leave none behind, whichever of them decodes.
TEST_F(WhisperModelTest, DecodesFromSeveralWorkersLeaveNoThreadsBehind)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    WhisperDecoding options;
    options.language = QStringLiteral("en");
    QThreadPool first, second;
    for (QThreadPool* worker : {&first, &second}) {
        worker->setMaxThreadCount(1);
        worker->setExpiryTimeout(-1);
    }
    auto runOn = [](QThreadPool& worker, const std::function<void()>& work) {
        std::promise<void> done;
        worker.start([&] {
            try {
                work();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    };
    auto decodeOn = [&](QThreadPool& worker) { runOn(worker, [&] { model->transcribe(tone(16000), options); }); };
    options.threads = 2;  // a count chosen from the free cores could grow the model's own workers
    runOn(second, [] {}); // both workers running before the count
    decodeOn(first);
    const qsizetype afterFirst = threadsOfThisProcess();
    decodeOn(second);
    EXPECT_EQ(threadsOfThisProcess(), afterFirst);
    decodeOn(first);
    EXPECT_EQ(threadsOfThisProcess(), afterFirst);
}

// A decode computes a graph per token: its helper threads are started once, kept while the model
// lives (a decode asking for another count replaces them) and end with it.
TEST_F(WhisperModelTest, HelperThreadsLastAsLongAsTheModel)
{
    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    WhisperDecoding options;
    options.language = QStringLiteral("en");
    options.threads = 1; // no helpers; the thread every decode runs on is started by then
    model->transcribe(tone(16000), options);
    const QStringList before = threadIdsOfThisProcess();
    options.threads = 3;
    model->transcribe(tone(16000), options);
    const QStringList afterFirst = threadIdsOfThisProcess();
    EXPECT_GT(afterFirst.size(), before.size());
    model->transcribe(tone(16000), options);
    EXPECT_EQ(threadIdsOfThisProcess(), afterFirst); // the same threads, none started anew

    auto countIs = [](qsizetype count) { return [count](const QStringList& ids) { return ids.size() == count; }; };
    options.threads = 2;
    model->transcribe(tone(16000), options);
    EXPECT_EQ(threadIdsOnceSettled(countIs(afterFirst.size() - 1)).size(), afterFirst.size() - 1);
    options.threads = 4;
    model->transcribe(tone(16000), options);
    EXPECT_EQ(threadIdsOnceSettled(countIs(afterFirst.size() + 1)).size(), afterFirst.size() + 1);

    model.reset();
    EXPECT_EQ(threadIdsOnceSettled([&](const QStringList& ids) { return ids == before; }), before);
}

TEST_F(WhisperModelTest, ThreadsDefaultToTheFreeCoresUpToThePhysicalOnes)
{
    const int cores = FreeCores::physicalCores();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, QThread::idealThreadCount());
    const int threads = WhisperModel::fullParams(WhisperDecoding{}, QByteArray("en")).n_threads;
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, cores);
}

TEST_F(WhisperModelTest, EachDecodeTakesTheCountChosenAsItStartsAndLogsIt)
{
    int chosen = 0;
    int calls = 0;
    WhisperDecoding options;
    options.language = QStringLiteral("en");
    options.chooseThreads = [&] { return ++calls, chosen; };
    const QByteArray language("en");
    for (int count : {3, 2}) {
        chosen = count;
        EXPECT_EQ(WhisperModel::fullParams(options, language).n_threads, count);
    }
    options.threads = 5;
    EXPECT_EQ(WhisperModel::fullParams(options, language).n_threads, 5);
    EXPECT_EQ(calls, 2); // a count given is not chosen

    ASSERT_TRUE(TestWhisperModel::write(path));
    auto model = WhisperModel::load(path);
    options.threads = 0;
    LogCapture::shared().clear();
    model->transcribe(tone(8000), options);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("Whisper decoding ")),
        QStringList{QStringLiteral("Whisper decoding 0.5 s of audio on 2 threads")});
}

TEST_F(WhisperModelTest, EncoderWindowFitsTheRecordingWithASecondToSpare)
{
    struct Case {
        size_t samples;
        int window;
        int audioContext;
    };
    const std::vector<Case> cases{
        {3200, 1500, 60},           // 0.2 s + 1 s, 50 frames a second
        {16000 * 5, 1500, 300},     // 5 s
        {16000 * 5 + 1, 1500, 301}, // rounded up, never down
        {16000 * 28, 1500, 1450},   // 28 s + 1 s
        {16000 * 29, 1500, 0},      // 29 s + 1 s fills the window: the full window
        {16000 * 45, 1500, 0},      // past 30 s: the full window
        {16000 * 5, 200, 0},        // never above the model's window
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperModel::audioContextFor(c.samples, c.window), c.audioContext) << c.samples << " " << c.window;
}
