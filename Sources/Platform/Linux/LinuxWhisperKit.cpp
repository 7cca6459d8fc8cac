#include "Platform/Linux/LinuxWhisperKit.h"

#include "Config.h"
#include "Error.h"
#include "Files.h"
#include "Log.h"
#include "Platform/Linux/ModelCheck.h"
#include "Platform/Linux/NameLookup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

constexpr float unset = std::numeric_limits<float>::infinity();
constexpr int stallTimeoutMs = 60000;
constexpr int abortPollMs = 100;

struct Received {
    qint64 bytes = 0;
    std::optional<qint64> announced;
    QByteArray sha1;
};

void logProgress(const QString& fileName, qint64 bytes, std::optional<qint64> total, int& lastStep)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    const int step = total && *total > 0 ? int(bytes * 10 / *total) : int(bytes / (50 * mebibyte));
    if (step == lastStep)
        return;
    lastStep = step;
    if (total && *total > 0)
        Log::write(QStringLiteral("Downloading %1: %2% (%3 of %4 MiB)")
                       .arg(fileName)
                       .arg(step * 10)
                       .arg(bytes / mebibyte)
                       .arg(*total / mebibyte));
    else
        Log::write(QStringLiteral("Downloading %1: %2 MiB").arg(fileName).arg(bytes / mebibyte));
}

harlune::Error writeError(const QFile& out)
{
    const QString reason = out.error() != QFileDevice::NoError ? out.errorString()
                                                               : QString::fromLocal8Bit(strerror(errno));
    return harlune::Error(LinuxWhisperKitFactory::errorDomain, 4,
        QStringLiteral("Could not write %1: %2").arg(out.fileName(), reason));
}

// What a download may take before it is stopped, and why that much.
struct ByteLimit {
    qint64 bytes;
    QString reason;
};

ByteLimit byteLimit(const WhisperModelFile& file, const QVariant& announced)
{
    if (file.size)
        return {*file.size, QStringLiteral("its known size")};
    if (announced.isValid() && announced.toLongLong() <= file.ceiling)
        return {announced.toLongLong(), QStringLiteral("the length the server announced")};
    const QString what = announced.isValid() ? QStringLiteral("announced %1 bytes").arg(announced.toLongLong())
                                             : QStringLiteral("announced no length");
    return {file.ceiling, QStringLiteral("the most a model of unknown size may take (the server %1)").arg(what)};
}

harlune::Error tooLarge(const QString& fileName, qint64 bytes, const ByteLimit& limit)
{
    Log::write(QStringLiteral("Stopped the download of %1 after %2 bytes: the server sends more than %3 bytes, %4.")
                   .arg(fileName)
                   .arg(bytes)
                   .arg(limit.bytes)
                   .arg(limit.reason));
    return harlune::Error(LinuxWhisperKitFactory::errorDomain, 2,
        QStringLiteral("Download of %1 is larger than %2 bytes, %3.").arg(fileName).arg(limit.bytes).arg(limit.reason));
}

bool aborted(const std::atomic<bool>* abort)
{
    return abort && abort->load();
}

// Between the steps of a load: once abort is set, the next step does not start.
void stopIfAborted(const std::atomic<bool>* abort)
{
    if (aborted(abort))
        throw harlune::Error(LinuxWhisperKitFactory::errorDomain, 5, QStringLiteral("The Whisper model load was stopped."));
}

// The host of url looked up by us before Qt connects to it: Qt's own lookups cannot be stopped,
// and Qt waits for them as the application ends. None when Qt may go ahead; else what to throw.
std::optional<harlune::Error> lookUpHost(const QUrl& url, const std::atomic<bool>* abort)
{
    QString why;
    switch (NameLookup::lookUp(url.host(), abort, &why)) {
    case NameLookup::Outcome::found:
        return std::nullopt;
    case NameLookup::Outcome::stopped:
        return harlune::Error(LinuxWhisperKitFactory::errorDomain, 5,
            QStringLiteral("The Whisper model load was stopped."));
    case NameLookup::Outcome::notFound:
        break;
    }
    return harlune::Error(LinuxWhisperKitFactory::networkErrorDomain, QNetworkReply::HostNotFoundError,
        QStringLiteral("Host %1 not found: %2").arg(url.host(), why));
}

