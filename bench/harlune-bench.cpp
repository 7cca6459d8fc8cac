// Harlune's speed benchmark. Times, on one clip and one model each, bare whisper.cpp (whisper_full
// called on this thread with the product's own parameters) against the product's engine path
// (the engines on the real Linux layer), the encoder at the full window against the trimmed one,
// the first dictation after a prepare, and the start of a capture. Prints one table of medians;
// every figure stands beside its counterpart measured in the same rounds, taken in turn.
//
// Usage: harlune-bench --clip FILE [--rounds N] [--models DIR] [--tiny] [--turbo-files] [--no-capture]
//   --clip         raw 32-bit float samples, 16 kHz mono (scripts/bench speaks one with espeak-ng)
//   --models DIR   where generated models are kept between runs
//   --tiny         the tiny test model for both modes (the test that keeps the bench from rotting)
//   --turbo-files  also time Accuracy with every turbo file whisper.cpp publishes (q5_0, q8_0, f16)
// Real models are used when they are in their folders; otherwise generated ones of the real shapes,
// whose decoder context caps a window at 25 tokens so that random weights stand for real speech.
#include "ASR/AppleSpeechEngine.h"
#include "ASR/WhisperEngine.h"
#include "AudioRecorder.h"
#include "Log.h"
#include "Platform/Linux/LinuxAudioInput.h"
#include "Platform/Linux/LinuxSpeechRecognition.h"
#include "Platform/Linux/LinuxWhisperKit.h"
#include "Platform/Linux/WhisperModel.h"
#include "TestWhisperModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ggml.h>
#include <optional>
#include <whisper.h>

namespace {

using Clock = std::chrono::steady_clock;
const QString accuracyVariant = QStringLiteral("large-v3-v20240930_turbo");
constexpr int tokenCap = 25;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double timed(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return millisecondsSince(start);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString figure(double milliseconds)
{
    return milliseconds >= 1000 ? QStringLiteral("%1 s").arg(milliseconds / 1000, 0, 'f', 2)
                                : QStringLiteral("%1 ms").arg(milliseconds, 0, 'f', milliseconds < 10 ? 1 : 0);
}

void row(const QString& what, const QString& left, const QString& right, const QString& ratio)
{
    std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(left), qPrintable(right), qPrintable(ratio));
    std::fflush(stdout);
}

void pairRow(const QString& what, const std::vector<double>& left, const std::vector<double>& right)
{
    const double a = median(left), b = median(right);
    row(what, figure(a), figure(b), a > 0 ? QStringLiteral("×%1").arg(b / a, 0, 'f', 2) : QStringLiteral("–"));
}

// Awaits a task in a nested event loop, as the product's main thread would; rethrows its error.
template<typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        co_return std::pair<std::optional<T>, std::exception_ptr>{std::move(value), nullptr};
    } catch (...) {
        co_return std::pair<std::optional<T>, std::exception_ptr>{std::nullopt, std::current_exception()};
    }
}

QCoro::Task<bool> succeeded(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

template<typename T>
T await(QCoro::Task<T> task)
{
    auto outcome = QCoro::waitFor(caught(std::move(task)));
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    return std::move(*outcome.first);
}

void await(QCoro::Task<void> task)
{
    await(succeeded(std::move(task)));
}

// ---- models ----

struct ModelFile {
    QString path;
    QString label;
    QByteArray sha1;
};

QByteArray sha1Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

TestWhisperModel::Options quantized(TestWhisperModel::Options options, ggml_type type, ggml_ftype fileType)
{
    options.weightType = type;
    options.fileType = fileType + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;
    options.encodeRows = [type](const std::vector<float>& values, std::int64_t rowLength) {
        QByteArray out(qsizetype(ggml_row_size(type, rowLength)), '\0');
        ggml_quantize_chunk(type, values.data(), out.data(), 0, 1, rowLength, nullptr);
        return out;
    };
    return options;
}

ModelFile generated(const QString& folder, const QString& name, TestWhisperModel::Options options)
{
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".bin");
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "harlune-bench: generating %s\n", qPrintable(path));
        if (!TestWhisperModel::write(path, options))
            throw std::runtime_error("could not write " + path.toStdString());
    }
    return {path, name + QStringLiteral(" (generated)"), sha1Of(path)};
}

ModelFile speedModel(const QString& folder, bool tiny)
{
    if (tiny)
        return generated(folder, QStringLiteral("tiny"), {});
    const QString real = LinuxSpeechRecognition::defaultModelPath();
    if (QFileInfo::exists(real))
        return {real, QStringLiteral("base"), sha1Of(real)};
    TestWhisperModel::Options options = TestWhisperModel::base();
    options.textContext = 2 * (tokenCap + 4);
    return generated(folder, QStringLiteral("base-shape"), options);
}

