/*
 * Exercises LinuxSpeechRecognition: authorization, recognizers per language, the model path under
 * the XDG data folder, availability that follows the model file, and recognition that answers once
 * per request on a worker thread. Most tests build the layer with the digest of the generated test
 * model, because the default digest accepts only the published model. Audio is a synthetic tone
 * wrapped into a finished request. Every handler call is recorded under a lock together with its
 * thread, because the calls arrive off the test thread. The fixture clears XDG_DATA_HOME and the
 * log capture before each test.
 */
#include "Platform/Linux/LinuxSpeechRecognition.h"

#include "ASR/AppleSpeechEngine.h"
#include "Error.h"
#include "ErrorOf.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "TaskOutcome.h"
#include "TempHome.h"
#include "TestWhisperModel.h"

#include <QFile>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Status = SpeechRecognition::AuthorizationStatus;

// Where the layer looks for the model when XDG_DATA_HOME is unset or relative, taken relative to
// the test's home folder.
const QString modelRelativePath = QStringLiteral(".local/share/harlune/speech/ggml-base.bin");

// A 440-cycle sine of amplitude 0.3 at 16000 samples per second, so the default 16000 samples make
// one second of audio.
std::vector<float> tone(size_t sampleCount = 16000)
{
    std::vector<float> samples(sampleCount);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f);
    return samples;
}

// Wraps the samples into a single buffer of a request that asks for on-device recognition and a
// final result only. The audio is ended before the request is returned, so the request is complete
// when it is handed over.
SpeechRecognition::AudioBufferRecognitionRequest requestFor(std::vector<float> samples)
{
    SpeechRecognition::AudioBufferRecognitionRequest request;
    request.shouldReportPartialResults = false;
    request.requiresOnDeviceRecognition = true;
    request.addsPunctuation = true;
    SpeechRecognition::PCMBuffer buffer;
    // One channel, so the frame length is the sample count.
    buffer.frameLength = quint32(samples.size());
    buffer.floatChannelData = std::move(samples);
    request.append(std::move(buffer));
    request.endAudio();
    return request;
}

// Every handler call of one request, with the thread it came on.
struct Calls {
    std::mutex mutex;
    std::vector<std::optional<SpeechRecognition::RecognitionResult>> results;
    std::vector<std::exception_ptr> errors;
    std::vector<QThread*> threads;

    SpeechRecognition::ResultHandler handler()
    {
        // Captures this, so the Calls object must outlive every call the request makes. Each call
        // appends to all three vectors together, so index i describes one call.
        return [this](std::optional<SpeechRecognition::RecognitionResult> result, std::exception_ptr error) {
            std::lock_guard lock(mutex);
            results.push_back(result);
            errors.push_back(error);
            threads.push_back(QThread::currentThread());
        };
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

class LinuxSpeechRecognitionTest : public ::testing::Test {
protected:
    // Saves XDG_DATA_HOME and unsets it, so each test starts from the default data folder. Whether
    // it was set is kept separately, because an empty value and an absent variable differ.
    LinuxSpeechRecognitionTest()
        : formerDataHome(qgetenv("XDG_DATA_HOME"))
        , hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qunsetenv("XDG_DATA_HOME");
        LogCapture::shared().clear();
    }
    // Puts the former value back only when there was one.
    ~LinuxSpeechRecognitionTest() override
    {
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", formerDataHome);
    }

    // A failed ASSERT inside a helper returns only from the helper, so a failed write is reported
    // but the calling test goes on.
    void installModel() { ASSERT_TRUE(TestWhisperModel::write(home.filePath(modelRelativePath))); }

    // Runs one request and waits for its first handler call, and a while for any late second one.
    void recognize(SpeechRecognition::Recognizer& recognizer, Calls& calls)
    {
        // Waits up to 60 s for the first call, reading the count under the lock.
        recognizer.recognitionTask(requestFor(tone()), calls.handler());
        ASSERT_TRUE(waitUntil([&] { return calls.count() > 0; }, 60000));
        spinFor(50); // the tests check that no second call follows
    }

    QByteArray formerDataHome;
    bool hadDataHome;
    TempHome home;
    // Size and SHA-1 of the generated test model. Passing this digest to the layer makes it accept
    // that model, which the default digest rejects (see
    // ExpectsThePublishedBaseModelUnlessATestNamesAnother).
    const ModelDigest testModel{TestWhisperModel::bytes().size(), TestWhisperModel::sha1()};
};

} // namespace

TEST_F(LinuxSpeechRecognitionTest, PermissionIsAlwaysGrantedAndAnsweredOnAnotherThread)
{
    LinuxSpeechRecognition speech(testModel);
    EXPECT_EQ(speech.authorizationStatus(), Status::Authorized);

    std::mutex mutex;
    std::optional<Status> answer;
    QThread* thread = nullptr;
    // The callback runs on another thread, so answer and thread are written and read under the
    // same mutex.
    speech.requestAuthorization([&](Status status) {
        std::lock_guard lock(mutex);
        answer = status;
        thread = QThread::currentThread();
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }));
    // Holds the lock to the end of the test, so the reads below see the callback's writes.
    std::lock_guard lock(mutex);
    EXPECT_EQ(*answer, Status::Authorized);
    EXPECT_NE(thread, QThread::currentThread());
}

