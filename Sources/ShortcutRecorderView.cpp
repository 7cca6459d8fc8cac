/*
 * Shows the current hold-to-talk key in a field and offers the preset keys in a popup list. The
 * field reads and writes the shortcut only through the two functions it is given;
 * forPrimaryShortcut binds them to the store's primary shortcut. Opening the picker sets the
 * pending key to the current one. A row click changes only the pending key and the checkmark, and
 * nothing is written until Confirm or Return writes the matching preset. Cancel, Escape or a click
 * outside the popup closes it without writing, and every hide tells the field the picker is gone.
 */
#include "ShortcutRecorderView.h"

#include "SettingsStore.h"
#include "ViewKit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A 1-pixel plain rule in the palette's text colour at 14% opacity, taken from the palette when
// the line is created.
QWidget* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.14f);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

// The field and the marked row share one shape: inset half a pixel, whether the 1-pixel border
// shows or not.
void paintRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border)
{
    ViewKit::paintRoundedRect(painter, rect, radius, fill, border, 1.0);
}

} // namespace

// ShortcutPickerRow

ShortcutPickerRow::ShortcutPickerRow(const KeyboardShortcut& preset, QWidget* parent)
    : QAbstractButton(parent)
    , keyCode_(preset.keyCode)
{
    setCursor(Qt::PointingHandCursor);
    setText(preset.displayName);
    setAccessibleName(preset.displayName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 9);
    name_ = ViewKit::label(preset.displayName, TextStyle::body);
    name_->setWordWrap(false);
    checkmark_ = new SymbolView(QStringLiteral("checkmark"), Brand::yellow(), TextStyle::body, this);
    QSizePolicy keepPlace = checkmark_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    checkmark_->setSizePolicy(keepPlace);
    checkmark_->hide();
    // The label and checkmark let the mouse pass through, so a click anywhere on the row reaches
    // the button and emits clicked.
    for (QWidget* child : { static_cast<QWidget*>(name_), static_cast<QWidget*>(checkmark_) })
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(name_);
    layout->addStretch(1);
    layout->addWidget(checkmark_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ShortcutPickerRow::displayName() const
{
    return name_->text();
}

void ShortcutPickerRow::setMarked(bool marked)
{
    // mark() calls this on every row for each click, so only rows whose state really flips are
    // announced; without this check every row would announce each time.
    const bool changed = marked != marked_;
    marked_ = marked;
    if (changed)
        announceCheckedChange(this);
    // The checkmark keeps its place when hidden, so marking moves nothing.
    checkmark_->setVisible(marked);
    update();
}

QSize ShortcutPickerRow::sizeHint() const
{
    // The layout's total hint includes its 14/9 margins, so the row is as tall as its text plus 18
    // pixels.
    return layout()->totalSizeHint();
}

void ShortcutPickerRow::paintEvent(QPaintEvent*)
{
    // The focus ring is painted first and the marked fill over it, each with its own painter.
    if (hasFocus()) {
        QPainter ring(this);
        ViewKit::paintFocusRing(ring, rect(), 6);
    }
    if (!marked_)
        return;
    QPainter painter(this);
    QColor fill = Brand::yellow();
    fill.setAlphaF(0.12f);
    paintRounded(painter, rect(), 6, fill, Qt::transparent);
}

// ShortcutPickerPopup

ShortcutPickerPopup::ShortcutPickerPopup(QWidget* parent)
    : QFrame(parent, Qt::Popup)
{
    // Only the width is fixed; the height comes from the header, the fixed-height list and the
    // footer.
    setFixedWidth(popupWidth);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Hold-to-talk key"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(divider(this));
    layout->addWidget(makeList());
    layout->addWidget(divider(this));
    layout->addWidget(makeFooter());
}

QWidget* ShortcutPickerPopup::makeHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 14, 16, 10);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(QStringLiteral("keyboard"), ViewKit::color(ViewColor::primary), TextStyle::body));
    QLabel* title = ViewKit::label(tr("Hold-to-talk key"), TextStyle::headline);
    title->setWordWrap(false);
    layout->addWidget(title);
    layout->addStretch(1);
    return header;
}

