/*
 * Runs a five-step first-run guide: a header with a progress label, a scroll area holding the
 * current step, and a bar with Back and Continue. step_ is the only position state. goBack and
 * goForward move it and call showStep, which replaces the step widget through makeStep. Each step
 * builder records the parts that follow shared state (permission rows, engine pill, key lead, key
 * picker) in fields that showStep clears first. refresh, connected to both the app state and the
 * settings store, updates only the parts that are set. On the last step the forward button writes
 * the completed flag instead of moving on, and this view may be replaced as a result.
 */
#include "OnboardingView.h"

#include "AppState.h"
#include "Platform/Permissions.h"
#include "SettingsStore.h"
#include "ShortcutRecorderView.h"
#include "ViewKit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr QSize guideMinimumSize(860, 600);
constexpr int barPadding = 28;
constexpr int stepPadding = 48;

// The welcome headline: large, heavy, rounded where an installed font has that design, its
// lines 4 points closer than the font sets them. Painted, so it tells assistive technology
// its text itself.
class Headline : public QWidget, public AccessibleControl {
public:
    // The text is split at each newline into lines drawn one under another; the accessible name
    // joins them with spaces, so "A.\nB." reads as "A. B.".
    Headline(const QString& text, QWidget* parent)
        : QWidget(parent)
        , lines_(text.split(QLatin1Char('\n')))
    {
        setFont(headlineFont());
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(lines_.join(QLatin1Char(' ')));
    }

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

    // Width is the widest line; height is one full line plus lineStep for every further line. With
    // a line height of 75 and line spacing of 76, two lines give 75 + 72 = 147.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics = fontMetrics();
        int width = 0;
        for (const QString& line : lines_)
            width = std::max(width, metrics.horizontalAdvance(line));
        return { width, metrics.height() + int(lines_.size() - 1) * lineStep() };
    }
    // A minimum equal to the preferred size keeps layouts from squeezing the painted lines, which
    // would otherwise be clipped.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(ViewKit::color(ViewColor::primary));
        const QFontMetrics metrics = fontMetrics();
        // The first baseline sits one ascent below the top; each further line moves down by
        // lineStep, matching sizeHint.
        int baseline = metrics.ascent();
        for (const QString& line : lines_) {
            painter.drawText(0, baseline, line);
            baseline += lineStep();
        }
    }

private:
    // The font's line spacing less 4 pixels, which pulls the lines closer together.
    int lineStep() const { return fontMetrics().lineSpacing() - 4; }

    static QFont headlineFont()
    {
        QFont font = QApplication::font();
        // 56 points against the desktop's 13-point body text.
        constexpr qreal ratio = 56.0 / 13.0;
        // Scales the application font by 56/13. A 13-point font becomes 56 points. A font set in
        // pixels has no point size, so 16 pixels becomes qRound(68.9) = 69 pixels instead.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * ratio);
        else
            font.setPixelSize(qRound(font.pixelSize() * ratio));
        font.setWeight(QFont::ExtraBold);
        static const QStringList rounded { QStringLiteral("SF Pro Rounded"), QStringLiteral("Nunito"),
            QStringLiteral("Varela Round"), QStringLiteral("M PLUS Rounded 1c"), QStringLiteral("Comfortaa") };
        const QStringList installed = QFontDatabase::families();
        // Takes the first family in the list that is installed; with none of them installed, the
        // application's family stays.
        for (const QString& family : rounded) {
            if (installed.contains(family)) {
                font.setFamily(family);
                break;
            }
        }
        return font;
    }

    QStringList lines_;
};

// A wrapping paragraph in the secondary colour, as the steps' leads and notes are set.
QLabel* secondaryText(const QString& text, TextStyle style, QWidget* parent)
{
    QLabel* label = ViewKit::label(text, style, std::nullopt, ViewKit::color(ViewColor::secondary), parent);
    label->setWordWrap(true);
    // Without text interaction the label cannot be selected or take the focus, so it never holds
    // the focus when showStep checks it.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QVBoxLayout* column(QWidget* owner, int spacing, int padding)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    // The same padding on all four sides; a padding of 0 gives a bare column for containers nested
    // in a step.
    layout->setContentsMargins(padding, padding, padding, padding);
    return layout;
}

