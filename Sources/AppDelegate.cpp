/*
 * Builds the application's services, wires them together at launch and routes their events to the
 * shared state, the status item, the recording indicator and the main window. The constructor
 * makes the settings store, the hotkey monitor and the indicator. applicationDidFinishLaunching
 * then makes the pipeline and installs its callbacks, the app state actions and the hotkey
 * handlers, in that order, before the hotkey starts and the health timer begins. Callbacks handed
 * to other objects hold the delegate through QPointer, so they do nothing once it is gone. After
 * quit sets its flag, every dictation start and end becomes a logged no-op.
 */
#include "AppDelegate.h"

#include "AppState.h"
#include "Files.h"
#include "HotkeyMonitor.h"
#include "IndicatorWindow.h"
#include "Log.h"
#include "MainAppView.h"
#include "SettingsStore.h"
#include "StatusItem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The default window size, and also the rectangle that buildMainWindow centres on the primary
// screen.
constexpr QSize mainWindowSize(960, 680);
// The window cannot be made smaller than this, though the default size is larger.
constexpr QSize mainWindowMinimumSize(860, 600);

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Its presence says the Wayland message was shown to this user. Not in the settings file, whose
// format is fixed. Only in a folder no other user can change, and never through a link: another
// user's link there would have Harlune make a file wherever it points.
const QString waylandMarker = QStringLiteral("wayland-message-shown");

// Opened anew at every call, from XDG_STATE_HOME, with .local/state and harlune as the other two
// arguments.
OwnFolder waylandMarkerFolder()
{
    return OwnFolder::openXdg("XDG_STATE_HOME", QStringLiteral(".local/state"), QStringLiteral("harlune"));
}

} // namespace

// Only the services that need no pipeline are built here. AppState waits for appState(), and the
// pipeline waits for launch.
AppDelegate::AppDelegate(const Platform& platform, Pipeline::EngineFactory makeEngine, int healthIntervalMs,
    QObject* parent)
    : QObject(parent)
    , platform_(platform)
    , makeEngine_(std::move(makeEngine))
    , settingsStore_(std::make_unique<SettingsStore>(platform.loginItems))
    , hotkey_(std::make_unique<HotkeyMonitor>(platform.keyEvents))
    , indicator_(std::make_unique<IndicatorController>(platform.windowFocus))
    , healthIntervalMs_(healthIntervalMs)
{
}

AppDelegate::~AppDelegate() = default;

// The state is built lazily, on the first call from launch or from any callback, out of the
// settings store and three platform services. Every later call returns the same object.
AppState& AppDelegate::appState()
{
    if (!appState_)
        appState_ = std::make_unique<AppState>(*settingsStore_, platform_.permissions, platform_.pasteboard,
            platform_.workspace);
    return *appState_;
}

// The order matters. The pipeline must exist before its callbacks and the app state actions are
// installed. bindSettings only queues the first settings delivery, so the hotkey starts with the
// shortcut installHotkey seeded. The first idle render comes before anything is shown.
void AppDelegate::applicationDidFinishLaunching()
{
    // The desktop has no activation policy to set: Harlune is an ordinary application here.
    pipeline_ = std::make_unique<Pipeline>(*settingsStore_, platform_, makeEngine_);
    installPipelineCallbacks();
    installAppStateActions();
    installHotkey();
    bindSettings();
    settingsStore_->refreshLaunchAtLoginStatus(false);
    updateStatusItemVisibility();
    render(Pipeline::State::idle);
    // The log uses the reading with false, so it records the state before the call with true
    // below.
    Log::write(QStringLiteral("launch: ax=%1 micStatus=%2")
                   .arg(boolText(platform_.permissions.isProcessTrusted(false)))
                   .arg(platform_.permissions.microphoneStatus()));
    requestMicAccess();
    // Called with true only for its effect; the result is discarded.
    platform_.permissions.isProcessTrusted(true);
    hotkey_->start();
    Log::write(
        QStringLiteral("hotkey monitor started shortcut=") + settingsStore_->settings().primaryShortcut.displayName);
    pipeline_->prewarm();
    // Read once now so the first screen does not wait a full interval; the timer then repeats the
    // reading.
    refreshHealth();
    // Parented to the delegate, so it is deleted with it.
    healthTimer_ = new QTimer(this);
    healthTimer_->setInterval(healthIntervalMs_);
    connect(healthTimer_, &QTimer::timeout, this, &AppDelegate::refreshHealth);
    healthTimer_->start();
    showMainWindow();
}

