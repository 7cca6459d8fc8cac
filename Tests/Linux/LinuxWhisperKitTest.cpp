/*
 * Tests the Linux WhisperKit layer, both through WhisperEngine and directly. The factory finds a
 * variant's model in its folder under the home folder or downloads it from a local test server,
 * checks its size and SHA-1, and loads it. The kit maps decoding options onto whisper.cpp, gates
 * results on the first token and joins segment texts. Downloads are staged in a hidden folder
 * beside the model folder, so the fixture lists hidden entries to show that none is left behind.
 * downloadingFactory points a factory at the server and, by default, expects exactly the generated
 * model.
 */
#include "Platform/Linux/LinuxWhisperKit.h"

#include "ASR/WhisperEngine.h"
#include "Error.h"
#include "ErrorOf.h"
#include "FileSizeLimit.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "TaskOutcome.h"
#include "TempHome.h"
#include "TestWhisperModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace {

// The variant name the engine asks for; the catalogue maps it to fileName.
const QString variant = QStringLiteral("large-v3-v20240930_turbo");
const QString fileName = QStringLiteral("ggml-large-v3-turbo.bin");
const QString repoFolder = QStringLiteral("Documents/huggingface/models/ggerganov/whisper.cpp");
// Finished models sit in folders named openai_whisper- plus the variant. Staging folders are the
// same name with a leading dot and a suffix (see DownloadRemovesUnfinishedDownloadsOfTheVariant).
const QString modelFolder = repoFolder + QStringLiteral("/openai_whisper-") + variant;

// The same 440-cycle tone at 16000 samples per second as in the speech tests, so 16000 samples
// make one second.
std::vector<float> tone(int sampleCount)
{
    std::vector<float> samples(sampleCount);
    for (int i = 0; i < sampleCount; ++i)
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 16000.0f);
    return samples;
}

// Builds a segment from (log-probability, special) pairs. Each token's probability is exp of its
// log-probability, so -0.1 gives about 0.905; the other token fields are zero or empty.
WhisperSegment segment(std::vector<std::pair<float, bool>> tokens)
{
    WhisperSegment result;
    for (const auto& [logProbability, special] : tokens)
        result.tokens.push_back({0, QString(), std::exp(logProbability), logProbability, special});
    return result;
}

class LinuxWhisperKitTest : public ::testing::Test {
protected:
    // Clearing the capture means each test reads only the log lines it produced.
    void SetUp() override { LogCapture::shared().clear(); }

    // A factory pointed at the test server, expecting exactly the generated model.
    std::unique_ptr<LinuxWhisperKitFactory> downloadingFactory(QByteArray sha1 = {}, qint64 size = 0) const
    {
        // An empty hash or a zero size means the generated model's own SHA-1 and size, so a
        // download of it verifies. Tests pass other values to make verification fail.
        if (sha1.isEmpty())
            sha1 = QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex();
        if (size == 0)
            size = modelBytes.size();
        std::map<QString, WhisperModelFile> catalogue{{variant, {fileName, size, sha1}}};
        // The trailing slash makes the file name a path under the base, so the request target is
        // the slash plus fileName.
        return std::make_unique<LinuxWhisperKitFactory>(QUrl(server.baseUrl() + QStringLiteral("/")), catalogue);
    }
    static std::map<QString, WhisperModelFile> testCatalogue()
    {
        // Digest of the model TestWhisperModel writes, for factories that only load from disk.
        return {{variant, {fileName, TestWhisperModel::bytes().size(), TestWhisperModel::sha1()}}};
    }
    void serve(LocalHttpServer::Response response)
    {
        // Copies the response, so the handler answers every request with it, whatever the target.
        server.handler = [response](const LocalHttpServer::Request&) { return response; };
    }
    LocalHttpServer::Response modelResponse() const
    {
        LocalHttpServer::Response response;
        response.body = modelBytes;
        response.contentType = "application/octet-stream";
        return response;
    }
    // What the engine would find: nothing under the repository folder but finished models.
    QStringList repoEntries() const
    {
        // Hidden entries are included because staging folders start with a dot.
        return QDir(home.filePath(repoFolder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempHome home;
    LocalHttpServer server;
    const QByteArray modelBytes = TestWhisperModel::bytes();
};

} // namespace

TEST_F(LinuxWhisperKitTest, LoadsOfflineFromTheModelFolderAndTranscribes)
{
    ASSERT_TRUE(TestWhisperModel::write(home.filePath(modelFolder + QLatin1Char('/') + fileName)));
    // The model is already on disk, and no download is logged, so the factory's address is never
    // needed.
    LinuxWhisperKitFactory factory(QUrl(QStringLiteral("http://127.0.0.1:1/")), testCatalogue());
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("zh"), factory);
    runTask(engine->prepare(), 60000);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("Loading Whisper model")),
        QStringList{QStringLiteral("Loading Whisper model large-v3-v20240930_turbo offline=true\u2026")});
    EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("Downloading")).isEmpty());

    // Checks only that the text is trimmed, because the test model gives no fixed words.
    const QString text = runTask(engine->transcribe(tone(16000)), 120000);
    EXPECT_EQ(text, text.trimmed());
    EXPECT_TRUE(server.requests.isEmpty());
}

