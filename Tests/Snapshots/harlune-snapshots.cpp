// Renders every view of the main window, the key picker and the settings message in the light
// and the dark palette, as PNG files for a person to look at. Run by scripts/snapshots inside a
// test session: harlune-snapshots FOLDER.
#include "AboutView.h"
#include "AppDelegate.h"
#include "AppState.h"
#include "FakeASREngine.h"
#include "FakePlatform.h"
#include "HomeView.h"
#include "LayoutWait.h"
#include "LightAndDarkPalettes.h"
#include "Log.h"
#include "MainAppView.h"
#include "OnboardingView.h"
#include "PrivacyLocalAIView.h"
#include "SettingsPageView.h"
#include "SettingsStore.h"
#include "ShortcutRecorderView.h"
#include "ShortcutsView.h"
#include "TempHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

// Holds the output folder and the palette's name; every picture becomes FOLDER/NAME-PALETTE.png,
// so the light and dark passes of main write side by side, for example guide-step-1-light.png and
// guide-step-1-dark.png.
class Snapshots {
public:
    Snapshots(QString folder, QString palette)
        : folder_(std::move(folder))
        , palette_(std::move(palette))
    {
    }

    // Takes the picture even when the layout has not settled, only noting it on stderr; a failed
    // write is reported and the run goes on.
    void save(QWidget& widget, const QString& name) const
    {
        if (!waitForLayout(widget))
            std::fprintf(stderr, "%s was still moving when taken\n", qPrintable(name));
        const QString path = QDir(folder_).filePath(QStringLiteral("%1-%2.png").arg(name, palette_));
        if (!widget.grab().save(path))
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    }

    // The guide step by step, then each page, and the states worth a look.
    void mainWindow() const
    {
        // Home, fakes, store and state are local to this call, so the dark pass builds them afresh
        // and does not see what the light pass changed.
        TempHome home;
        FakePlatform fakes;
        SettingsStore store(fakes.loginItems);
        AppState state(store, fakes.permissions, fakes.pasteboard, fakes.workspace);
        // Set before the view is made, so it starts from a ready model and authorized permissions.
        state.setModelReady(true);
        state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
        MainAppView view(state, store);
        view.resize(960, 680);
        view.show();
        view.activateWindow();
        // Focus frames only show in an active window; the run goes on without it, so later focus
        // pictures may lack them.
        if (!QTest::qWaitForWindowActive(&view))
            std::fprintf(stderr, "the window did not become active: no focus will show\n");
        // Runs while the view still has a guide: each step is saved before its forward button is
        // pressed, numbered from 1.
        for (int step = 1; view.guide(); ++step) {
            save(view, QStringLiteral("guide-step-%1").arg(step));
            view.guide()->forwardButton()->click();
        }
        save(view, QStringLiteral("after-guide-sidebar-focus"));
        // Each sidebar page is named by its system image name, the same word the later page-...
        // file names use.
        for (SidebarPage page : SidebarPages::allCases()) {
            view.setSelection(page);
            save(view, QStringLiteral("page-") + SidebarPages::systemImage(page));
        }
        // The page states are taken at 960 by 680, before the window is resized below.
        pageStates(view, state, fakes);
        view.resize(860, 600);
        view.setSelection(SidebarPage::home);
        save(view, QStringLiteral("page-house-smallest-window"));
        view.resize(1400, 680);
        // Gives all 1400 pixels to the first pane and 0 to the second, as a divider dragged fully
        // right leaves it.
        view.splitView()->setSizes({1400, 0});
        save(view, QStringLiteral("page-house-divider-dragged-right"));
    }

