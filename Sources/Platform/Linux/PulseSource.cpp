#include "PulseSource.h"

#include "Error.h"
#include "Log.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

const QString errorDomain = harlune::ErrorDomain::pulseAudio;

pa_sample_format_t paFormatOf(AudioFormat::SampleType type)
{
    switch (type) {
    case AudioFormat::SampleType::uint8:
        return PA_SAMPLE_U8;
    case AudioFormat::SampleType::int16:
        return PA_SAMPLE_S16NE;
    case AudioFormat::SampleType::int32:
        return PA_SAMPLE_S32NE;
    case AudioFormat::SampleType::float32:
        return PA_SAMPLE_FLOAT32NE;
    case AudioFormat::SampleType::unknown:
        break;
    }
    return PA_SAMPLE_INVALID;
}

// A source in a sample type Harlune does not read (24-bit, A-law, ...) is read as float: the
// server converts.
AudioFormat::SampleType sampleTypeOf(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8:
        return AudioFormat::SampleType::uint8;
    case PA_SAMPLE_S16NE:
        return AudioFormat::SampleType::int16;
    case PA_SAMPLE_S32NE:
        return AudioFormat::SampleType::int32;
    default:
        return AudioFormat::SampleType::float32;
    }
}

// Ends a wait for the server that takes too long.
struct Alarm {
    pa_threaded_mainloop* loop;
    bool rang = false;
};

void ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* alarm)
{
    static_cast<Alarm*>(alarm)->rang = true;
    pa_threaded_mainloop_signal(static_cast<Alarm*>(alarm)->loop, 0);
}

class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop)
        : loop_(loop)
    {
        pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

PulseSource::PulseSource(std::chrono::milliseconds timeout)
    : timeout_(timeout)
    , loop_(pa_threaded_mainloop_new())
{
    if (!loop_)
        throw std::bad_alloc();
    pa_threaded_mainloop_set_name(loop_, "Harlune sound");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("libpulse's thread did not start");
    }
}

PulseSource::~PulseSource()
{
    {
        std::lock_guard call(calls_);
        Locked locked(loop_);
        disconnect();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

AudioFormat PulseSource::formatOf(const QByteArray& name)
{
    std::lock_guard call(calls_);
    Locked locked(loop_);
    connect();
    struct Answer {
        pa_threaded_mainloop* loop;
        bool done = false;
        std::optional<pa_sample_spec> sampleSpec;
    } answer{loop_, false, std::nullopt};
    const auto learn = [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (info && !answer->sampleSpec)
            answer->sampleSpec = info->sample_spec;
        if (last != 0) {
            answer->done = true;
            pa_threaded_mainloop_signal(answer->loop, 0);
        }
    };
    pa_operation* question = pa_context_get_source_info_by_name(context_,
        name.isEmpty() ? "@DEFAULT_SOURCE@" : name.constData(), learn, &answer);
    if (!question)
        unreachable(pa_context_errno(context_));
    const bool answered = waitUntil([&] { return answer.done; });
    // Cancelled, not merely forgotten: its callback must not outlive this frame.
    pa_operation_cancel(question);
    pa_operation_unref(question);
    if (!answered) {
        const int code = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ? PA_ERR_TIMEOUT
                                                                            : pa_context_errno(context_);
        disconnect();
        unreachable(code);
    }
    if (!answer.sampleSpec)
        fail(PA_ERR_NOENTITY, QStringLiteral("No microphone is available."));
    return AudioFormat{double(answer.sampleSpec->rate), answer.sampleSpec->channels,
        sampleTypeOf(answer.sampleSpec->format), true};
}

void PulseSource::open(const QByteArray& name, const AudioFormat& format, Data data)
{
    std::lock_guard call(calls_);
    Locked locked(loop_);
    closeStream();
    if (paFormatOf(format.sampleType) == PA_SAMPLE_INVALID || format.channelCount <= 0 || format.sampleRate <= 0)
        fail(PA_ERR_NOTSUPPORTED, QStringLiteral("The microphone's audio format cannot be opened."));
    connect();
    int code = connectStream(name, format);
    // A source that went away since it was learnt: the server's default one, as any client.
    if (code == PA_ERR_NOENTITY && !name.isEmpty())
        code = connectStream({}, format);
    if (code == PA_OK) {
        data_ = std::move(data); // no data is read before the main loop is unlocked
        recording_ = true;
        return;
    }
    // A server that died or stopped answering: the next start connects anew.
    if (code == PA_ERR_TIMEOUT || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        disconnect();
        unreachable(code);
    }
    fail(code, QStringLiteral("The microphone could not be started (%1).").arg(QString::fromUtf8(pa_strerror(code))));
}

void PulseSource::close()
{
    std::lock_guard call(calls_);
    Locked locked(loop_);
    closeStream();
}

// A connection that still stands is kept; one that died is replaced by a new one.
void PulseSource::connect()
{
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return;
    disconnect();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Harlune");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "harlune");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Harlune", properties);
    pa_proplist_free(properties);
    if (!context_)
        throw std::bad_alloc();
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { signal(self); }, this);
    // Harlune never starts a sound server of its own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        waitUntil([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        const int code = pa_context_errno(context_) != PA_OK ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
        disconnect();
        unreachable(code);
    }
}

