#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/AudioInput.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <mutex>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// Capture from the sound server (PulseAudio, or PipeWire's PulseAudio service) through
// libpulse. The connection is made when first needed and made anew whenever the one before has
// died, so a server that was restarted is simply reached again. Every wait for the server is
// bounded. Safe to call from any thread (calls made at once run one after the other); the data
// callback runs on libpulse's own thread. A recording that the server cuts short is logged.
class PulseSource {
public:
    using Data = std::function<void(const char* data, qsizetype size)>;

    explicit PulseSource(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseSource();
    PulseSource(const PulseSource&) = delete;
    PulseSource& operator=(const PulseSource&) = delete;

    // The sample format of the named source (the server's default source for an empty name).
    // Throws harlune::Error.
    AudioFormat formatOf(const QByteArray& name);
    // Captures the named source (the default one for an empty name, or when the named one is
    // gone) in format; the data goes to data until close. Throws harlune::Error.
    void open(const QByteArray& name, const AudioFormat& format, Data data);
    void close();

private:
    // All with the main loop locked.
    void connect();
    void disconnect();
    void closeStream();
    int connectStream(const QByteArray& name, const AudioFormat& format);
    // False when the connection died or the server kept it waiting too long.
    bool waitUntil(const std::function<bool()>& done);
    [[noreturn]] static void fail(int code, const QString& text);
    [[noreturn]] static void unreachable(int code);
    static void signal(void* self);
    void streamChanged(pa_stream* stream);
    void read(pa_stream* stream);

    const std::chrono::milliseconds timeout_;
    // Held through each public call, taken before the main loop's lock: a wait unlocks the main
    // loop, and no other call may replace or drop the connection meanwhile.
    std::mutex calls_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Data data_;
    bool recording_ = false; // from a successful open until closeStream, or until the stream died
};
