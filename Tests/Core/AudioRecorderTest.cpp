/*
 * Drives AudioRecorder against a FakeAudioInput that scripts the captured blocks, then checks what
 * each start and stop pair returns and which calls reach the input. Each fixture test shares one
 * input and one recorder built on it. record() runs a whole capture: it starts, waits for the fake
 * to deliver what was scripted, then stops. The cases cover resampling to 16000 Hz, failing
 * starts, dropped blocks, a restart while capturing, and teardown.
 */
#include "AudioRecorder.h"

#include "Error.h"
#include "FakeAudioInput.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class AudioRecorderTest : public ::testing::Test {
protected:
    // The log is shared between tests, so it is cleared here so that log checks see only this
    // test's lines.
    void SetUp() override { LogCapture::shared().clear(); }

    // One whole capture of what the input has scripted.
    std::vector<float> record()
    {
        recorder.start();
        // EXPECT rather than ASSERT, so stop still runs and the tap comes off even if delivery is
        // not confirmed.
        EXPECT_TRUE(input.waitUntilDelivered());
        return recorder.stop();
    }

    static bool allEqual(const std::vector<float>& samples, float value)
    {
        // This is an exact float comparison, and an empty vector passes, so callers pair it with a
        // size check.
        return std::all_of(samples.begin(), samples.end(), [value](float s) { return s == value; });
    }

    FakeAudioInput input;
    // Declared after input, so the recorder is destroyed first, while the input it ends its
    // capture on still exists.
    AudioRecorder recorder{input};
};

struct RateCase {
    double rate;
    int channels;
    qsizetype blockCapacity; // output capacity of a full 4096-frame block
};

void PrintTo(const RateCase& param, std::ostream* out)
{
    *out << param.rate << " Hz, " << param.channels << " ch";
}

class AudioRecorderRateTest : public AudioRecorderTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AudioRecorderRateTest, ConvertsOneSecondToSixteenKilohertz)
{
    const RateCase param = GetParam();
    input.format.sampleRate = param.rate;
    // Channel 0 holds 0.5 and the others hold -0.5, so all-0.5 output shows that only the first
    // channel is kept; averaging two channels would give 0.
    std::vector<float> channels(size_t(param.channels), -0.5f);
    channels[0] = 0.5f;
    input.scriptFrames(qsizetype(param.rate), channels);

    const std::vector<float> samples = record();

    EXPECT_NEAR(double(samples.size()), 16000.0, 1.0);
    EXPECT_TRUE(allEqual(samples, 0.5f));
    EXPECT_EQ(input.lastTapBufferSize, 4096);
    EXPECT_EQ(input.lastTapFormat, input.format);
    const std::vector<qsizetype> capacities = input.capacities();
    ASSERT_EQ(capacities.size(), input.blocks.size());
    // A full block's capacity is floor(16000 / rate × 4096) + 1024: at 48000 Hz that is 1365 +
    // 1024 = 2389, at 44100 Hz 1486 + 1024 = 2510, and at 16000 Hz 4096 + 1024.
    EXPECT_EQ(capacities.front(), param.blockCapacity);
    // The last, shorter block is sized from its own length.
    const qsizetype lastFrames = qsizetype(input.blocks.back().size()) / param.channels;
    EXPECT_EQ(capacities.back(), qsizetype(16000.0 / param.rate * double(lastFrames)) + 1024);
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioRecorderRateTest,
                         ::testing::Values(RateCase{48000, 2, 2389}, RateCase{44100, 1, 2510},
                                           RateCase{16000, 1, 4096 + 1024}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.rate)) + "Hz" + std::to_string(info.param.channels) + "ch";
                         });

TEST_F(AudioRecorderTest, ConvertsOnTheCaptureThread)
{
    input.scriptOutputSamples(5000);
    EXPECT_EQ(record().size(), 5000u);
    ASSERT_FALSE(input.tapThreads().empty());
    EXPECT_NE(input.tapThreads().front(), std::this_thread::get_id());
    // One capture makes exactly one call each to prepare, start, tap removal and stop.
    EXPECT_EQ(input.prepareCalls, 1);
    EXPECT_EQ(input.startCalls, 1);
    EXPECT_EQ(input.removeTapCalls, 1);
    EXPECT_EQ(input.stopCalls, 1);
    EXPECT_EQ(input.tapsInstalled(), 0);
}

TEST_F(AudioRecorderTest, StopWithinTheFirstBlockGivesNoSamples)
{
    input.blocks.clear();
    EXPECT_TRUE(record().empty());
}

