// The Accuracy model loader on whisper.cpp: downloads, checks and loads the turbo model.
#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "ASR/WhisperKit.h"
#include "Error.h"
#include "Platform/Linux/ModelCheck.h"
#include "Platform/Linux/WhisperModel.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The file that holds a variant, and what a finished download of it must look like.
struct WhisperModelFile {
    QString fileName;
    std::optional<qint64> size; // none: the size the server announces
    QByteArray sha1;            // lower-case hex
    // The most a download takes when no size is known and the server announces no length (or
    // a larger one): above every whisper.cpp model, large-v3 being the largest at 3.1 GB.
    qint64 ceiling = qint64(4) << 30;
};

// The Whisper component on whisper.cpp: a model object over one loaded ggml file.
class LinuxWhisperKit : public WhisperKit {
public:
    explicit LinuxWhisperKit(std::unique_ptr<WhisperModel> model);

    // One decode gives one result, its segment texts joined as whisper.cpp joins them.
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
        const DecodingOptions& options) override;
    void abort() override;
    // A decode of silence on the calling thread, which then runs the dictations at full speed;
    // stop, when set, ends it early as abort() would.
    void warmUp(const std::atomic<bool>* stop = nullptr);

    // The decoding options in whisper.cpp's terms; the one place where they are mapped.
    static WhisperDecoding toWhisperDecoding(const DecodingOptions& options);
    // Whether the first text token is at least as probable as the threshold (none: always).
    static bool passesFirstTokenGate(const std::vector<WhisperSegment>& segments, std::optional<float> threshold);
    // The segment texts one after the other, as whisper.cpp prints a transcript.
    static QString textOf(const std::vector<WhisperSegment>& segments);

private:
    std::unique_ptr<WhisperModel> model_;
    std::atomic<bool> aborted_ = false;
};

// Loads a variant from its model folder, downloading it first when the configuration allows
// or when the variant's own model folder is there without the model file. A download lands in
// a hidden staging folder beside the model folder, stops once it passes the size it may have,
// is checked for size and SHA-1, and only then becomes the model folder by one rename, or
// moves into the folder that is already there without replacing anything: an interrupted
// download never leaves a model folder or a model file behind.
class LinuxWhisperKitFactory : public WhisperKitFactory {
public:
    static inline const QString errorDomain = harlune::ErrorDomain::whisperKit;
    static inline const QString networkErrorDomain = harlune::ErrorDomain::networkReply;
    static inline const QUrl defaultDownloadUrl{
        QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/")};
    // Variant → file, from whisper.cpp's model list.
    static std::map<QString, WhisperModelFile> defaultCatalogue();
    // defaultDownloadUrl, or HARLUNE_TEST_DOWNLOAD_URL for tests of the real program.
    static QUrl configuredDownloadUrl();

    explicit LinuxWhisperKitFactory(QUrl downloadUrl = configuredDownloadUrl(),
        std::map<QString, WhisperModelFile> catalogue = defaultCatalogue());
    // Aborts the decodes of every kit it made that is still alive: at quit nobody reads them.
    ~LinuxWhisperKitFactory() override;

    std::shared_ptr<WhisperKit> create(const WhisperKitConfig& config) override;

    // Where a variant is stored: <download base>/<repository>/openai_whisper-<variant>.
    static QString modelFolder(const QString& variant);

private:
    WhisperModelFile fileFor(const QString& variant) const;
    void remember(const std::shared_ptr<WhisperKit>& kit);
    static std::unique_ptr<WhisperModel> loadChecked(const QString& path, const WhisperModelFile& file,
        const std::atomic<bool>* abort);
    static void discardDamaged(const QString& path, const ModelDigest& digest);
    static bool needsDownload(const WhisperKitConfig& config, const QString& folder, const QString& fileName);
    void download(const QString& variant, const WhisperModelFile& file, const QString& target, bool verbose,
        const std::atomic<bool>* abort) const;

    QUrl downloadUrl_;
    std::map<QString, WhisperModelFile> catalogue_;
    std::mutex madeMutex_; // guards made_
    std::vector<std::weak_ptr<WhisperKit>> made_;
};
