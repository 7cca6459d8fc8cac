/*
 * Tests AppleSpeechEngine against fake speech recognition. prepare checks or requests
 * authorization, makes a recognizer for the engine's locale, checks availability and on-device
 * support and logs a ready line. transcribe prepares first if needed, sends the whole recording as
 * one on-device request and finishes with the first final result or error, trimmed of surrounding
 * whitespace. The tests start engine tasks, wait on them with timeouts, and answer the fake
 * recognizer's pending result handlers by hand. Log lines go to one shared capture that each test
 * clears first.
 */
#include "ASR/AppleSpeechEngine.h"

#include "EventLoop.h"
#include "FakeSpeechRecognition.h"
#include "LogCapture.h"
#include "TaskOutcome.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Status = SpeechRecognition::AuthorizationStatus;
using Result = SpeechRecognition::RecognitionResult;

// The ready line logged after each successful prepare for the fixture's zh-CN engine.
const QString readyLine = QStringLiteral("AppleSpeech ready locale=zh-CN onDevice=true");
const QString permissionMessage = QStringLiteral(
    "Speech Recognition permission is needed for Apple-native mode (System Settings ▸ Privacy ▸ Speech Recognition).");
const QString onDeviceMessage = QStringLiteral(
    "On-device speech for zh-CN isn't installed. Enable Dictation in System Settings ▸ Keyboard so macOS downloads "
    "the local model, then retry.");

// Rethrowing recovers the harlune::Error. Any other exception becomes an error with domain
// "unexpected" and code -1, so the comparisons that follow fail visibly instead of the test
// aborting.
harlune::Error errorOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const harlune::Error& e) {
        return e;
    } catch (...) {
        return harlune::Error(QStringLiteral("unexpected"), -1, QString());
    }
}

// ASSERT_TRUE here returns only from this helper, so with no error the test continues without the
// field checks.
void expectError(const std::exception_ptr& error, const QString& domain, int code, const QString& message)
{
    ASSERT_TRUE(error);
    const harlune::Error e = errorOf(error);
    EXPECT_EQ(e.domain(), domain);
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.localizedDescription(), message);
}

class AppleSpeechEngineTest : public ::testing::Test {
protected:
    // The log capture is shared by all tests. Clearing it lets readyLines count only this test's
    // lines.
    void SetUp() override { LogCapture::shared().clear(); }

    // Returns the index-th recognizer the fake has made, in creation order, or null if fewer exist
    // yet.
    std::shared_ptr<FakeSpeechRecognition::FakeRecognizer> recognizer(size_t index) const
    {
        const auto all = speech.recognizers();
        return index < all.size() ? all[index] : nullptr;
    }
    QStringList readyLines() const { return LogCapture::shared().matching(QStringLiteral("AppleSpeech ready")); }

    FakeSpeechRecognition speech;
    // The engine is held by shared_ptr; the keep-alive test drops this reference while a
    // transcription runs.
    std::shared_ptr<AppleSpeechEngine> engine = std::make_shared<AppleSpeechEngine>(speech, QStringLiteral("zh-CN"));
};

} // namespace

// With the fake's default status no authorization request is made. One recognizer is requested,
// for the construction locale.
TEST_F(AppleSpeechEngineTest, PrepareWithPermissionGrantedAsksNothingAndLogsReady)
{
    runTask(engine->prepare());
    EXPECT_EQ(speech.authorizationRequests(), 0);
    EXPECT_EQ(speech.requestedLocales(), QStringList{QStringLiteral("zh-CN")});
    EXPECT_EQ(readyLines(), QStringList{readyLine});
}

TEST_F(AppleSpeechEngineTest, PrepareAsksForPermissionWhenNotYetGranted)
{
    speech.status = Status::NotDetermined;
    speech.requestAnswer = Status::Authorized;
    runTask(engine->prepare());
    EXPECT_EQ(speech.authorizationRequests(), 1);
    EXPECT_EQ(readyLines(), QStringList{readyLine});
}

