#include "Platform/Linux/LinuxAudioInput.h"

#include "AudioRecorder.h"
#include "ErrorOf.h"
#include "EventLoop.h"
#include "ScopedEnvironment.h"
#include "SoundServer.h"
#include "VirtualMicrophone.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

using Type = AudioFormat::SampleType;
const AudioFormat fakemicFormat{48000, 2, Type::int16, true};

QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A silent mono source of the server $PULSE_SERVER names; the module's index, empty on failure.
QString loadQuietSource(const QString& name, int rate)
{
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
        QStringLiteral("source_name=") + name, QStringLiteral("rate=%1").arg(rate), QStringLiteral("channels=1")});
}

// A shell script standing in for pactl; its path, empty on failure.
QString standInPactl(const QTemporaryDir& folder, const QString& body)
{
    const QString path = folder.filePath(QStringLiteral("pactl"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\n" + body.toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Longer than any test: the watch subscribes again only when a start reached the server.
constexpr std::chrono::minutes noRetrySoon{10};

// Makes a new source the default of the server $PULSE_SERVER names; whether input learns it
// within a few seconds.
bool learnsANewDefault(LinuxAudioInput& input)
{
    if (loadQuietSource(QStringLiteral("othermic"), 22050).isEmpty())
        return false;
    pactl({QStringLiteral("set-default-source"), QStringLiteral("othermic")});
    return waitUntil([&] {
        return input.learntSource() == "othermic" && input.inputFormat() == AudioFormat{22050, 1, Type::int16, true};
    }, 10000);
}

// Seconds between the first and the last sample louder than threshold; -1 when none is.
double loudSpan(const std::vector<float>& samples, double rate, float threshold = 0.05f)
{
    const auto loud = [threshold](float s) { return std::fabs(s) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return -1;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return double(std::distance(first, last.base()) - 1) / rate;
}

std::vector<float> channelZeroOf(const QString& rawPath)
{
    QFile file(rawPath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto* frames = reinterpret_cast<const qint16*>(bytes.constData());
    std::vector<float> samples(size_t(bytes.size() / 4));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(frames[2 * i]) / 32768.0f;
    return samples;
}

class LinuxAudioInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mic.isRunning()) << "needs scripts/test-session"; }

    VirtualMicrophone mic;
    LinuxAudioInput input;
};

TEST_F(LinuxAudioInputTest, InputFormatIsTheServersDefaultSource)
{
    EXPECT_EQ(input.inputFormat(), fakemicFormat);

    const QString module = loadQuietSource(QStringLiteral("othermic"), 44100);
    ASSERT_FALSE(module.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("othermic")});
    const AudioFormat other{44100, 1, Type::int16, true};
    EXPECT_TRUE(waitUntil([this, &other] { return input.inputFormat() == other; }))
        << input.inputFormat().description().toStdString();

    pactl({QStringLiteral("set-default-source"), QStringLiteral("fakemic")});
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(waitUntil([this] { return input.inputFormat() == fakemicFormat; }));
}

// The default source is learnt ahead: recordings ask the server nothing, and a change of the
// server's default is still picked up.
TEST_F(LinuxAudioInputTest, StartsAskNothingAndDefaultChangesArePickedUp)
{
    // A pactl that notes every question before passing it on.
    QTemporaryDir folder;
    const QString questions = folder.filePath(QStringLiteral("questions"));
    const QString wrapper = standInPactl(folder, QStringLiteral("echo \"$*\" >> '%1'\nexec pactl \"$@\"\n").arg(questions));
    ASSERT_FALSE(wrapper.isEmpty());
    const auto lookups = [&] {
        QFile file(questions);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("get-default-source") : qsizetype(-1);
    };

    LinuxAudioInput watched(wrapper);
    EXPECT_EQ(watched.inputFormat(), fakemicFormat);
    spinFor(500); // the start-up questions are over before they are counted
    const qsizetype learnt = lookups();
    EXPECT_GE(learnt, 1);
    AudioRecorder recorder(watched);
    for (int i = 0; i < 3; ++i) {
        recorder.start();
        spinFor(150); // a short recording
        recorder.stop();
    }
    spinFor(500); // nor a while after them
    EXPECT_EQ(lookups(), learnt) << "a recording asked the server for its default source";

    const QString module = loadQuietSource(QStringLiteral("othermic"), 22050);
    ASSERT_FALSE(module.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("othermic")});
    const AudioFormat other{22050, 1, Type::int16, true};
    EXPECT_TRUE(waitUntil([&] { return watched.inputFormat() == other; }))
        << watched.inputFormat().description().toStdString();
    EXPECT_GT(lookups(), learnt);

    pactl({QStringLiteral("set-default-source"), QStringLiteral("fakemic")});
    pactl({QStringLiteral("unload-module"), module});
    EXPECT_TRUE(waitUntil([&] { return watched.inputFormat() == fakemicFormat; }));
}