TEST_F(LinuxSpeechRecognitionTest, RecognizersExistForLanguagesWhisperKnows)
{
    LinuxSpeechRecognition speech(testModel);
    // Both - and _ separators and a script subtag are accepted, and the recognizer reports the
    // identifier exactly as it was given.
    for (const char* locale : {"zh-CN", "en_US", "de", "pt-BR", "zh-Hans-CN"}) {
        SCOPED_TRACE(locale);
        auto recognizer = speech.makeRecognizer(QString::fromLatin1(locale));
        ASSERT_NE(recognizer, nullptr);
        EXPECT_EQ(recognizer->localeIdentifier(), QString::fromLatin1(locale));
    }
    // An unknown language, an empty string, a missing language part and an unknown word all get no
    // recognizer.
    for (const char* locale : {"xx-YY", "", "-CN", "klingon"}) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(speech.makeRecognizer(QString::fromLatin1(locale)), nullptr);
    }
}

TEST_F(LinuxSpeechRecognitionTest, ModelLivesInTheXdgDataFolder)
{
    // With no XDG_DATA_HOME, the model sits under .local/share in the home folder.
    EXPECT_EQ(LinuxSpeechRecognition().modelPath(), home.filePath(modelRelativePath));
    // A relative XDG_DATA_HOME is ignored, as the XDG Base Directory specification requires, so
    // the default path stays.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(LinuxSpeechRecognition().modelPath(), home.filePath(modelRelativePath));
    // An absolute value replaces .local/share, and the rest of the path stays the same.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    EXPECT_EQ(LinuxSpeechRecognition().modelPath(), home.filePath(QStringLiteral("data/harlune/speech/ggml-base.bin")));
}

TEST_F(LinuxSpeechRecognitionTest, AvailabilityAndOnDeviceSupportFollowTheModelFile)
{
    {
        // No file: on-device support is reported false, yet the recognizer still counts as
        // available.
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));
        EXPECT_FALSE(recognizer->supportsOnDeviceRecognition()); // not installed
        EXPECT_TRUE(recognizer->isAvailable());
    }
    {
        // A file that exists but is not a model: support follows the file's presence, while
        // availability follows whether it loads.
        home.writeFile(modelRelativePath, QByteArray("not a model"));
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));
        EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
        EXPECT_FALSE(recognizer->isAvailable()); // there, but does not load
    }
    {
        installModel();
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));
        EXPECT_TRUE(recognizer->isAvailable());
        EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
    }
}

TEST_F(LinuxSpeechRecognitionTest, OneFinalResultOnTheWorkerThreadWithTheModelKept)
{
    installModel();
    LinuxSpeechRecognition speech(testModel);
    auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));

    // Separate Calls objects, so each request's calls are counted on their own.
    Calls first;
    recognize(*recognizer, first);
    ASSERT_EQ(first.count(), 1u);
    EXPECT_FALSE(first.errors[0]);
    ASSERT_TRUE(first.results[0].has_value());
    EXPECT_TRUE(first.results[0]->isFinal);
    EXPECT_FALSE(first.results[0]->formattedString.isEmpty());
    // The handler runs on the layer's worker thread, not the test thread.
    EXPECT_NE(first.threads[0], QThread::currentThread());

    // Loaded once and kept: the file can go away and the same audio gives the same text.
    ASSERT_TRUE(QFile::remove(home.filePath(modelRelativePath)));
    Calls second;
    recognize(*recognizer, second);
    ASSERT_EQ(second.count(), 1u);
    ASSERT_FALSE(second.errors[0]);
    EXPECT_EQ(second.results[0]->formattedString, first.results[0]->formattedString);
    // The same worker thread answers both requests, so the layer reuses its thread rather than
    // starting one per request.
    EXPECT_EQ(second.threads[0], first.threads[0]);
}

TEST_F(LinuxSpeechRecognitionTest, MissingOrBrokenModelIsAnErrorForTheHandler)
{
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken" : "missing");
        // The missing case runs first, before any file is written. The broken case then writes a
        // file that exists but is not a valid model.
        if (broken)
            home.writeFile(modelRelativePath, QByteArray("GGML? no"));
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));
        Calls calls;
        recognize(*recognizer, calls);
        ASSERT_EQ(calls.count(), 1u);
        // A failure is reported exactly once, as an error with no result.
        EXPECT_FALSE(calls.results[0].has_value());
        ASSERT_TRUE(calls.errors[0]);
        const harlune::Error error = errorOf([&] { std::rethrow_exception(calls.errors[0]); });
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
        // The message contains the path that modelPath() returns.
        EXPECT_TRUE(error.localizedDescription().contains(speech.modelPath()));
    }
}

