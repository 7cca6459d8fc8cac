/*
 * Builds the About page: a Version card with three information rows, a Links card with three link
 * labels, and a Diagnostics card with three buttons, all inside a `PageShell`. The version and
 * build rows are reread each time the page is shown and on every `AppState::changed`. Links and
 * the config folder open through `appState_.workspace()`, and the log and diagnostics buttons call
 * into `AppState`. `LinkLabel` turns a rich-text label into a link that one Tab reaches, with a
 * focus ring, Return to open and an accessible press action.
 */
#include "AboutView.h"

#include "AppState.h"
#include "Platform/Workspace.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Empty values fall back, e.g. an unset application version shows `HARLUNE_VERSION`.
QString orFallback(const QString& value, const QString& fallback)
{
    return value.isEmpty() ? fallback : value;
}

// A fixed-pitch system font at the body style's size. The pixel size is copied when the body font
// is sized in pixels (`pixelSize` above 0), and the point size otherwise.
QFont monospacedBody()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont body = ViewKit::font(TextStyle::body);
    if (body.pixelSize() > 0)
        font.setPixelSize(body.pixelSize());
    else
        font.setPointSizeF(body.pointSizeF());
    return font;
}

// Lays out items left to right, vertically centered; the trailing stretch keeps them packed at the
// left. The layout reparents each item into the returned row.
QWidget* row(const QList<QWidget*>& items, int spacing)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// A link that Tab reaches in one step (a plain label takes the focus first with nothing shown,
// and only the next Tab marks its link), ringed while it has the focus. Return opens it, and
// so does the press action assistive technology offers for it.
class LinkLabel : public QLabel, public AccessibleControl {
    // A class of its own to assistive technology, not a plain label.
    Q_OBJECT
public:
    // Both the address and the title are HTML-escaped, so characters such as & or < show as text
    // and cannot break the markup. `target_` keeps the unescaped encoded address for emitting.
    LinkLabel(const QString& title, const QUrl& address)
        : QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(address.toString(QUrl::FullyEncoded).toHtmlEscaped(), title.toHtmlEscaped()))
        , target_(address.toString(QUrl::FullyEncoded))
    {
        // The margins leave room inside `rect()` for the focus ring drawn in `paintEvent`.
        setContentsMargins(4, 2, 4, 2);
        setAccessibleName(title);
        setAccessibleDescription(address.toString());
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
    // The accessible press emits the same signal a mouse click does, so both paths reach the same
    // handler.
    void accessiblePress() override { emit linkActivated(target_); }

protected:
    // A focus arriving by Tab or Backtab is passed one step on in the same direction, which moves
    // it onto the label's link at once; a focus arriving by a click or other reason stays as it
    // is.
    void focusInEvent(QFocusEvent* event) override
    {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
            focusNextPrevChild(event->reason() == Qt::TabFocusReason);
    }
    // Both Return and the keypad's Enter open the target; every other key keeps the label's normal
    // handling.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            emit linkActivated(target_);
        else
            QLabel::keyPressEvent(event);
    }
    // The ring is drawn over the label's normal painting, and only while the label has the focus.
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        ViewKit::paintFocusRing(painter, rect(), 4);
    }

private:
    QString target_;
};

} // namespace