// The QPointer is captured instead of this. If the delegate is destroyed before the callback
// fires, the call is skipped rather than reaching a destroyed object.
std::function<void()> AppDelegate::weakly(void (AppDelegate::*method)())
{
    return [self = QPointer<AppDelegate>(this), method] {
        if (self)
            (self.data()->*method)();
    };
}

void AppDelegate::installPipelineCallbacks()
{
    QPointer<AppDelegate> self(this);
    // Any state other than recording clears the test-recording flag. Without this, the test button
    // would stay active after the pipeline left recording on its own.
    pipeline_->onStateChange = [self](Pipeline::State state) {
        if (!self)
            return;
        self->appState().setPipelineState(state);
        if (state != Pipeline::State::recording)
            self->appState().setTestRecordingActive(false);
        self->render(state);
    };
    // The model's readiness does not change the pipeline state, so the stored state is rendered
    // again; the status item still shows readiness.
    pipeline_->onModelReadyChange = [self](bool ready) {
        if (!self)
            return;
        self->appState().setModelReady(ready);
        self->render(self->appState().pipelineState());
    };
    // A nullopt error clears the stored error, and the status item is redrawn either way.
    pipeline_->onModelLoadFailed = [self](const std::optional<QString>& error) {
        if (!self)
            return;
        self->appState().setModelError(error);
        self->render(self->appState().pipelineState());
    };
    pipeline_->onPasteNeedsAccessibility = weakly(&AppDelegate::handlePasteNeedsAccessibility);
}

// Start and stop check pipeline_, which is null before launch, and pass through takesDictation, so
// neither acts once a quit has begun.
void AppDelegate::installAppStateActions()
{
    QPointer<AppDelegate> self(this);
    AppState& state = appState();
    state.openAccessibilitySettings = weakly(&AppDelegate::openAccessibilitySettings);
    state.openMicrophoneSettings = weakly(&AppDelegate::openMicSettings);
    state.startDictation = [self] {
        if (self && self->pipeline_ && self->takesDictation(QStringLiteral("the test dictation starts nothing")))
            self->pipeline_->startRecording();
    };
    state.stopDictation = [self] {
        if (self && self->pipeline_ && self->takesDictation(QStringLiteral("the test dictation's end is ignored")))
            self->pipeline_->finish();
    };
    state.refreshHealth = weakly(&AppDelegate::refreshHealth);
    // The error is cleared first, so the status stops saying the model failed while the new
    // prewarm runs.
    state.retryModelLoad = [self] {
        if (!self)
            return;
        self->appState().setModelError(std::nullopt);
        if (self->pipeline_)
            self->pipeline_->prewarm();
    };
}

void AppDelegate::installHotkey()
{
    QPointer<AppDelegate> self(this);
    // Only the current value is seeded here; later changes arrive through deliverSettings.
    hotkey_->shortcut = settingsStore_->settings().primaryShortcut;
    hotkey_->onPress = [self] {
        if (self && self->pipeline_ && self->takesDictation(QStringLiteral("the hold-to-talk key starts nothing")))
            self->pipeline_->startRecording();
    };
    // A recording still running when the quit began is dropped: its paste would come after the
    // former clipboard text was put back.
    hotkey_->onRelease = [self] {
        if (self && self->pipeline_
            && self->takesDictation(QStringLiteral("the hold-to-talk key's release is ignored")))
            self->pipeline_->finish();
    };
}

