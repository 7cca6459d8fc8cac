/*
 * Builds the tray icon and its menu and keeps both in step with the pipeline's state. The
 * constructor builds the menu once and tags the status, hint and two permission entries through
 * QAction::data(). render and setPermissionLines later find those entries by tag and only rewrite
 * their texts. Icons are drawn from SVG as a light glyph inside a dark halo and kept in icons_ by
 * path and colour, so repeated renders of one look reuse the same QIcon.
 */
#include "StatusItem.h"

#include "ViewKit.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <algorithm>

// Resources live in a static library: pull them in explicitly.
static void initHarluneResources()
{
    Q_INIT_RESOURCE(harlune);
}

// Recording, processing and loading win over the model flags; only idle falls through, where an
// error outranks readiness: idle with both flags true gives the failure line, not "Ready".
StatusItem::Look StatusItem::lookFor(Pipeline::State state, bool isModelReady, bool hasModelError)
{
    switch (state) {
    case Pipeline::State::loadingModel:
        return { QStringLiteral("Loading local model"), QStringLiteral("arrow.down.circle") };
    case Pipeline::State::recording:
        return { QStringLiteral("Recording"), QStringLiteral("mic.fill") };
    case Pipeline::State::processing:
        return { QStringLiteral("Processing locally"), QStringLiteral("waveform") };
    case Pipeline::State::idle:
        break;
    }
    if (hasModelError)
        return { QStringLiteral("Model failed \u2014 open Harlune"), QStringLiteral("exclamationmark.triangle") };
    if (isModelReady)
        return { QStringLiteral("Ready"), QStringLiteral("mic") };
    return { QStringLiteral("Preparing model"), QStringLiteral("arrow.down.circle") };
}

QString StatusItem::hotkeyHint(const QString& shortcutName)
{
    // For "Right Option" this gives "Hold Right Option to dictate", the same text buildMenu starts
    // the hint entry with.
    return QStringLiteral("Hold ") + shortcutName + QStringLiteral(" to dictate");
}

StatusItem::StatusItem(QString menuBarIconPath, QObject* parent)
    : QObject(parent)
    , menuBarIconPath_(std::move(menuBarIconPath))
    , menu_(std::make_unique<QMenu>())
    , trayIcon_(new QSystemTrayIcon(this))
{
    // Registered before any render looks up the ":/" artwork and symbol paths.
    initHarluneResources();
    buildMenu();
    trayIcon_->setContextMenu(menu_.get());
    // A left click opens the menu too, as the status item's click does.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain left click is handled here; the context click already opens the menu set
        // above.
        if (reason == QSystemTrayIcon::Trigger)
            menu_->popup(QCursor::pos());
    });
}

StatusItem::~StatusItem()
{
    trayIcon_->hide();
}

