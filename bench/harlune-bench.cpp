// Harlune's speed benchmark. Times, on one clip and one model each, bare whisper.cpp (whisper_full
// called on this thread with the product's own parameters) against the product's engine path
// (the engines on the real Linux layer), the encoder at the full window against the trimmed one,
// the first dictation after a prepare, the engines with other cores busy, and the start of a
// capture. Prints one table of medians; every figure stands beside its counterpart from the same
// run, each side in a fresh process.
//
// Usage: harlune-bench --clip FILE [--rounds N] [--load-rounds N] [--models DIR] [--tiny] [--turbo-files]
// [--no-capture]
//        harlune-bench --busy SECONDS
//   --clip         raw 32-bit float samples, 16 kHz mono (scripts/bench speaks one with espeak-ng)
//   --models DIR   where generated models are kept between runs
//   --tiny         the tiny test model for both modes (the test that keeps the bench from rotting)
//   --turbo-files  also time Accuracy with every turbo file whisper.cpp publishes (q5_0, q8_0, f16)
//   --load-rounds  rounds of the rows beside busy cores (default: --rounds)
//   --busy         keeps one core busy for SECONDS, then exits; ends with its parent
// Real models are used when they are in their folders; otherwise generated ones of the real shapes,
// whose decoder context caps a window at 25 tokens so that random weights stand for real speech.
#include "ASR/AppleSpeechEngine.h"
#include "ASR/WhisperEngine.h"
#include "AudioRecorder.h"
#include "Config.h"
#include "Log.h"
#include "Platform/Linux/LinuxAudioInput.h"
#include "Platform/Linux/LinuxSpeechRecognition.h"
#include "Platform/Linux/LinuxWhisperKit.h"
#include "Platform/Linux/WhisperModel.h"
#include "TestWhisperModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ggml.h>
#include <map>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <whisper.h>

namespace {

using Clock = std::chrono::steady_clock;
// The one variant key used both to look up the product's catalogue entry and to find the folder
// the engines load the Accuracy model from.
const QString accuracyVariant = Config::accuracyVariant;
// Generated models get a text context of 2 × (tokenCap + 4), so with 25 here a decoder window
// holds 58 positions.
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

// Takes the values by value so sorting leaves the caller's series alone; {3, 1, 2} gives 2 and {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5. An empty series gives 0, which pairRow turns into a dash
// instead of a ratio.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// 1534 ms prints as "1.53 s", 7.46 ms as "7.5 ms" and 250.4 ms as "250 ms": one decimal only below
// ten milliseconds.
QString figure(double milliseconds)
{
    return milliseconds >= 1000 ? QStringLiteral("%1 s").arg(milliseconds / 1000, 0, 'f', 2)
                                : QStringLiteral("%1 ms").arg(milliseconds, 0, 'f', milliseconds < 10 ? 1 : 0);
}

void row(const QString& what, const QString& left, const QString& right, const QString& ratio)
{
    // Flushed at once so each row shows up while the remaining parts are still running, even when
    // stdout is a pipe.
    std::printf("| %s | %s | %s | %s |\n", qPrintable(what), qPrintable(left), qPrintable(right), qPrintable(ratio));
    std::fflush(stdout);
}

void pairRow(const QString& what, const std::vector<double>& left, const std::vector<double>& right)
{
    const double a = median(left), b = median(right);
    // The ratio is after over before, so 200 ms → 150 ms prints "×0.75"; a before of 0, as from an
    // empty series, prints a dash.
    row(what, figure(a), figure(b), a > 0 ? QStringLiteral("×%1").arg(b / a, 0, 'f', 2) : QStringLiteral("–"));
}

// Awaits a task in a nested event loop, as the product's main thread would; rethrows its error.
template<typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task)
{
    // Turns any exception into part of the result, so the nested wait always ends with a value and
    // await can rethrow the error on the calling side.
    try {
        T value = co_await std::move(task);
        co_return std::pair<std::optional<T>, std::exception_ptr>{std::move(value), nullptr};
    } catch (...) {
        co_return std::pair<std::optional<T>, std::exception_ptr>{std::nullopt, std::current_exception()};
    }
}