// Without a download allowed, a missing model is downloaded only into the variant's own model
// folder, and only when that folder is there.
TEST_F(LinuxWhisperKitTest, MissingFileWithoutDownloadFailsWithTheLoadError)
{
    struct Case {
        const char* name;
        std::optional<QString> folder; // made, and named in the configuration; none: neither
        QString missing;               // the model file looked for
    };
    // Both expected paths end in a slash, so the file name can be appended to them directly.
    const std::vector<Case> cases{
        {"a folder of the caller's own", QStringLiteral("elsewhere"), home.filePath(QStringLiteral("elsewhere/"))},
        {"no model folder", std::nullopt, home.filePath(modelFolder + QLatin1Char('/'))},
    };
    // The server would hand out the model if asked, so an empty request list shows the factory
    // never asked.
    serve(modelResponse());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing sets config.download here, and no request reaches the server.
        auto factory = downloadingFactory();
        WhisperKitConfig config;
        config.model = variant;
        if (c.folder) {
            QDir(home.path()).mkpath(*c.folder);
            config.modelFolder = home.filePath(*c.folder);
        }
        const harlune::Error error = errorOf([&] { factory->create(config); });
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Whisper model not found: ") + c.missing + fileName);
        EXPECT_TRUE(server.requests.isEmpty());
        // The failed load leaves no default model folder behind.
        EXPECT_FALSE(QFileInfo::exists(home.filePath(modelFolder)));
    }
}

// A model folder without the model counts as missing: an earlier Harlune's quantised file, or
// a folder emptied by hand. The model is downloaded into it, and what else it holds stays.
TEST_F(LinuxWhisperKitTest, ModelFolderWithoutTheModelGetsItDownloadedBesideItsFiles)
{
    const QString formerFile = QStringLiteral("ggml-large-v3-turbo-q5_0.bin");
    struct Case {
        const char* name;
        QStringList files; // what the folder holds before
        bool downloads;
    };
    const std::vector<Case> cases{
        {"the former quantised file", {formerFile}, true},
        {"emptied by hand", {}, true},
        {"the model", {fileName}, false},
    };
    serve(modelResponse());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty repository folder, so earlier downloads do not count.
        QDir(home.filePath(repoFolder)).removeRecursively();
        ASSERT_TRUE(QDir(home.path()).mkpath(modelFolder));
        for (const QString& file : c.files)
            home.writeFile(modelFolder + QLatin1Char('/') + file, file == fileName ? modelBytes : "former model");
        // Cleared for each case, so the request count and the log lines belong to this case.
        server.requests.clear();
        LogCapture::shared().clear();
        auto factory = downloadingFactory();
        auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
        runTask(engine->prepare(), 60000);

        // One request when the folder lacked the model, none when it already held it.
        EXPECT_EQ(server.requests.size(), c.downloads ? 1 : 0);
        const QString why = QStringLiteral("local model folder %1 has no %2, allowing download")
                                .arg(home.filePath(modelFolder), fileName);
        EXPECT_EQ(LogCapture::shared().contains(why), c.downloads);
        EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("Whisper model %1 loaded").arg(variant)));
        EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
        // The folder should hold its former files plus the model, once. The list is sorted to
        // match entryList's name order.
        QStringList expected = c.files;
        if (!expected.contains(fileName))
            expected.append(fileName);
        expected.sort();
        EXPECT_EQ(QDir(home.filePath(modelFolder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            expected);
        // Former files are left untouched, byte for byte.
        for (const QString& file : c.files) {
            if (file != fileName) {
                EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + file), "former model");
            }
        }
        EXPECT_EQ(repoEntries(), QStringList{QStringLiteral("openai_whisper-") + variant}); // no staging left
    }
}