// The initial value and every change go through the same queued call, so the first delivery can
// never overtake a later change.
void AppDelegate::bindSettings()
{
    // Every assignment is delivered later on the main run loop, in order, and the current
    // value once now, after the launch sequence has returned.
    auto deliverLater = [this](const AppSettings& settings) {
        // The settings are captured by value, so each queued call carries the record of its own
        // assignment, not the store's value when it runs.
        QMetaObject::invokeMethod(
            this, [this, settings] { deliverSettings(settings); }, Qt::QueuedConnection);
    };
    settingsSubscription_ = connect(settingsStore_.get(), &SettingsStore::settingsChanged, this, deliverLater);
    deliverLater(settingsStore_->settings());
}

// Each delivery asks the pipeline to reload its engine if needed, whichever field changed, and
// then redraws with the current state.
void AppDelegate::deliverSettings(const AppSettings& settings)
{
    hotkey_->shortcut = settings.primaryShortcut;
    updateStatusItemVisibility();
    if (pipeline_)
        pipeline_->reloadEngineIfNeeded();
    render(appState().pipelineState());
}

// Input monitoring is always reported as not required here. A trusted reading clears the
// paste-blocked flag; an untrusted one leaves it as it is.
void AppDelegate::refreshHealth()
{
    const int microphone = platform_.permissions.microphoneStatus();
    const bool trusted = platform_.permissions.isProcessTrusted(false);
    appState().setPermissions(PermissionSnapshot{microphone, trusted, false});
    if (trusted)
        appState().setPasteBlockedByAccessibility(false);
    if (statusItem_)
        statusItem_->setPermissionLines(trusted, microphone);
}

// Every blocked paste sets the flag and reads the permissions again. The prompt and the window
// come only for the first blocked paste of the run, because the flag is not reset here.
void AppDelegate::handlePasteNeedsAccessibility()
{
    appState().setPasteBlockedByAccessibility(true);
    refreshHealth();
    if (didPromptAccessibilityForPaste_)
        return;
    didPromptAccessibilityForPaste_ = true;
    platform_.permissions.isProcessTrusted(true);
    showMainWindow();
}