// The turbo files whisper.cpp publishes; the first is the one the product downloads.
std::vector<ModelFile> accuracyModels(const QString& folder, bool tiny, bool everyFile)
{
    if (tiny)
        return {generated(folder, QStringLiteral("tiny"), {})};
    const QString productFile = LinuxWhisperKitFactory::defaultCatalogue().at(accuracyVariant).fileName;
    const QString real = LinuxWhisperKitFactory::modelFolder(accuracyVariant) + QLatin1Char('/') + productFile;
    TestWhisperModel::Options options = TestWhisperModel::turbo();
    options.textContext = 2 * (tokenCap + 4);
    const std::vector<std::pair<QString, TestWhisperModel::Options>> shapes{
        {QStringLiteral("turbo-q5_0"), quantized(options, GGML_TYPE_Q5_0, GGML_FTYPE_MOSTLY_Q5_0)},
        {QStringLiteral("turbo-q8_0"), quantized(options, GGML_TYPE_Q8_0, GGML_FTYPE_MOSTLY_Q8_0)},
        {QStringLiteral("turbo-f16"), options},
    };
    std::vector<ModelFile> files;
    for (const auto& [name, shape] : shapes) {
        const bool productsOwn = productFile.contains(name.mid(5)) || (name.endsWith(QStringLiteral("f16")) && !productFile.contains(QLatin1Char('q')));
        if (!everyFile && !productsOwn)
            continue;
        if (productsOwn && QFileInfo::exists(real))
            files.insert(files.begin(), {real, name, sha1Of(real)});
        else if (productsOwn)
            files.insert(files.begin(), generated(folder, name + QStringLiteral("-shape"), shape));
        else
            files.push_back(generated(folder, name + QStringLiteral("-shape"), shape));
    }
    return files;
}

// ---- bare whisper.cpp ----

class Bare {
public:
    explicit Bare(const QString& path)
    {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        context_ = whisper_init_from_file_with_params(path.toLocal8Bit().constData(), params);
        if (!context_)
            throw std::runtime_error("whisper.cpp could not load " + path.toStdString());
    }
    ~Bare() { whisper_free(context_); }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    // One whisper_full with the parameters the product gives it for these options.
    std::vector<WhisperSegment> run(const std::vector<float>& clip, const WhisperDecoding& options, int audioContext = -1)
    {
        const QByteArray language = options.language.toUtf8();
        whisper_full_params params = WhisperModel::fullParams(options, language);
        params.audio_ctx = audioContext >= 0 ? audioContext
                                             : WhisperModel::audioContextFor(clip.size(), whisper_model_n_audio_ctx(context_));
        if (whisper_full(context_, params, clip.data(), int(clip.size())) != 0)
            throw std::runtime_error("whisper_full failed");
        return WhisperModel::segmentsOf(context_);
    }

    // What the Whisper engine asks of whisper.cpp for one dictation: a second, relaxed pass
    // when the first gives no text.
    void accuracyDictation(const std::vector<float>& clip)
    {
        const DecodingOptions first = WhisperEngine::decodingOptions(std::nullopt, false);
        const auto segments = run(clip, LinuxWhisperKit::toWhisperDecoding(first));
        if (LinuxWhisperKit::passesFirstTokenGate(segments, first.firstTokenLogProbThreshold)
            && !LinuxWhisperKit::textOf(segments).trimmed().isEmpty())
            return;
        run(clip, LinuxWhisperKit::toWhisperDecoding(WhisperEngine::decodingOptions(std::nullopt, true)));
    }

    // Milliseconds per encoder run at this window (0: the model's full window).
    double encoderTime(const std::vector<float>& clip, int audioContext)
    {
        WhisperDecoding options = LinuxSpeechRecognition::decodingFor(QStringLiteral("en"));
        whisper_reset_timings(context_);
        run(clip, options, audioContext);
        const std::unique_ptr<whisper_timings> timings(whisper_get_timings(context_));
        return timings->encode_ms;
    }

    int window() const { return whisper_model_n_audio_ctx(context_); }

private:
    whisper_context* context_;
};

// ---- the product's engines ----

// A home of the bench's own, where the engines find the model under test.
class EngineHome {
public:
    EngineHome()
    {
        qputenv("HOME", dir_.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    }
    void place(const QString& target, const QString& source)
    {
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::link(QFileInfo(source).absoluteFilePath(), target))
            throw std::runtime_error("could not link " + target.toStdString());
    }

private:
    QTemporaryDir dir_;
};

