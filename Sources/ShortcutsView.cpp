/*
 * Builds the Shortcuts page, a page shell holding three mode cards; only the first card is
 * enabled, and it holds the hold-to-talk key field. Each card is built in two steps. The public
 * constructor first builds the row under the title through makeStack. It then delegates to the
 * private constructor, which passes that row to SectionCard as its content and keeps pointers to
 * the row's parts. A disabled card dims only that row. The page keeps the key field in step with
 * the settings store through settingsChanged.
 */
#include "ShortcutsView.h"

#include "SettingsStore.h"
#include "ShortcutRecorderView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// makeStack is static, so it can run in the delegation before SectionCard exists, and the finished
// row is ready to pass as the card's content.
ShortcutModeCard::ShortcutModeCard(const QString& title, const QString& detail, bool enabled,
    const QList<QWidget*>& content, QWidget* parent)
    : ShortcutModeCard(title, enabled, makeStack(detail, enabled, content), parent)
{
}

ShortcutModeCard::ShortcutModeCard(const QString& title, bool enabled, const Stack& stack, QWidget* parent)
    : SectionCard(title, std::nullopt, {stack.widget}, parent)
    , enabled_(enabled)
    , stack_(stack.widget)
    , icon_(stack.icon)
    , detailLabel_(stack.detail)
{
    // Only the row is dimmed; the title, padding and card background stay opaque.
    if (!enabled) {
        // The opacity effect is attached to the row itself; stackOpacity reads it back through
        // graphicsEffect().
        auto* dimming = new QGraphicsOpacityEffect(stack_);
        dimming->setOpacity(disabledOpacity);
        stack_->setGraphicsEffect(dimming);
    }
}

ShortcutModeCard::Stack ShortcutModeCard::makeStack(const QString& detail, bool enabled,
    const QList<QWidget*>& content)
{
    auto* row = new QWidget;
    auto* icon = enabled ? new SymbolView(QStringLiteral("checkmark.circle.fill"), ViewKit::color(ViewColor::green),
                               TextStyle::title2, row)
                         : new SymbolView(QStringLiteral("clock"), ViewKit::color(ViewColor::secondary),
                               TextStyle::title2, row);
    // The icon shows its state only by shape and colour, so the accessible name states it in
    // words.
    icon->setAccessibleName(enabled ? tr("Available") : tr("Not available yet"));
    // The label has no parent yet; adding it to the column's layout below reparents it.
    QLabel* detailLabel = ViewKit::label(detail, TextStyle::body, std::nullopt, ViewKit::color(ViewColor::secondary));
    detailLabel->setWordWrap(true);

    auto* column = new QWidget(row);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(12);
    columnLayout->addWidget(detailLabel);
    for (QWidget* item : content)
        columnLayout->addWidget(item);

    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(16);
    rowLayout->addWidget(icon, 0, Qt::AlignTop);
    rowLayout->addWidget(column, 0, Qt::AlignTop);
    // Spans the card, and with it the card the page column.
    rowLayout->addStretch(1);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return {row, icon, detailLabel};
}

qreal ShortcutModeCard::stackOpacity() const
{
    // An enabled card never gets an effect, so the cast yields null and the result is 1.0; a
    // disabled card gives disabledOpacity, 0.62.
    const auto* dimming = qobject_cast<QGraphicsOpacityEffect*>(stack_->graphicsEffect());
    return dimming ? dimming->opacity() : 1.0;
}

ShortcutsView::ShortcutsView(AppState&, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent)
    , settingsStore_(settingsStore)
{
    // The recorder has no parent here; the Dictate card's layout takes it in as content.
    recorder_ = ShortcutRecorderView::forPrimaryShortcut(settingsStore_);
    cards_ = {
        new ShortcutModeCard(tr("Dictate"), tr("Hold to start and release to paste."), true, {recorder_}),
        new ShortcutModeCard(tr("Translate"), tr("Future local LLM mode. Disabled in v0.2."), false, {}),
        new ShortcutModeCard(tr("Ask anything"), tr("Future local assistant mode. Disabled in v0.2."), false, {}),
    };
    // The braces build a widget list from cards_, in order, so the shell shows Dictate, Translate,
    // Ask anything from top to bottom.
    shell_ = new PageShell(tr("Shortcuts"), tr("Keep the active dictation shortcut visible and editable."),
        {cards_.begin(), cards_.end()}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);
    // The Dictate card always shows the stored key, whoever changed it.
    connect(&settingsStore_, &SettingsStore::settingsChanged, recorder_, [this] { recorder_->refresh(); });
}