// A model that another engine put in the folder while this download ran is kept, not replaced.
TEST_F(LinuxWhisperKitTest, DownloadNeverReplacesAModelThatAppearedMeanwhile)
{
    ASSERT_TRUE(QDir(home.path()).mkpath(modelFolder));
    const QByteArray path = QFile::encodeName(home.filePath(modelFolder + QLatin1Char('/') + fileName));
    // Inode of the file the handler writes, taken before the download finishes.
    struct stat appeared {};
    // While answering the only request, the handler puts a valid model at the final path, as
    // another engine would.
    server.handler = [&](const LocalHttpServer::Request&) {
        EXPECT_TRUE(TestWhisperModel::write(QFile::decodeName(path)));
        EXPECT_EQ(::stat(path.constData(), &appeared), 0);
        return modelResponse();
    };
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    runTask(engine->prepare(), 60000);

    ASSERT_EQ(server.requests.size(), 1);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    // The inode is unchanged, so the finished download neither renamed nor copied over the file
    // that appeared.
    EXPECT_EQ(after.st_ino, appeared.st_ino);
    // Only that model remains in the folder; the downloaded copy is gone.
    EXPECT_EQ(QDir(home.filePath(modelFolder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{fileName});
    EXPECT_EQ(repoEntries(), QStringList{QStringLiteral("openai_whisper-") + variant});
}

TEST_F(LinuxWhisperKitTest, DownloadsOnceThenTheNextEngineLoadsOffline)
{
    serve(modelResponse());
    auto factory = downloadingFactory();
    auto first = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    runTask(first->prepare(), 60000);

    ASSERT_EQ(server.requests.size(), 1);
    // The request asks for the catalogue's file name under the base address.
    EXPECT_EQ(server.requests[0].target, "/" + fileName.toUtf8());
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
    EXPECT_EQ(repoEntries(), QStringList{QStringLiteral("openai_whisper-") + variant});
    // Files only, hidden ones included, so no partial file remains beside the model.
    EXPECT_EQ(QDir(home.filePath(modelFolder)).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
    EXPECT_FALSE(
        LogCapture::shared().matching(QStringLiteral("Downloading ") + fileName + QStringLiteral(": ")).isEmpty());

    LogCapture::shared().clear();
    // Same factory, new engine: the model now on disk is loaded without another request.
    auto second = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    runTask(second->prepare(), 60000);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_FALSE(LogCapture::shared().contains(QStringLiteral("local model folder missing, allowing download")));
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("Loading Whisper model large-v3-v20240930_turbo offline=true\u2026")));
}

// The published address redirects to a mirror: its host is looked up as the first one was, by
// us, and the model comes from there.
TEST_F(LinuxWhisperKitTest, DownloadFollowsARedirectToAnotherHost)
{
    // The redirect target names the server as localhost, so the second request goes to a host
    // written differently from the first.
    const QByteArray mirror = "http://localhost:" + QByteArray::number(server.port()) + "/mirror/" + fileName.toUtf8();
    const LocalHttpServer::Response model = modelResponse();
    // Everything outside /mirror/ gets a 302 to the mirror, so a client that did not follow the
    // redirect would never see the model.
    server.handler = [&](const LocalHttpServer::Request& request) {
        if (request.target.startsWith("/mirror/"))
            return model;
        LocalHttpServer::Response redirect;
        redirect.status = 302;
        redirect.location = mirror;
        return redirect;
    };
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    runTask(engine->prepare(), 60000);
    // Two requests: the one that was redirected, then the one to the mirror.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].target, "/mirror/" + fileName.toUtf8());
    // The Host header carries the mirror's host name and port.
    EXPECT_EQ(server.requests[1].headers.value("host"), "localhost:" + QByteArray::number(server.port()));
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
}

TEST_F(LinuxWhisperKitTest, FailedDownloadsPassTheirErrorAndLeaveNoModel)
{
    struct Case {
        const char* name;
        LocalHttpServer::Response response;
        QByteArray sha1;
        qint64 size;
        QString domain;
        int code;
    };
    // Closes the connection after half the body has been sent.
    LocalHttpServer::Response cut = modelResponse();
    cut.cutAfter = modelBytes.size() / 2;
    LocalHttpServer::Response notFound;
    notFound.status = 404;
    notFound.body = "Entry not found";
    // A size of 0 and an empty hash let downloadingFactory fill in the true values. The checksum
    // case passes 40 zero digits, which the body does not match. The size case expects one byte
    // more than the body. In this domain, code 2 is the size mismatch and code 3 the checksum
    // mismatch; transfer failures keep the network reply's own domain and code.
    const std::vector<Case> cases{
        {"cut mid-body", cut, {}, 0, QStringLiteral("QNetworkReply"), QNetworkReply::RemoteHostClosedError},
        {"wrong checksum", modelResponse(), QByteArray(40, '0'), 0, QStringLiteral("Harlune.WhisperKit"), 3},
        {"wrong size", modelResponse(), {}, modelBytes.size() + 1, QStringLiteral("Harlune.WhisperKit"), 2},
        {"404", notFound, {}, 0, QStringLiteral("QNetworkReply"), QNetworkReply::ContentNotFoundError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.response);
        // Each case gets a factory of its own.
        auto factory = downloadingFactory(c.sha1, c.size);
        auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
        // prepare must throw, so reaching the next line is a failure.
        try {
            runTask(engine->prepare(), 60000);
            ADD_FAILURE() << "prepare succeeded";
        } catch (const harlune::Error& error) {
            EXPECT_EQ(error.domain(), c.domain) << error.description().toStdString();
            EXPECT_EQ(error.code(), c.code) << error.description().toStdString();
        }
        // A failed download creates no model folder and leaves no staging folder.
        EXPECT_FALSE(QFileInfo::exists(home.filePath(modelFolder)));
        EXPECT_TRUE(repoEntries().isEmpty()) << repoEntries().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(
            LogCapture::shared().matching(QStringLiteral("Whisper model large-v3-v20240930_turbo loaded")).size());
    }
}

// Quit during a download: it stops at once, not at the transfer's stall timeout of a minute,
// and its staging folder goes with it.
TEST_F(LinuxWhisperKitTest, FinishingBackgroundWorkStopsADownloadAndLeavesNothing)
{
    // The server takes the request and never answers, so the transfer hangs until it is stopped.
    LocalHttpServer::Response never;
    never.answer = false;
    serve(never);
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    auto loading = startTask(engine->prepare());
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }, 30000));
    ASSERT_FALSE(repoEntries().isEmpty()); // the staging folder

    QElapsedTimer finishing;
    finishing.start();
    // The 20 s bound keeps the stop well under the stall timeout.
    engine->finishBackgroundWork();
    EXPECT_LT(finishing.elapsed(), 20000);
    EXPECT_TRUE(repoEntries().isEmpty()) << repoEntries().join(QLatin1Char(' ')).toStdString();
    // The stop is logged once, with 0 bytes, since nothing was sent.
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("Stopped the download")),
        QStringList{QStringLiteral("Stopped the download of ") + fileName + QStringLiteral(" after 0 bytes")});
    ASSERT_TRUE(waitUntil([&] { return loading->done; }));
    const harlune::Error error = errorOf([&] { loading->get(); });
    EXPECT_EQ(error.domain(), QStringLiteral("Harlune.WhisperKit"));
    // Code 5 in this domain marks a load stopped by the engine, as in LoadAfterTheStopEndsAtOnce.
    EXPECT_EQ(error.code(), 5);
}

