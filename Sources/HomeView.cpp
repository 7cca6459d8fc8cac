/*
 * Builds the home page and keeps it current. The page has a banner asking for Accessibility, a
 * status card with a model-error box, a permissions card, and two cards sized to their content for
 * privacy and quick actions. Every button is bound to an AppState action member or method through
 * running or calling, so the page adds no behaviour of its own. The constructor builds all cards
 * and then runs refresh. After that, refresh runs on each AppState or settings change. filled_
 * stays false through the first refresh, so the opening status is not announced as a change.
 */
#include "HomeView.h"

#include "AppState.h"
#include "Platform/Permissions.h"
#include "SettingsStore.h"
#include "ViewKit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A box filled with one colour at an opacity, clipped to a rounded rectangle.
class TintedBox : public QWidget {
public:
    // The opacity replaces the colour's alpha, e.g. orange at 0.12 is drawn at 12% opacity.
    TintedBox(const QColor& colour, qreal opacity, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(colour), radius_(radius)
    {
        fill_.setAlphaF(opacity);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        ViewKit::paintRoundedRect(painter, rect(), radius_, fill_);
    }

private:
    QColor fill_;
    qreal radius_;
};

// Puts the arguments in an order where the optional weight comes last.
QLabel* textLabel(const QString& text, TextStyle style, const QColor& colour,
    std::optional<QFont::Weight> weight = std::nullopt)
{
    return ViewKit::label(text, style, weight, colour);
}

QColor secondary()
{
    return ViewKit::color(ViewColor::secondary);
}

QColor orange()
{
    return ViewKit::color(ViewColor::orange);
}

// Called before box hides while it may hold the keyboard focus: the focus goes to the nearest
// control before the box on the page, or is let go when there is none. Left to itself it would
// move on down the page, and the scroll area would follow it there.
void moveFocusOutOf(QWidget* box, QWidget* page)
{
    // If focus is not inside the box, hiding it moves nothing, so there is nothing to do.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !box->isAncestorOf(focused))
        return;
    // The page's widgets follow the page itself in the focus chain.
    for (QWidget* candidate = box->previousInFocusChain(); candidate != page && candidate != box;
         candidate = candidate->previousInFocusChain()) {
        // A candidate must lie on the page, must not be an ancestor of the box, and must be
        // visible, enabled and reachable by Tab. The walk stops at the page or when it wraps back
        // to the box.
        if (page->isAncestorOf(candidate) && !candidate->isAncestorOf(box) && candidate->isVisible()
            && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // When no such control comes before the box, focus is dropped rather than left to move down
    // the page.
    focused->clearFocus();
}

// A card that holds no flexible item is only as wide as its content, against the leading edge.
QWidget* hugging(QWidget* card)
{
    // Only the horizontal policy changes; the vertical one is kept.
    card->setSizePolicy(QSizePolicy::Maximum, card->sizePolicy().verticalPolicy());
    return card;
}

} // namespace

HomeView::HomeView(AppState& appState, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent), appState_(appState), settingsStore_(settingsStore)
{
    // Each make call stores the widgets that refresh updates later, so all of them must run before
    // the first refresh below.
    const QList<QWidget*> content = {makeBanner(), makeStatusCard(), makePermissionsCard(), makePrivacyCard(),
        makeQuickActionsCard()};
    shell_ = new PageShell(tr("Home"), tr("Local voice input for any text field on your Mac."), content, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);

    // AppState emits changed on every assignment, even of the same value, so refresh redoes the
    // page each time. Its announcements therefore compare old and new text first.
    connect(&appState_, &AppState::changed, this, &HomeView::refresh);
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &HomeView::refresh);
    // filled_ is set only after this call, so the status and any error the page opens with are not
    // announced.
    refresh();
    filled_ = true;
}

// A model error outranks everything and gives orange. Recording and processing give yellow, and
// loading the model gives blue. Idle is green only with the microphone authorized and
// Accessibility trusted; e.g. idle with the microphone notDetermined gives yellow.
QColor HomeView::statusColor(const AppState& appState)
{
    using State = Pipeline::State;
    if (appState.modelError())
        return orange();
    switch (appState.pipelineState()) {
    case State::recording:
    case State::processing: return Brand::yellow();
    case State::loadingModel: return ViewKit::color(ViewColor::blue);
    case State::idle: break;
    }
    const PermissionSnapshot& permissions = appState.permissions();
    if (permissions.microphone == Permissions::authorized && permissions.accessibilityTrusted)
        return ViewKit::color(ViewColor::green);
    return Brand::yellow();
}

// Takes a plain int, so values outside the four known states fall to the default text.
QString HomeView::microphoneDetail(int status)
{
    switch (status) {
    case Permissions::authorized: return tr("Voice capture is enabled.");
    case Permissions::restricted:
    case Permissions::denied: return tr("Enable microphone access in System Settings.");
    case Permissions::notDetermined: return tr("macOS will ask the first time Harlune records.");
    default: return tr("Permission status is unknown.");
    }
}

// The member pointer is read when the button is clicked, so whichever function the owner assigned
// last is the one that runs.
QPushButton* HomeView::running(QPushButton* button, std::function<void()> AppState::*action)
{
    connect(button, &QPushButton::clicked, this, [this, action] { (appState_.*action)(); });
    return button;
}

// Works like running, but for an AppState method instead of an action member.
QPushButton* HomeView::calling(QPushButton* button, void (AppState::*operation)())
{
    // Captures the reference: GCC 12's null check of this->appState_ in a call through a member
    // function pointer reads an uninitialised value under the sanitizers.
    connect(button, &QPushButton::clicked, this, [&appState = appState_, operation] { (appState.*operation)(); });
    return button;
}

QWidget* HomeView::makeBanner()
{
    // The non-breaking hyphen keeps "Auto-paste" on one line.
    auto* heading = textLabel(tr("Auto\u2011paste is off until you grant Accessibility"), TextStyle::headline,
        ViewKit::color(ViewColor::primary));
    auto* text = textLabel(tr("Dictation still works \u2014 your finished text is copied to the clipboard, so "
                              "press \u2318V to paste it. Grant Accessibility to have Harlune paste automatically."),
        TextStyle::body, secondary());

    // The button stands 4 further down than the stack's spacing.
    auto* buttonFrame = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttonFrame);
    buttonLayout->setContentsMargins(0, 4, 0, 0);
    buttonLayout->addWidget(
        running(ViewKit::prominentButton(tr("Open Accessibility Settings")), &AppState::openAccessibilitySettings));
    buttonLayout->addStretch();

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(heading);
    texts->addWidget(text);
    texts->addWidget(buttonFrame);