// A source learnt as the default that has gone since, unnoticed: the recording comes from the
// server's default source, the virtual microphone.
TEST_F(LinuxAudioInputTest, RecordsTheServersDefaultWhenTheLearntSourceHasGone)
{
    // A pactl whose watch hears nothing, so the gone source stays learnt.
    QTemporaryDir folder;
    const QString deaf = standInPactl(folder, QStringLiteral("[ \"$1\" = subscribe ] && exec sleep 600\nexec pactl \"$@\"\n"));
    ASSERT_FALSE(deaf.isEmpty());
    const QString module = loadQuietSource(QStringLiteral("gonemic"), 44100);
    ASSERT_FALSE(module.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("gonemic")});
    LinuxAudioInput learner(deaf);
    const bool learnt = waitUntil([&] { return learner.learntSource() == "gonemic"; });
    pactl({QStringLiteral("set-default-source"), QStringLiteral("fakemic")});
    pactl({QStringLiteral("unload-module"), module});
    ASSERT_TRUE(learnt) << learner.learntSource().toStdString();

    const QString phrase = mic.speak(QStringLiteral("Harlune hears the default microphone"));
    ASSERT_FALSE(phrase.isEmpty());
    AudioRecorder recorder(learner);
    ASSERT_NO_THROW(recorder.start());
    ASSERT_TRUE(mic.play(phrase));
    ASSERT_TRUE(mic.waitUntilPlayed());
    EXPECT_NEAR(loudSpan(recorder.stop(), 16000), loudSpan(channelZeroOf(phrase), 48000), 0.15);
    EXPECT_EQ(learner.learntSource(), "gonemic");
}

TEST_F(LinuxAudioInputTest, TapGetsWholeBlocksOnTheCaptureThreadUntilRemoved)
{
    std::mutex mutex;
    std::vector<AudioBlock> blocks;
    std::vector<std::thread::id> threads;
    input.installTap(4096, input.inputFormat(), [&](const AudioBlock& block) {
        std::lock_guard lock(mutex);
        blocks.push_back(AudioBlock{block.format, nullptr, block.frameLength});
        threads.push_back(std::this_thread::get_id());
    });
    input.prepare();
    input.start();
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return blocks.size();
    };
    EXPECT_TRUE(waitUntil([&] { return count() >= 3; }));
    input.removeTap();
    const size_t afterRemoval = count();
    spinFor(300); // no block after the removal
    EXPECT_EQ(count(), afterRemoval);
    input.stop();

    std::lock_guard lock(mutex);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].frameLength, 4096);
        EXPECT_EQ(blocks[i].format, fakemicFormat);
        EXPECT_NE(threads[i], std::this_thread::get_id());
    }
}

TEST_F(LinuxAudioInputTest, RecorderCapturesSpeechFromChannelZeroAtSixteenKilohertz)
{
    // Speech on channel 0 only: a recorder reading another channel would hear silence.
    const QString phrase = mic.speak(QStringLiteral("Harlune turns speech into text"),
        VirtualMicrophone::Channels::firstOnly);
    ASSERT_FALSE(phrase.isEmpty());
    const double duration = VirtualMicrophone::durationOf(phrase);
    const double spokenSpan = loudSpan(channelZeroOf(phrase), 48000);
    ASSERT_GT(spokenSpan, 1.0);

    AudioRecorder recorder(input);
    recorder.start();
    ASSERT_TRUE(mic.play(phrase));
    ASSERT_TRUE(mic.waitUntilPlayed());
    const std::vector<float> samples = recorder.stop();

    EXPECT_GE(double(samples.size()), (duration - 0.2) * 16000);
    EXPECT_LE(double(samples.size()), (duration + 3.0) * 16000);
    EXPECT_NEAR(loudSpan(samples, 16000), spokenSpan, 0.15);

    // The next recording hears only the silence that follows.
    recorder.start();
    spinFor(600); // a recording of 0.6 s
    const std::vector<float> quiet = recorder.stop();
    EXPECT_GT(quiet.size(), 0u);
    EXPECT_LT(loudSpan(quiet, 16000, 0.01f), 0);
}

