#include "Platform/Linux/PulseSource.h"

#include "Error.h"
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
    PulseSource source(1s);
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

} // namespace
