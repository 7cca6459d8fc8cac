/*
 * Drives the speech engine's HTTP client against a local server that records every request and
 * answers with a status, body and optional delay set per test. Each test builds a fresh engine
 * aimed at that server, runs prepare (a GET of /health) or transcribe (a POST of raw samples)
 * through runTask or startTask, then checks the recorded requests, the returned text or the thrown
 * error's domain and code. Together the tests pin how answers are read, how hosts become URLs, how
 * refusals and timeouts surface, that a running operation keeps its engine alive, and that reading
 * the answer waits for a free thread of the global pool.
 */
#include "ASR/SenseVoiceEngine.h"

#include "Error.h"
#include "ErrorOf.h"
#include "LocalHttpServer.h"
#include "TaskOutcome.h"

#include <QNetworkReply>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Fixture owning the recording server for the whole test, so several engines made in one test all
// reach the same recorder and its request list.
class SenseVoiceEngineTest : public ::testing::Test {
protected:
    // A null host, the default, aims the engine at the fixture's server; any non-null string, even
    // a broken one, is passed through as it is. A shared_ptr is returned because
    // OperationKeepsItsEngineAlive watches the engine's lifetime through a weak_ptr.
    std::shared_ptr<SenseVoiceEngine> engine(QString host = {}, SenseVoiceTimeouts timeouts = {})
    {
        return std::make_shared<SenseVoiceEngine>(host.isNull() ? server.baseUrl() : host, 16000, timeouts);
    }
    // Replaces the handler so every later request, whatever its method or target, gets the same
    // status and body; both are captured by value, so the handler does not depend on this call's
    // arguments.
    void answer(int status, QByteArray body)
    {
        server.handler = [=](const LocalHttpServer::Request&) {
            LocalHttpServer::Response response;
            response.status = status;
            response.body = body;
            return response;
        };
    }

    LocalHttpServer server;
};

TEST_F(SenseVoiceEngineTest, KeepsHostAndRate)
{
    SenseVoiceEngine client(QStringLiteral("http://127.0.0.1:8765"), 16000);
    EXPECT_EQ(client.host(), QStringLiteral("http://127.0.0.1:8765"));
    EXPECT_EQ(client.sampleRate(), 16000);
}

TEST_F(SenseVoiceEngineTest, TranscribePostsLittleEndianFloats)
{
    // Surrounding spaces and the trailing newline are trimmed from the answer's text, leaving
    // hello world.
    answer(200, R"({"text":"  hello world \n"})");
    const std::vector<float> samples{0.5f, -1.0f, 0.25f};
    EXPECT_EQ(runTask(engine()->transcribe(samples)), QStringLiteral("hello world"));

    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    // The sample rate given at construction, 16000, travels as the sr query of the transcribe
    // path.
    EXPECT_EQ(request.target, "/transcribe?sr=16000");
    EXPECT_EQ(request.headers.value("content-type"), "application/octet-stream");
    // Three samples of four bytes each make twelve bytes, sent raw with no header or count.
    ASSERT_EQ(request.body.size(), 12);
    const uchar expected[] = {0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x80, 0x3e};
    EXPECT_EQ(request.body, QByteArray(reinterpret_cast<const char*>(expected), 12));
}

TEST_F(SenseVoiceEngineTest, EmptyBufferIsAnEmptyPost)
{
    answer(200, R"({"text":"x"})");
    // Zero samples are not short-circuited: the engine still posts, with an empty body, and
    // returns the server's text.
    EXPECT_EQ(runTask(engine()->transcribe({})), QStringLiteral("x"));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests.first().method, "POST");
    EXPECT_TRUE(server.requests.first().body.isEmpty());
}