// A load that starts once the engine has stopped, one queued behind another, ends at once:
// nothing is fetched, and the model is neither checked nor read. The load is as verbose as the
// engine's, so each of its steps would show in the log.
TEST_F(LinuxWhisperKitTest, LoadAfterTheStopEndsAtOnce)
{
    // Already set before create is called, and never cleared.
    const std::atomic<bool> stopped = true;
    serve(modelResponse());
    struct Case {
        const char* name;
        bool folder;
        bool model;
    };
    // Three starting states: nothing on disk with a download allowed, a folder without the model,
    // and the model in place.
    for (const Case& c : {Case{"download", false, false}, Case{"folder without the model", true, false},
             Case{"model in its folder", true, true}}) {
        SCOPED_TRACE(c.name);
        server.requests.clear();
        LogCapture::shared().clear();
        if (c.folder) {
            ASSERT_TRUE(QDir(home.path()).mkpath(modelFolder));
        }
        if (c.model) {
            ASSERT_TRUE(TestWhisperModel::write(home.filePath(modelFolder + QLatin1Char('/') + fileName)));
        }
        auto factory = downloadingFactory();
        WhisperKitConfig config;
        config.model = variant;
        // A download is allowed only in the case with no folder.
        config.download = !c.folder;
        // Verbose at info level, so any check, fetch or read would leave a log line.
        config.verbose = true;
        config.logLevel = WhisperKitConfig::LogLevel::info;
        // abort holds a pointer to the flag, so the flag must outlive create.
        config.abort = &stopped;
        const harlune::Error error = errorOf([&] { factory->create(config); });
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.WhisperKit"));
        EXPECT_EQ(error.code(), 5);
        EXPECT_TRUE(server.requests.isEmpty());
        // Not a single log line appears, so the load stopped before its first step.
        EXPECT_EQ(LogCapture::shared().messages(), QStringList{});
    }
}

TEST_F(LinuxWhisperKitTest, DecodingOptionsMapOntoWhisperCpp)
{
    // The engine's defaults for no language and no relaxed thresholds, mapped one field at a time.
    const WhisperDecoding first = LinuxWhisperKit::toWhisperDecoding(
        WhisperEngine::decodingOptions(std::nullopt, false));
    EXPECT_EQ(first.language, QStringLiteral("auto"));
    EXPECT_FALSE(first.translate);
    EXPECT_EQ(first.temperature, 0.0f);
    EXPECT_EQ(first.temperatureIncrement, 0.2f);
    EXPECT_EQ(first.bestOf, 5);
    EXPECT_FALSE(first.suppressBlank);
    EXPECT_EQ(first.entropyThreshold, 2.4f);
    EXPECT_EQ(first.logprobThreshold, -1.0f);
    EXPECT_EQ(first.noSpeechThreshold, 0.6f);
    EXPECT_FALSE(first.noTimestamps);
    EXPECT_FALSE(first.tokenTimestamps);

    // With the second argument true, the no-speech threshold is raised past any probability, while
    // the log-probability threshold stays where it was.
    const WhisperDecoding relaxed = LinuxWhisperKit::toWhisperDecoding(
        WhisperEngine::decodingOptions(QStringLiteral("en"), true));
    EXPECT_EQ(relaxed.language, QStringLiteral("en"));
    EXPECT_GT(relaxed.noSpeechThreshold, 1.0f); // a probability never passes it
    EXPECT_EQ(relaxed.logprobThreshold, -1.0f);

    // Thresholds passed as none never fail a decode: entropy and log-probability fail below.
    DecodingOptions ungated = WhisperEngine::decodingOptions(std::nullopt, true);
    // Without a compression-ratio threshold, the entropy threshold becomes negative.
    ungated.compressionRatioThreshold.reset();
    // Without a log-probability threshold, it becomes minus infinity, which no log-probability
    // falls below.
    ungated.logProbThreshold.reset();
    const WhisperDecoding none = LinuxWhisperKit::toWhisperDecoding(ungated);
    EXPECT_LT(none.entropyThreshold, 0.0f); // an entropy is never negative
    EXPECT_EQ(none.logprobThreshold, -std::numeric_limits<float>::infinity());
}

