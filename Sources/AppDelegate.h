#pragma once

#include "Pipeline.h"
#include "Platform/Platform.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AppState;
class HotkeyMonitor;
class IndicatorController;
class QTimer;
class QWidget;
class SettingsStore;
class StatusItem;

// Owns the long-lived services for the life of the process and wires them together at launch.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // How often the permissions and the status are read again while running.
    static constexpr int defaultHealthIntervalMs = 3000;

    // makeEngine builds the engine for a configuration (Config::makeASREngine in the product).
    AppDelegate(const Platform& platform, Pipeline::EngineFactory makeEngine,
        int healthIntervalMs = defaultHealthIntervalMs, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Created on first use, from the delegate's settings store.
    AppState& appState();

    void applicationDidFinishLaunching();
    // A second launch while running; answers true whatever the flag says.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Menu actions.
    void openMainWindow();
    void openAccessibilitySettings();
    void openMicSettings();
    // Ends the event loop once the former clipboard text of a paste still waiting is back. From
    // its start, the key and the test dictation start nothing.
    void quit();
    bool isQuitting() const { return quitting_; }
    // As a quit begins, before anything waits: main stops answering new starts and bounds the rest.
    std::function<void()> onQuitBegins = [] {};

    // In a Wayland session: says where the key and the paste work, on the log at every start and in
    // a short message once for this user (a marker under $XDG_STATE_HOME/harlune remembers it).
    void tellKeysReachOnlyX11Windows();

    void bindSettings();
    void refreshHealth();
    void handlePasteNeedsAccessibility();
    void requestMicAccess();

    void setupStatusItem();
    void updateStatusItemVisibility();
    void render(Pipeline::State state);
    void open(const QString& url);
    // Builds the main window on first use, then shows it, raises it and activates it.
    void showMainWindow();

    SettingsStore& settingsStore() const { return *settingsStore_; }
    HotkeyMonitor& hotkey() const { return *hotkey_; }
    IndicatorController& indicator() const { return *indicator_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    Pipeline* pipeline() const { return pipeline_.get(); }
    // Null until first shown; then the same window for the rest of the run.
    QWidget* mainWindow() const { return mainWindow_.get(); }
    QTimer* healthTimer() const { return healthTimer_; }
    bool didPromptAccessibilityForPaste() const { return didPromptAccessibilityForPaste_; }

private:
    // A callback that runs method while this delegate exists, holding it only weakly.
    std::function<void()> weakly(void (AppDelegate::*method)());
    void installPipelineCallbacks();
    void installAppStateActions();
    void installHotkey();
    void deliverSettings(const AppSettings& settings);
    void buildMainWindow();
    // A short message that does not wait to be read.
    void tellBriefly(const QString& text);
    // Whether a dictation may start or end now; once quitting, the log says what was ignored.
    bool takesDictation(const QString& what) const;

    Platform platform_;
    Pipeline::EngineFactory makeEngine_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<HotkeyMonitor> hotkey_;
    std::unique_ptr<IndicatorController> indicator_;
    std::unique_ptr<Pipeline> pipeline_;
    std::unique_ptr<QWidget> mainWindow_;
    int healthIntervalMs_;
    QTimer* healthTimer_ = nullptr;
    bool didPromptAccessibilityForPaste_ = false;
    bool quitting_ = false;
    QMetaObject::Connection settingsSubscription_;
};