// Follows a redirect once its host is looked up, never from https to http.
void followRedirect(QNetworkReply& reply, const QUrl& from, const QUrl& to, const std::atomic<bool>* abort,
    std::optional<harlune::Error>& failure)
{
    if (from.scheme() == QStringLiteral("https") && to.scheme() != QStringLiteral("https"))
        failure = harlune::Error(LinuxWhisperKitFactory::networkErrorDomain, QNetworkReply::InsecureRedirectError,
            QStringLiteral("Refused the redirect of %1 to %2").arg(from.toString(), to.toString()));
    else
        failure = lookUpHost(to, abort);
    if (failure)
        reply.abort();
    else
        emit reply.redirectAllowed();
}

// Fetches the URL into the open file on this thread, hashing as it goes, until abort is set.
// Throws the network error, a write failure, a body larger than its limit, or the stop.
Received fetch(const QUrl& url, QFile& out, const WhisperModelFile& file, bool verbose, const std::atomic<bool>* abort)
{
    std::optional<harlune::Error> failure = lookUpHost(url, abort); // no use fetching (the rest)
    if (aborted(abort))
        Log::write(QStringLiteral("Stopped the download of %1 while looking up %2").arg(file.fileName, url.host()));
    if (failure)
        throw *failure;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(stallTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QObject::connect(reply.get(), &QNetworkReply::redirected,
        [&](const QUrl& to) { followRedirect(*reply, reply->url(), to, abort, failure); });
    QCryptographicHash hash(QCryptographicHash::Sha1);
    Received received;
    std::optional<ByteLimit> limit; // set by the first bytes, which come after the headers
    int lastStep = 0;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        if (failure)
            return;
        // Checked before writing: a server that never ends its body must not fill the disk.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!limit)
            limit = byteLimit(file, length);
        if (received.bytes + chunk.size() > limit->bytes)
            failure = tooLarge(file.fileName, received.bytes, *limit);
        else if (out.write(chunk) != chunk.size())
            failure = writeError(out); // a full disk
        if (failure) {
            reply->abort();
            return;
        }
        hash.addData(chunk);
        received.bytes += chunk.size();
        if (verbose)
            logProgress(file.fileName, received.bytes,
                length.isValid() ? std::optional(length.toLongLong()) : std::nullopt, lastStep);
    });
    // The reply belongs to this thread; whoever sets the flag cannot reach it.
    QTimer abortWatch;
    QObject::connect(&abortWatch, &QTimer::timeout, reply.get(), [&] {
        if (aborted(abort))
            reply->abort();
    });
    if (abort)
        abortWatch.start(abortPollMs);
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (aborted(abort)) {
        Log::write(QStringLiteral("Stopped the download of %1 after %2 bytes").arg(file.fileName).arg(received.bytes));
        stopIfAborted(abort);
    }
    if (failure)
        throw *failure;
    if (reply->error() != QNetworkReply::NoError)
        throw harlune::Error(LinuxWhisperKitFactory::networkErrorDomain, reply->error(), reply->errorString());
    // On disk before the rename makes it a model: a crash must not leave an empty file there.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw writeError(out);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        received.announced = length.toLongLong();
    received.sha1 = hash.result().toHex();
    return received;
}

void verify(const Received& received, const WhisperModelFile& file)
{
    const std::optional<qint64> expected = file.size ? file.size : received.announced;
    if (expected && received.bytes != *expected)
        throw harlune::Error(LinuxWhisperKitFactory::errorDomain, 2,
            QStringLiteral("Download of %1 is incomplete: %2 of %3 bytes.")
                .arg(file.fileName)
                .arg(received.bytes)
                .arg(*expected));
    if (received.sha1 != file.sha1.toLower())
        throw harlune::Error(LinuxWhisperKitFactory::errorDomain, 3,
            QStringLiteral("Download of %1 failed its checksum: SHA-1 %2, expected %3.")
                .arg(file.fileName, QString::fromLatin1(received.sha1), QString::fromLatin1(file.sha1)));
}

// Staging folders of downloads running in this process; every other one was left by a
// download that was cut off (quit, kill), and only one Harlune runs at a time.
std::mutex stagingMutex;
std::set<QString> activeStaging;