// Each failure comes in domain Harlune.AppleSpeech, with code 2 for permission and 1 for
// recognizer problems. A transcribe with no successful prepare fails the same way. No ready line
// is logged and no request is sent.
TEST_F(AppleSpeechEngineTest, PrepareFailuresAreAlsoFailuresOfAnUnpreparedTranscribe)
{
    struct Case {
        const char* name;
        std::function<void(FakeSpeechRecognition&)> setUp;
        int code;
        QString message;
    };
    const std::vector<Case> cases = {
        {"permission denied",
            [](auto& s) {
                s.status = Status::Denied;
                s.requestAnswer = Status::Denied;
            },
            2, permissionMessage},
        {"permission restricted",
            [](auto& s) {
                s.status = Status::NotDetermined;
                s.requestAnswer = Status::Restricted;
            },
            2, permissionMessage},
        {"permission answer never comes",
            [](auto& s) {
                s.status = Status::NotDetermined;
                // The fake never answers the authorization request, yet the expected outcome is
                // still the permission error, so prepare must not wait for the answer forever.
                s.requestAnswer.reset();
            },
            2, permissionMessage},
        {"no recognizer", [](auto& s) { s.hasRecognizer = false; }, 1,
            QStringLiteral("No speech recognizer for locale zh-CN.")},
        {"not available", [](auto& s) { s.available = false; }, 1,
            QStringLiteral("Apple speech recognizer is not available right now.")},
        {"no on-device model", [](auto& s) { s.supportsOnDevice = false; }, 1, onDeviceMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechRecognition fake;
        // If a request slipped through it would complete with this text instead of hanging, and
        // the empty-requests check below would catch it.
        fake.autoFinalText = QStringLiteral("never used");
        c.setUp(fake);
        auto subject = std::make_shared<AppleSpeechEngine>(fake, QStringLiteral("zh-CN"));
        // Cleared after construction so readyLines sees only this case.
        LogCapture::shared().clear();

        auto prepared = startTask(subject->prepare());
        ASSERT_TRUE(waitUntil([&] { return prepared->done; }));
        expectError(prepared->error, QStringLiteral("Harlune.AppleSpeech"), c.code, c.message);

        auto transcribed = startTask(subject->transcribe({0.1f, 0.2f}));
        ASSERT_TRUE(waitUntil([&] { return transcribed->done; }));
        expectError(transcribed->error, QStringLiteral("Harlune.AppleSpeech"), c.code, c.message);

        EXPECT_TRUE(readyLines().isEmpty());
        for (const auto& made : fake.recognizers())
            EXPECT_TRUE(made->requests().empty());
        // Permission failures stop before any recognizer is asked for. The code 1 cases may
        // already have made one, which is why only these cases check the requested locales.
        if (c.code == 2) {
            EXPECT_TRUE(fake.requestedLocales().isEmpty());
        }
    }
}

// Each prepare makes a fresh recognizer and logs again, and transcribe then uses the newest one.
TEST_F(AppleSpeechEngineTest, EveryPrepareRunsAgainAndStoresTheNewRecognizer)
{
    runTask(engine->prepare());
    runTask(engine->prepare());
    EXPECT_EQ(readyLines(), (QStringList{readyLine, readyLine}));
    ASSERT_EQ(speech.recognizers().size(), 2u);

    auto text = startTask(engine->transcribe({0.5f}));
    // A pending handler shows that transcribe has sent its request to that recognizer and is
    // waiting for the answer.
    ASSERT_TRUE(waitUntil([&] { return recognizer(1)->pendingHandlers() == 1; }));
    EXPECT_TRUE(recognizer(0)->requests().empty());
    recognizer(1)->respondFinal(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return text->done; }));
    EXPECT_EQ(text->get(), QStringLiteral("second"));
}

// The second prepare makes recognizer 1 and then fails the on-device check. The engine keeps using
// recognizer 0 and never sends recognizer 1 a request.
TEST_F(AppleSpeechEngineTest, FailedPrepareKeepsTheEarlierRecognizer)
{
    runTask(engine->prepare());
    speech.supportsOnDevice = false;
    auto failed = startTask(engine->prepare());
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    expectError(failed->error, QStringLiteral("Harlune.AppleSpeech"), 1, onDeviceMessage);
    EXPECT_EQ(readyLines(), QStringList{readyLine});

    auto text = startTask(engine->transcribe({0.5f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == 1; }));
    recognizer(0)->respondFinal(QStringLiteral("kept"));
    ASSERT_TRUE(waitUntil([&] { return text->done; }));
    EXPECT_EQ(text->get(), QStringLiteral("kept"));
    EXPECT_TRUE(recognizer(1)->requests().empty());
}

