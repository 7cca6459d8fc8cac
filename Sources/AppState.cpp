/*
 * Holds the application state the views observe: the pipeline state, the model's readiness and
 * error, the permissions, and the paste-blocked and test-recording flags. Each setter goes through
 * publish, which stores the value and then emits that field's signal followed by the general
 * changed signal. The status text and symbol are derived from that state. It also builds the
 * diagnostics text and runs the view actions, leaving dictation to the callbacks its owner
 * installs.
 */
#include "AppState.h"

#include "Log.h"
#include "Platform/Pasteboard.h"
#include "Platform/Permissions.h"
#include "Platform/Workspace.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>

// The permissions are read here once with the reading that uses false; after that, only
// setPermissions changes them.
AppState::AppState(SettingsStore& settingsStore, Permissions& permissions, Pasteboard& pasteboard, Workspace& workspace,
    QObject* parent)
    : QObject(parent)
    , settingsStore_(settingsStore)
    , pasteboard_(pasteboard)
    , workspace_(workspace)
    , permissions_{permissions.microphoneStatus(), permissions.isProcessTrusted(false), false}
{
}

// The signals fire even when the value is unchanged, so listeners hear every set, such as the
// setPermissions of each health interval.
template<typename T>
void AppState::publish(T& field, const T& value, void (AppState::*announce)(const T&))
{
    field = value;
    emit(this->*announce)(value);
    emit changed();
}

void AppState::setPipelineState(Pipeline::State state)
{
    publish(pipelineState_, state, &AppState::pipelineStateChanged);
}

void AppState::setModelReady(bool ready)
{
    publish(isModelReady_, ready, &AppState::modelReadyChanged);
}

void AppState::setModelError(const std::optional<QString>& error)
{
    publish(modelError_, error, &AppState::modelErrorChanged);
}

void AppState::setPasteBlockedByAccessibility(bool blocked)
{
    publish(pasteBlockedByAccessibility_, blocked, &AppState::pasteBlockedByAccessibilityChanged);
}

void AppState::setPermissions(const PermissionSnapshot& permissions)
{
    publish(permissions_, permissions, &AppState::permissionsChanged);
}

void AppState::setTestRecordingActive(bool active)
{
    publish(testRecordingActive_, active, &AppState::testRecordingActiveChanged);
}

QString AppState::statusText() const
{
    using State = Pipeline::State;
    // Permissions come first: accessibility, then the microphone, then any non-idle state; only
    // when idle do the model error and readiness decide. For example, recording with a model error
    // still reads Recording.
    if (!permissions_.accessibilityTrusted)
        return QStringLiteral("Accessibility permission needed");
    if (permissions_.microphone != Permissions::authorized)
        return QStringLiteral("Microphone permission needed");
    switch (pipelineState_) {
    case State::loadingModel:
        return QStringLiteral("Loading local model");
    case State::recording:
        return QStringLiteral("Recording");
    case State::processing:
        return QStringLiteral("Processing locally");
    case State::idle:
        break;
    }
    if (modelError_)
        return QStringLiteral("Model failed to load");
    return isModelReady_ ? QStringLiteral("Ready") : QStringLiteral("Preparing model");
}

QString AppState::statusSymbol() const
{
    using State = Pipeline::State;
    // Unlike statusText, this ignores the permissions and shows the error symbol only while idle.
    switch (pipelineState_) {
    case State::idle:
        return modelError_ ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill");
    case State::loadingModel:
        return QStringLiteral("arrow.down.circle");
    case State::recording:
        return QStringLiteral("mic.fill");
    case State::processing:
        return QStringLiteral("waveform");
    }
    // Reached only for a value outside the enum.
    return QString();
}

void AppState::toggleTestDictation()
{
    // The flag follows the toggle, whatever the pipeline made of the call.
    if (testRecordingActive_) {
        // Both callbacks must be set before the first toggle, because calling an empty
        // std::function throws bad_function_call.
        stopDictation();
        setTestRecordingActive(false);
    } else {
        startDictation();
        setTestRecordingActive(true);
    }
}

namespace {

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

// The reverse-DNS identifier built from the organization domain and the application name.
QString applicationIdentifier()
{
    // For example, the domain example.org and the name Harlune give org.example.Harlune. Empty
    // parts from doubled dots are skipped, and an empty domain or name gives empty text, which
    // orUnknown shows as unknown.
    const QString domain = QCoreApplication::organizationDomain();
    const QString name = QCoreApplication::applicationName();
    if (domain.isEmpty() || name.isEmpty())
        return QString();
    QStringList parts = domain.split(u'.', Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    return parts.join(u'.') + u'.' + name;
}

} // namespace

QString AppState::diagnosticsText() const
{
    const RecognitionMode mode = settingsStore_.settings().recognitionMode;
    // Each line is a label and a value. They are joined with newlines, with none after the last
    // line.
    const QStringList lines = {
        QStringLiteral("Harlune diagnostics"),
        QStringLiteral("Version: ") + orUnknown(QCoreApplication::applicationVersion()),
        QStringLiteral("Bundle: ") + orUnknown(applicationIdentifier()),
        QStringLiteral("macOS: ") + QSysInfo::prettyProductName(),
        QStringLiteral("Microphone: ") + QString::number(permissions_.microphone),
        QStringLiteral("Accessibility: ")
            + (permissions_.accessibilityTrusted ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("Mode: %1 (%2)").arg(RecognitionModes::rawValue(mode), RecognitionModes::engineName(mode)),
        QStringLiteral("Config: ") + SettingsStore::filePath(),
        QStringLiteral("Log: /tmp/harlune.log"),
    };
    return lines.join(u'\n');
}

void AppState::copyDiagnostics()
{
    // Cleared first, so only the diagnostics text remains on the pasteboard.
    pasteboard_.clearContents();
    pasteboard_.setString(diagnosticsText());
}

void AppState::openLogFile()
{
    workspace_.open(QUrl::fromLocalFile(Log::filePath()));
}