void removeStaleStaging(const QString& parent, const QString& prefix)
{
    const QFileInfoList entries = QDir(parent).entryInfoList({prefix + QLatin1Char('*')},
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    std::lock_guard lock(stagingMutex);
    for (const QFileInfo& entry : entries) {
        if (activeStaging.count(entry.absoluteFilePath()) || entry.isSymLink())
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            Log::write(QStringLiteral("Removed an unfinished download: ") + entry.absoluteFilePath());
    }
}

// Marks a staging folder as in use for as long as it lives.
class StagingClaim {
public:
    explicit StagingClaim(QString path)
        : path_(QFileInfo(path).absoluteFilePath())
    {
        std::lock_guard lock(stagingMutex);
        activeStaging.insert(path_);
    }
    ~StagingClaim()
    {
        std::lock_guard lock(stagingMutex);
        activeStaging.erase(path_);
    }
    StagingClaim(const StagingClaim&) = delete;
    StagingClaim& operator=(const StagingClaim&) = delete;

private:
    QString path_;
};

// A missing model folder appears whole, by one rename of the staging folder. One that is there
// gets the file moved in, and keeps everything else it holds. False with errno set otherwise.
bool moveIntoPlace(QTemporaryDir& staging, const QString& target, const QString& fileName)
{
    if (renameWithoutReplacing(QFile::encodeName(staging.path()), QFile::encodeName(target))) {
        staging.setAutoRemove(false);
        return true;
    }
    return renameWithoutReplacing(QFile::encodeName(staging.filePath(fileName)),
        QFile::encodeName(target + QLatin1Char('/') + fileName));
}

} // namespace

LinuxWhisperKit::LinuxWhisperKit(std::unique_ptr<WhisperModel> model)
    : model_(std::move(model))
{
}

std::vector<TranscriptionResult> LinuxWhisperKit::transcribe(const std::vector<float>& audioArray,
    const DecodingOptions& options)
{
    WhisperDecoding decoding = toWhisperDecoding(options);
    decoding.abort = &aborted_;
    const auto segments = model_->transcribe(audioArray, decoding);
    if (segments.empty() || !passesFirstTokenGate(segments, options.firstTokenLogProbThreshold))
        return {};
    return {{textOf(segments)}};
}

void LinuxWhisperKit::abort()
{
    aborted_ = true;
}

void LinuxWhisperKit::warmUp(const std::atomic<bool>* stop)
{
    model_->warmUp(stop ? stop : &aborted_);
}

QString LinuxWhisperKit::textOf(const std::vector<WhisperSegment>& segments)
{
    QString text;
    for (const auto& segment : segments)
        text += segment.text;
    return text;
}

// Decoding options onto whisper.cpp:
// - task → translate; language → that code, none → "auto", which detects (whisper.cpp's
//   detect_language flag would only detect, so detectLanguage needs nothing more).
// - temperature, increment → the same; whisper.cpp falls back in steps of the increment up
//   to 1.0, which is the fallback count (5 for 0.0 and 0.2); a count of 0 turns it off.
// - topK → greedy best_of, the candidates drawn at each fallback temperature.
// - compression-ratio threshold → entropy_thold (whisper.cpp measures token entropy);
//   logProb, noSpeech → logprob_thold, no_speech_thold; a threshold passed as none is set
//   beyond reach (whisper.cpp fails a decode whose entropy is below entropy_thold, and one
//   whose average log-probability is below logprob_thold). The first-token gate is not
//   whisper.cpp's: transcribe applies it after.
// - suppressBlank, withoutTimestamps → no_timestamps, wordTimestamps → token_timestamps.
// - Fixed inside whisper.cpp: sample length (n_text_ctx / 2, 224), the prefill prompt and
//   its cache, 30 s windows over the whole buffer (no seek limits, clips or chunking).
//   Segment texts never hold special tokens. Prompt, prefix and suppress tokens are none,
//   whisper.cpp's default; verbose output stays off.
WhisperDecoding LinuxWhisperKit::toWhisperDecoding(const DecodingOptions& options)
{
    WhisperDecoding decoding;
    decoding.language = options.language.value_or(QStringLiteral("auto"));
    decoding.translate = options.task == DecodingOptions::Task::translate;
    decoding.temperature = options.temperature;
    decoding.temperatureIncrement = options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback
                                                                         : 0.0f;
    decoding.bestOf = options.topK;
    decoding.suppressBlank = options.suppressBlank;
    decoding.entropyThreshold = options.compressionRatioThreshold.value_or(-unset);
    decoding.logprobThreshold = options.logProbThreshold.value_or(-unset);
    decoding.noSpeechThreshold = options.noSpeechThreshold.value_or(unset);
    decoding.noTimestamps = options.withoutTimestamps;
    decoding.tokenTimestamps = options.wordTimestamps;
    if (options.concurrentWorkerCount)
        decoding.threads = *options.concurrentWorkerCount;
    return decoding;
}