// Gives a void task a value, so the one template await, which needs a T to return, also serves
// tasks that return nothing.
QCoro::Task<bool> succeeded(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

template<typename T>
T await(QCoro::Task<T> task)
{
    // waitFor spins a nested event loop until the task is done; the first element is engaged
    // exactly when the second holds no exception.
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

// A file that cannot be opened is not an error here: it yields the digest of no bytes at all.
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
    // The quantization version is folded into the file type the same way ggml stores it in ftype,
    // so the loader reads the generated file as the current format.
    options.fileType = fileType + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR;
    // Each row is quantized on its own: a buffer of ggml_row_size bytes, then ggml_quantize_chunk
    // over one row starting at 0, with no importance matrix.
    options.encodeRows = [type](const std::vector<float>& values, std::int64_t rowLength) {
        QByteArray out(qsizetype(ggml_row_size(type, rowLength)), '\0');
        ggml_quantize_chunk(type, values.data(), out.data(), 0, 1, rowLength, nullptr);
        return out;
    };
    return options;
}

// A file already at the path is reused as it is, whatever options made it, so generation runs once
// per models folder; its SHA-1 is recomputed on every call.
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
    // The tiny model is built from default options and serves both modes.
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
    // A one-element list, so accuracy.front() in run always has the tiny model to use.
    if (tiny)
        return {generated(folder, QStringLiteral("tiny"), {})};
    // at() throws std::out_of_range when the variant is missing from the catalogue, which aborts
    // the whole run.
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
        // name.mid(5) drops "turbo", so "turbo-q8_0" matches a product file containing "-q8_0";
        // f16 counts as the product's own only when the product's file name has no 'q' at all.
        const bool productsOwn = productFile.contains(name.mid(5))
            || (name.endsWith(QStringLiteral("f16")) && !productFile.contains(QLatin1Char('q')));
        // Without --turbo-files only the product's own shape survives.
        if (!everyFile && !productsOwn)
            continue;
        // The product's file goes to the front, real if downloaded, generated otherwise; the
        // others follow in q5_0, q8_0, f16 order, which compareTurboFiles relies on when it treats
        // front() as the baseline.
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
    // Loads on the CPU only and throws on failure; the context is owned here and freed once, which
    // is why copying is deleted.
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
    std::vector<WhisperSegment> run(const std::vector<float>& clip, const WhisperDecoding& options,
        int audioContext = -1)
    {
        const QByteArray language = options.language.toUtf8();
        whisper_full_params params = WhisperModel::fullParams(options, language);
        // A negative audioContext asks the product's own rule for a window fitted to the clip's
        // length; 0 is passed through and means whisper.cpp's full window.
        params.audio_ctx = audioContext >= 0
            ? audioContext
            : WhisperModel::audioContextFor(clip.size(), whisper_model_n_audio_ctx(context_));
        // Any nonzero return throws, ending the part's process with an error the parent reports.
        if (whisper_full(context_, params, clip.data(), int(clip.size())) != 0)
            throw std::runtime_error("whisper_full failed");
        return WhisperModel::segmentsOf(context_);
    }

    // What the Whisper engine asks of whisper.cpp for one dictation: a second, relaxed pass
    // when the first gives no text.
    void accuracyDictation(const std::vector<float>& clip)
    {
        // The first pass uses the strict options (second argument false); only when its first
        // token fails the log-probability gate, or its text is blank after trimming, does a second
        // pass run with the relaxed ones, so a timed dictation covers one or two passes.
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
        // Timings are reset first so encode_ms covers only this run; the returned object is held
        // by a unique_ptr and deleted on return.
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
        // Process-wide: every later lookup of HOME or the XDG data folder in this process lands in
        // the temporary directory, which is removed when the object goes.
        qputenv("HOME", dir_.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    }
    void place(const QString& target, const QString& source)
    {
        // Parent folders are made first, and any old file or link is removed, because QFile::link
        // fails when the target exists.
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        // A link, not a copy, so multi-gigabyte models are not duplicated; the source is made
        // absolute because a relative target would resolve against the link's own folder.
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
        // The digest is built from the model's real size and SHA-1, so the layer is given figures
        // that match the linked file.
        layer = std::make_unique<LinuxSpeechRecognition>(ModelDigest{QFileInfo(model.path).size(), model.sha1});
        // Declared after layer, so the engine, which holds a reference to the layer, is destroyed
        // first.
        engine = std::make_shared<AppleSpeechEngine>(*layer, QStringLiteral("zh-CN"));
        // prepare is awaited in the constructor, so its cost never falls inside a timed dictation.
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
        // A one-entry catalogue whose size and SHA-1 match the linked file, so the factory is
        // given that file's own figures for the variant.
        std::map<QString, WhisperModelFile> catalogue{
            {accuracyVariant, {fileName, QFileInfo(model.path).size(), model.sha1}}};
        factory = std::make_unique<LinuxWhisperKitFactory>(LinuxWhisperKitFactory::defaultDownloadUrl, catalogue);
        // Declared after factory, which it holds by reference, so it is destroyed first; the
        // language is "auto", left to detection.
        engine = std::make_shared<WhisperEngine>(accuracyVariant, QStringLiteral("auto"), *factory);
        await(engine->prepare());
    }
    QString dictate(const std::vector<float>& clip) { return await(engine->transcribe(clip)); }

    std::unique_ptr<LinuxWhisperKitFactory> factory;
    std::shared_ptr<WhisperEngine> engine;
};

// ---- the measurements ----

// Every series is taken in a process of its own, started from this one, so that no side finds
// memory, caches or threads another left behind.
// A part prints its series as lines "series NAME t1 t2 ..." (milliseconds).

struct Settings {
    QString clipPath;
    std::vector<float> clip;
    // Rounds per figure; parse clamps both counts to at least 1.
    int rounds = 5;
    int loadRounds = 5;
    QString models;
    bool tiny = false;
    bool turboFiles = false;
    // Cleared by --no-capture; measureCapture runs only when set.
    bool capture = true;
};

using Series = std::map<QString, std::vector<double>>;

// The map keeps series sorted by name; each value is printed with three decimals on a "series NAME
// …" line, the only lines measure reads back.
void print(const Series& series)
{
    for (const auto& [name, values] : series) {
        std::printf("series %s", qPrintable(name));
        for (double value : values)
            std::printf(" %.3f", value);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Rounds of one bare pass with these options, after a first one that warms the model.
Series bareRuns(const Settings& settings, const ModelFile& model, const WhisperDecoding& options)
{
    Bare bare(model.path);
    // An untimed first pass warms the model, so load costs stay out of the rounds.
    bare.run(settings.clip, options);
    Series series;
    for (int round = 0; round < settings.rounds; ++round)
        series[QStringLiteral("bare")].push_back(timed([&] { bare.run(settings.clip, options); }));
    return series;
}

Series speedBare(const Settings& settings, const ModelFile& model)
{
    return bareRuns(settings, model, LinuxSpeechRecognition::decodingFor(QStringLiteral("zh")));
}

Series speedEngine(const Settings& settings, const ModelFile& model)
{
    EngineHome home;
    SpeedEngine product(home, model);
    product.dictate(settings.clip);
    Series series;
    // Each round times the warm engine, then builds a fresh one in the same home, with its prepare
    // outside the timer, and times that engine's first dictation; the fresh engine is destroyed at
    // the end of the round.
    for (int round = 0; round < settings.rounds; ++round) {
        series[QStringLiteral("engine")].push_back(timed([&] { product.dictate(settings.clip); }));
        SpeedEngine fresh(home, model);
        series[QStringLiteral("first")].push_back(timed([&] { fresh.dictate(settings.clip); }));
    }
    return series;
}

Series accuracyBare(const Settings& settings, const ModelFile& model)
{
    Bare bare(model.path);
    // Warm-up, just like bareRuns, but through the one-or-two-pass dictation the Whisper engine
    // asks for.
    bare.accuracyDictation(settings.clip);
    Series series;
    for (int round = 0; round < settings.rounds; ++round)
        series[QStringLiteral("bare")].push_back(timed([&] { bare.accuracyDictation(settings.clip); }));
    return series;
}

Series accuracyEngine(const Settings& settings, const ModelFile& model)
{
    EngineHome home;
    AccuracyEngine product(home, model);
    product.dictate(settings.clip);
    Series series;
    for (int round = 0; round < settings.rounds; ++round)
        series[QStringLiteral("engine")].push_back(timed([&] { product.dictate(settings.clip); }));
    return series;
}

Series encoder(const Settings& settings, const ModelFile& model)
{
    Bare bare(model.path);
    // audioContextFor gives 0 when it would not trim; the "window" series then records the full
    // window twice, so the printed label never shows 0.
    const int trimmed = WhisperModel::audioContextFor(settings.clip.size(), bare.window());
    Series series;
    series[QStringLiteral("window")] = {double(bare.window()), double(trimmed ? trimmed : bare.window())};
    // Warms at the full window; each round then times full and trimmed back to back, so both see
    // the same machine state.
    bare.encoderTime(settings.clip, 0);
    for (int round = 0; round < settings.rounds; ++round) {
        series[QStringLiteral("full")].push_back(bare.encoderTime(settings.clip, 0));
        series[QStringLiteral("trimmed")].push_back(bare.encoderTime(settings.clip, trimmed));
    }
    return series;
}

// One pass with the language given: the same work for every turbo file.
Series onePass(const Settings& settings, const ModelFile& model)
{
    return bareRuns(settings, model, LinuxSpeechRecognition::decodingFor(QStringLiteral("en")));
}

// The levers the product pulls, each against the way it was: 4 threads against the count
// Harlune picks, the language given against detected (one pass, no fallback).
Series levers(const Settings& settings, const ModelFile& speed, const ModelFile& accuracy)
{
    Bare base(speed.path);
    // Same decoding options except the thread count, so the thread count is the only difference
    // between the two rows.
    WhisperDecoding four = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    four.threads = 4;
    const WhisperDecoding own = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    Bare turbo(accuracy.path);
    // "detected" differs from "given" only in the language, and both run as single passes on the
    // Accuracy model.
    WhisperDecoding given = LinuxSpeechRecognition::decodingFor(QStringLiteral("en"));
    WhisperDecoding detected = given;
    detected.language = QStringLiteral("auto");
    Series series;
    for (int round = 0; round < settings.rounds; ++round) {
        series[QStringLiteral("four")].push_back(timed([&] { base.run(settings.clip, four); }));
        series[QStringLiteral("own")].push_back(timed([&] { base.run(settings.clip, own); }));
        series[QStringLiteral("given")].push_back(timed([&] { turbo.run(settings.clip, given); }));
        series[QStringLiteral("detected")].push_back(timed([&] { turbo.run(settings.clip, detected); }));
    }
    return series;
}

// Bare Speed decodes with one thread per physical core, as every decode ran before, against the
// count Harlune picks at the start of each; the parent runs it beside busy cores.
Series threadChoice(const Settings& settings, const ModelFile& model)
{
    Bare bare(model.path);
    WhisperDecoding every = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    // Overrides the chosen count with one thread per physical core; "chosen" keeps the count
    // decodingFor picked, and it is used for the untimed warm-up.
    every.threads = FreeCores::physicalCores();
    const WhisperDecoding chosen = LinuxSpeechRecognition::decodingFor(QStringLiteral("zh"));
    bare.run(settings.clip, chosen);
    Series series;
    for (int round = 0; round < settings.rounds; ++round) {
        series[QStringLiteral("every")].push_back(timed([&] { bare.run(settings.clip, every); }));
        series[QStringLiteral("chosen")].push_back(timed([&] { bare.run(settings.clip, chosen); }));
    }
    return series;
}

// A model on the command line: path, then label and checksum, split by "|".
QString argument(const ModelFile& model)
{
    // A path or label that contains "|" gives more than three fields, and modelArgument refuses
    // it.
    return model.path + QLatin1Char('|') + model.label + QLatin1Char('|') + QString::fromLatin1(model.sha1);
}

ModelFile modelArgument(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != 3)
        throw std::runtime_error("bad --model " + text.toStdString());
    return {fields[0], fields[1], fields[2].toLatin1()};
}

void runPart(const Settings& settings, const QString& part, const std::vector<ModelFile>& models)
{
    // Every part takes its first model with at(), and levers also takes a second, so too few
    // --model arguments throw std::out_of_range.
    if (part == QLatin1String("speed-bare"))
        print(speedBare(settings, models.at(0)));
    else if (part == QLatin1String("speed-engine"))
        print(speedEngine(settings, models.at(0)));
    else if (part == QLatin1String("accuracy-bare"))
        print(accuracyBare(settings, models.at(0)));
    else if (part == QLatin1String("accuracy-engine"))
        print(accuracyEngine(settings, models.at(0)));
    else if (part == QLatin1String("encoder"))
        print(encoder(settings, models.at(0)));
    else if (part == QLatin1String("one-pass"))
        print(onePass(settings, models.at(0)));
    else if (part == QLatin1String("levers"))
        print(levers(settings, models.at(0), models.at(1)));
    else if (part == QLatin1String("thread-choice"))
        print(threadChoice(settings, models.at(0)));
    else
        throw std::runtime_error("unknown part " + part.toStdString());
}

// Runs one part in a new process of this program and reads its series.
Series measure(const Settings& settings, const QString& part, const std::vector<ModelFile>& models)
{
    // Only the part, clip, rounds and models are handed down; callers that want other rounds, as
    // compareUnderLoad does, change settings.rounds before calling.
    QStringList arguments{QStringLiteral("--part"), part, QStringLiteral("--clip"), settings.clipPath,
        QStringLiteral("--rounds"), QString::number(settings.rounds)};
    for (const ModelFile& model : models)
        arguments << QStringLiteral("--model") << argument(model);
    QProcess child;
    // The child's stderr passes straight through to ours, while its stdout is kept for parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Waits with no time limit; a crash or a nonzero exit, as from a part's caught exception,
    // becomes an error here.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw std::runtime_error("the part " + part.toStdString() + " failed");
    Series series;
    // "series bare 812.500 790.125" becomes series["bare"] = {812.5, 790.125}; other lines are
    // skipped, and the size check guarantees a name after "series".
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || fields.takeFirst() != "series")
            continue;
        std::vector<double>& values = series[QString::fromUtf8(fields.takeFirst())];
        for (const QByteArray& field : fields)
            values.push_back(field.toDouble());
    }
    return series;
}