TEST_F(LinuxWhisperKitTest, FirstTokenGate)
{
    struct Case {
        std::vector<WhisperSegment> segments;
        std::optional<float> threshold;
        bool passes;
    };
    // Traced: case 1 skips the special -0.1, meets -2.0 below -1.5, and fails. Case 2 skips -3.0
    // and passes on -1.0; the later -9.0 is ignored. Case 3 shows that equality passes. Case 4 has
    // no threshold. Case 5 finds its first ordinary token, -2.0, in the second segment and fails.
    // Case 6 has no tokens and passes.
    const std::vector<Case> cases{
        {{segment({{-0.1f, true}, {-2.0f, false}})}, -1.5f, false},
        {{segment({{-3.0f, true}, {-1.0f, false}, {-9.0f, false}})}, -1.5f, true},
        {{segment({{-1.5f, false}})}, -1.5f, true},
        {{segment({{-2.0f, false}})}, std::nullopt, true},
        {{segment({{-5.0f, true}}), segment({{-2.0f, false}})}, -1.5f, false},
        {{}, -1.5f, true},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(LinuxWhisperKit::passesFirstTokenGate(cases[i].segments, cases[i].threshold), cases[i].passes) << i;
}

TEST_F(LinuxWhisperKitTest, SegmentTextsJoinAsWhisperPrintsThem)
{
    // Segments with text only and no tokens.
    auto segmentsOf = [](std::vector<QString> texts) {
        std::vector<WhisperSegment> segments;
        for (auto& text : texts)
            segments.push_back({std::move(text), {}, 0.0f});
        return segments;
    };
    struct Case {
        std::vector<QString> texts;
        QString text;
    };
    // Texts are concatenated with nothing added or trimmed: leading spaces stay, Chinese text
    // joins without spaces, and no segments give a null string.
    const std::vector<Case> cases{
        {{QStringLiteral(" Hello world."), QStringLiteral(" How are you?")},
            QStringLiteral(" Hello world. How are you?")},
        {{QStringLiteral("你好。"), QStringLiteral("世界。")}, QStringLiteral("你好。世界。")},
        {{QStringLiteral(" only")}, QStringLiteral(" only")},
        {{}, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxWhisperKit::textOf(segmentsOf(c.texts)), c.text);
}

TEST_F(LinuxWhisperKitTest, OneDecodeIsOneResultAndTheFirstTokenGateDecides)
{
    const QString path = home.filePath(modelFolder + QLatin1Char('/') + fileName);
    ASSERT_TRUE(TestWhisperModel::write(path));
    // The kit holds its own loaded model. reference is a second load of the same file, decoded
    // directly for comparison.
    LinuxWhisperKit kit(WhisperModel::load(path));
    auto reference = WhisperModel::load(path);
    // Random weights are never sure of a token: the first one is far below -1.5.
    struct Case {
        std::optional<float> threshold;
        bool passes;
    };
    // No threshold and -1000 both pass; -1.5 rejects the first token.
    const std::vector<Case> cases{{std::nullopt, true}, {-1000.0f, true}, {-1.5f, false}};
    for (const auto& c : cases) {
        // 1.0 labels the case without a threshold, since every threshold here is negative.
        SCOPED_TRACE(c.threshold ? *c.threshold : 1.0f);
        DecodingOptions options = WhisperEngine::decodingOptions(QStringLiteral("en"), true);
        options.logProbThreshold.reset(); // one pass, no temperature fallback
        options.firstTokenLogProbThreshold = c.threshold;
        const auto results = kit.transcribe(tone(16000), options);
        if (!c.passes) {
            // A rejected decode yields no result at all, not an empty one.
            EXPECT_TRUE(results.empty());
            continue;
        }
        ASSERT_EQ(results.size(), 1u);
        // Decoding the same tone with the mapped options gives the text the kit reported, so one
        // decode makes one result with nothing added.
        const auto segments = reference->transcribe(tone(16000), LinuxWhisperKit::toWhisperDecoding(options));
        EXPECT_EQ(results[0].text, LinuxWhisperKit::textOf(segments));
        EXPECT_FALSE(results[0].text.trimmed().isEmpty());
    }
}

TEST_F(LinuxWhisperKitTest, FactoryGoingAwayAbortsARunningDecode)
{
    ASSERT_TRUE(TestWhisperModel::write(home.filePath(modelFolder + QLatin1Char('/') + fileName)));
    auto factory = std::make_unique<LinuxWhisperKitFactory>(QUrl(QStringLiteral("http://127.0.0.1:1/")),
        testCatalogue());
    WhisperKitConfig config;
    config.model = variant;
    config.modelFolder = home.filePath(modelFolder);
    // The kit is held by a shared pointer, so it outlives the factory reset below.
    const std::shared_ptr<WhisperKit> kit = factory->create(config);

    // Ten minutes of audio: far more than the decode can finish while the factory goes.
    std::exception_ptr failure;
    bool finished = false;
    // Decodes on its own thread. finished and failure are read only after join, so they need no
    // lock.
    std::thread decode([&] {
        try {
            kit->transcribe(tone(16000 * 600), WhisperEngine::decodingOptions(QStringLiteral("en"), false));
            finished = true;
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Destroying the factory while the decode runs must end the decode with an error.
    factory.reset();
    decode.join();
    EXPECT_FALSE(finished);
    ASSERT_TRUE(failure);
    const harlune::Error error = errorOf([&] { std::rethrow_exception(failure); });
    EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
    // Code 3, as when LinuxSpeechRecognition goes away in the middle of a recognition.
    EXPECT_EQ(error.code(), 3);
}

TEST_F(LinuxWhisperKitTest, DamagedOrUncheckedModelFailsWithTheLoadError)
{
    QByteArray damaged = modelBytes;
    // Flips one bit halfway in, so the size still matches but the SHA-1 does not.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x40);
    struct Case {
        const char* name;
        std::map<QString, WhisperModelFile> catalogue;
        QString message; // start of the error text; %1: the model file
    };
    // A catalogue entry with no size and an empty SHA-1 leaves nothing to check against, and that
    // is an error of its own.
    const std::vector<Case> cases{
        {"damaged", testCatalogue(), QStringLiteral("The Whisper model %1 is damaged: SHA-1 ")},
        {"no checksum known", {{variant, {fileName, std::nullopt, {}}}},
            QStringLiteral("No checksum is known for the Whisper model %1")},
    };
    const QString path = home.filePath(modelFolder + QLatin1Char('/') + fileName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because a failed check removes the damaged file (see
        // DamagedModelIsRemovedAndTheNextPrepareDownloadsIt).
        home.writeFile(modelFolder + QLatin1Char('/') + fileName, damaged);
        LinuxWhisperKitFactory factory(QUrl(server.baseUrl() + QStringLiteral("/")), c.catalogue);
        auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), factory);
        try {
            runTask(engine->prepare(), 60000);
            ADD_FAILURE() << "a damaged model loaded";
        } catch (const harlune::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Harlune.Whisper"));
            // Code 1 in this domain covers both cases.
            EXPECT_EQ(error.code(), 1);
            EXPECT_TRUE(error.localizedDescription().startsWith(c.message.arg(path)))
                << error.description().toStdString();
        }
        // No request is made, and nothing is logged under whisper:, so Whisper never read the
        // file.
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("whisper: ")).isEmpty());
    }
}

TEST_F(LinuxWhisperKitTest, CatalogueNamesThePublishedTurboUnlessATestNamesAnother)
{
    const QString accuracy = QStringLiteral("large-v3-v20240930_turbo");
    {
        ScopedEnvironment unset("HARLUNE_TEST_ACCURACY_MODEL", std::nullopt);
        // With the variable unset, the entry's size is unknown and only a SHA-1 is given.
        const WhisperModelFile published = LinuxWhisperKitFactory::defaultCatalogue().at(accuracy);
        EXPECT_EQ(published.fileName, QStringLiteral("ggml-large-v3-turbo.bin"));
        EXPECT_EQ(published.size, std::nullopt);
        EXPECT_EQ(published.sha1, QByteArrayLiteral("4af2b29d7ec73d781377bfd1758ca957a807e941"));
    }
    // Same format as the speech model's variable: the size, a space, then the SHA-1.
    ScopedEnvironment test("HARLUNE_TEST_ACCURACY_MODEL", QByteArrayLiteral("1234 abcdef"));
    const WhisperModelFile named = LinuxWhisperKitFactory::defaultCatalogue().at(accuracy);
    EXPECT_EQ(named.fileName, QStringLiteral("ggml-large-v3-turbo.bin"));
    EXPECT_EQ(named.size, 1234);
    EXPECT_EQ(named.sha1, QByteArrayLiteral("abcdef"));
}

TEST_F(LinuxWhisperKitTest, DownloadRemovesUnfinishedDownloadsOfTheVariant)
{
    // A staging folder of this variant: a dot, the model folder name and a suffix, holding a
    // partial file.
    const QString stale = repoFolder + QStringLiteral("/.openai_whisper-") + variant + QStringLiteral("-Ab12Cd/");
    home.writeFile(stale + fileName + QStringLiteral(".part"), QByteArray(1000, 'x'));
    // A staging folder of another variant, which must survive the cleanup.
    home.writeFile(repoFolder + QStringLiteral("/.openai_whisper-base-Zz99Yy/ggml-base.bin.part"), "other");
    serve(modelResponse());
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    runTask(engine->prepare(), 60000);
    // Sorted by name, so the dot-prefixed folder comes first.
    EXPECT_EQ(repoEntries(),
        (QStringList{QStringLiteral(".openai_whisper-base-Zz99Yy"), QStringLiteral("openai_whisper-") + variant}));
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
}

TEST_F(LinuxWhisperKitTest, FailedWriteStopsTheDownloadWithOneError)
{
    // The model must exceed 4 MiB, so a 1 MiB write limit stops the download before a quarter of
    // it is written.
    ASSERT_GT(modelBytes.size(), 4 * 1024 * 1024);
    serve(modelResponse());
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);
    {
        // Writes past 1 MiB fail while this object lives.
        const FileSizeLimit full(1024 * 1024);
        try {
            runTask(engine->prepare(), 60000);
            ADD_FAILURE() << "downloaded onto a full disk";
        } catch (const harlune::Error& error) {
            EXPECT_EQ(error.domain(), QStringLiteral("Harlune.WhisperKit"));
            // Code 4 in this domain is the failed write. The text names the .part file and the
            // system's reason.
            EXPECT_EQ(error.code(), 4);
            EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Could not write ")))
                << error.description().toStdString();
            EXPECT_TRUE(error.localizedDescription().endsWith(QStringLiteral(".part: File too large")))
                << error.description().toStdString();
        }
    }
    // Nothing after the failed write was taken: progress never got near the end.
    const QStringList progress = LogCapture::shared().matching(
        QStringLiteral("Downloading ") + fileName + QStringLiteral(": "));
    // At most a quarter could be written, so a 50% or 100% line would mean reading went on after
    // the write failed.
    for (const QString& line : progress)
        EXPECT_FALSE(line.contains(QStringLiteral(": 50%")) || line.contains(QStringLiteral(": 100%")))
            << line.toStdString();
    EXPECT_TRUE(repoEntries().isEmpty()) << repoEntries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(LinuxWhisperKitTest, DamagedModelIsRemovedAndTheNextPrepareDownloadsIt)
{
    QByteArray damaged = modelBytes;
    // One bit flipped a third of the way in.
    damaged[damaged.size() / 3] = char(damaged[damaged.size() / 3] ^ 0x08);
    const QString path = home.filePath(modelFolder + QLatin1Char('/') + fileName);
    home.writeFile(modelFolder + QLatin1Char('/') + fileName, damaged);
    serve(modelResponse());
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);

    // The first prepare checks the file, finds it damaged and fails without fetching anything.
    const harlune::Error error = errorOf([&] { runTask(engine->prepare(), 60000); });
    const QString damage = QStringLiteral("The Whisper model %1 is damaged: SHA-1 ").arg(path);
    EXPECT_TRUE(error.localizedDescription().startsWith(damage)) << error.description().toStdString();
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(repoEntries().isEmpty()) << repoEntries().join(QLatin1Char(' ')).toStdString();
    // The log line is the error text followed by what was done: the file and its folder were
    // removed.
    EXPECT_EQ(LogCapture::shared().matching(damage),
        QStringList{error.localizedDescription()
            + QStringLiteral(" Removed it and its folder; the next load downloads it again.")});

    // Retry: as on a first run.
    LogCapture::shared().clear();
    // The same engine retries; with no folder left, it downloads as on a first run.
    runTask(engine->prepare(), 60000);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("local model folder missing, allowing download")));
    EXPECT_TRUE(LogCapture::shared().contains(
        QStringLiteral("Loading Whisper model large-v3-v20240930_turbo offline=false\u2026")));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("Whisper model large-v3-v20240930_turbo loaded")));
}