// The ways a server goes away and comes back.
struct Outage {
    const char* name;
    void (SoundServer::*leave)();
    bool (SoundServer::*comeBack)();
};

void PrintTo(const Outage& outage, std::ostream* out)
{
    *out << outage.name;
}

class LinuxAudioInputServerTest : public ::testing::TestWithParam<Outage> {};

// A start while the server is away says so, without waiting for it for good; the first start
// after it is back records again, and from then on its default source is followed again.
TEST_P(LinuxAudioInputServerTest, StartReachesTheServerOnceItIsBackAndFollowsItsDefault)
{
    SoundServer server;
    ScopedEnvironment address("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    LinuxAudioInput input(QStringLiteral("pactl"), noRetrySoon);
    std::atomic<int> blocks = 0;
    input.installTap(1600, input.inputFormat(), [&blocks](const AudioBlock&) { ++blocks; });
    const auto records = [&] {
        blocks = 0;
        input.start();
        const bool heard = waitUntil([&] { return blocks >= 2; });
        input.stop();
        return heard;
    };
    EXPECT_EQ(input.inputFormat(), (AudioFormat{16000, 1, Type::int16, true}));
    EXPECT_TRUE(records());

    (server.*GetParam().leave)();
    const harlune::Error away = errorOf([&] { input.start(); });
    EXPECT_EQ(away.domain(), QStringLiteral("PulseAudio"));
    EXPECT_TRUE(away.localizedDescription().startsWith(QStringLiteral("The sound server cannot be reached")))
        << away.description().toStdString();

    ASSERT_TRUE((server.*GetParam().comeBack)());
    EXPECT_TRUE(records());
    input.removeTap();

    EXPECT_TRUE(learnsANewDefault(input)) << input.learntSource().toStdString();
}

// Started before any server: a start says there is none, and once one is there a start records
// from it and its default source is learnt at once.
TEST(LinuxAudioInputFirstServerTest, StartReachesAServerThatCameLater)
{
    SoundServer server;
    ScopedEnvironment address("PULSE_SERVER", server.address());
    LinuxAudioInput input(QStringLiteral("pactl"), noRetrySoon);
    std::atomic<int> blocks = 0;
    input.installTap(1600, input.inputFormat(), [&blocks](const AudioBlock&) { ++blocks; });
    const harlune::Error none = errorOf([&] { input.start(); });
    EXPECT_TRUE(none.localizedDescription().startsWith(QStringLiteral("The sound server cannot be reached")))
        << none.description().toStdString();

    ASSERT_TRUE(server.start());
    input.start();
    EXPECT_TRUE(waitUntil([&] { return blocks >= 2; }));
    input.stop();
    input.removeTap();
    // Learnt, not merely asked for: without a learnt source the format is asked of the server.
    EXPECT_TRUE(waitUntil([&] { return input.learntSource() == "quietmic"; }, 10000))
        << input.learntSource().toStdString();
    EXPECT_EQ(input.inputFormat(), (AudioFormat{16000, 1, Type::int16, true}));
}

// A subscription made while the server was away that fails only after a start reached the
// server is made again at once, not after its wait.
TEST(LinuxAudioInputFirstServerTest, AWatchFailingAfterAStartIsMadeAgainAtOnce)
{
    SoundServer server;
    ScopedEnvironment address("PULSE_SERVER", server.address());
    ASSERT_TRUE(server.start());
    QTemporaryDir folder;
    const QString late = standInPactl(folder,
        QStringLiteral("if [ \"$1\" = subscribe ] && mkdir '%1' 2>/dev/null; then sleep 2; exit 1; fi\nexec pactl \"$@\"\n")
            .arg(folder.filePath(QStringLiteral("failed once"))));
    ASSERT_FALSE(late.isEmpty());
    LinuxAudioInput input(late, noRetrySoon);
    input.start(); // while the first subscription has yet to fail
    input.stop();
    EXPECT_TRUE(learnsANewDefault(input)) << input.learntSource().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Outages, LinuxAudioInputServerTest,
    ::testing::Values(Outage{"Restarted", &SoundServer::kill, &SoundServer::start},
        Outage{"StoppedAndContinued", &SoundServer::pause, &SoundServer::resume}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
