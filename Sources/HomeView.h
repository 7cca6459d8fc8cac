#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class AppState;
class PageShell;
class PermissionRow;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsStore;
class SymbolView;

// The first sidebar page: does dictation work on this machine? The Accessibility banner, the
// live status with test dictation and the model-load error, the two permissions, the privacy
// statement and three quick actions. It keeps no state: every change of the app state or the
// settings refreshes what they drive, and every button goes through the app state.
class HomeView : public QWidget {
    Q_OBJECT
public:
    HomeView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    // The status symbol's colour: orange on a model error, accent while busy, blue while the
    // model loads, green when idle with both permissions, accent otherwise.
    static QColor statusColor(const AppState& appState);
    // The Microphone row's detail for an authorization status (0 to 3, anything else unknown).
    static QString microphoneDetail(int status);

    PageShell* shell() const { return shell_; }
    QWidget* banner() const { return banner_; }
    SymbolView* statusSymbol() const { return statusSymbol_; }
    QLabel* statusTextLabel() const { return statusText_; }
    QLabel* hotkeyLabel() const { return hotkeyLine_; }
    QPushButton* testButton() const { return testButton_; }
    QWidget* modelErrorBox() const { return errorBox_; }
    QLabel* modelErrorLabel() const { return errorText_; }
    PermissionRow* microphoneRow() const { return microphoneRow_; }
    PermissionRow* accessibilityRow() const { return accessibilityRow_; }
    QWidget* inputMonitoringLine() const { return inputMonitoringLine_; }

private:
    QWidget* makeBanner();
    QWidget* makeStatusCard();
    QWidget* makeModelErrorBox();
    QWidget* makePermissionsCard();
    QWidget* makeInputMonitoringLine();
    QWidget* makePrivacyCard();
    QWidget* makeQuickActionsCard();

    void refresh();
    void refreshStatus();
    void refreshPermissions();
    // The permission row showing these fields, made or replaced only when what it shows changes.
    PermissionRow* placeRow(PermissionRow* row, const QString& title, const QString& detail, bool allowed,
        std::function<void()> AppState::*action);
    // The button, running one of the app state's action closures as it stands at click time.
    QPushButton* running(QPushButton* button, std::function<void()> AppState::*action);
    // The button, calling one of the app state's operations.
    QPushButton* calling(QPushButton* button, void (AppState::*operation)());

    AppState& appState_;
    SettingsStore& settingsStore_;
    PageShell* shell_ = nullptr;
    QWidget* banner_ = nullptr;
    SymbolView* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* hotkeyLine_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QWidget* errorBox_ = nullptr;
    QLabel* errorText_ = nullptr;
    QVBoxLayout* permissionRows_ = nullptr;
    PermissionRow* microphoneRow_ = nullptr;
    PermissionRow* accessibilityRow_ = nullptr;
    QWidget* inputMonitoringLine_ = nullptr;
    // Set once the first refresh has filled the page; later changes are announced.
    bool filled_ = false;
};
