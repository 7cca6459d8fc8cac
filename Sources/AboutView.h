#pragma once

#include "ViewKit.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class AppState;
class QPushButton;
class SettingsStore;

// One label and value line: the label at the leading edge, the value monospaced at the
// trailing edge.
class InfoRow : public QWidget {
    Q_OBJECT
public:
    InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    QLabel* labelView() const { return labelView_; }
    QLabel* valueView() const { return valueView_; }
    void setValue(const QString& value);

private:
    QLabel* labelView_;
    QLabel* valueView_;
};

// Version and build, links to the web site, and the diagnostics actions.
class AboutView : public QWidget {
    Q_OBJECT
public:
    AboutView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    // The application version set at start-up, else the project version the build was configured with.
    static QString appVersion();
    // The build identifier given when the build was configured, else "Preview".
    static QString buildVersion();
    static QUrl websiteAddress() { return QUrl(QStringLiteral("https://harlune.app")); }

    PageShell* shell() const { return shell_; }
    // Version, Build, Status.
    const QList<InfoRow*>& infoRows() const { return infoRows_; }
    // Website, Release notes, Privacy policy.
    const QList<QLabel*>& links() const { return links_; }
    // Open log file, Copy environment info, Open config folder.
    const QList<QPushButton*>& buttons() const { return buttons_; }
    QLabel* diagnosticsNote() const { return diagnosticsNote_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeLinks();
    QWidget* makeButtons();
    void openConfigFolder();
    // The version texts are read anew each time the page is shown or the state changes.
    void readVersions();

    AppState& appState_;
    PageShell* shell_ = nullptr;
    QList<InfoRow*> infoRows_;
    QList<QLabel*> links_;
    QList<QPushButton*> buttons_;
    QLabel* diagnosticsNote_ = nullptr;
};