void PulseSource::disconnect()
{
    closeStream();
    if (!context_)
        return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseSource::closeStream()
{
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    data_ = nullptr;
    recording_ = false;
}

// PA_OK, or why the stream did not start.
int PulseSource::connectStream(const QByteArray& name, const AudioFormat& format)
{
    closeStream();
    const pa_sample_spec sampleSpec{paFormatOf(format.sampleType), uint32_t(format.sampleRate),
        uint8_t(format.channelCount)};
    if (!pa_sample_spec_valid(&sampleSpec))
        return PA_ERR_NOTSUPPORTED;
    stream_ = pa_stream_new(context_, "Dictation", &sampleSpec, nullptr);
    if (!stream_)
        return pa_context_errno(context_);
    pa_stream_set_state_callback(
        stream_, [](pa_stream* stream, void* self) { static_cast<PulseSource*>(self)->streamChanged(stream); },
        this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream* stream, size_t, void* self) { static_cast<PulseSource*>(self)->read(stream); }, this);
    // Small fragments: what was spoken just before the key went up reaches the recording.
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = buffer.prebuf = buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(pa_usec_to_bytes(20000, &sampleSpec));
    bool settled = true;
    if (pa_stream_connect_record(stream_, name.isEmpty() ? nullptr : name.constData(), &buffer,
            PA_STREAM_ADJUST_LATENCY)
        >= 0) {
        settled = waitUntil([this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
    }
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
        return PA_OK;
    const int code = settled ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
    closeStream();
    return code != PA_OK ? code : PA_ERR_UNKNOWN;
}

// With the main loop locked: waits until done, until the connection dies, or until the server
// has kept it waiting too long.
bool PulseSource::waitUntil(const std::function<bool()>& done)
{
    Alarm alarm{loop_};
    pa_time_event* event = pa_context_rttime_new(context_,
        pa_rtclock_now() + pa_usec_t(std::chrono::microseconds(timeout_).count()), ring, &alarm);
    while (!done() && !alarm.rang && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    if (event)
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
}

void PulseSource::fail(int code, const QString& text)
{
    throw harlune::Error(errorDomain, code, text);
}

void PulseSource::unreachable(int code)
{
    fail(code, QStringLiteral("The sound server cannot be reached (%1).").arg(QString::fromUtf8(pa_strerror(code))));
}

void PulseSource::signal(void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseSource*>(self)->loop_, 0);
}

// On libpulse's thread, with the main loop locked. A stream that fails or ends while recording
// was cut short by the server (its death takes the stream with it); Harlune's own close
// removes this callback first.
void PulseSource::streamChanged(pa_stream* stream)
{
    if (recording_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        recording_ = false;
        Log::write(QStringLiteral("recording cut short by the sound server: ")
            + QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream)))));
    }
    signal(this);
}

// On libpulse's thread, with the main loop locked.
void PulseSource::read(pa_stream* stream)
{
    const void* data = nullptr;
    size_t size = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        if (data_ && data) {
            data_(static_cast<const char*>(data), qsizetype(size));
        } else if (data_) { // a hole in the stream: silence in its place
            const std::vector<char> silence(size, 0);
            data_(silence.data(), qsizetype(size));
        }
        pa_stream_drop(stream);
    }
}
