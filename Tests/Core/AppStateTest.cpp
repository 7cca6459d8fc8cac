/*
 * Tests AppState, which holds a permission snapshot, the pipeline state, model readiness and
 * error, and a test-recording flag. From these it derives a status text and symbol. Every setter
 * emits change signals, and user actions go to closures the caller installs or to the fake
 * workspace and pasteboard. The fixture gives each test a temporary home, a set of platform fakes
 * and a settings store, and builds each state from them. The diagnostics tests set process-wide
 * application properties and reset them afterwards.
 */
#include "AppState.h"

#include "FakePlatform.h"
#include "Log.h"
#include "SettingsStore.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

using State = Pipeline::State;

// Members are initialised in declaration order, so the temporary home exists before the fakes and
// the store. The diagnostics tests expect the config path to lie under home.path().
class AppStateTest : public ::testing::Test {
protected:
    // The state is returned as a prvalue, so C++17 guaranteed elision builds it in place without
    // needing a copy or move.
    AppState makeState() { return AppState(store, fakes.permissions, fakes.pasteboard, fakes.workspace); }

    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
};

TEST_F(AppStateTest, StartsFromTheCurrentPermissions)
{
    // The constructor reads permissions once. The snapshot records microphone status denied as 2
    // and does not prompt for trust.
    fakes.permissions.microphone = Permissions::denied;
    fakes.permissions.trusted = true;
    AppState state(store, fakes.permissions, fakes.pasteboard, fakes.workspace);
    EXPECT_EQ(state.permissions(), (PermissionSnapshot{2, true, false}));
    EXPECT_EQ(fakes.permissions.trustPrompts, 0);
    EXPECT_EQ(state.pipelineState(), State::idle);
    EXPECT_FALSE(state.isModelReady());
    EXPECT_FALSE(state.modelError());
    EXPECT_FALSE(state.testRecordingActive());
}

// A row gives permissions, pipeline state and model inputs, plus the status text and symbol
// expected from them.
struct StatusCase {
    bool trusted;
    int microphone;
    State pipelineState;
    bool ready;
    bool error;
    const char* text;
    const char* symbol;
};

TEST_F(AppStateTest, StatusTextAndSymbolFollowTheirTables)
{
    // In these rows, missing accessibility wins the text over everything, and a missing microphone
    // wins over the pipeline state. The model error and "Preparing model" show only while idle.
    // The symbol ignores permissions: it follows the pipeline state, and while idle it shows the
    // triangle only when there is a model error.
    const StatusCase table[] = {
        {true, 3, State::idle, true, false, "Ready", "checkmark.circle.fill"},
        {true, 3, State::idle, true, true, "Model failed to load", "exclamationmark.triangle.fill"},
        {true, 3, State::idle, false, false, "Preparing model", "checkmark.circle.fill"},
        {true, 3, State::loadingModel, true, false, "Loading local model", "arrow.down.circle"},
        {true, 3, State::loadingModel, false, true, "Loading local model", "arrow.down.circle"},
        {true, 3, State::recording, true, false, "Recording", "mic.fill"},
        {true, 3, State::processing, true, true, "Processing locally", "waveform"},
        {true, 0, State::recording, true, false, "Microphone permission needed", "mic.fill"},
        {false, 0, State::idle, true, false, "Accessibility permission needed", "checkmark.circle.fill"},
        {false, 3, State::idle, true, true, "Accessibility permission needed", "exclamationmark.triangle.fill"},
    };
    // One state serves every row. Each row sets all four inputs, so no row depends on the one
    // before.
    AppState state = makeState();
    for (const StatusCase& c : table) {
        state.setPermissions({c.microphone, c.trusted, false});
        state.setPipelineState(c.pipelineState);
        state.setModelReady(c.ready);
        state.setModelError(c.error ? std::optional<QString>(QStringLiteral("x")) : std::nullopt);
        // Pointer difference gives the row index for failure messages.
        const int row = static_cast<int>(&c - table);
        EXPECT_EQ(state.statusText(), QString::fromUtf8(c.text)) << row;
        EXPECT_EQ(state.statusSymbol(), QString::fromUtf8(c.symbol)) << row;
    }
}

// Seven setter calls all pass the current value, yet each emits changed, and both pipeline calls
// emit pipelineStateChanged. Listeners therefore cannot rely on a signal meaning that something
// changed.
TEST_F(AppStateTest, EveryAssignmentIsAnnouncedEvenUnchanged)
{
    AppState state = makeState();
    QSignalSpy changed(&state, &AppState::changed);
    QSignalSpy pipelineStates(&state, &AppState::pipelineStateChanged);
    state.setPipelineState(State::idle);
    state.setPipelineState(State::idle);
    state.setModelReady(false);
    state.setModelError(std::nullopt);
    state.setPasteBlockedByAccessibility(false);
    state.setPermissions(state.permissions());
    state.setTestRecordingActive(false);
    EXPECT_EQ(pipelineStates.count(), 2);
    EXPECT_EQ(changed.count(), 7);
}