QScrollArea* ShortcutPickerPopup::makeList()
{
    list_ = new QScrollArea(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFixedHeight(listHeight);
    // The content follows the viewport's width, so the expanding rows span the list.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    for (const KeyboardShortcut& preset : KeyboardShortcut::presets()) {
        auto* row = new ShortcutPickerRow(preset, content);
        // Each row's lambda holds its own preset's key code, so a click reports that code, not the
        // row's position.
        connect(row, &QAbstractButton::clicked, this, [this, code = preset.keyCode] { onRowClicked(code); });
        rows_.append(row);
        layout->addWidget(row);
    }
    // With fewer rows than listHeight can hold, the stretch keeps them at the top.
    layout->addStretch(1);
    list_->setWidget(content);
    // Neither the viewport nor the content fills its background, so the popup's painted background
    // shows through.
    list_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return list_;
}

QWidget* ShortcutPickerPopup::makeFooter()
{
    auto* footer = new QWidget(this);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(16, 12, 16, 12);
    cancelButton_ = new QPushButton(tr("Cancel"), footer);
    confirmButton_ = ViewKit::prominentButton(tr("Confirm"), Brand::yellow(), footer);
    // Return is taken by the popup itself (keyPressEvent), whichever child has the focus.
    cancelButton_->setAutoDefault(false);
    confirmButton_->setAutoDefault(false);
    confirmButton_->setDefault(true);
    // Cancel only closes; the pending key is dropped, because openPicker resets it on the next
    // opening.
    connect(cancelButton_, &QPushButton::clicked, this, &QWidget::close);
    connect(confirmButton_, &QPushButton::clicked, this, [this] { onConfirm(); });
    layout->addWidget(cancelButton_);
    layout->addStretch(1);
    layout->addWidget(confirmButton_);
    return footer;
}

void ShortcutPickerPopup::mark(uint16_t keyCode)
{
    // Exactly the rows with an equal key code are marked; a code that matches no preset leaves
    // every row unmarked.
    for (ShortcutPickerRow* row : rows_)
        row->setMarked(row->keyCode() == keyCode);
}

void ShortcutPickerPopup::showMarkedRow()
{
    // Rows get their places from the list's layout, which may not have run since the popup showed.
    list_->widget()->layout()->activate();
    for (ShortcutPickerRow* row : rows_) {
        if (row->isMarked()) {
            list_->ensureWidgetVisible(row, 0, 8);
            return;
        }
    }
    // With no marked row, the list starts at its top.
    list_->verticalScrollBar()->setValue(0);
}

void ShortcutPickerPopup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        onConfirm();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

void ShortcutPickerPopup::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Runs for every hide, whether by Cancel, Escape, Confirm or a click outside, so the field's
    // showingPicker_ always ends false.
    onHidden();
}

void ShortcutPickerPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ViewKit::color(ViewColor::windowBackground));
    QColor border = ViewKit::color(ViewColor::primary);
    border.setAlphaF(0.22f);
    painter.setPen(border);
    // Shrunk by one pixel on the right and bottom so the 1-pixel border lies inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ShortcutRecorderView

ShortcutRecorderView* ShortcutRecorderView::forPrimaryShortcut(SettingsStore& store, QWidget* parent)
{
    // Both lambdas hold the store by reference, so the store must outlive the view. A write copies
    // the whole settings, replaces only primaryShortcut and assigns them back, which saves the
    // file.
    return new ShortcutRecorderView(
        [&store] { return store.settings().primaryShortcut; },
        [&store](const KeyboardShortcut& shortcut) {
            AppSettings settings = store.settings();
            settings.primaryShortcut = shortcut;
            store.setSettings(settings);
        },
        parent);
}