bool LinuxWhisperKit::passesFirstTokenGate(const std::vector<WhisperSegment>& segments, std::optional<float> threshold)
{
    if (!threshold)
        return true;
    for (const auto& segment : segments)
        for (const auto& token : segment.tokens)
            if (!token.special)
                return token.logProbability >= *threshold;
    return true;
}

std::map<QString, WhisperModelFile> LinuxWhisperKitFactory::defaultCatalogue()
{
    // whisper.cpp publishes the checksum but no exact size: the announced length is checked.
    // The unquantized file: on CPU its passes are about a quarter shorter than q5_0's, for three
    // times the download and about 1 GB more memory (q8_0 is as fast, but has no published checksum).
    const QString fileName = QStringLiteral("ggml-large-v3-turbo.bin");
    // HARLUNE_TEST_ACCURACY_MODEL="<bytes> <sha1>" names a generated file for tests of the real program.
    const QStringList test = qEnvironmentVariable("HARLUNE_TEST_ACCURACY_MODEL").split(u' ', Qt::SkipEmptyParts);
    if (test.size() == 2)
        return {{Config::accuracyVariant, {fileName, test[0].toLongLong(), test[1].toLatin1()}}};
    return {{Config::accuracyVariant,
        {fileName, std::nullopt, QByteArrayLiteral("4af2b29d7ec73d781377bfd1758ca957a807e941")}}};
}

QUrl LinuxWhisperKitFactory::configuredDownloadUrl()
{
    const QString test = qEnvironmentVariable("HARLUNE_TEST_DOWNLOAD_URL");
    return test.isEmpty() ? defaultDownloadUrl : QUrl(test);
}

LinuxWhisperKitFactory::LinuxWhisperKitFactory(QUrl downloadUrl, std::map<QString, WhisperModelFile> catalogue)
    : downloadUrl_(std::move(downloadUrl))
    , catalogue_(std::move(catalogue))
{
}

QString LinuxWhisperKitFactory::modelFolder(const QString& variant)
{
    return whisperKitDownloadBase() + QLatin1Char('/') + whisperKitModelRepo + QStringLiteral("/openai_whisper-")
        + variant;
}

WhisperModelFile LinuxWhisperKitFactory::fileFor(const QString& variant) const
{
    const auto found = catalogue_.find(variant);
    if (found != catalogue_.end())
        return found->second;
    return {QStringLiteral("ggml-") + variant + QStringLiteral(".bin"), std::nullopt, {}};
}

LinuxWhisperKitFactory::~LinuxWhisperKitFactory()
{
    std::lock_guard lock(madeMutex_);
    for (const auto& made : made_)
        if (const auto kit = made.lock())
            kit->abort();
}

std::shared_ptr<WhisperKit> LinuxWhisperKitFactory::create(const WhisperKitConfig& config)
{
    stopIfAborted(config.abort);
    const bool verbose = config.verbose && config.logLevel >= WhisperKitConfig::LogLevel::info;
    const WhisperModelFile file = fileFor(config.model);
    const QString folder = config.modelFolder.value_or(modelFolder(config.model));
    const QString path = folder + QLatin1Char('/') + file.fileName;
    if (needsDownload(config, folder, file.fileName))
        download(config.model, file, folder, verbose, config.abort);
    // ggml files carry their own tokenizer: the tokenizer folder is not needed.
    if (verbose)
        Log::write(QStringLiteral("WhisperKit loading %1").arg(path));
    auto kit = std::make_shared<LinuxWhisperKit>(loadChecked(path, file, config.abort));
    remember(kit);
    kit->warmUp(config.abort);   // on the whisper thread, as every dictation
    stopIfAborted(config.abort); // the warm-up may have been cut short
    return kit;
}