void AppDelegate::requestMicAccess()
{
    QPointer<AppDelegate> self(this);
    platform_.permissions.requestMicrophoneAccess([self](bool granted) {
        // On the answering thread: only the log line is written here.
        Log::write(QStringLiteral("mic requestAccess returned granted=") + boolText(granted));
        // The queued call runs the refresh on the application object's thread, and the QPointer is
        // checked there, at the moment the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->refreshHealth();
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::setupStatusItem()
{
    // The old item is destroyed before the new one is made, so two never exist at once.
    statusItem_.reset();
    statusItem_ = std::make_unique<StatusItem>();
    statusItem_->onOpenMainWindow = weakly(&AppDelegate::openMainWindow);
    statusItem_->onOpenAccessibilitySettings = weakly(&AppDelegate::openAccessibilitySettings);
    statusItem_->onOpenMicSettings = weakly(&AppDelegate::openMicSettings);
    statusItem_->onQuit = weakly(&AppDelegate::quit);
}

// Creates or destroys the item to match showMenuBarIcon; a call with an unchanged setting does
// nothing.
void AppDelegate::updateStatusItemVisibility()
{
    const bool wanted = settingsStore_->settings().showMenuBarIcon;
    if (wanted && !statusItem_)
        setupStatusItem();
    else if (!wanted && statusItem_)
        statusItem_.reset();
}

// The status item gets the readiness, the error and the shortcut name as well as the state. The
// indicator depends only on the state and is hidden while loading or idle.
void AppDelegate::render(Pipeline::State state)
{
    if (statusItem_) {
        AppState& current = appState();
        statusItem_->render(state, current.isModelReady(), current.modelError().has_value(),
            settingsStore_->settings().primaryShortcut.displayName);
    }
    switch (state) {
    case Pipeline::State::loadingModel:
    case Pipeline::State::idle:
        indicator_->hide();
        break;
    case Pipeline::State::recording:
        indicator_->showRecording();
        break;
    case Pipeline::State::processing:
        indicator_->showProcessing();
        break;
    }
}

void AppDelegate::open(const QString& url)
{
    // StrictMode rejects malformed text. An invalid or empty URL is dropped silently rather than
    // passed to the workspace.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isEmpty())
        return;
    platform_.workspace.open(parsed);
}

void AppDelegate::openMainWindow()
{
    showMainWindow();
}

void AppDelegate::openAccessibilitySettings()
{
    // Short-circuit: when the call with true reports trusted, no settings program is opened. The
    // message appears only when the process is untrusted and no settings program could be opened.
    if (!platform_.permissions.isProcessTrusted(true) && !platform_.workspace.openAccessibilitySettings())
        tellBriefly(tr("Harlune found no accessibility settings program. Open your desktop's "
                       "accessibility settings by hand."));
}

void AppDelegate::openMicSettings()
{
    if (!platform_.workspace.openMicrophoneSettings())
        tellBriefly(tr("Harlune found no sound settings program. Open your desktop's sound settings "
                       "by hand."));
}

void AppDelegate::tellKeysReachOnlyX11Windows()
{
    Log::write(QStringLiteral("Wayland session, Qt platform %1: the hold-to-talk key and the paste work only "
                              "while an X11 (Xwayland) window has focus")
                   .arg(QGuiApplication::platformName()));
    const OwnFolder folder = waylandMarkerFolder();
    // When the marker is already there, the run ends after the log line, and no box is shown.
    if (folder.holdsFile(waylandMarker))
        return;
    tellBriefly(tr("In this Wayland session the hold-to-talk key and the paste work only while an X11 "
                   "(Xwayland) window has focus."));
    // Only once the box is up: a start cut off before that shows it the next time.
    if (const QString failure = folder.makeFile(waylandMarker); !failure.isEmpty())
        Log::write(QStringLiteral("could not remember that the Wayland message was shown (it shows again at the "
                                  "next start): %1")
                       .arg(failure));
}

// open() returns at once, unlike exec(), and WA_DeleteOnClose frees the box when it is dismissed.
// With no active window the parent is null, so the box stands alone.
void AppDelegate::tellBriefly(const QString& text)
{
    // Over the window whose button asked, or on its own from the menu; it does not wait.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Harlune"), text, QMessageBox::Ok,
        QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppDelegate::quit()
{
    // A quit while the first one waits for the clipboard's restore adds nothing.
    if (quitting_)
        return;
    // The flag is set before onQuitBegins runs, so any start it triggers is refused. The pending
    // paste is finished before the event loop is told to end.
    quitting_ = true;
    Log::write(QStringLiteral("quit"));
    onQuitBegins();
    // The restored text, not the transcript, is what the clipboard manager takes over at exit.
    if (pipeline_)
        pipeline_->finishPendingPaste();
    QCoreApplication::quit();
}

// The answer comes from the flag alone; the log line is written only when the request is refused.
bool AppDelegate::takesDictation(const QString& what) const
{
    if (quitting_)
        Log::write(QStringLiteral("quit in progress: ") + what);
    return !quitting_;
}

// The flag is ignored: the window is shown and true is returned whether or not a window is
// visible.
bool AppDelegate::applicationShouldHandleReopen(bool)
{
    showMainWindow();
    return true;
}

void AppDelegate::showMainWindow()
{
    if (!mainWindow_)
        buildMainWindow();
    // A minimized window comes back too.
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void AppDelegate::buildMainWindow()
{
    // The window manager draws the frame with the title: the content gets the whole client area.
    mainWindow_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(mainWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The view is parented to the window, so it lives and dies with it.
    layout->addWidget(new MainAppView(appState(), *settingsStore_, mainWindow_.get()));
    mainWindow_->setWindowTitle(QStringLiteral("Harlune"));
    mainWindow_->resize(mainWindowSize);
    mainWindow_->setMinimumSize(mainWindowMinimumSize);
    // Closing only hides the window (no delete-on-close): its content and place are kept.
    mainWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    // The desktop's standard Quit, also where no tray holds the menu's.
    auto* quitShortcut = new QShortcut(QKeySequence::Quit, mainWindow_.get());
    connect(quitShortcut, &QShortcut::activated, this, &AppDelegate::quit);
    // The window is centred on the primary screen's available area. With no primary screen, it
    // keeps the position the window system gives it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), mainWindowSize);
        frame.moveCenter(screen->availableGeometry().center());
        mainWindow_->move(frame.topLeft());
    }
}