ShortcutRecorderView::ShortcutRecorderView(
    std::function<KeyboardShortcut()> read, std::function<void(const KeyboardShortcut&)> write, QWidget* parent)
    : QWidget(parent)
    , read_(read ? std::move(read) : [] { return KeyboardShortcut {}; })
    , write_(write ? std::move(write) : [](const KeyboardShortcut&) {})
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMaximumWidth(maxFieldWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    const QColor secondary = ViewKit::color(ViewColor::secondary);
    nameLabel_ = ViewKit::label(QString(), TextStyle::headline);
    nameLabel_->setWordWrap(false);
    layout->addWidget(new SymbolView(QStringLiteral("keyboard"), secondary, TextStyle::body, this));
    layout->addWidget(nameLabel_);
    layout->addStretch(1);
    layout->addWidget(new SymbolView(QStringLiteral("chevron.down"), secondary, TextStyle::caption, this));
    // Only children that exist so far are made transparent: the label and symbols. Presses
    // therefore land on the field, while the popup, created below, keeps its mouse input.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    popup_ = new ShortcutPickerPopup(this);
    // A row click touches only the pending key and the marks; the settings stay as they are until
    // confirm.
    popup_->onRowClicked = [this](uint16_t keyCode) {
        pending_ = keyCode;
        popup_->mark(keyCode);
    };
    popup_->onConfirm = [this] { confirm(); };
    popup_->onHidden = [this] { showingPicker_ = false; };
    refresh();
}

void ShortcutRecorderView::refresh()
{
    const QString name = read_().displayName;
    nameLabel_->setText(name);
    // The accessible name carries the key, since the label's text alone is not announced as the
    // field's value.
    setAccessibleName(tr("Hold-to-talk key: %1").arg(name));
}

QScrollArea* ShortcutRecorderView::list() const
{
    return popup_->list();
}

QSize ShortcutRecorderView::sizeHint() const
{
    return { maxFieldWidth, layout()->totalSizeHint().height() };
}

void ShortcutRecorderView::openPicker()
{
    // The label is brought up to date, and the pending key is reset to the stored one, discarding
    // a choice left from a cancelled opening.
    refresh();
    pending_ = read_().keyCode;
    popup_->mark(pending_);
    showingPicker_ = true;
    // The popup is placed before it shows; the marked row is scrolled into view after show, and
    // the popup takes the focus so its keyPressEvent receives Return and Escape.
    placePopup();
    popup_->show();
    popup_->showMarkedRow();
    popup_->setFocus();
}

void ShortcutRecorderView::placePopup()
{
    popup_->adjustSize();
    const QSize size = popup_->size();
    // Centred under the field, 4 pixels below it: a 300-pixel field and a 360-pixel popup give an
    // x offset of -30.
    QPoint topLeft = mapToGlobal(QPoint((width() - size.width()) / 2, height() + 4));
    if (QScreen* screen = this->screen()) {
        // Kept on the screen: sideways within it, and above the field when there is no room below.
        const QRect area = screen->availableGeometry();
        // For a 1920-pixel-wide area starting at 0 and a 360-pixel popup, x is kept within
        // 0..1560; qMax keeps the upper bound at the left edge when the popup is wider than the
        // area.
        topLeft.setX(qBound(area.left(), topLeft.x(), qMax(area.left(), area.right() - size.width() + 1)));
        if (topLeft.y() + size.height() > area.bottom() + 1)
            topLeft.setY(qMax(area.top(), mapToGlobal(QPoint(0, 0)).y() - 4 - size.height()));
    }
    popup_->move(topLeft);
}

void ShortcutRecorderView::confirm()
{
    // Only a pending code that matches a preset is written; otherwise nothing changes, yet the
    // popup still closes and the label is refreshed.
    for (const KeyboardShortcut& preset : KeyboardShortcut::presets()) {
        if (preset.keyCode == pending_) {
            write_(preset);
            break;
        }
    }
    popup_->close();
    refresh();
}

void ShortcutRecorderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor border = ViewKit::color(ViewColor::primary);
    border.setAlphaF(0.12f);
    paintRounded(painter, rect(), 8, ViewKit::color(ViewColor::controlBackground), border);
    if (hasFocus())
        ViewKit::paintFocusRing(painter, rect(), 8);
}

void ShortcutRecorderView::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release inside the field opens the picker, so dragging out before
    // releasing does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openPicker();
    else
        QWidget::mouseReleaseEvent(event);
}

void ShortcutRecorderView::keyPressEvent(QKeyEvent* event)
{
    // With the field focused, Space, Return and Enter open the picker as a click would.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        openPicker();
    else
        QWidget::keyPressEvent(event);
}