// The toggle calls the closure while the flag still holds its old value, then flips the flag. It
// flips it even though the processing pipeline would ignore a start.
TEST_F(AppStateTest, ToggleSetsTheFlagAfterTheClosureWhateverHappened)
{
    AppState state = makeState();
    QStringList calls;
    state.startDictation = [&] { calls << QStringLiteral("start %1").arg(state.testRecordingActive()); };
    state.stopDictation = [&] { calls << QStringLiteral("stop %1").arg(state.testRecordingActive()); };
    state.setPipelineState(State::processing); // the start is ignored by the pipeline
    state.toggleTestDictation();
    EXPECT_TRUE(state.testRecordingActive());
    state.toggleTestDictation();
    EXPECT_FALSE(state.testRecordingActive());
    // The Boolean is formatted as 0 or 1, so the calls show that start saw false and stop saw
    // true.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("start 0"), QStringLiteral("stop 1")}));
}

// With no closures installed each action does nothing and the workspace is untouched, but the
// toggle still flips the flag.
TEST_F(AppStateTest, ClosuresDoNothingUntilInstalled)
{
    AppState state = makeState();
    state.openAccessibilitySettings();
    state.openMicrophoneSettings();
    state.refreshHealth();
    state.retryModelLoad();
    state.toggleTestDictation();
    EXPECT_TRUE(state.testRecordingActive());
    EXPECT_EQ(fakes.workspace.accessibilitySettingsOpened + fakes.workspace.microphoneSettingsOpened, 0);
}

// The mode is saved through the store before the state is built, so the diagnostics read accuracy
// from it. copyDiagnostics clears the pasteboard once and then writes the text.
TEST_F(AppStateTest, DiagnosticsReplaceTheClipboard)
{
    AppSettings s = store.settings();
    s.recognitionMode = RecognitionMode::accuracy;
    store.setSettings(s);
    fakes.permissions.microphone = Permissions::notDetermined;
    fakes.permissions.trusted = true;
    AppState state = makeState();
    // The diagnostics report trust as true because they use the snapshot taken at construction.
    fakes.permissions.trusted = false; // the snapshot counts, not a fresh check
    // The application version is process-wide, so it is saved and restored to keep other tests
    // unaffected. An empty version is reported as "unknown".
    const QString formerVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    state.copyDiagnostics();
    QCoreApplication::setApplicationVersion(formerVersion);
    const QString expected = QStringLiteral("Harlune diagnostics\n"
                                            "Version: unknown\n"
                                            "Bundle: unknown\n"
                                            "macOS: %1\n"
                                            "Microphone: 0\n"
                                            "Accessibility: true\n"
                                            "Mode: accuracy (Whisper turbo)\n"
                                            "Config: %2/.config/harlune/config.json\n"
                                            "Log: /tmp/harlune.log")
                                 .arg(QSysInfo::prettyProductName(), home.path());
    EXPECT_EQ(fakes.pasteboard.text, expected);
    EXPECT_EQ(fakes.pasteboard.clearCalls, 1);
}

// The bundle line reverses the organization domain and appends the application name: "harlune.app"
// and "Harlune" give "app.harlune.Harlune". Microphone authorized shows as 3.
TEST_F(AppStateTest, DiagnosticsNameTheVersionAndIdentifier)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("harlune.app"));
    QCoreApplication::setApplicationName(QStringLiteral("Harlune"));
    fakes.permissions.microphone = Permissions::authorized;
    fakes.permissions.trusted = false;
    const QString text = makeState().diagnosticsText();
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationVersion(QString());
    const QString expected = QStringLiteral("Harlune diagnostics\n"
                                            "Version: 0.1.0\n"
                                            "Bundle: app.harlune.Harlune\n"
                                            "macOS: %1\n"
                                            "Microphone: 3\n"
                                            "Accessibility: false\n"
                                            "Mode: speed (Apple on-device)\n"
                                            "Config: %2/.config/harlune/config.json\n"
                                            "Log: /tmp/harlune.log")
                                 .arg(QSysInfo::prettyProductName(), home.path());
    EXPECT_EQ(text, expected);
}

// The log path is fixed, and opening it hands the workspace a file URL for the path the log writes
// to.
TEST_F(AppStateTest, OpenLogFileOpensTheLog)
{
    EXPECT_EQ(Log::defaultFilePath, QStringLiteral("/tmp/harlune.log"));
    makeState().openLogFile();
    ASSERT_EQ(fakes.workspace.opened.size(), 1);
    EXPECT_EQ(fakes.workspace.opened[0], QUrl::fromLocalFile(Log::filePath())) << "the file the log writes";
}

} // namespace