void compareSpeed(const Settings& settings, const ModelFile& model)
{
    // Bare and engine runs each come from a process of their own, so neither inherits the other's
    // warmed caches.
    Series bare = measure(settings, QStringLiteral("speed-bare"), {model});
    Series product = measure(settings, QStringLiteral("speed-engine"), {model});
    pairRow(QStringLiteral("Speed (%1): whisper_full bare → Harlune's engine").arg(model.label),
        bare[QStringLiteral("bare")], product[QStringLiteral("engine")]);
    // Both figures come from the same engine child, the warm engine and a freshly prepared one
    // timed in alternating rounds.
    pairRow(QStringLiteral("Speed: a later dictation → the first after prepare"), product[QStringLiteral("engine")],
        product[QStringLiteral("first")]);
}

void compareAccuracy(const Settings& settings, const ModelFile& model)
{
    Series bare = measure(settings, QStringLiteral("accuracy-bare"), {model});
    Series product = measure(settings, QStringLiteral("accuracy-engine"), {model});
    pairRow(QStringLiteral("Accuracy (%1): whisper_full bare → Harlune's engine").arg(model.label),
        bare[QStringLiteral("bare")], product[QStringLiteral("engine")]);
}

void compareEncoder(const Settings& settings, const ModelFile& model)
{
    Series series = measure(settings, QStringLiteral("encoder"), {model});
    const std::vector<double>& window = series[QStringLiteral("window")];
    // The encoder part always writes two window values, so any other count means its output was
    // not read as expected.
    if (window.size() != 2)
        throw std::runtime_error("the encoder part gave no window");
    pairRow(QStringLiteral("Encoder (%1): full window (%2) → trimmed (%3)")
                .arg(model.label)
                .arg(int(window[0]))
                .arg(int(window[1])),
        series[QStringLiteral("full")], series[QStringLiteral("trimmed")]);
}

