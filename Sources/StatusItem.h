#pragma once

#include "Pipeline.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon and its eight-entry menu. Entries are found again by the tag in
// QAction::data(). Without a tray on the desktop the icon is simply not seen.
class StatusItem : public QObject {
    Q_OBJECT
public:
    enum Tag { statusLineTag = 1, hotkeyHintTag = 2, accessibilityTag = 3, microphoneTag = 4 };

    struct Look {
        QString statusLine;
        QString symbol;
    };
    // The status line and the symbol for a state.
    static Look lookFor(Pipeline::State state, bool isModelReady, bool hasModelError);
    static QString hotkeyHint(const QString& shortcutName);
    static QColor recordingTint() { return QColor(255, 204, 0); }
    // Panels may be light or dark: a light glyph ringed by a dark halo shows on both.
    static QColor glyphColour() { return QColor(250, 250, 250); }
    static QColor haloColour() { return QColor(24, 24, 24); }

    // menuBarIconPath: the icon artwork; the per-state symbols stand in when it cannot be read.
    explicit StatusItem(QString menuBarIconPath = QStringLiteral(":/MenuBarIcon.svg"), QObject* parent = nullptr);
    ~StatusItem() override;

    std::function<void()> onOpenMainWindow = [] {};
    std::function<void()> onOpenAccessibilitySettings = [] {};
    std::function<void()> onOpenMicSettings = [] {};
    std::function<void()> onQuit = [] {};

    // The icon, its tint and the status and hint lines.
    void render(Pipeline::State state, bool isModelReady, bool hasModelError, const QString& shortcutName);
    void setPermissionLines(bool accessibilityTrusted, int microphoneStatus);

    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* menu() const { return menu_.get(); }
    QAction* entryWithTag(int tag) const;

    // An SVG's shape drawn in one colour inside the dark halo, at the tray's usual sizes;
    // null when the file cannot be read.
    static QIcon tintedIcon(const QString& svgPath, const QColor& colour);

private:
    void buildMenu();
    QAction* addEntry(const QString& title, std::function<void()> StatusItem::*action);
    void setTitle(int tag, const QString& title);
    // The tinted icon, rendered on first use and kept: the looks are few.
    QIcon iconFor(const QString& svgPath, const QColor& colour);

    QString menuBarIconPath_;
    std::map<std::pair<QString, QRgb>, QIcon> icons_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* trayIcon_;
};
