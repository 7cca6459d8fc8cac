/*
 * Wraps one whisper.cpp context. load checks that the file exists, creates the context on the CPU
 * and re-registers the exit guard. transcribe builds the parameters on the whisper thread when
 * each run starts, runs whisper_full there, and copies the segments and tokens into Qt types.
 * Logging is routed into the application log once per process. Failures are thrown as
 * harlune::Error in the whisper domain: code 1 for loading, 2 for a failed run, 3 for a run
 * stopped through the abort flag.
 */
#include "Platform/Linux/WhisperModel.h"

#include "Error.h"
#include "Log.h"
#include "Platform/Linux/FreeCores.h"
#include "Platform/Linux/ProcessExit.h"
#include "Platform/Linux/WhisperThread.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <mutex>
#include <whisper.h>

namespace {

const QString domain = harlune::ErrorDomain::whisper;

// whisper.cpp and ggml talk a lot on stderr; only their errors reach our log.
void logCallback(ggml_log_level level, const char* text, void*)
{
    // Warnings and info lines are dropped, and blank error lines are dropped after trimming.
    if (level != GGML_LOG_LEVEL_ERROR)
        return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty())
        Log::write(QStringLiteral("whisper: ") + line);
}

void routeLogging()
{
    // call_once registers the callback a single time, even when several loads run at once.
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(logCallback, nullptr); });
}

bool abortRequested(void* flag)
{
    // whisper.cpp polls this during a run, and a true result stops it; the user data is the flag
    // given in the options.
    return static_cast<const std::atomic<bool>*>(flag)->load();
}

} // namespace

whisper_full_params WhisperModel::fullParams(const WhisperDecoding& options, const QByteArray& language)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // A count of 0 or less asks chooseThreads now, so the count follows the load at the start of
    // this run; for example, 4 uses 4 threads.
    params.n_threads = options.threads > 0 ? options.threads : options.chooseThreads();
    // Only the pointer is stored, which is why language must outlive the parameters.
    params.language = language.constData();
    params.translate = options.translate;
    params.temperature = options.temperature;
    // A negative increment becomes 0, which turns the temperature fallback off; best_of is kept at
    // 1 or more.
    params.temperature_inc = std::max(0.0f, options.temperatureIncrement);
    params.greedy.best_of = std::max(1, options.bestOf);
    params.suppress_blank = options.suppressBlank;
    params.entropy_thold = options.entropyThreshold;
    params.logprob_thold = options.logprobThreshold;
    params.no_speech_thold = options.noSpeechThreshold;
    params.no_timestamps = options.noTimestamps;
    params.token_timestamps = options.tokenTimestamps;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    if (options.abort) {
        params.abort_callback = abortRequested;
        // The callback's user data is not const, but abortRequested only reads through it.
        params.abort_callback_user_data = const_cast<std::atomic<bool>*>(options.abort);
    }
    return params;
}

WhisperModel::WhisperModel(whisper_context* context)
    : context_(context)
{
}

WhisperModel::~WhisperModel()
{
    whisper_free(context_);
}

std::unique_ptr<WhisperModel> WhisperModel::load(const QString& path)
{
    routeLogging();
    if (!QFileInfo(path).isFile())
        throw harlune::Error(domain, 1, QStringLiteral("Whisper model not found: ") + path);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(path.toLocal8Bit().constData(), params);
    if (!context)
        throw harlune::Error(domain, 1, QStringLiteral("Could not load the Whisper model ") + path);
    // ggml made its static state while loading: the exit guard must run before its destructors.
    ProcessExit::rearm();
    // The constructor is private, so make_unique cannot reach it here.
    return std::unique_ptr<WhisperModel>(new WhisperModel(context));
}

void WhisperModel::warmUp(const std::atomic<bool>* abort)
{
    WhisperDecoding options;
    options.language = QStringLiteral("en");
    options.temperatureIncrement = 0;
    options.abort = abort;
    try {
        // 16000 * 5 = 80000 samples, which is 5 s of 16 kHz silence.
        transcribe(std::vector<float>(16000 * 5, 0.0f), options);
    } catch (const std::exception&) {
        // A model that cannot decode silence fails the dictation, which reports it.
    }
}

bool WhisperModel::knowsLanguage(const QString& code)
{
    // Looked up by hand: whisper_lang_id complains on the log about unknown codes.
    const QByteArray wanted = code.toUtf8();
    // The bound is inclusive because whisper_lang_max_id is the last valid id, not a count.
    for (int id = 0; id <= whisper_lang_max_id(); ++id)
        if (wanted == whisper_lang_str(id))
            return true;
    return false;
}

std::vector<WhisperSegment> WhisperModel::transcribe(const std::vector<float>& samples, const WhisperDecoding& options)
{
    // whisper.cpp keeps the last spectrogram and would decode it again for an empty buffer.
    if (samples.empty())
        return {};
    return WhisperThread::call([&] {
        const QByteArray language = options.language.toUtf8();
        whisper_full_params params = fullParams(options, language);
        // For example, 3 s gives a window of 200 frames instead of the model's full one.
        params.audio_ctx = audioContextFor(samples.size(), whisper_model_n_audio_ctx(context_));
        Log::write(QStringLiteral("Whisper decoding %1 s of audio on %2 threads")
                       .arg(double(samples.size()) / 16000.0, 0, 'f', 1)
                       .arg(params.n_threads));
        const int status = whisper_full(context_, params, samples.data(), int(samples.size()));
        // A failure while the abort flag is set is reported as a cancellation (code 3), even when
        // the run ended for another reason.
        if (status != 0 && options.abort && options.abort->load())
            throw harlune::Error(domain, 3, QStringLiteral("Whisper transcription was cancelled."));
        if (status != 0)
            throw harlune::Error(domain, 2, QStringLiteral("Whisper could not transcribe the audio."));
        return segmentsOf(context_);
    });
}

int WhisperModel::audioContextFor(size_t sampleCount, int modelWindow)
{
    // The encoder sees 50 frames a second. Fitted to the recording, with a second to spare,
    // it skips what would be the silence of a 30 s window; longer recordings keep the window.
    const double seconds = double(sampleCount) / 16000.0 + 1.0;
    // 48000 samples is 3 s, plus the spare second gives 4 s, which is 200 frames. A 29.5 s
    // recording gives 1525 frames, and against a window of 1500 frames (30 s at 50 a second) that
    // is 0, the full window.
    const int frames = int(std::ceil(seconds * 50.0));
    return frames >= modelWindow ? 0 : frames;
}

std::vector<WhisperSegment> WhisperModel::segmentsOf(whisper_context* context)
{
    const whisper_token endOfText = whisper_token_eot(context);
    std::vector<WhisperSegment> segments;
    const int count = whisper_full_n_segments(context);
    for (int i = 0; i < count; ++i) {
        WhisperSegment segment;
        segment.text = QString::fromUtf8(whisper_full_get_segment_text(context, i));
        segment.noSpeechProbability = whisper_full_get_segment_no_speech_prob(context, i);
        const int tokenCount = whisper_full_n_tokens(context, i);
        for (int t = 0; t < tokenCount; ++t) {
            const whisper_token_data data = whisper_full_get_token_data(context, i, t);
            // Token ids at or above end-of-text are marked special, so timestamp, language and
            // task tokens are flagged too.
            segment.tokens.push_back({data.id, QString::fromUtf8(whisper_full_get_token_text(context, i, t)), data.p,
                data.plog, data.id >= endOfText});
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}