    // banner_ is kept so that refresh can hide it once Accessibility is trusted.
    banner_ = new TintedBox(orange(), 0.12, 10);
    auto* layout = new QHBoxLayout(banner_);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);
    layout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), orange(), TextStyle::title2),
        0, Qt::AlignTop);
    layout->addLayout(texts);
    // So the banner spans the page column.
    layout->addStretch();
    return banner_;
}

QWidget* HomeView::makeStatusCard()
{
    // The symbol starts with the current state; refreshStatus replaces it on each change.
    statusSymbol_ = new SymbolView(appState_.statusSymbol(), statusColor(appState_), 40);
    statusText_ = textLabel(QString(), TextStyle::title2, ViewKit::color(ViewColor::primary), QFont::DemiBold);
    hotkeyLine_ = textLabel(QString(), TextStyle::body, secondary());
    // The button text is set again on each refresh, to read Start or Stop depending on the test
    // recording.
    testButton_ = calling(ViewKit::prominentButton(tr("Start test dictation")), &AppState::toggleTestDictation);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(statusText_);
    texts->addWidget(hotkeyLine_);

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(statusSymbol_);
    layout->addLayout(texts);
    layout->addStretch();
    layout->addWidget(testButton_);

    // The error box sits under the status row in the same card and starts filled by the first
    // refresh.
    return new SectionCard(tr("Current status"), std::nullopt, {row, makeModelErrorBox()});
}

QWidget* HomeView::makeModelErrorBox()
{
    errorText_ = textLabel(QString(), TextStyle::body, secondary());

    // errorBox_ is shown only while AppState holds a model error.
    errorBox_ = new TintedBox(orange(), 0.1, 8);
    auto* layout = new QHBoxLayout(errorBox_);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    layout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), orange(), TextStyle::body));
    layout->addWidget(errorText_);
    layout->addStretch();
    layout->addWidget(calling(new QPushButton(tr("Open logs")), &AppState::openLogFile));
    layout->addWidget(running(ViewKit::prominentButton(tr("Retry")), &AppState::retryModelLoad));
    return errorBox_;
}

QWidget* HomeView::makePermissionsCard()
{
    auto* rows = new QWidget;
    permissionRows_ = new QVBoxLayout(rows);
    permissionRows_->setContentsMargins(0, 0, 0, 0);
    permissionRows_->setSpacing(12);
    // Made here, so their buttons stand in the Tab order where the rows stand on the page.
    refreshPermissions();
    // The Input Monitoring line is added after the rows placed by the first refreshPermissions.
    inputMonitoringLine_ = makeInputMonitoringLine();
    permissionRows_->addWidget(inputMonitoringLine_);
    return new SectionCard(tr("Permissions"),
        tr("Harlune needs macOS permission for voice capture and app-wide paste."), {rows});
}