void compareLevers(const Settings& settings, const ModelFile& speed, const ModelFile& accuracy)
{
    Series series = measure(settings, QStringLiteral("levers"), {speed, accuracy});
    pairRow(QStringLiteral("Speed (%1) bare: 4 threads → Harlune's choice (up to %2)")
                .arg(speed.label)
                .arg(FreeCores::physicalCores()),
        series[QStringLiteral("four")], series[QStringLiteral("own")]);
    pairRow(QStringLiteral("Accuracy (%1) bare, one pass: language given → detected").arg(accuracy.label),
        series[QStringLiteral("given")], series[QStringLiteral("detected")]);
}

// The product's turbo file against each other one whisper.cpp publishes.
void compareTurboFiles(const Settings& settings, const std::vector<ModelFile>& files)
{
    // front() is the product's own file because accuracyModels puts it first; with a single file
    // no row is printed.
    Series own = measure(settings, QStringLiteral("one-pass"), {files.front()});
    for (size_t index = 1; index < files.size(); ++index) {
        Series other = measure(settings, QStringLiteral("one-pass"), {files[index]});
        pairRow(QStringLiteral("Accuracy bare, one pass: %1 → %2").arg(files.front().label, files[index].label),
            own[QStringLiteral("bare")], other[QStringLiteral("bare")]);
    }
}

