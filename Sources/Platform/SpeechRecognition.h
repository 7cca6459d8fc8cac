#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The speech recognizer of the desktop: permission, a recognizer per locale, and
// one-buffer recognition requests whose results arrive on another thread.
class SpeechRecognition {
public:
    enum class AuthorizationStatus { NotDetermined, Denied, Restricted, Authorized };

    // 32-bit float samples, not interleaved; one channel.
    struct PCMBuffer {
        double sampleRate = 16000;
        quint32 channelCount = 1;
        quint32 frameLength = 0;
        std::vector<float> floatChannelData; // channel 0
    };

    // A request over audio buffers appended in full before recognition starts.
    struct AudioBufferRecognitionRequest {
        bool shouldReportPartialResults = true;
        bool requiresOnDeviceRecognition = false;
        bool addsPunctuation = false;
        std::vector<PCMBuffer> buffers;
        bool audioEnded = false;

        void append(PCMBuffer buffer) { buffers.push_back(std::move(buffer)); }
        void endAudio() { audioEnded = true; }
    };

    struct RecognitionResult {
        QString formattedString; // the best transcription
        bool isFinal = false;
    };

    // Called with a result, an error or both, on a thread of the recognizer's own; may be
    // called more than once for one request.
    using ResultHandler =
        std::function<void(std::optional<RecognitionResult> result, std::exception_ptr error)>;

    class Recognizer {
    public:
        virtual ~Recognizer() = default;
        virtual QString localeIdentifier() const = 0;
        virtual bool isAvailable() = 0;
        virtual bool supportsOnDeviceRecognition() = 0;
        // Starts recognition of the request; the handler receives the results.
        virtual void recognitionTask(AudioBufferRecognitionRequest request, ResultHandler resultHandler) = 0;
    };

    virtual ~SpeechRecognition() = default;

    virtual AuthorizationStatus authorizationStatus() = 0;
    // Asks for permission; the answer arrives on another thread.
    virtual void requestAuthorization(std::function<void(AuthorizationStatus)> handler) = 0;
    // A recognizer for the locale, or null when there is none. isAvailable and
    // supportsOnDeviceRecognition may take time (they can load a model): call them off the
    // main thread.
    virtual std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) = 0;
};
