#include "Platform/Linux/PulseSource.h"

#include "Error.h"
#include "ErrorOf.h"
#include "EventLoop.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "SoundServer.h"

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const AudioFormat quietmicFormat{16000, 1, AudioFormat::SampleType::int16, true};
const QString unreachable = QStringLiteral("The sound server cannot be reached");

// A socket that takes connections and never answers, as a server that hangs does.
class SilentServer {
public:
    SilentServer()
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path().constData(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 16) != 0)
            ADD_FAILURE() << "no socket at " << path().constData() << ": " << std::strerror(errno);
    }
    ~SilentServer() { ::close(listener_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    QByteArray address() const { return "unix:" + path(); }
    // Ends every connection made so far.
    void hangUp()
    {
        for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            ::close(connection);
    }

private:
    QByteArray path() const { return folder_.filePath(QStringLiteral("silent.sock")).toUtf8(); }

    QTemporaryDir folder_;
    int listener_ = -1;
};

enum class Call { formatOf, open };

void PrintTo(Call call, std::ostream* out)
{
    *out << (call == Call::formatOf ? "FormatOf" : "Open");
}

// Two callers at once: the second, 200 ms after the first asked for the format, makes call; the
// server may hang up meanwhile.
struct Crowd {
    const char* name;
    Call second;
    std::optional<std::chrono::milliseconds> hangUpAfter;
};

void PrintTo(const Crowd& crowd, std::ostream* out)
{
    *out << crowd.name;
}

class PulseSourceCallsAtOnceTest : public ::testing::TestWithParam<Crowd> {};

// Neither caller pulls the connection from under the other while it waits: each gets an error,
// in time.
TEST_P(PulseSourceCallsAtOnceTest, EachCallerGetsAnErrorInTime)
{
    SilentServer server;
    ScopedEnvironment address("PULSE_SERVER", server.address());
    PulseSource source;
    struct Outcome {
        std::optional<harlune::Error> error;
        qint64 milliseconds = -1;
    };
    const auto ask = [&source](Call call, Outcome* outcome) {
        QElapsedTimer timer;
        timer.start();
        try {
            if (call == Call::formatOf)
                source.formatOf({});
            else
                source.open({}, quietmicFormat, [](const char*, qsizetype) {});
        } catch (const harlune::Error& error) {
            outcome->error = error;
        } catch (...) {
        }
        outcome->milliseconds = timer.elapsed();
    };
    Outcome first;
    Outcome second;
    std::thread firstCaller(ask, Call::formatOf, &first);
    std::this_thread::sleep_for(200ms);
    std::thread secondCaller(ask, GetParam().second, &second);
    if (GetParam().hangUpAfter) {
        std::this_thread::sleep_for(*GetParam().hangUpAfter);
        server.hangUp();
    }
    firstCaller.join();
    secondCaller.join();

    for (const Outcome* outcome : {&first, &second}) {
        ASSERT_TRUE(outcome->error) << "no harlune::Error";
        EXPECT_TRUE(outcome->error->localizedDescription().startsWith(unreachable))
            << outcome->error->description().toStdString();
        // Its own wait and at most the other caller's, far from libpulse's own 30 s.
        EXPECT_LT(outcome->milliseconds, 10000);
    }
    if (GetParam().hangUpAfter) {
        EXPECT_NE(first.error->code(), PA_ERR_TIMEOUT) << "the first caller did not see the hang-up";
    }
}

INSTANTIATE_TEST_SUITE_P(Crowds, PulseSourceCallsAtOnceTest,
    ::testing::Values(Crowd{"ServerSaysNothing", Call::formatOf, std::nullopt},
        Crowd{"ServerSaysNothingToAnOpen", Call::open, std::nullopt},
        Crowd{"ServerHangsUpOnTheFirst", Call::formatOf, 200ms}),
    [](const auto& info) { return std::string(info.param.name); });

// A source on a sound server of the test's own.
class PulseSourceServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Opens the default source; true once data arrived.
    bool opensAndHears()
    {
        chunks = 0;
        source.open({}, quietmicFormat, [this](const char*, qsizetype) { ++chunks; });
        return waitUntil([this] { return chunks >= 2; });
    }
    // True when the server's answer to call is right. Throws harlune::Error.
    bool asks(Call call)
    {
        if (call == Call::formatOf)
            return source.formatOf({}) == quietmicFormat;
        const bool heard = opensAndHears();
        source.close();
        return heard;
    }

    SoundServer server;
    ScopedEnvironment address{"PULSE_SERVER", server.address()};
    PulseSource source;
    std::atomic<int> chunks = 0;
};