struct SpeedEngine {
    explicit SpeedEngine(EngineHome& home, const ModelFile& model)
    {
        home.place(LinuxSpeechRecognition::defaultModelPath(), model.path);
        layer = std::make_unique<LinuxSpeechRecognition>(ModelDigest{QFileInfo(model.path).size(), model.sha1});
        engine = std::make_shared<AppleSpeechEngine>(*layer, QStringLiteral("zh-CN"));
        await(engine->prepare());
    }
    QString dictate(const std::vector<float>& clip) { return await(engine->transcribe(clip)); }

    std::unique_ptr<LinuxSpeechRecognition> layer;
    std::shared_ptr<AppleSpeechEngine> engine;
};

struct AccuracyEngine {
    AccuracyEngine(EngineHome& home, const ModelFile& model)
    {
        const QString fileName = QFileInfo(model.path).fileName();
        home.place(LinuxWhisperKitFactory::modelFolder(accuracyVariant) + QLatin1Char('/') + fileName, model.path);
        std::map<QString, WhisperModelFile> catalogue{
            {accuracyVariant, {fileName, QFileInfo(model.path).size(), model.sha1}}};
        factory = std::make_unique<LinuxWhisperKitFactory>(LinuxWhisperKitFactory::defaultDownloadUrl, catalogue);
        engine = std::make_shared<WhisperEngine>(accuracyVariant, QStringLiteral("auto"), *factory);
        await(engine->prepare());
    }
    QString dictate(const std::vector<float>& clip) { return await(engine->transcribe(clip)); }

    std::unique_ptr<LinuxWhisperKitFactory> factory;
    std::shared_ptr<WhisperEngine> engine;
};

// ---- the measurements ----

struct Settings {
    std::vector<float> clip;
    int rounds = 5;
    QString models;
    bool tiny = false;
    bool turboFiles = false;
    bool capture = true;
};

void compareSpeed(const Settings& settings, EngineHome& home, const ModelFile& model)
{
    Bare bare(model.path);
    SpeedEngine product(home, model);
    const WhisperDecoding options = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    bare.run(settings.clip, options); // both warm before the rounds
    product.dictate(settings.clip);
    std::vector<double> bareTimes, productTimes, firstTimes;
    for (int round = 0; round < settings.rounds; ++round) {
        bareTimes.push_back(timed([&] { bare.run(settings.clip, options); }));
        productTimes.push_back(timed([&] { product.dictate(settings.clip); }));
        SpeedEngine fresh(home, model);
        firstTimes.push_back(timed([&] { fresh.dictate(settings.clip); }));
    }
    pairRow(QStringLiteral("Speed (%1): whisper_full bare → Harlune's engine").arg(model.label), bareTimes, productTimes);
    pairRow(QStringLiteral("Speed: a later dictation → the first after prepare"), productTimes, firstTimes);
}

void compareAccuracy(const Settings& settings, EngineHome& home, const ModelFile& model)
{
    Bare bare(model.path);
    AccuracyEngine product(home, model);
    bare.accuracyDictation(settings.clip);
    product.dictate(settings.clip);
    std::vector<double> bareTimes, productTimes;
    for (int round = 0; round < settings.rounds; ++round) {
        bareTimes.push_back(timed([&] { bare.accuracyDictation(settings.clip); }));
        productTimes.push_back(timed([&] { product.dictate(settings.clip); }));
    }
    pairRow(QStringLiteral("Accuracy (%1): whisper_full bare → Harlune's engine").arg(model.label), bareTimes, productTimes);
}

// The levers the product pulls, each against the way it was: 4 threads against one per
// physical core, the language given against detected (one pass, no fallback).
void compareLevers(const Settings& settings, const ModelFile& speed, const ModelFile& accuracy)
{
    Bare base(speed.path);
    WhisperDecoding four = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    four.threads = 4;
    const WhisperDecoding own = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    Bare turbo(accuracy.path);
    WhisperDecoding given = LinuxSpeechRecognition::decodingFor(QStringLiteral("en"));
    WhisperDecoding detected = given;
    detected.language = QStringLiteral("auto");
    std::vector<double> fourTimes, ownTimes, givenTimes, detectedTimes;
    for (int round = 0; round < settings.rounds; ++round) {
        fourTimes.push_back(timed([&] { base.run(settings.clip, four); }));
        ownTimes.push_back(timed([&] { base.run(settings.clip, own); }));
        givenTimes.push_back(timed([&] { turbo.run(settings.clip, given); }));
        detectedTimes.push_back(timed([&] { turbo.run(settings.clip, detected); }));
    }
    pairRow(QStringLiteral("Speed (%1) bare: 4 threads → %2 (physical cores)").arg(speed.label).arg(WhisperModel::physicalCores()),
            fourTimes, ownTimes);
    pairRow(QStringLiteral("Accuracy (%1) bare, one pass: language given → detected").arg(accuracy.label), givenTimes,
            detectedTimes);
}