TEST_F(AppleSpeechEngineTest, UnpreparedTranscribePreparesFirstAndAsksForPermission)
{
    speech.status = Status::NotDetermined;
    speech.requestAnswer = Status::Authorized;
    speech.autoFinalText = QStringLiteral(" \n  你好，世界。\t\n");
    // Leading and trailing spaces, newlines and tabs are trimmed, while the punctuation inside is
    // kept.
    EXPECT_EQ(runTask(engine->transcribe({0.1f, 0.2f})), QStringLiteral("你好，世界。"));
    EXPECT_EQ(speech.authorizationRequests(), 1);
    EXPECT_EQ(readyLines(), QStringList{readyLine});

    // Prepared now: the next dictation reuses the recognizer without preparing again.
    EXPECT_EQ(runTask(engine->transcribe({0.3f})), QStringLiteral("你好，世界。"));
    // Still only one recognizer and one ready line: the second call did not prepare again.
    EXPECT_EQ(speech.recognizers().size(), 1u);
    EXPECT_EQ(readyLines().size(), 1);
}

// The whole recording goes as one request, marked ended and without partial results. Its single
// buffer is 16 kHz mono, with frameLength equal to the sample count of 4 and the samples passed
// unchanged.
TEST_F(AppleSpeechEngineTest, OneClosedOnDeviceRequestWithTheWholeRecording)
{
    speech.autoFinalText = QStringLiteral("ok");
    const std::vector<float> samples = {0.25f, -0.5f, 1.0f, 0.0f};
    runTask(engine->transcribe(samples));

    const auto requests = recognizer(0)->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_FALSE(request.shouldReportPartialResults);
    EXPECT_TRUE(request.requiresOnDeviceRecognition);
    EXPECT_TRUE(request.addsPunctuation);
    EXPECT_TRUE(request.audioEnded);
    ASSERT_EQ(request.buffers.size(), 1u);
    const auto& buffer = request.buffers.front();
    EXPECT_EQ(buffer.sampleRate, 16000.0);
    EXPECT_EQ(buffer.channelCount, 1u);
    EXPECT_EQ(buffer.frameLength, 4u);
    EXPECT_EQ(buffer.floatChannelData, samples);
}

// Each Call is one invocation of the result handler. Within one call the error is checked before
// the result. Across calls, the first final result or error settles the task and later calls are
// ignored, while non-final and empty results do not settle it. A blank final result, including an
// ideographic space, gives an empty string.
TEST_F(AppleSpeechEngineTest, ResultHandlerResumesOnceWithTheFirstFinalResultOrError)
{
    const harlune::Error platformError(QStringLiteral("kAFAssistantErrorDomain"), 1110,
        QStringLiteral("No speech detected"));
    struct Call {
        std::optional<Result> result;
        bool error = false;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::optional<QString> text; // none: fails with the platform error
    };
    const std::vector<Case> cases = {
        {"final", {{Result{QStringLiteral("  hello world.\n"), true}}}, QStringLiteral("hello world.")},
        {"blank final", {{Result{QStringLiteral(" \n\t\u3000 "), true}}}, QString()},
        {"not final, empty, then final",
            {{Result{QStringLiteral("partial"), false}}, {std::nullopt}, {Result{QStringLiteral("done"), true}}},
            QStringLiteral("done")},
        {"error", {{std::nullopt, true}}, std::nullopt},
        {"error looked at before the result", {{Result{QStringLiteral("text"), true}, true}}, std::nullopt},
        {"error after the final result is ignored", {{Result{QStringLiteral("first"), true}}, {std::nullopt, true}},
            QStringLiteral("first")},
        {"second final result is ignored",
            {{Result{QStringLiteral("first"), true}}, {Result{QStringLiteral("second"), true}}},
            QStringLiteral("first")},
        {"final result after an error is ignored", {{std::nullopt, true}, {Result{QStringLiteral("late"), true}}},
            std::nullopt},
    };
    // All cases share recognizer 0, and each transcribe adds one pending handler, so case i waits
    // for i + 1 of them.
    runTask(engine->prepare());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto text = startTask(engine->transcribe({0.1f}));
        ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == int(i + 1); }));
        for (const Call& call : c.calls)
            recognizer(0)->respond(call.result, call.error ? std::make_exception_ptr(platformError) : nullptr);
        ASSERT_TRUE(waitUntil([&] { return text->done; }));
        spinFor(20); // any second resumption would show up here
        if (c.text) {
            EXPECT_EQ(text->get(), *c.text);
        } else {
            expectError(text->error, platformError.domain(), platformError.code(),
                platformError.localizedDescription());
        }
    }
}

// A partial result and an empty call leave the task waiting; only a final result completes it.
TEST_F(AppleSpeechEngineTest, WaitsForAFinalResult)
{
    runTask(engine->prepare());
    auto text = startTask(engine->transcribe({0.1f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == 1; }));
    recognizer(0)->respond(Result{QStringLiteral("partial"), false});
    recognizer(0)->respond(std::nullopt);
    spinFor(50); // not done without a final result
    EXPECT_FALSE(text->done);
    recognizer(0)->respondFinal(QStringLiteral("final"));
    ASSERT_TRUE(waitUntil([&] { return text->done; }));
    EXPECT_EQ(text->get(), QStringLiteral("final"));
}