void StatusItem::buildMenu()
{
    addEntry(QStringLiteral("Open Harlune"), &StatusItem::onOpenMainWindow);
    // The status and hint texts are placeholders until the first render, and the two permission
    // entries stay untitled until setPermissionLines.
    QAction* status = menu_->addAction(QStringLiteral("Ready"));
    status->setData(statusLineTag);
    status->setEnabled(false);
    QAction* hint = menu_->addAction(QStringLiteral("Hold Right Option to dictate"));
    hint->setData(hotkeyHintTag);
    hint->setEnabled(false);
    menu_->addSeparator();
    // addEntry returns the action so the tag can be set on it; untagged entries such as Open and
    // Quit are never found by entryWithTag.
    addEntry(QString(), &StatusItem::onOpenAccessibilitySettings)->setData(accessibilityTag);
    addEntry(QString(), &StatusItem::onOpenMicSettings)->setData(microphoneTag);
    menu_->addSeparator();
    QAction* quit = addEntry(QStringLiteral("Quit Harlune"), &StatusItem::onQuit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // An action that lives only in a popup menu never matches a shortcut context, so the open
    // menu carries its own Ctrl+Q.
    new QShortcut(quit->shortcut(), menu_.get(), quit, &QAction::trigger, Qt::WindowShortcut);
}

QAction* StatusItem::addEntry(const QString& title, std::function<void()> StatusItem::*action)
{
    QAction* entry = menu_->addAction(title);
    // Read the callback when triggered, so one installed later still counts.
    connect(entry, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return entry;
}

QAction* StatusItem::entryWithTag(int tag) const
{
    for (QAction* action : menu_->actions()) {
        // An untagged entry's empty data would read as 0, so validity is checked first; the first
        // match wins, and null comes back when no entry has the tag.
        if (!action->isSeparator() && action->data().isValid() && action->data().toInt() == tag)
            return action;
    }
    return nullptr;
}

void StatusItem::setTitle(int tag, const QString& title)
{
    // An unknown tag changes nothing.
    if (QAction* entry = entryWithTag(tag))
        entry->setText(title);
}

namespace {

// The artwork's shape in one colour, inset so that a halo of the given width fits around it.
QImage shapeIn(QSvgRenderer& renderer, int side, int inset, const QColor& colour)
{
    return ViewKit::tintedShape(renderer, colour, QSize(side, side),
        QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
}

} // namespace

QIcon StatusItem::tintedIcon(const QString& svgPath, const QColor& colour)
{
    QSvgRenderer renderer(svgPath);
    // A null icon tells render to fall back to the state's symbol.
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int side : { 16, 22, 32, 64 }) {
        // Halo width grows with the side: 16, 22 and 32 give 1 pixel, 64 gives 2.
        const int halo = std::max(1, side / 22);
        const QImage ring = shapeIn(renderer, side, halo, haloColour());
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Stamping the halo-coloured shape at every offset in a (2·halo+1)² grid, 9 copies for
        // halo 1 and 25 for halo 2, spreads it into a ring halo pixels thick; the glyph then goes
        // on top at offset 0.
        for (int dy = -halo; dy <= halo; ++dy)
            for (int dx = -halo; dx <= halo; ++dx)
                painter.drawImage(dx, dy, ring);
        painter.drawImage(0, 0, shapeIn(renderer, side, halo, colour));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon StatusItem::iconFor(const QString& svgPath, const QColor& colour)
{
    // The key holds the full rgba value, so two colours differing only in alpha get separate
    // icons.
    const auto key = std::make_pair(svgPath, colour.rgba());
    auto found = icons_.find(key);
    if (found == icons_.end())
        found = icons_.emplace(key, tintedIcon(svgPath, colour)).first;
    return found->second;
}

void StatusItem::render(Pipeline::State state, bool isModelReady, bool hasModelError, const QString& shortcutName)
{
    const Look look = lookFor(state, isModelReady, hasModelError);
    // Only recording changes the tint; every other state uses the light glyph colour.
    const QColor colour = state == Pipeline::State::recording ? recordingTint() : glyphColour();
    QIcon icon = iconFor(menuBarIconPath_, colour);
    if (icon.isNull())
        icon = iconFor(QStringLiteral(":/symbols/%1.svg").arg(look.symbol), colour);
    // The same icon object each time, so that Qt's icon and pixmap caches keep one set of images.
    if (icon.cacheKey() != trayIcon_->icon().cacheKey())
        trayIcon_->setIcon(icon);
    trayIcon_->setToolTip(look.statusLine);
    trayIcon_->show(); // the first render gives the new item its image
    setTitle(statusLineTag, look.statusLine);
    setTitle(hotkeyHintTag, hotkeyHint(shortcutName));
}

void StatusItem::setPermissionLines(bool accessibilityTrusted, int microphoneStatus)
{
    setTitle(accessibilityTag,
        accessibilityTrusted ? QStringLiteral("Accessibility allowed") : QStringLiteral("Accessibility needed..."));
    setTitle(microphoneTag,
        microphoneStatus == 3 ? QStringLiteral("Microphone allowed") : QStringLiteral("Microphone needed..."));
}
