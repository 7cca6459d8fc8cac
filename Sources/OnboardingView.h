#pragma once

#include <QStringList>
#include <QWidget>

class AppState;
class PermissionRow;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SettingsStore;
class ShortcutRecorderView;

// The five-step first-run guide: welcome, permissions, hold-to-talk key, local engine and a
// short how-to. Its last button marks the guide as done; nothing else is stored but a key
// confirmed in the key picker.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    // Only the count is shown: the header's total, and count − 1 is the last step.
    static const QStringList& titles();

    int step() const { return step_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QPushButton* backButton() const { return backButton_; }
    // "Continue", or "Open Harlune" on the last step; Return presses it.
    QPushButton* forwardButton() const { return forwardButton_; }
    QScrollArea* stepArea() const { return stepArea_; }
    // The hotkey step's key picker; null on the other steps.
    ShortcutRecorderView* recorder() const { return recorder_; }

    void goBack();
    void goForward();

private:
    QWidget* makeHeader();
    QWidget* makeButtonBar();
    void showStep();
    QWidget* makeStep(int index);
    QWidget* makeWelcome();
    QWidget* makePermissions();
    QWidget* makeHotkey();
    QWidget* makeEngine();
    QWidget* makeFinish();
    QWidget* makeStepFrame(const QString& title, const QString& lead, QVBoxLayout*& column);
    // Redraws what follows the shared state: permission rows, engine pill, key texts.
    void refresh();
    void refreshPermissions();
    void refreshEnginePill();
    void refreshKeyTexts();
    void finishGuide();
    QString shortcutName() const;

    AppState& appState_;
    SettingsStore& settingsStore_;
    int step_ = 0;
    QLabel* progressLabel_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* forwardButton_ = nullptr;
    QScrollArea* stepArea_ = nullptr;
    // The current step's parts that follow the shared state; null where the step has none.
    QWidget* permissionRows_ = nullptr;
    PermissionRow* microphoneRow_ = nullptr;
    PermissionRow* accessibilityRow_ = nullptr;
    QWidget* enginePill_ = nullptr;
    QLabel* keyLead_ = nullptr;
    ShortcutRecorderView* recorder_ = nullptr;
};