// Keeps one core busy: a process that spins at normal priority until its time is up, and ends
// with the process that started it whatever ends that one.
[[noreturn]] void spin(int seconds)
{
    // The kernel kills this loop when its parent dies, so a crashed bench leaves no spinning
    // process behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Sets the nice value to 0 so the load competes with the bench on equal terms.
    setpriority(PRIO_PROCESS, 0, 0);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // volatile keeps the compiler from removing the loop; unsigned wrap-around is well defined.
    volatile unsigned long counter = 0;
    while (Clock::now() < end)
        for (int i = 0; i < 1000000; ++i)
            counter = counter + 1;
    // Leaves at once, without running static destructors; no Qt object exists in this process.
    std::_Exit(0);
}

// Busy loops of this program, each in a process of its own, ended when this goes.
class BusyCores {
public:
    explicit BusyCores(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto& loop = loops_.emplace_back(std::make_unique<QProcess>());
            // Each loop is another copy of this program with --busy 900, so it gives up on its own
            // after 900 seconds even if never killed.
            loop->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--busy"), QStringLiteral("900")});
            if (!loop->waitForStarted())
                throw std::runtime_error("could not start a busy loop");
        }
    }
    ~BusyCores()
    {
        for (auto& loop : loops_) {
            // Killed and reaped before the next measurement begins, so the load ends exactly with
            // this object.
            loop->kill();
            loop->waitForFinished();
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

Series measureBeside(int busyCores, const Settings& settings, const QString& part, const std::vector<ModelFile>& models)
{
    // The busy loops live exactly as long as the child's measurement, and end when this function
    // returns.
    BusyCores busy(busyCores);
    return measure(settings, part, models);
}

// The engines quiet, then beside one and two busy cores, each taken right after the other.
void compareUnderLoad(const Settings& settings, const QString& mode, const QString& part, const QString& series,
    const ModelFile& model)
{
    // Load figures use their own round count, handed to each child through settings.rounds.
    Settings loaded = settings;
    loaded.rounds = settings.loadRounds;
    // Quiet, one busy core, then two, as three separate children taken one after another so their
    // conditions stay close in time.
    const std::vector<double> quiet = measure(loaded, part, {model})[series];
    const std::vector<double> one = measureBeside(1, loaded, part, {model})[series];
    const std::vector<double> two = measureBeside(2, loaded, part, {model})[series];
    pairRow(QStringLiteral("%1 (%2), Harlune's engine: quiet → one busy core").arg(mode, model.label), quiet, one);
    pairRow(QStringLiteral("%1 (%2), Harlune's engine: quiet → two busy cores").arg(mode, model.label), quiet, two);
}

void compareThreadChoice(const Settings& settings, const ModelFile& model)
{
    Settings loaded = settings;
    loaded.rounds = settings.loadRounds;
    // Only the one-busy-core case is measured here.
    Series series = measureBeside(1, loaded, QStringLiteral("thread-choice"), {model});
    pairRow(QStringLiteral("Speed (%1) bare, one busy core: %2 threads (every physical core) → Harlune's choice")
                .arg(model.label)
                .arg(FreeCores::physicalCores()),
        series[QStringLiteral("every")], series[QStringLiteral("chosen")]);
}

void measureCapture(const Settings& settings)
{
    // Capture is only attempted when one of these variables shows a sound server could be reached;
    // otherwise the row says so and nothing is timed.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        row(QStringLiteral("key press → capture running"), QStringLiteral("–"), QStringLiteral("no sound server"),
            QStringLiteral("–"));
        return;
    }
    LinuxAudioInput input;
    AudioRecorder recorder(input);
    std::vector<double> starts;
    for (int round = 0; round < settings.rounds; ++round) {
        // Only the recorder's start is timed; each capture then runs for 200 ms and stops outside
        // the timer.
        starts.push_back(timed([&] { recorder.start(); }));
        QThread::msleep(200);
        recorder.stop();
    }
    row(QStringLiteral("key press → capture running (recorder start)"), QStringLiteral("–"), figure(median(starts)),
        QStringLiteral("–"));
}