QWidget* HomeView::makeInputMonitoringLine()
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    const QColor primary = ViewKit::color(ViewColor::primary);
    layout->addWidget(ViewKit::hstack(
        {new SymbolView(QStringLiteral("keyboard"), primary, TextStyle::body),
            textLabel(tr("Input Monitoring"), TextStyle::body, primary)},
        6));
    layout->addStretch();
    layout->addWidget(textLabel(tr("Not required by current v0.2 pipeline"), TextStyle::body, secondary()));
    return line;
}

QWidget* HomeView::makePrivacyCard()
{
    auto* pills = ViewKit::hstack(
        {
            new StatusPill(tr("Audio stays local"), QStringLiteral("lock.shield"), Brand::yellow()),
            new StatusPill(tr("No account"), QStringLiteral("person.crop.circle.badge.xmark"),
                ViewKit::color(ViewColor::blue)),
            new StatusPill(tr("No subscription"), QStringLiteral("nosign"), ViewKit::color(ViewColor::green)),
        },
        14);
    auto* note = textLabel(
        tr("Transcription runs entirely on this Mac. Harlune does not upload audio or train on your text."),
        TextStyle::body, secondary());
    // The card stays as wide as its pills and note rather than filling the column.
    return hugging(new SectionCard(tr("Local privacy"), std::nullopt, {pills, note}));
}

QWidget* HomeView::makeQuickActionsCard()
{
    auto* buttons = ViewKit::hstack(
        {
            running(new QPushButton(tr("Open Accessibility Settings")), &AppState::openAccessibilitySettings),
            calling(new QPushButton(tr("Open logs")), &AppState::openLogFile),
            running(new QPushButton(tr("Refresh status")), &AppState::refreshHealth),
        },
        12);
    return hugging(new SectionCard(tr("Quick actions"), std::nullopt, {buttons}));
}

void HomeView::refresh()
{
    // Hiding follows the trust flag each time, so revoking Accessibility brings the banner back.
    banner_->setHidden(appState_.permissions().accessibilityTrusted);
    refreshStatus();
    refreshPermissions();
}

void HomeView::refreshStatus()
{
    statusSymbol_->setSymbol(appState_.statusSymbol(), statusColor(appState_));
    // A status that changes while the page is open is spoken; the one it opens with is read in turn.
    const bool statusChanged = statusText_->text() != appState_.statusText();
    statusText_->setText(appState_.statusText());
    if (statusChanged && filled_)
        ViewKit::announce(statusText_);
    // The shortcut name comes from settings, which is why settingsChanged also triggers refresh.
    hotkeyLine_->setText(tr("Hold %1, speak, then release.").arg(settingsStore_.settings().primaryShortcut.displayName));

    testButton_->setText(appState_.testRecordingActive() ? tr("Stop test dictation") : tr("Start test dictation"));
    const std::optional<QString>& error = appState_.modelError();
    // Test dictation is possible only with no model error and a ready model.
    testButton_->setEnabled(!error && appState_.isModelReady());
    // Focus leaves the box before it hides, e.g. when a retry clears the error while Retry holds
    // focus.
    if (!error)
        moveFocusOutOf(errorBox_, this);
    // The error is announced when the box was hidden or its text differs. A repeat of the same
    // error, caused by an unrelated assignment, stays silent.
    const bool errorChanged = error && (errorBox_->isHidden() || errorText_->text() != *error);
    errorBox_->setHidden(!error);
    errorText_->setText(error.value_or(QString()));
    if (errorChanged && filled_)
        ViewKit::announce(errorText_);
}

void HomeView::refreshPermissions()
{
    const PermissionSnapshot& permissions = appState_.permissions();
    // The returned row is stored, so the next refresh hands the same row back to place.
    microphoneRow_ = placeRow(microphoneRow_, tr("Microphone"), microphoneDetail(permissions.microphone),
        permissions.microphone == Permissions::authorized, &AppState::openMicrophoneSettings);
    const bool trusted = permissions.accessibilityTrusted;
    accessibilityRow_ = placeRow(accessibilityRow_, tr("Accessibility"),
        trusted ? tr("Global shortcut and auto paste are enabled.")
                : tr("Enable Harlune to use the hotkey outside this window."),
        trusted, &AppState::openAccessibilitySettings);
}

PermissionRow* HomeView::placeRow(PermissionRow* row, const QString& title, const QString& detail, bool allowed,
    std::function<void()> AppState::*action)
{
    // Every row's button is labelled "Open Settings". Its click reads the action member when
    // pressed, as running does.
    return PermissionRow::place(row, permissionRows_, title, detail, allowed, tr("Open Settings"),
        [this, action] { (appState_.*action)(); });
}