struct Ending {
    const char* name;
    bool closedFirst;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class PulseSourceRecordingEndTest : public PulseSourceServerTest, public ::testing::WithParamInterface<Ending> {};

// A server that dies during a recording leaves one line in the log, each recording; one that
// dies after the recording was closed leaves none.
TEST_P(PulseSourceRecordingEndTest, ServerDeathDuringARecordingIsLoggedOnce)
{
    const QString cutShort = QStringLiteral("recording cut short by the sound server: Connection terminated");
    const qsizetype perRecording = GetParam().closedFirst ? 0 : 1;
    LogCapture::shared().clear();
    for (qsizetype recording = 1; recording <= 2; ++recording) {
        if (recording > 1) {
            ASSERT_TRUE(server.start());
        }
        ASSERT_TRUE(opensAndHears());
        if (GetParam().closedFirst)
            source.close();
        server.kill();
        const qsizetype expected = recording * perRecording;
        waitUntil([&] { return LogCapture::shared().messages().size() >= expected; });
        spinFor(300); // and no other line comes
        source.close();
        EXPECT_EQ(LogCapture::shared().messages().join(u'\n').toStdString(),
            QStringList(expected, cutShort).join(u'\n').toStdString())
            << "after recording " << recording;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, PulseSourceRecordingEndTest,
    ::testing::Values(Ending{"ServerDiesWhileRecording", false}, Ending{"ClosedBeforeTheServerDies", true}),
    [](const auto& info) { return std::string(info.param.name); });

class PulseSourceRestartTest : public PulseSourceServerTest, public ::testing::WithParamInterface<Call> {};

// A server restarted while nothing was recording: the first call after it is answered.
TEST_P(PulseSourceRestartTest, ConnectionThatDiedWhileIdleIsMadeAnew)
{
    ASSERT_TRUE(asks(Call::open));
    server.kill();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(asks(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(FirstCalls, PulseSourceRestartTest, ::testing::Values(Call::formatOf, Call::open),
    [](const auto& info) { return ::testing::PrintToString(info.param); });

struct Stop {
    const char* name;
    bool connectedFirst;
    Call call;
};

void PrintTo(const Stop& stop, std::ostream* out)
{
    *out << stop.name;
}

class PulseSourceStoppedServerTest : public PulseSourceServerTest, public ::testing::WithParamInterface<Stop> {};

// A stopped server takes connections and answers nothing; libpulse would wait 30 s for it, on
// the main thread when a recording starts.
TEST_P(PulseSourceStoppedServerTest, CallFailsInTimeAndWorksOnceTheServerContinues)
{
    if (GetParam().connectedFirst) {
        ASSERT_TRUE(asks(Call::formatOf));
    }
    server.pause();
    QElapsedTimer timer;
    timer.start();
    const harlune::Error error = errorOf([&] { asks(GetParam().call); });
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(error.localizedDescription().startsWith(unreachable)) << error.description().toStdString();

    ASSERT_TRUE(server.resume());
    EXPECT_TRUE(asks(GetParam().call));
}

INSTANTIATE_TEST_SUITE_P(Stops, PulseSourceStoppedServerTest,
    ::testing::Values(Stop{"FormatOfBeforeAnyConnection", false, Call::formatOf},
        Stop{"OpenBeforeAnyConnection", false, Call::open}, Stop{"FormatOfOnAConnection", true, Call::formatOf},
        Stop{"OpenOnAConnection", true, Call::open}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