struct Arguments {
    Settings settings;
    QString part;
    std::vector<ModelFile> models;
};

Arguments parse(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("clip"), QStringLiteral("Raw float samples, 16 kHz mono."), QStringLiteral("file")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("Rounds per figure."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption(
        {QStringLiteral("load-rounds"), QStringLiteral("Rounds per figure beside busy cores."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("models"), QStringLiteral("Generated models' folder."), QStringLiteral("dir"),
        QDir::tempPath() + QStringLiteral("/harlune-bench-models")});
    parser.addOption({QStringLiteral("tiny"), QStringLiteral("The tiny test model for both modes.")});
    parser.addOption({QStringLiteral("turbo-files"), QStringLiteral("Time every published turbo file.")});
    parser.addOption({QStringLiteral("no-capture"), QStringLiteral("Skip the capture start.")});
    parser.addOption(
        {QStringLiteral("part"), QStringLiteral("One part's series, for the parent run."), QStringLiteral("name")});
    parser.addOption(
        {QStringLiteral("model"), QStringLiteral("A part's model: path|label|sha1."), QStringLiteral("model")});
    parser.process(app);
    Arguments arguments;
    Settings& settings = arguments.settings;
    settings.clipPath = parser.value(QStringLiteral("clip"));
    // An empty or missing --clip fails to open and throws, so every process, parent or part, needs
    // a readable clip.
    QFile clip(settings.clipPath);
    if (!clip.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the clip " + clip.fileName().toStdString());
    const QByteArray bytes = clip.readAll();
    // Trailing bytes that do not fill a whole float are dropped: 64003 bytes give 16000 samples.
    settings.clip.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(settings.clip.data(), bytes.constData(), settings.clip.size() * sizeof(float));
    // A zero, negative or non-numeric value becomes 1, since toInt gives 0 for junk.
    settings.rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    settings.loadRounds = parser.isSet(QStringLiteral("load-rounds"))
        ? std::max(1, parser.value(QStringLiteral("load-rounds")).toInt())
        : settings.rounds;
    settings.models = parser.value(QStringLiteral("models"));
    settings.tiny = parser.isSet(QStringLiteral("tiny"));
    settings.turboFiles = parser.isSet(QStringLiteral("turbo-files"));
    settings.capture = !parser.isSet(QStringLiteral("no-capture"));
    // An empty part means this is the parent run that builds the table; a non-empty one makes this
    // a child that prints series only.
    arguments.part = parser.value(QStringLiteral("part"));
    for (const QString& model : parser.values(QStringLiteral("model")))
        arguments.models.push_back(modelArgument(model));
    return arguments;
}

void run(const Settings& settings)
{
    const ModelFile speed = speedModel(settings.models, settings.tiny);
    const std::vector<ModelFile> accuracy = accuracyModels(settings.models, settings.tiny, settings.turboFiles);
    // The clip length is samples / 16000, so 48000 samples print as 3.0 s.
    std::printf("clip %.1f s, %d rounds (%d beside busy cores), %d logical CPUs, whisper.cpp threads: up to %d (one "
                "per physical core), "
                "fewer beside busy cores\n\n",
        double(settings.clip.size()) / 16000, settings.rounds, settings.loadRounds, QThread::idealThreadCount(),
        FreeCores::physicalCores());
    row(QStringLiteral("measure (medians)"), QStringLiteral("before → "), QStringLiteral("after"),
        QStringLiteral("ratio"));
    row(QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("---"));
    compareSpeed(settings, speed);
    // Each accuracy model gets a bare-against-engine row of its own; the encoder rows below then
    // cover the Speed model and every accuracy model.
    for (const ModelFile& model : accuracy)
        compareAccuracy(settings, model);
    compareEncoder(settings, speed);
    for (const ModelFile& model : accuracy)
        compareEncoder(settings, model);
    compareTurboFiles(settings, accuracy);
    // Levers and load rows use only accuracy.front(), the product's own turbo file.
    compareLevers(settings, speed, accuracy.front());
    compareUnderLoad(settings, QStringLiteral("Speed"), QStringLiteral("speed-engine"), QStringLiteral("engine"),
        speed);
    compareUnderLoad(settings, QStringLiteral("Accuracy"), QStringLiteral("accuracy-engine"), QStringLiteral("engine"),
        accuracy.front());
    compareThreadChoice(settings, speed);
    if (settings.capture)
        measureCapture(settings);
}

} // namespace

int main(int argc, char** argv)
{
    // Busy loops are recognised before any Qt setup or option parsing, so they start fast and need
    // no clip; a non-numeric duration gives 0 and is raised to 1 second.
    if (argc == 3 && std::strcmp(argv[1], "--busy") == 0)
        spin(std::max(1, std::atoi(argv[2])));
    QCoreApplication app(argc, argv);
    // A no-op callback silences whisper.cpp and ggml logging, which would otherwise mix into the
    // parent's stderr.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    try {
        const Arguments arguments = parse(app);
        const Settings& settings = arguments.settings;
        // The models folder is created first, since the log file is written inside it.
        QDir().mkpath(settings.models);
        Log::setFilePath(settings.models + QStringLiteral("/bench.log")); // not the product's log
        if (!arguments.part.isEmpty())
            runPart(settings, arguments.part, arguments.models);
        else
            run(settings);
    } catch (const std::exception& error) {
        // Reported on stderr and ending with status 1, which a parent's measure turns into a
        // failed part.
        std::fprintf(stderr, "harlune-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