// Takes the items out of the layout; their widgets go once the current event is done, since
// one of them may be the sender of what caused the redraw.
void discardItems(QLayout* layout)
{
    // takeAt(0) until the layout is empty, so items are taken from the front and none is skipped.
    // Deleting the layout item leaves its widget alone; the widget goes later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

OnboardingView::OnboardingView(AppState& appState, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
    , settingsStore_(settingsStore)
{
    // Header, step area and button bar are built before showStep runs, because it writes to the
    // progress label and both buttons.
    setMinimumSize(guideMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    stepArea_ = new QScrollArea(this);
    stepArea_->setWidgetResizable(true);
    stepArea_->setFrameShape(QFrame::NoFrame);
    stepArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area itself is left out of the Tab order; the controls inside the step still take
    // the focus.
    stepArea_->setFocusPolicy(Qt::NoFocus);
    stepArea_->viewport()->setAutoFillBackground(false);
    layout->addWidget(stepArea_, 1);
    layout->addWidget(makeButtonBar());

    // Both signals redraw the parts of the current step that follow state; steps without such
    // parts are skipped inside refresh.
    connect(&appState_, &AppState::changed, this, &OnboardingView::refresh);
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &OnboardingView::refresh);
    showStep();
}

const QStringList& OnboardingView::titles()
{
    // Only the count of five entries is read here, so last is 4.
    static const QStringList list { QStringLiteral("Welcome"), QStringLiteral("Permissions"),
        QStringLiteral("Hotkey"), QStringLiteral("Local engine"), QStringLiteral("Ready") };
    return list;
}

QWidget* OnboardingView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    layout->addWidget(new BrandLockup(header), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    progressLabel_ = ViewKit::label(QString(), TextStyle::body, std::nullopt,
        ViewKit::color(ViewColor::secondary), header);
    layout->addWidget(progressLabel_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* OnboardingView::makeButtonBar()
{
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    backButton_ = new QPushButton(tr("Back"), bar);
    // Without auto-default, a focused Back does not take over Return from the window's default
    // button.
    backButton_->setAutoDefault(false);
    connect(backButton_, &QPushButton::clicked, this, &OnboardingView::goBack);
    layout->addWidget(backButton_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    forwardButton_ = ViewKit::prominentButton(tr("Continue"), Brand::yellow(), bar);
    // The window's default button: Return presses it on every step.
    ViewKit::makeDefault(forwardButton_);
    connect(forwardButton_, &QPushButton::clicked, this, &OnboardingView::goForward);
    layout->addWidget(forwardButton_, 0, Qt::AlignVCenter);
    return bar;
}

void OnboardingView::goBack()
{
    // Clamped, so Back on the first step stays on step 0, though the button is disabled there
    // anyway.
    step_ = std::max(step_ - 1, 0);
    showStep();
}

void OnboardingView::goForward()
{
    const int last = int(titles().size()) - 1;
    // On the last step (4 of 0 to 4) the guide ends instead; showStep is not called, since this
    // view may already be on its way out.
    if (step_ == last) {
        finishGuide();
        return;
    }
    ++step_;
    showStep();
}

void OnboardingView::finishGuide()
{
    // Through the app state's store, the same object as the injected one. The root view may
    // replace this guide while the assignment is announced, so nothing of it is touched after.
    SettingsStore& store = appState_.settingsStore();
    // The whole settings value is copied, changed in one field and written back, so every other
    // setting keeps its stored value.
    AppSettings settings = store.settings();
    settings.hasCompletedOnboarding = true;
    store.setSettings(settings);
}

void OnboardingView::showStep()
{
    const int last = int(titles().size()) - 1;
    // Steps are counted from 1: step_ 2 shows "Setup 3 of 5".
    progressLabel_->setText(tr("Setup %1 of %2").arg(step_ + 1).arg(titles().size()));
    backButton_->setEnabled(step_ != 0);
    forwardButton_->setText(step_ == last ? tr("Open Harlune") : tr("Continue"));
    // The step that is left is destroyed when setWidget replaces it, so these pointers are cleared
    // first. The builder of the new step sets the ones it has. A refresh arriving later then never
    // reaches a destroyed widget.
    permissionRows_ = nullptr;
    microphoneRow_ = nullptr;
    accessibilityRow_ = nullptr;
    enginePill_ = nullptr;
    keyLead_ = nullptr;
    recorder_ = nullptr;
    // A control of the step that is left loses the focus with it; Return or Continue led here,
    // so the focus goes on to Continue.
    QWidget* focused = QApplication::focusWidget();
    // Checked before setWidget, because after it the focused control may already be destroyed.
    const bool focusInStep = focused && stepArea_->isAncestorOf(focused);
    // The step that is left goes with its view state (an open key picker included).
    QWidget* page = makeStep(step_);
    stepArea_->setWidget(page);
    // Said with the focused button, so a screen reader speaks the new step when it changes.
    const QString where = tr("%1: %2").arg(progressLabel_->text(), page->accessibleName());
    backButton_->setAccessibleDescription(where);
    forwardButton_->setAccessibleDescription(where);
    if (focusInStep)
        forwardButton_->setFocus(Qt::OtherFocusReason);
}

QWidget* OnboardingView::makeStep(int index)
{
    QWidget* page = nullptr;
    switch (index) {
    // Steps 0 to 3 have their own builders; step 4, and any index past it, gets the finish step.
    case 0:
        page = makeWelcome();
        break;
    case 1:
        page = makePermissions();
        break;
    case 2:
        page = makeHotkey();
        break;
    case 3:
        page = makeEngine();
        break;
    default:
        page = makeFinish();
        break;
    }
    // The step keeps to the top of the area; the space below it stays empty.
    static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
    return page;
}

QWidget* OnboardingView::makeWelcome()
{
    auto* page = new QWidget;
    QVBoxLayout* layout = column(page, 22, stepPadding);
    auto* headline = new Headline(tr("Speak anywhere.\nType nowhere."), page);
    // The welcome step's accessible name is the headline text, which the button descriptions then
    // carry.
    page->setAccessibleName(headline->accessibleName());
    layout->addWidget(headline);
    QLabel* lead = secondaryText(tr("Harlune turns rough speech into text across your Mac. It is built for local "
                                    "transcription, local cleanup, and private offline use."),
        TextStyle::title3, page);
    // The lead wraps at 620 pixels even in a wide window.
    lead->setMaximumWidth(620);
    layout->addWidget(lead);
    QWidget* pills = ViewKit::hstack({ new StatusPill(tr("Local ASR"), QStringLiteral("lock.fill"), Brand::yellow()),
                                         new StatusPill(tr("No subscription"), QStringLiteral("nosign"),
                                             ViewKit::color(ViewColor::green)),
                                         new StatusPill(tr("Works across apps"), QStringLiteral("rectangle.3.group"),
                                             ViewKit::color(ViewColor::blue)) },
        12, Qt::AlignVCenter, page);
    layout->addWidget(pills, 0, Qt::AlignLeft);
    return page;
}

QWidget* OnboardingView::makeStepFrame(const QString& title, const QString& lead, QVBoxLayout*& layout)
{
    auto* page = new QWidget;
    page->setAccessibleName(title);
    // The layout is handed back through the reference so each caller can append its own widgets
    // below the title and lead.
    layout = column(page, 18, stepPadding);
    layout->addWidget(ViewKit::label(title, TextStyle::largeTitle, QFont::Bold, ViewKit::color(ViewColor::primary), page));
    QLabel* leadLabel = secondaryText(lead, TextStyle::title3, page);
    // The object name lets the hotkey and finish steps find this label again and fill in their
    // key-dependent text.
    leadLabel->setObjectName(QStringLiteral("lead"));
    layout->addWidget(leadLabel);
    return page;
}

QWidget* OnboardingView::makePermissions()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = makeStepFrame(tr("Allow the basics"),
        tr("Microphone captures your voice. Accessibility lets Harlune listen for the global hotkey and paste "
           "into the active app."),
        layout);
    // The rows get their own container and column, so refreshPermissions can update them without
    // touching the rest of the step.
    permissionRows_ = new QWidget(page);
    column(permissionRows_, 18, 0);
    layout->addWidget(permissionRows_);
    refreshPermissions();
    auto* refreshButton = new QPushButton(tr("Refresh permission status"), page);
    refreshButton->setAutoDefault(false);
    // The button only asks the app state to check again; the rows are redrawn by refresh when the
    // app state announces a change.
    connect(refreshButton, &QPushButton::clicked, this, [this] { appState_.refreshHealth(); });
    layout->addWidget(refreshButton, 0, Qt::AlignLeft);
    return page;
}

void OnboardingView::refreshPermissions()
{
    auto* layout = static_cast<QBoxLayout*>(permissionRows_->layout());
    const PermissionSnapshot& permissions = appState_.permissions();
    // place is given the current row pointer, null on the step's first draw, and its result is
    // kept for the next refresh. The microphone counts as granted only in the authorized state.
    microphoneRow_ = PermissionRow::place(microphoneRow_, layout, tr("Microphone"),
        tr("Required for voice capture."), permissions.microphone == Permissions::authorized,
        tr("Open Microphone Settings"), [this] { appState_.openMicrophoneSettings(); });
    accessibilityRow_ = PermissionRow::place(accessibilityRow_, layout, tr("Accessibility"),
        tr("Required for global shortcuts and auto paste."), permissions.accessibilityTrusted,
        tr("Open Accessibility Settings"), [this] { appState_.openAccessibilitySettings(); });
}

QWidget* OnboardingView::makeHotkey()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = makeStepFrame(tr("Use one hold-to-talk key"), QString(), layout);
    // The lead was made with empty text; refreshKeyTexts fills it with the current key's name.
    keyLead_ = page->findChild<QLabel*>(QStringLiteral("lead"));
    // Stored before refreshKeyTexts runs, because a set recorder_ is what selects the hotkey
    // step's wording.
    recorder_ = ShortcutRecorderView::forPrimaryShortcut(settingsStore_, page);
    layout->addWidget(recorder_);
    layout->addWidget(secondaryText(tr("Pick the modifier key you want to hold while talking. More key "
                                       "combinations are coming in a later version."),
        TextStyle::callout, page));
    refreshKeyTexts();
    return page;
}

QWidget* OnboardingView::makeEngine()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = makeStepFrame(tr("Local engine"),
        tr("Transcription runs entirely on your Mac. The default Speed mode uses Apple's on-device recognition "
           "for near-instant results."),
        layout);
    // A bare container holding just the pill, so the pill can be swapped without rebuilding the
    // step.
    enginePill_ = new QWidget(page);
    column(enginePill_, 0, 0);
    layout->addWidget(enginePill_);
    refreshEnginePill();
    layout->addWidget(secondaryText(tr("Prefer accuracy for English or technical speech? Switch to Accuracy mode "
                                       "(Whisper) any time in Speed & Accuracy."),
        TextStyle::body, page));
    return page;
}

void OnboardingView::refreshEnginePill()
{
    auto* layout = static_cast<QVBoxLayout*>(enginePill_->layout());
    // The previous pill, if any, is removed before the new one is added, so the container never
    // holds two.
    discardItems(layout);
    // Green "Model ready" when the app state says the model is ready, otherwise the brand-yellow
    // "Preparing model".
    StatusPill* pill = appState_.isModelReady()
        ? new StatusPill(tr("Model ready"), QStringLiteral("checkmark.circle.fill"), ViewKit::color(ViewColor::green),
              enginePill_)
        : new StatusPill(tr("Preparing model"), QStringLiteral("arrow.down.circle"), Brand::yellow(), enginePill_);
    layout->addWidget(pill, 0, Qt::AlignLeft);
}

QWidget* OnboardingView::makeFinish()
{
    QVBoxLayout* layout = nullptr;
    QWidget* page = makeStepFrame(tr("Try it anywhere"), QString(), layout);
    // recorder_ stays null on this step after showStep cleared it, so refreshKeyTexts picks the
    // how-to wording.
    keyLead_ = page->findChild<QLabel*>(QStringLiteral("lead"));
    layout->addWidget(new StatusPill(tr("Audio and text stay on your Mac"), QStringLiteral("lock.shield"),
                          Brand::yellow(), page),
        0, Qt::AlignLeft);
    refreshKeyTexts();
    return page;
}

void OnboardingView::refresh()
{
    // permissionRows_ and enginePill_ are set only while their step is shown, so other steps skip
    // these redraws.
    if (permissionRows_)
        refreshPermissions();
    if (enginePill_)
        refreshEnginePill();
    // This one is always called; it checks recorder_ and keyLead_ itself.
    refreshKeyTexts();
}

void OnboardingView::refreshKeyTexts()
{
    // The picker is refreshed first, so it shows the stored key by the time the lead names it.
    if (recorder_)
        recorder_->refresh();
    if (!keyLead_)
        return;
    // A set recorder_ marks the hotkey step; without it the lead belongs to the finish step.
    if (recorder_)
        keyLead_->setText(tr("Default: hold %1, speak, then release to paste.").arg(shortcutName()));
    else
        keyLead_->setText(tr("Open any text field, hold %1, speak, and release. The finished text is pasted into "
                             "the focused app.")
                              .arg(shortcutName()));
}

QString OnboardingView::shortcutName() const
{
    // Read from the store on each call, so a key confirmed in the picker appears on the next
    // settings change.
    return settingsStore_.settings().primaryShortcut.displayName;
}