TEST_F(LinuxSpeechRecognitionTest, SpeedEngineRunsOnTheRealLayer)
{
    LinuxSpeechRecognition speech(testModel);
    // The layer is made before any model is on disk, so this engine's first prepare fails with its
    // not-installed message.
    auto engine = std::make_shared<AppleSpeechEngine>(speech, QStringLiteral("zh-CN"));

    auto missing = startTask(engine->prepare());
    ASSERT_TRUE(waitUntil([&] { return missing->done; }));
    EXPECT_EQ(errorOf([&] { missing->get(); }).localizedDescription(),
        QStringLiteral("On-device speech for zh-CN isn't installed. Enable Dictation in System Settings ▸ "
                       "Keyboard so macOS downloads the local model, then retry."));

    // The model is written after the layer was made, and the next prepare finds it, so the file is
    // checked at prepare time rather than at construction.
    installModel();
    runTask(engine->prepare(), 30000);
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("AppleSpeech ready locale=zh-CN onDevice=true")));
    const QString text = runTask(engine->transcribe(tone()), 60000);
    // The text comes back trimmed and non-empty. The words themselves are not fixed.
    EXPECT_EQ(text, text.trimmed());
    EXPECT_FALSE(text.isEmpty());
}

TEST_F(LinuxSpeechRecognitionTest, GoingAwayAbortsARunningRecognition)
{
    installModel();
    Calls calls;
    {
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("zh-CN"));
        // Ten minutes of audio: the layer goes long before such a decode could end.
        recognizer->recognitionTask(requestFor(tone(16000 * 600)), calls.handler());
    }
    // There is no wait before counting: by the time the layer's destructor returns, the handler
    // has already been called once, with an error.
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_FALSE(calls.results[0].has_value());
    ASSERT_TRUE(calls.errors[0]);
    const harlune::Error error = errorOf([&] { std::rethrow_exception(calls.errors[0]); });
    EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
    // Code 3 in this domain is what an aborted decode gives, here and in
    // FactoryGoingAwayAbortsARunningDecode.
    EXPECT_EQ(error.code(), 3);
}

TEST_F(LinuxSpeechRecognitionTest, DamagedModelIsNotAvailableAndNeverReachesWhisper)
{
    const QByteArray model = TestWhisperModel::bytes();
    QByteArray flipped = model;
    // Flips one bit a third of the way into the file, so the size stays the same but the SHA-1
    // differs.
    flipped[flipped.size() / 3] = char(flipped[flipped.size() / 3] ^ 0x20);
    // Three kinds of damage: one changed byte, a valid start followed by filler, and only the
    // first four bytes.
    const std::pair<const char*, QByteArray> table[] = {
        {"one byte changed", flipped},
        {"magic then noise", model.left(4) + QByteArray(100000, '\x33')},
        {"four bytes", model.left(4)},
    };
    for (const auto& [name, contents] : table) {
        SCOPED_TRACE(name);
        // Cleared for each case, so the count of load failures belongs to this case.
        LogCapture::shared().clear();
        home.writeFile(modelRelativePath, contents);
        LinuxSpeechRecognition speech(testModel);
        auto recognizer = speech.makeRecognizer(QStringLiteral("en-US"));
        EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
        EXPECT_FALSE(recognizer->isAvailable());
        // By the time isAvailable answers, exactly one load failure has been logged.
        EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("speech model not loaded: ")).size(), 1);
        Calls calls;
        recognize(*recognizer, calls);
        ASSERT_EQ(calls.count(), 1u);
        ASSERT_TRUE(calls.errors[0]);
        const harlune::Error error = errorOf([&] { std::rethrow_exception(calls.errors[0]); });
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
        EXPECT_TRUE(error.localizedDescription().startsWith(
            QStringLiteral("The Whisper model %1 is damaged").arg(speech.modelPath())));
        // Nothing is logged under the whisper: prefix, so the damaged file never reached Whisper.
        EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("whisper: ")).isEmpty());
    }
}

TEST_F(LinuxSpeechRecognitionTest, ExpectsThePublishedBaseModelUnlessATestNamesAnother)
{
    // Unset, so the published digest is read.
    qunsetenv("HARLUNE_TEST_SPEECH_MODEL");
    ModelDigest digest = LinuxSpeechRecognition::defaultModelDigest();
    EXPECT_EQ(digest.size, 147951465);
    EXPECT_EQ(digest.sha1, QByteArrayLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac"));

    // Nothing but the published model loads by default: not even the test model.
    installModel();
    // Built with the default digest, so even the valid test model is not available.
    LinuxSpeechRecognition speech;
    EXPECT_FALSE(speech.makeRecognizer(QStringLiteral("en"))->isAvailable());

    // The variable holds a size and a SHA-1 separated by a space, so 1234 becomes the size and
    // abcdef the hash. It is unset again at once, so later reads do not see it.
    qputenv("HARLUNE_TEST_SPEECH_MODEL", "1234 abcdef");
    digest = LinuxSpeechRecognition::defaultModelDigest();
    qunsetenv("HARLUNE_TEST_SPEECH_MODEL");
    EXPECT_EQ(digest.size, 1234);
    EXPECT_EQ(digest.sha1, QByteArrayLiteral("abcdef"));
}