TEST_F(LinuxWhisperKitTest, DamagedModelBesideOtherFilesGoesAndTheFolderStays)
{
    QByteArray damaged = modelBytes;
    damaged[damaged.size() / 3] = char(damaged[damaged.size() / 3] ^ 0x08);
    const QString path = home.filePath(modelFolder + QLatin1Char('/') + fileName);
    home.writeFile(modelFolder + QLatin1Char('/') + fileName, damaged);
    // A user file beside the model keeps the folder in place.
    home.writeFile(modelFolder + QStringLiteral("/notes.txt"), "mine");
    serve(modelResponse());
    auto factory = downloadingFactory();
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), *factory);

    const harlune::Error error = errorOf([&] { runTask(engine->prepare(), 60000); });
    EXPECT_EQ(LogCapture::shared().matching(error.localizedDescription()),
        QStringList{error.localizedDescription()
            + QStringLiteral(" Removed it; the next load downloads it again into %1.")
                  .arg(home.filePath(modelFolder))});
    // Only the model was removed.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(home.readFile(modelFolder + QStringLiteral("/notes.txt")), "mine");
    EXPECT_TRUE(server.requests.isEmpty());

    // Retry: the model comes back beside the other file.
    runTask(engine->prepare(), 60000);
    // The retry makes one request, and the model lands beside notes.txt.
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
    EXPECT_EQ(home.readFile(modelFolder + QStringLiteral("/notes.txt")), "mine");
}