TEST_F(SenseVoiceEngineTest, AnswerBodies)
{
    struct Case {
        int status;
        QByteArray body;
        QString text;
    };
    // Any status, even 500, is read for its text. Whitespace-only text, a null or numeric text
    // field, a missing field and top-level arrays all give an empty string rather than an error;
    // the last case checks that escaped text is decoded and then trimmed.
    const Case cases[] = {
        {500, R"({"text":"still read","error":"busy"})", QStringLiteral("still read")},
        {200, R"({"text":" \n\t "})", QString()},
        {200, R"({"text":null})", QString()},
        {200, R"({"text":42})", QString()},
        {200, R"({"other":"x"})", QString()},
        {200, R"(["text","x"])", QString()},
        {200, R"([{"text":"x"}])", QString()},
        {200, R"({"text":"\u4f60\u597d\u3000"})", QStringLiteral("你好")},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        // A fresh engine per case; the body is streamed into the failure message so a failing case
        // names itself.
        EXPECT_EQ(runTask(engine()->transcribe({0.0f})), c.text) << c.body.constData();
    }
}

TEST_F(SenseVoiceEngineTest, BodyThatIsNotJsonFailsWithTheReadersError)
{
    // Text that is not JSON, an empty body and top-level scalars (a number, a string) all throw in
    // the JSON reader's domain with a readable description, unlike the array bodies above, which
    // parse and yield empty text.
    for (const QByteArray& body : {QByteArray("not json"), QByteArray(""), QByteArray("42"), QByteArray("\"text\"")}) {
        answer(200, body);
        const auto error = errorOf([&] { runTask(engine()->transcribe({0.0f})); });
        EXPECT_EQ(error.domain(), SenseVoiceEngine::jsonErrorDomain) << body.constData();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

// The URL keeps the double slash; Qt's HTTP stack normalizes the path when it sends it.
TEST_F(SenseVoiceEngineTest, HostWithTrailingSlashReachesTheServer)
{
    answer(200, R"({"text":"ok"})");
    // Prepare and transcribe go through the same engine, so the server sees exactly two requests,
    // in call order.
    auto client = engine(server.baseUrl() + QStringLiteral("/"));
    runTask(client->prepare());
    runTask(client->transcribe({}));
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[0].target, "/health");
    EXPECT_EQ(server.requests[1].target, "/transcribe?sr=16000");
}

TEST_F(SenseVoiceEngineTest, QueryOfTheHostIsReplaced)
{
    answer(200, R"({"text":"ok"})");
    // The host's own query a=b does not survive: the request lands on the root path carrying only
    // the sr query.
    runTask(engine(server.baseUrl() + QStringLiteral("?a=b"))->transcribe({}));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].target, "/?sr=16000");
}

TEST_F(SenseVoiceEngineTest, PrepareSucceedsOnAnyStatus)
{
    for (int status : {200, 404, 500}) {
        // Status and body are both ignored by prepare; each pass builds a new engine, so three
        // probes are recorded and the first one is inspected.
        answer(status, "whatever");
        EXPECT_NO_THROW(runTask(engine()->prepare())) << status;
    }
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(server.requests[0].method, "GET");
    EXPECT_EQ(server.requests[0].target, "/health");
    EXPECT_TRUE(server.requests[0].body.isEmpty());
    // No body at all: nothing announces one.
    EXPECT_FALSE(server.requests[0].headers.contains("content-length"));
    EXPECT_FALSE(server.requests[0].headers.contains("content-type"));
}

TEST_F(SenseVoiceEngineTest, ClosedPortFailsBothWithTheConnectionError)
{
    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(LocalHttpServer::closedPort());
    auto client = engine(host);
    // One engine runs both operations; each failure carries the network domain with the
    // QNetworkReply error as its code.
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { runTask(client->prepare()); }, [&] { runTask(client->transcribe({1.0f})); }}) {
        const auto error = errorOf(run);
        EXPECT_EQ(error.domain(), SenseVoiceEngine::networkErrorDomain);
        EXPECT_EQ(error.code(), QNetworkReply::ConnectionRefusedError);
    }
}