TEST_F(AudioRecorderTest, SamplesStayUntilTheNextStartAndNeverLeakIntoIt)
{
    input.scriptOutputSamples(5000, 0.25f);
    ASSERT_EQ(record().size(), 5000u);
    // A second stop hands back the same samples; only the next start clears them.
    EXPECT_EQ(recorder.stop().size(), 5000u);

    input.scriptOutputSamples(3000, 0.75f);
    const std::vector<float> second = record();
    EXPECT_EQ(second.size(), 3000u);
    EXPECT_TRUE(allEqual(second, 0.75f));
    EXPECT_EQ(input.convertersMade, 2);
}

TEST_F(AudioRecorderTest, FailedStartRemovesTheTapAndPassesTheErrorOn)
{
    input.startFailure = harlune::Error(QStringLiteral("QAudioSource"), 1, QStringLiteral("Open failed."));
    try {
        recorder.start();
        FAIL() << "start did not throw";
    } catch (const harlune::Error& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Error Domain=QAudioSource Code=1 \"Open failed.\""));
    }
    EXPECT_EQ(input.tapsInstalled(), 0);
    // The tap installed before the failed start is removed once, so a later capture works and
    // never holds two taps at a time.
    EXPECT_EQ(input.removeTapCalls, 1);

    input.startFailure.reset();
    input.scriptOutputSamples(4000);
    EXPECT_EQ(record().size(), 4000u);
    EXPECT_EQ(input.maxTapsInstalled, 1);
}

TEST_F(AudioRecorderTest, NoConverterFailsAfterClearingTheSamples)
{
    input.scriptOutputSamples(4000);
    ASSERT_EQ(record().size(), 4000u);
    const int tapsBefore = input.installTapCalls;

    // There is no converter for int16 stereo, so start fails before installing a tap; startCalls
    // stays at the one from the earlier capture.
    input.converterAvailable = false;
    input.format = AudioFormat{48000, 2, AudioFormat::SampleType::int16, true};
    try {
        recorder.start();
        FAIL() << "start did not throw";
    } catch (const harlune::Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.AudioRecorder"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("This microphone's audio format is not supported."));
    }
    EXPECT_EQ(input.installTapCalls, tapsBefore);
    EXPECT_EQ(input.startCalls, 1);
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("AudioRecorder: no converter for input format 2 ch, 48000 Hz, Int16, interleaved")));
    // The earlier 4000 samples were cleared before the failure, so stop returns nothing.
    EXPECT_TRUE(recorder.stop().empty());
}

TEST_F(AudioRecorderTest, BlockThatFailsConversionIsDroppedAndLogged)
{
    input.scriptOutputSamples(3 * 4096, 0.5f);
    // The middle one of three blocks fails to convert and is dropped, the other two survive, and
    // exactly one log line names the error.
    input.failingBlocks = {1};
    EXPECT_EQ(record().size(), 2u * 4096);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("resample error: ")),
              QStringList{QStringLiteral("resample error: Error Domain=Fake.AudioConverter Code=7 "
                                         "\"The block could not be converted.\"")});
}

TEST_F(AudioRecorderTest, BlockWithoutUsableRateIsDroppedSilently)
{
    // A zero rate makes the block unusable: it is dropped before any capacity is recorded, and
    // nothing is logged.
    input.format.sampleRate = 0;
    input.scriptFrames(4096, {0.5f, 0.5f});
    EXPECT_TRUE(record().empty());
    EXPECT_TRUE(input.capacities().empty());
    EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("resample error: ")).isEmpty());
}

TEST_F(AudioRecorderTest, StartWhileCapturingKeepsOneTap)
{
    input.scriptOutputSamples(2000, 0.25f);
    recorder.start();
    ASSERT_TRUE(input.waitUntilDelivered());
    // start runs again without stop, so the 2000 samples of the first round are discarded and only
    // the later 1000 remain, with one tap throughout.
    input.scriptOutputSamples(1000, 0.75f);
    const std::vector<float> samples = record();
    EXPECT_EQ(samples.size(), 1000u);
    EXPECT_TRUE(allEqual(samples, 0.75f));
    EXPECT_EQ(input.maxTapsInstalled, 1);
}

TEST(AudioRecorderLifetimeTest, DestroyingTheRecorderEndsTheCapture)
{
    FakeAudioInput input;
    input.scriptOutputSamples(1000);
    {
        AudioRecorder recorder(input);
        recorder.start();
        // Leaving this scope runs the destructor, which must remove the tap and stop the input.
        ASSERT_EQ(input.tapsInstalled(), 1);
    }
    EXPECT_EQ(input.tapsInstalled(), 0);
    EXPECT_FALSE(input.isRunning());
}

} // namespace
