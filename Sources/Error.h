#pragma once

#include <QString>
#include <exception>
#include <string>

namespace harlune {

// An error value with a domain, a code and a user-readable message, thrown through
// coroutines. A platform or library error keeps its own domain, code and text.
class Error : public std::exception {
public:
    Error(QString domain, int code, QString localizedDescription);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    const QString& localizedDescription() const { return localizedDescription_; }

    // Error Domain=<domain> Code=<code> "<localized description>"
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString domain_;
    int code_;
    QString localizedDescription_;
    std::string what_;
};

// The domains of Harlune's own errors, and of the library errors it passes on whole.
namespace ErrorDomain {
inline const QString pipeline = QStringLiteral("Harlune.Pipeline");
inline const QString audioRecorder = QStringLiteral("Harlune.AudioRecorder");
inline const QString audioConverter = QStringLiteral("Harlune.AudioConverter");
inline const QString appleSpeech = QStringLiteral("Harlune.AppleSpeech");
inline const QString senseVoice = QStringLiteral("Harlune.SenseVoice");
inline const QString whisper = QStringLiteral("Harlune.Whisper");
inline const QString whisperKit = QStringLiteral("Harlune.WhisperKit");
inline const QString loginItems = QStringLiteral("Harlune.LoginItems");
inline const QString networkReply = QStringLiteral("QNetworkReply");
inline const QString jsonParse = QStringLiteral("QJsonParseError");
inline const QString pulseAudio = QStringLiteral("PulseAudio");
} // namespace ErrorDomain

// The default description of any exception that reaches a caller: ours in full, others by what().
QString describe(const std::exception& error);
QString localizedDescriptionOf(const std::exception& error);

} // namespace harlune
