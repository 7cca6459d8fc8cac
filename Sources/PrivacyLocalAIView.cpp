/*
 * Builds the settings page that chooses the recognition mode and describes how data is handled.
 * PrivacyLocalAIView makes one ModeCard for each RecognitionMode. Clicking a card writes that mode
 * into the SettingsStore. The store's settingsChanged signal then calls showSelection, which marks
 * the card whose mode matches the stored one. Each card is a button that paints its own rounded
 * fill and border from its selected state. Its child widgets let clicks through, so the whole card
 * responds.
 */
#include "PrivacyLocalAIView.h"

#include "SettingsStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A caption in a capsule of its own colour at opacity 0.16; on a light palette a pale colour's
// text is drawn in a darker shade, to stay readable.
class CapsuleLabel : public QLabel {
public:
    // Shared by the capsule fill and the text colour choice, so the text is chosen against the
    // same tint that is painted.
    static constexpr qreal fillOpacity = 0.16;

    CapsuleLabel(const QString& text, const QColor& colour)
        : QLabel(text)
        , colour_(colour)
    {
        setFont(ViewKit::font(TextStyle::caption, QFont::DemiBold));
        // The text colour is picked against the colour at fill opacity, so a pale badge on a light
        // palette gets darker text.
        ViewKit::setLabelColour(this, ViewKit::colourOnOwnTint(colour, fillOpacity));
        setContentsMargins(8, 2, 8, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        QColor fill = colour_;
        fill.setAlphaF(fillOpacity);
        // A radius of half the height makes the ends fully round. This painter ends before QLabel
        // paints the text on top, because a widget allows only one active painter at a time.
        ViewKit::paintRoundedRect(painter, rect(), height() / 2.0, fill);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor colour_;
};

QLabel* secondaryLabel(const QString& text, TextStyle style)
{
    // Word wrap lets long text flow within the column instead of widening the card.
    QLabel* label = ViewKit::label(text, style, std::nullopt, ViewKit::color(ViewColor::secondary));
    label->setWordWrap(true);
    return label;
}

} // namespace

ModeCard::ModeCard(RecognitionMode mode, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , mode_(mode)
    , isSelected_(isSelected)
    , action_(std::move(action))
{
    // Starts with no symbol; setSelected at the end of the constructor sets the plain or filled
    // circle.
    radio_ = new SymbolView(QString(), QColor(), TextStyle::title2, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(14);
    layout->addWidget(radio_, 0, Qt::AlignTop);
    layout->addWidget(makeTextColumn(), 0, Qt::AlignTop);
    layout->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A button's children would otherwise draw in the button-text colour, not their own.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    // The whole card is the click target, its labels included.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // clicked fires for mouse clicks and for keyboard activation alike.
    connect(this, &QAbstractButton::clicked, this, [this] { action_(); });
    // For example "Speed, fastest".
    setAccessibleName(tr("%1, %2").arg(title(mode_), latencyLabel(mode_)));
    setAccessibleDescription(summaryLabel_->text() + QLatin1Char(' ') + engineLabel_->text());
    // The value equals isSelected_ here, so nothing is announced; the call only sets the symbol.
    setSelected(isSelected);
}

QWidget* ModeCard::makeTextColumn()
{
    titleLabel_ = ViewKit::label(title(mode_), TextStyle::headline);
    latencyBadge_ = new CapsuleLabel(latencyLabel(mode_), Brand::yellow());
    summaryLabel_ = secondaryLabel(summary(mode_), TextStyle::body);
    engineLabel_ = secondaryLabel(tr("Engine: %1").arg(RecognitionModes::engineName(mode_)), TextStyle::caption);

    // The heading has no parent until columnLayout adds it, which places it inside the column.
    auto* heading = new QWidget;
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(8);
    headingLayout->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    headingLayout->addWidget(latencyBadge_, 0, Qt::AlignVCenter);
    headingLayout->addStretch(1);

    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(5);
    columnLayout->addWidget(heading);
    columnLayout->addWidget(summaryLabel_);
    columnLayout->addWidget(engineLabel_);
    return column;
}

QString ModeCard::title(RecognitionMode mode)
{
    // Any mode other than speed is labelled as Accuracy, here and in latencyLabel and summary.
    return mode == RecognitionMode::speed ? tr("Speed") : tr("Accuracy");
}

QString ModeCard::latencyLabel(RecognitionMode mode)
{
    return mode == RecognitionMode::speed ? tr("fastest") : tr("\u2248 0.5 s after you finish");
}

QString ModeCard::summary(RecognitionMode mode)
{
    return mode == RecognitionMode::speed
        ? tr("Apple's native on-device recognition. Near-instant, private, no download.")
        : tr("Whisper turbo: more accurate for English and technical speech. Downloads once on first use.");
}

void ModeCard::setSelected(bool selected)
{
    // Only a real change is announced; showSelection calls this for every card on every settings
    // change.
    const bool changed = selected != isSelected_;
    isSelected_ = selected;
    if (changed)
        announceCheckedChange(this);
    if (selected)
        radio_->setSymbol(QStringLiteral("largecircle.fill.circle"), Brand::yellow());
    else
        radio_->setSymbol(QStringLiteral("circle"), ViewKit::color(ViewColor::secondary));
    // The fill, border and border width all depend on isSelected_, so the card is repainted.
    update();
}

QColor ModeCard::fillColour() const
{
    if (!isSelected_)
        return ViewKit::color(ViewColor::controlBackground);
    QColor fill = Brand::yellow();
    // A selected card gets yellow at 10 % opacity with a 2 px yellow border; an unselected card
    // gets the control background with a 1 px border in the secondary colour at 20 %.
    fill.setAlphaF(0.1f);
    return fill;
}

QColor ModeCard::borderColour() const
{
    if (isSelected_)
        return Brand::yellow();
    QColor border = ViewKit::color(ViewColor::secondary);
    border.setAlphaF(0.2f);
    return border;
}

qreal ModeCard::borderWidth() const
{
    return isSelected_ ? 2.0 : 1.0;
}

void ModeCard::paintEvent(QPaintEvent*)
{
    // The focus ring is inset 3 px, with a radius 2 smaller, so it sits inside the border.
    // WA_KeyboardFocusChange keeps it hidden when the focus came from a click.
    QPainter painter(this);
    // Half the border's width shows, inside the edge.
    ViewKit::paintRoundedRect(painter, rect(), radius, fillColour(), borderColour(), borderWidth() / 2);
    // Where the keyboard moved the focus, a ring inside the border says which card Space selects.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
        ViewKit::paintFocusRing(painter, QRectF(rect()).adjusted(3, 3, -3, -3), radius - 2);
}

PrivacyLocalAIView::PrivacyLocalAIView(AppState&, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent)
    , settingsStore_(settingsStore)
{
    auto* modes = new QWidget;
    auto* modesLayout = new QVBoxLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->setSpacing(12);
    for (RecognitionMode mode : RecognitionModes::allCases()) {
        // Each lambda captures its own mode by value. Cards start unselected, and showSelection
        // below marks the stored mode.
        auto* card = new ModeCard(mode, false, [this, mode] { select(mode); }, modes);
        modesLayout->addWidget(card);
        modeCards_.append(card);
    }
    modes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QLabel* switchNote = secondaryLabel(tr("Switching modes reloads the engine locally \u2014 the next dictation "
                                           "waits a moment for the new model to finish loading."),
        TextStyle::callout);
    auto* modeSection = new SectionCard(tr("Recognition mode"),
        tr("Faster modes feel instant. Slower modes recognize English and technical speech more accurately."),
        {modes, switchNote});

    QLabel* dataNote = secondaryLabel(tr("Harlune does not upload your audio, does not sync transcripts, and does "
                                         "not train on your data. Model files are cached locally after first download."),
        TextStyle::body);
    auto* offline = new StatusPill(tr("Offline after model cache"), QStringLiteral("wifi.slash"), Brand::yellow());
    auto* dataSection = new SectionCard(tr("Data handling"), std::nullopt, {dataNote, offline});

    shell_ = new PageShell(tr("Speed & Accuracy"),
        tr("Choose how Harlune turns speech into text. Everything runs on this Mac."), {modeSection, dataSection}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);
    // Called before the connect, so the first mark comes from the store as it is at construction.
    showSelection();
    // The mark follows the stored mode, whoever assigned it.
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &PrivacyLocalAIView::showSelection);
}

void PrivacyLocalAIView::select(RecognitionMode mode)
{
    // Assigned also when unchanged: the file is saved again, and the engine reload is left
    // to whoever follows the settings.
    AppSettings settings = settingsStore_.settings();
    settings.recognitionMode = mode;
    // Whoever follows the settings is told through settingsChanged, which also comes back here to
    // showSelection.
    settingsStore_.setSettings(settings);
}

void PrivacyLocalAIView::showSelection()
{
    // Modes are compared by their raw values, and exactly the cards whose value matches get the
    // mark.
    const QString current = RecognitionModes::rawValue(settingsStore_.settings().recognitionMode);
    for (ModeCard* card : modeCards_)
        card->setSelected(RecognitionModes::rawValue(card->mode()) == current);
}