    // Each state is set, photographed and then undone or left behind by selecting another page.
    // The static_casts assume view.page() is the page of the selection just made.
    void pageStates(MainAppView& view, AppState& state, FakePlatform& fakes) const
    {
        view.setSelection(SidebarPage::home);
        state.setModelError(QStringLiteral("The model file could not be loaded."));
        save(view, QStringLiteral("page-house-model-error"));
        // Cleared so no later picture carries the model error.
        state.setModelError(std::nullopt);

        view.setSelection(SidebarPage::settings);
        // Scripted before the click so switching on launch at login fails and the settings page
        // shows its notice.
        fakes.loginItems.failure = harlune::Error(QStringLiteral("Harlune.LoginItems"), 1,
            QStringLiteral("The folder /home/user/.config/autostart could not be created."));
        static_cast<SettingsPageView*>(view.page())->launchAtLoginToggle()->click();
        save(view, QStringLiteral("page-gearshape-notice"));

        view.setSelection(SidebarPage::shortcuts);
        ShortcutRecorderView* recorder = static_cast<ShortcutsView*>(view.page())->recorder();
        recorder->openPicker();
        ShortcutPickerPopup* popup = recorder->popup();
        // The picker popup is saved by itself, not through the view; the third row (index 2) then
        // gets tab focus.
        save(*popup, QStringLiteral("key-picker-open"));
        popup->rows()[2]->setFocus(Qt::TabFocusReason);
        save(*popup, QStringLiteral("key-picker-row-focus"));
        popup->close();
        // After the popup closes, focus goes back to the recorder field for its own picture.
        recorder->setFocus(Qt::TabFocusReason);
        save(view, QStringLiteral("page-keyboard-field-focus"));

        view.setSelection(SidebarPage::privacy);
        // Qt marks a window as reached by the keyboard only during a real Tab key press.
        view.window()->setAttribute(Qt::WA_KeyboardFocusChange);
        // The second mode card (index 1) is the one focused.
        static_cast<PrivacyLocalAIView*>(view.page())->modeCards()[1]->setFocus(Qt::TabFocusReason);
        save(view, QStringLiteral("page-speedometer-card-focus"));
        view.setSelection(SidebarPage::about);
        static_cast<AboutView*>(view.page())->links()[1]->setFocus(Qt::TabFocusReason);
        save(view, QStringLiteral("page-info.circle-link-focus"));
    }

    // The message shown when no settings program is installed.
    void settingsMessage() const
    {
        TempHome home;
        FakePlatform fakes;
        fakes.workspace.settingsProgramFound = false;
        // The engine factory hands a new FakeASREngine to each call.
        AppDelegate delegate(fakes.platform, [](const Config&) { return std::make_shared<FakeASREngine>(); });
        delegate.applicationDidFinishLaunching();
        // With no settings program found, this brings up a message box; the top-level widgets are
        // searched for a visible one to save and close.
        delegate.appState().openMicrophoneSettings();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                save(*box, QStringLiteral("no-settings-program"));
                box->close();
            }
        }
        fakes.permissions.joinAnswers();
    }

private:
    QString folder_;
    QString palette_;
};

} // namespace

int main(int argc, char** argv)
{
    // QApplication comes first because it takes its own options out of argc and argv, so only the
    // folder argument is counted below.
    QApplication app(argc, argv);
    // Closing the popup or the message box must not end the program between pictures.
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: harlune-snapshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A folder that cannot be made is not checked here; it shows up as "could not write" for each
    // picture.
    QDir().mkpath(folder);
    // Nothing of this goes to the product's log or the journal.
    QTemporaryDir logFolder;
    // The log file lives in a temporary folder that is removed when main returns; system log lines
    // go to LogCapture.
    Log::setFilePath(logFolder.filePath(QStringLiteral("harlune.log")));
    Log::setSystemLog(&LogCapture::shared());
    // Read before any palette is set, so the light pass uses the palette the application started
    // with.
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", darkPalette()}}) {
        QApplication::setPalette(palette);
        const Snapshots snapshots(folder, QString::fromLatin1(name));
        snapshots.mainWindow();
        snapshots.settingsMessage();
    }
    // Lets queued log writes finish while the temporary log folder still exists.
    Log::waitForPendingWrites();
    return 0;
}