TEST_F(SenseVoiceEngineTest, SlowAnswersTimeOut)
{
    server.handler = [](const LocalHttpServer::Request&) {
        LocalHttpServer::Response response;
        // The 1500 ms delay outlasts both limits given below, 200 ms and 300 ms, so prepare and
        // transcribe each time out instead of reading the late body.
        response.delayMs = 1500;
        response.body = R"({"text":"late"})";
        return response;
    };
    auto client = engine({}, SenseVoiceTimeouts{200ms, 300ms});
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { runTask(client->prepare()); }, [&] { runTask(client->transcribe({1.0f})); }}) {
        const auto error = errorOf(run);
        EXPECT_EQ(error.domain(), SenseVoiceEngine::networkErrorDomain);
        EXPECT_EQ(error.code(), QNetworkReply::TimeoutError) << error.description().toStdString();
    }
}

TEST_F(SenseVoiceEngineTest, ProductTimeoutsAreTwoAndSixtySeconds)
{
    const SenseVoiceTimeouts defaults;
    EXPECT_EQ(defaults.health, 2000ms);
    EXPECT_EQ(defaults.transcription, 60000ms);
}

TEST_F(SenseVoiceEngineTest, InvalidHostSkipsProbeAndFailsTranscribeWithCodeOne)
{
    // The space makes the host unparsable: prepare then returns without sending anything, while
    // transcribe throws code 1 with the host in its message, and the server never sees a request.
    const QString host = QStringLiteral("http://exa mple:8765");
    auto client = engine(host);
    EXPECT_NO_THROW(runTask(client->prepare()));
    const auto error = errorOf([&] { runTask(client->transcribe({})); });
    EXPECT_EQ(error.domain(), QStringLiteral("Harlune.SenseVoice"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Invalid SenseVoice host: ") + host);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(SenseVoiceEngineTest, OperationKeepsItsEngineAlive)
{
    answer(200, R"({"text":"kept"})");
    auto client = engine();
    // startTask begins the operation without waiting for it; after the only outside shared_ptr is
    // dropped the engine must still be alive, so the running operation holds its own reference
    // until it finishes.
    auto outcome = startTask(client->transcribe({0.1f}));
    std::weak_ptr<SenseVoiceEngine> weak = client;
    client.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->get(), QStringLiteral("kept"));
}

// Keeps every thread of the shared concurrent executor busy until released or destroyed.
// The workers share the semaphores, which must outlive their last acquire.
class BusyExecutor {
public:
    // Starts one blocking task per pool thread, then waits until each has signalled that it runs,
    // so no thread of the global pool is idle when the constructor returns.
    BusyExecutor() : workers_(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < workers_; ++i)
            QThreadPool::globalInstance()->start([started = started_, release = release_] {
                started->release();
                release->acquire();
            });
        started_->acquire(workers_);
    }
    ~BusyExecutor() { release(); }
    void release()
    {
        release_->release(workers_);
        // Zeroing the count makes the destructor's later call release nothing, so an explicit
        // release followed by destruction frees each worker exactly once.
        workers_ = 0;
    }

private:
    // Number of tasks still blocked on release_; zero after release.
    int workers_;
    std::shared_ptr<QSemaphore> started_ = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> release_ = std::make_shared<QSemaphore>();
};

TEST_F(SenseVoiceEngineTest, AnswerIsParsedOnTheSharedConcurrentExecutor)
{
    answer(200, R"({"text":"parsed"})");
    BusyExecutor busy;
    // The request goes out and is answered while the pool is saturated; only turning the reply
    // into text waits for a pool thread.
    auto outcome = startTask(engine()->transcribe({0.1f}));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
    spinFor(300); // the answer arrives, and waits for the executor
    // Still pending 300 ms after the server recorded the request, so completion is held back by
    // the busy pool rather than by the network.
    EXPECT_FALSE(outcome->done);
    busy.release();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->get(), QStringLiteral("parsed"));
}

} // namespace