// When the handler is destroyed without ever being called, the task fails with code 1 instead of
// waiting forever.
TEST_F(AppleSpeechEngineTest, ForgottenResultHandlerFailsInsteadOfHanging)
{
    runTask(engine->prepare());
    auto text = startTask(engine->transcribe({0.1f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == 1; }));
    recognizer(0)->dropHandlers();
    ASSERT_TRUE(waitUntil([&] { return text->done; }));
    expectError(text->error, QStringLiteral("Harlune.AppleSpeech"), 1,
        QStringLiteral("Apple speech recognition ended without a result."));
}

// The second prepare replaces the stored recognizer. The transcription already running still
// completes through the old one, and the next transcription uses the new one.
TEST_F(AppleSpeechEngineTest, PrepareDuringRecognitionLeavesThatRecognitionAlone)
{
    runTask(engine->prepare());
    auto first = startTask(engine->transcribe({0.1f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == 1; }));

    runTask(engine->prepare());
    ASSERT_EQ(speech.recognizers().size(), 2u);
    EXPECT_FALSE(first->done);
    recognizer(0)->respondFinal(QStringLiteral("old recognizer"));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->get(), QStringLiteral("old recognizer"));

    auto second = startTask(engine->transcribe({0.2f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(1)->pendingHandlers() == 1; }));
    recognizer(1)->respondFinal(QStringLiteral("new recognizer"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->get(), QStringLiteral("new recognizer"));
}

// After the test's only reference is dropped the engine stays alive, so the running transcription
// shares ownership of it until it completes.
TEST_F(AppleSpeechEngineTest, RunningOperationKeepsItsEngineAlive)
{
    runTask(engine->prepare());
    auto text = startTask(engine->transcribe({0.1f}));
    ASSERT_TRUE(waitUntil([&] { return recognizer(0)->pendingHandlers() == 1; }));
    std::weak_ptr<AppleSpeechEngine> weak = engine;
    engine.reset();
    EXPECT_FALSE(weak.expired());
    recognizer(0)->respondFinal(QStringLiteral("still here"));
    ASSERT_TRUE(waitUntil([&] { return text->done; }));
    EXPECT_EQ(text->get(), QStringLiteral("still here"));
}

// The construction locale appears in both the error message and the ready line.
TEST_F(AppleSpeechEngineTest, LocaleComesFromConstruction)
{
    auto english = std::make_shared<AppleSpeechEngine>(speech, QStringLiteral("en-US"));
    speech.supportsOnDevice = false;
    auto failed = startTask(english->prepare());
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    expectError(failed->error, QStringLiteral("Harlune.AppleSpeech"), 1,
        QStringLiteral("On-device speech for en-US isn't installed. Enable Dictation in System Settings ▸ "
                       "Keyboard so macOS downloads the local model, then retry."));
    speech.supportsOnDevice = true;
    runTask(english->prepare());
    EXPECT_EQ(readyLines(), QStringList{QStringLiteral("AppleSpeech ready locale=en-US onDevice=true")});
}

namespace {

// Making a recognizer takes a while here, as loading the model does on the desktop.
class SlowSpeechRecognition : public FakeSpeechRecognition {
public:
    // Sleeps between the two flags so a test can tell whether a caller waited for the whole call.
    // The flags are atomics because the test thread reads them while this method may run on
    // another thread.
    std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) override
    {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto recognizer = FakeSpeechRecognition::makeRecognizer(localeIdentifier);
        finished = true;
        return recognizer;
    }

    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
};

} // namespace

// At quit the recognizer check must be over before the speech recognizer it calls goes away.
TEST(AppleSpeechEngineQuitTest, FinishingBackgroundWorkWaitsForTheRecognizerCheck)
{
    SlowSpeechRecognition speech;
    auto engine = std::make_shared<AppleSpeechEngine>(speech, QStringLiteral("zh-CN"));
    auto preparing = startTask(engine->prepare());
    // Waiting for started ensures finishBackgroundWork is called while the recognizer check is
    // underway, not before it begins.
    ASSERT_TRUE(waitUntil([&] { return speech.started.load(); }));
    engine->finishBackgroundWork();
    // finished is already true when finishBackgroundWork returns, so the call blocked until
    // makeRecognizer was done.
    EXPECT_TRUE(speech.finished);
    ASSERT_TRUE(waitUntil([&] { return preparing->done; }));
}