// The label is in the secondary color and the value in the primary color with a monospaced font;
// the stretch between them pushes the value to the right edge.
InfoRow::InfoRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent)
    , labelView_(ViewKit::label(label, TextStyle::body, std::nullopt, ViewKit::color(ViewColor::secondary), this))
    , valueView_(ViewKit::label(value, TextStyle::body, std::nullopt, ViewKit::color(ViewColor::primary), this))
{
    valueView_->setFont(monospacedBody());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(labelView_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(valueView_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InfoRow::setValue(const QString& value)
{
    valueView_->setText(value);
}

AboutView::AboutView(AppState& appState, SettingsStore&, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
{
    // The order matters: `readVersions` updates index 0 as the version and index 1 as the build.
    infoRows_ = {
        new InfoRow(QStringLiteral("Version"), appVersion()),
        new InfoRow(QStringLiteral("Build"), buildVersion()),
        new InfoRow(QStringLiteral("Status"), QStringLiteral("Signed & notarized by Apple")),
    };
    auto* versionCard = new SectionCard(QStringLiteral("Version"), std::nullopt, {infoRows_.begin(), infoRows_.end()});
    auto* linksCard = new SectionCard(QStringLiteral("Links"), std::nullopt, {makeLinks()});

    diagnosticsNote_ = ViewKit::label(tr("This build is signed with a Developer ID certificate and notarized by "
                                         "Apple, so it opens without a Gatekeeper warning."),
        TextStyle::body, std::nullopt, ViewKit::color(ViewColor::secondary));
    diagnosticsNote_->setWordWrap(true);
    auto* diagnosticsCard = new SectionCard(QStringLiteral("Diagnostics"), std::nullopt,
        {makeButtons(), diagnosticsNote_});

    shell_ = new PageShell(QStringLiteral("About"), QStringLiteral("Harlune \u2014 preview build."),
        {versionCard, linksCard, diagnosticsCard}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);
    // Keeps the version rows current while the page stays open.
    connect(&appState_, &AppState::changed, this, &AboutView::readVersions);
}

QString AboutView::appVersion()
{
    // The runtime application version if one is set, else the compile-time `HARLUNE_VERSION`.
    return orFallback(QCoreApplication::applicationVersion(), QStringLiteral(HARLUNE_VERSION));
}

QString AboutView::buildVersion()
{
    // An empty `HARLUNE_BUILD_ID` shows as "Preview".
    return orFallback(QString::fromUtf8(HARLUNE_BUILD_ID), QStringLiteral("Preview"));
}

QWidget* AboutView::makeLinks()
{
    const QUrl home = websiteAddress();
    QUrl faq = home;
    // Keeps the home address's scheme, host and any query, replaces the path with "/", and adds
    // the fragment; the privacy link only swaps the fragment.
    faq.setPath(QStringLiteral("/"));
    faq.setFragment(QStringLiteral("faq"));
    QUrl privacy = faq;
    privacy.setFragment(QStringLiteral("privacy-policy"));

    const QList<std::pair<QString, QUrl>> destinations = {{tr("Website"), home}, {tr("Release notes"), faq},
        {tr("Privacy policy"), privacy}};
    for (const auto& [title, address] : destinations) {
        auto* link = new LinkLabel(title, address);
        link->setFont(ViewKit::font(TextStyle::body));
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        link->setToolTip(address.toString());
        connect(link, &QLabel::linkActivated, this,
            [this](const QString& target) { appState_.workspace().open(QUrl(target)); });
        links_.append(link);
    }
    return row({links_.begin(), links_.end()}, 12);
}

QWidget* AboutView::makeButtons()
{
    buttons_ = {new QPushButton(tr("Open log file")), new QPushButton(tr("Copy environment info")),
        new QPushButton(tr("Open config folder"))};
    // The indices follow the list above: log file, diagnostics, config folder.
    connect(buttons_[0], &QPushButton::clicked, this, [this] { appState_.openLogFile(); });
    connect(buttons_[1], &QPushButton::clicked, this, [this] { appState_.copyDiagnostics(); });
    connect(buttons_[2], &QPushButton::clicked, this, &AboutView::openConfigFolder);
    return row({buttons_.begin(), buttons_.end()}, 12);
}

void AboutView::openConfigFolder()
{
    // The settings file's folder, composed from the home folder; opening it creates nothing,
    // and whether it opened is not examined.
    const QString folder = QFileInfo(SettingsStore::filePath()).path();
    appState_.workspace().open(QUrl::fromLocalFile(folder));
}

// Only the version and build rows are refreshed; the status row is fixed text.
void AboutView::readVersions()
{
    infoRows_[0]->setValue(appVersion());
    infoRows_[1]->setValue(buildVersion());
}

void AboutView::showEvent(QShowEvent* event)
{
    // Rereads before the page appears, so each showing is current even without a `changed` signal.
    readVersions();
    QWidget::showEvent(event);
}

#include "AboutView.moc"