// A server that sends more than the download may take is cut off before the rest reaches the
// disk: past the model's known size or, when that is not known, past the ceiling, also when
// the server announces more. Nothing past the limit is written (the file size limit would fail
// the write).
TEST_F(LinuxWhisperKitTest, DownloadStopsOnceItPassesItsLimit)
{
    // 64 KiB. The server sends 16 times that, which is 1 MiB.
    constexpr qint64 limit = 64 * 1024;
    const QByteArray sent(16 * limit, 'x');
    struct Case {
        const char* name;
        std::optional<qint64> size;
        qint64 ceiling;
        bool withLength;
        QString reason;
    };
    // A ceiling of 64 MiB, so in the known-size cases only the size can stop the download.
    const qint64 roomy = 1024 * limit;
    // Known size equal to the limit, with and without a length header. Then unknown size with the
    // ceiling at the limit, first with no length and then with an announced length of 1048576
    // bytes.
    const std::vector<Case> cases{
        {"longer than its known size", limit, roomy, true, QStringLiteral("its known size")},
        {"no length, past the known size", limit, roomy, false, QStringLiteral("its known size")},
        {"no length, past the ceiling", std::nullopt, limit, false,
            QStringLiteral("the most a model of unknown size may take (the server announced no length)")},
        {"announced length above the ceiling", std::nullopt, limit, true,
            QStringLiteral("the most a model of unknown size may take (the server announced %1 bytes)")
                .arg(sent.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::shared().clear();
        LocalHttpServer::Response response = modelResponse();
        response.body = sent;
        response.withLength = c.withLength;
        serve(response);
        // The SHA-1 is never reached, because the size limits stop the download first.
        WhisperModelFile file{fileName, c.size, QByteArray(40, '0')};
        file.ceiling = c.ceiling;
        LinuxWhisperKitFactory factory(QUrl(server.baseUrl() + QStringLiteral("/")), {{variant, file}});
        auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), factory);
        // Declared out here so the error survives the file size limit's scope.
        harlune::Error error({}, 0, {});
        {
            // Any write past the limit would fail with code 4, so code 2 shows the download
            // stopped before writing too much.
            const FileSizeLimit full(limit);
            error = errorOf([&] { runTask(engine->prepare(), 60000); });
        }
        EXPECT_EQ(error.domain(), QStringLiteral("Harlune.WhisperKit"));
        EXPECT_EQ(error.code(), 2);
        // For the first case this reads: larger than 65536 bytes, its known size.
        EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Download of %1 is larger than %2 bytes, %3.").arg(fileName).arg(limit).arg(c.reason));
        const QStringList stopped = LogCapture::shared().matching(
            QStringLiteral("Stopped the download of ") + fileName);
        EXPECT_EQ(stopped.size(), 1);
        // In "Stopped the download of file after N bytes", N is field 6 counting from 0, since the
        // file name contains no space.
        const qint64 written = stopped.value(0).section(QLatin1Char(' '), 6, 6).toLongLong();
        // The written count never exceeds the limit.
        EXPECT_LE(written, limit);
        EXPECT_EQ(stopped.value(0),
            QStringLiteral("Stopped the download of %1 after %2 bytes: the server sends more than %3 "
                           "bytes, %4.")
                .arg(fileName)
                .arg(written)
                .arg(limit)
                .arg(c.reason));
        EXPECT_TRUE(repoEntries().isEmpty()) << repoEntries().join(QLatin1Char(' ')).toStdString();
    }
}

// Without a known size, the announced length is the download: what the server sends past it is
// never written, and the model loads.
TEST_F(LinuxWhisperKitTest, BytesPastTheAnnouncedLengthAreNeverWritten)
{
    LocalHttpServer::Response response = modelResponse();
    // The body runs 1 MiB past the model, while the announced length is only the model's size.
    response.body = modelBytes + QByteArray(1024 * 1024, 'x');
    response.announced = modelBytes.size();
    serve(response);
    const QByteArray sha1 = QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex();
    // No known size, so the announced length is the only bound.
    LinuxWhisperKitFactory factory(QUrl(server.baseUrl() + QStringLiteral("/")),
        {{variant, {fileName, std::nullopt, sha1}}});
    auto engine = std::make_shared<WhisperEngine>(variant, QStringLiteral("auto"), factory);
    {
        // Writing even one byte past the model would fail.
        const FileSizeLimit full(modelBytes.size());
        runTask(engine->prepare(), 60000);
    }
    // The file holds exactly the model bytes.
    EXPECT_EQ(home.readFile(modelFolder + QLatin1Char('/') + fileName), modelBytes);
}