std::unique_ptr<WhisperModel> LinuxWhisperKitFactory::loadChecked(const QString& path, const WhisperModelFile& file,
    const std::atomic<bool>* abort)
{
    if (file.sha1.isEmpty()) // whisper.cpp cannot be trusted with a file nobody checked
        throw harlune::Error(harlune::ErrorDomain::whisper, 1,
            QStringLiteral("No checksum is known for the Whisper model ") + path);
    const ModelDigest digest{file.size, file.sha1};
    try {
        ModelCheck::verify(path, digest);
    } catch (const harlune::Error&) {
        discardDamaged(path, digest);
        throw;
    }
    stopIfAborted(abort);
    return WhisperModel::load(path);
}

// A damaged model would fail every load until somebody removed it by hand. It goes, and its
// folder with it when nothing else is in there: the next load finds the model missing and
// downloads it, as on the first run.
void LinuxWhisperKitFactory::discardDamaged(const QString& path, const ModelDigest& digest)
{
    const std::optional<QString> reason = ModelCheck::removeIfDamaged(path, digest);
    if (!reason)
        return;
    const QString folder = QFileInfo(path).path();
    if (QDir().rmdir(folder))
        Log::write(*reason + QStringLiteral(" Removed it and its folder; the next load downloads it again."));
    else
        Log::write(*reason + QStringLiteral(" Removed it; the next load downloads it again into %1.").arg(folder));
}

// The engine allows a download only when the model folder is missing. The variant's own folder
// without the model file counts as missing too: it may hold only a file of an earlier Harlune,
// or have been emptied by hand, and would otherwise fail every load.
bool LinuxWhisperKitFactory::needsDownload(const WhisperKitConfig& config, const QString& folder,
    const QString& fileName)
{
    if (QFileInfo::exists(folder + QLatin1Char('/') + fileName))
        return false;
    if (config.download)
        return true;
    if (QDir::cleanPath(folder) != QDir::cleanPath(modelFolder(config.model)) || !QFileInfo(folder).isDir())
        return false;
    Log::write(QStringLiteral("local model folder %1 has no %2, allowing download").arg(folder, fileName));
    return true;
}

void LinuxWhisperKitFactory::remember(const std::shared_ptr<WhisperKit>& kit)
{
    std::lock_guard lock(madeMutex_);
    std::erase_if(made_, [](const auto& made) { return made.expired(); });
    made_.push_back(kit);
}

void LinuxWhisperKitFactory::download(const QString& variant, const WhisperModelFile& file, const QString& target,
    bool verbose, const std::atomic<bool>* abort) const
{
    if (file.sha1.isEmpty())
        throw harlune::Error(errorDomain, 1, QStringLiteral("No download is known for the Whisper model ") + variant);
    const QString parent = QFileInfo(target).path();
    QDir().mkpath(parent);
    // Hidden, and not the model folder: the engine only tests that folder's existence.
    const QString stagingPrefix = QStringLiteral(".openai_whisper-") + variant + QLatin1Char('-');
    removeStaleStaging(parent, stagingPrefix);
    QTemporaryDir staging(parent + QLatin1Char('/') + stagingPrefix + QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        throw harlune::Error(errorDomain, 4, QStringLiteral("Could not create a download folder in ") + parent);
    const StagingClaim claim(staging.path());
    QFile out(staging.filePath(file.fileName + QStringLiteral(".part")));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw harlune::Error(errorDomain, 4,
            QStringLiteral("Could not write %1: %2").arg(out.fileName(), out.errorString()));

    const QUrl url = downloadUrl_.resolved(QUrl(file.fileName));
    Log::write(QStringLiteral("Downloading %1 from %2").arg(file.fileName, url.toString()));
    const Received received = fetch(url, out, file, verbose, abort);
    out.close();
    verify(received, file);

    const QString path = target + QLatin1Char('/') + file.fileName;
    if (out.rename(staging.filePath(file.fileName)) && moveIntoPlace(staging, target, file.fileName)) {
        ModelCheck::remember(path, {received.bytes, received.sha1});
    } else {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        if (!QFileInfo::exists(path)) // another engine may have won
            throw harlune::Error(errorDomain, 4,
                QStringLiteral("Could not move the downloaded model to %1: %2").arg(target, reason));
    }
    Log::write(QStringLiteral("Downloaded %1 (%2 bytes)").arg(file.fileName).arg(received.bytes));
}