void compareEncoder(const Settings& settings, const ModelFile& model)
{
    Bare bare(model.path);
    const int trimmed = WhisperModel::audioContextFor(settings.clip.size(), bare.window());
    std::vector<double> full, cut;
    bare.encoderTime(settings.clip, 0);
    for (int round = 0; round < settings.rounds; ++round) {
        full.push_back(bare.encoderTime(settings.clip, 0));
        cut.push_back(bare.encoderTime(settings.clip, trimmed));
    }
    pairRow(QStringLiteral("Encoder (%1): full window (%2) → trimmed (%3)")
                .arg(model.label).arg(bare.window()).arg(trimmed ? trimmed : bare.window()),
            full, cut);
}

void measureCapture(const Settings& settings)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        row(QStringLiteral("key press → capture running"), QStringLiteral("–"), QStringLiteral("no sound server"), QStringLiteral("–"));
        return;
    }
    LinuxAudioInput input;
    AudioRecorder recorder(input);
    std::vector<double> starts;
    for (int round = 0; round < settings.rounds; ++round) {
        starts.push_back(timed([&] { recorder.start(); }));
        QThread::msleep(200);
        recorder.stop();
    }
    row(QStringLiteral("key press → capture running (recorder start)"), QStringLiteral("–"), figure(median(starts)),
        QStringLiteral("–"));
}

Settings parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("clip"), QStringLiteral("Raw float samples, 16 kHz mono."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds per figure."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("models"), QStringLiteral("Generated models' folder."), QStringLiteral("dir"),
                      QDir::tempPath() + QStringLiteral("/harlune-bench-models")});
    parser.addOption({QStringLiteral("tiny"), QStringLiteral("The tiny test model for both modes.")});
    parser.addOption({QStringLiteral("turbo-files"), QStringLiteral("Time every published turbo file.")});
    parser.addOption({QStringLiteral("no-capture"), QStringLiteral("Skip the capture start.")});
    parser.process(app);
    Settings settings;
    QFile clip(parser.value(QStringLiteral("clip")));
    if (!clip.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the clip " + clip.fileName().toStdString());
    const QByteArray bytes = clip.readAll();
    settings.clip.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(settings.clip.data(), bytes.constData(), settings.clip.size() * sizeof(float));
    settings.rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    settings.models = parser.value(QStringLiteral("models"));
    settings.tiny = parser.isSet(QStringLiteral("tiny"));
    settings.turboFiles = parser.isSet(QStringLiteral("turbo-files"));
    settings.capture = !parser.isSet(QStringLiteral("no-capture"));
    return settings;
}

void run(const Settings& settings)
{
    const ModelFile speed = speedModel(settings.models, settings.tiny);
    const std::vector<ModelFile> accuracy = accuracyModels(settings.models, settings.tiny, settings.turboFiles);
    EngineHome home;
    const QByteArray language("zh");
    std::printf("clip %.1f s, %d rounds, %d logical CPUs, whisper.cpp threads: Speed %d, Accuracy %d\n\n",
                double(settings.clip.size()) / 16000, settings.rounds, QThread::idealThreadCount(),
                WhisperModel::fullParams(LinuxSpeechRecognition::decodingFor(QStringLiteral("zh")), language).n_threads,
                WhisperModel::fullParams(LinuxWhisperKit::toWhisperDecoding(WhisperEngine::decodingOptions(std::nullopt, false)),
                                         language).n_threads);
    row(QStringLiteral("measure (medians)"), QStringLiteral("before → "), QStringLiteral("after"), QStringLiteral("ratio"));
    row(QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("---"));
    compareSpeed(settings, home, speed);
    for (const ModelFile& model : accuracy)
        compareAccuracy(settings, home, model);
    compareEncoder(settings, speed);
    compareEncoder(settings, accuracy.front());
    compareLevers(settings, speed, accuracy.front());
    if (settings.capture)
        measureCapture(settings);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    try {
        const Settings settings = parse(app);
        QDir().mkpath(settings.models);
        Log::setFilePath(settings.models + QStringLiteral("/bench.log")); // not the product's log
        run(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "harlune-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
