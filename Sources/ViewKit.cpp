#include "ViewKit.h"

#include "IconArtwork.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QWidgetItem>
#include <array>
#include <cmath>

// Resources live in a static library: pull them in explicitly, once.
static void initViewKitResources()
{
    Q_INIT_RESOURCE(harlune);
}

namespace {

void ensureResources()
{
    static const bool loaded = [] {
        initViewKitResources();
        return true;
    }();
    (void)loaded;
}

struct StyleMetrics {
    qreal ratio;
    QFont::Weight weight;
};

// Each named style as a size ratio of the application font and a weight; indexed by TextStyle.
constexpr std::array<StyleMetrics, 10> styleTable { {
    { 2.0, QFont::Normal }, // largeTitle
    { 1.7, QFont::Normal }, // title
    { 1.4, QFont::Normal }, // title2
    { 1.2, QFont::Normal }, // title3
    { 1.0, QFont::DemiBold }, // headline
    { 1.0, QFont::Normal }, // body
    { 0.95, QFont::Normal }, // callout
    { 0.9, QFont::Normal }, // subheadline
    { 0.85, QFont::Normal }, // footnote
    { 0.8, QFont::Normal }, // caption
} };

QColor mixed(const QColor& a, const QColor& b, qreal amountOfB)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * amountOfB,
        a.greenF() + (b.greenF() - a.greenF()) * amountOfB, a.blueF() + (b.blueF() - a.blueF()) * amountOfB);
}

// Mid-tone colours that read on a light and on a dark window alike.
QColor fixedColour(ViewColor colour)
{
    switch (colour) {
    case ViewColor::green:
        return QColor(48, 170, 82);
    case ViewColor::orange:
        return QColor(240, 138, 20);
    case ViewColor::blue:
        return QColor(36, 122, 232);
    case ViewColor::red:
        return QColor(228, 60, 52);
    default:
        return Brand::yellow();
    }
}

// A wrapping label that asks for the width of its text unwrapped, so a stack can place it at
// its own width and still give it the height that width needs; narrower, it wraps.
class WrappingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        if (!wordWrap())
            return QLabel::sizeHint();
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, 100000, 100000),
            int(Qt::TextExpandTabs) | int(alignment()), QLabel::text());
        const QMargins margins = contentsMargins();
        const int width = text.width() + margins.left() + margins.right() + 2 * margin() + 1;
        return { width, heightForWidth(width) };
    }
};

// A widget kept at its preferred width by its alignment is laid out at min(offered, preferred);
// a wrapping label in it needs its height for that width, not for the offered one.
class AlignedItem : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    int heightForWidth(int width) const override
    {
        if (alignment() & Qt::AlignHorizontal_Mask)
            width = qMin(width, sizeHint().width());
        return QWidgetItem::heightForWidth(width);
    }
};

// Whether the widget grows sideways without bound: by its own policy, or through a layout
// holding something that does (a spacer, say). One with a maximum width stays against the
// leading edge instead of being centred in the extra room. Asked of the widget itself, so a
// hidden one answers too.
bool fillsWidth(QWidget* widget)
{
    if (widget->maximumWidth() < QWIDGETSIZE_MAX)
        return false;
    const QSizePolicy policy = widget->sizePolicy();
    if (policy.expandingDirections() & Qt::Horizontal)
        return true;
    QLayout* layout = widget->layout();
    return layout && (policy.horizontalPolicy() & QSizePolicy::GrowFlag)
        && (layout->expandingDirections() & Qt::Horizontal);
}

QString symbolPath(const QString& name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// The sRGB channel's share of luminance, as WCAG reckons it.
qreal linear(qreal channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor& colour)
{
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

qreal screenScale()
{
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

void addStackItem(QBoxLayout* layout, QWidget* item, Qt::Alignment alignment)
{
    if (!item) {
        layout->addStretch(1);
        return;
    }
    const bool vertical = layout->direction() == QBoxLayout::TopToBottom;
    if (vertical && fillsWidth(item))
        alignment &= ~Qt::AlignHorizontal_Mask;
    layout->addWidget(item, 0, alignment);
    if (alignment & Qt::AlignHorizontal_Mask) {
        // addWidget made the widget a child; its layout item is swapped for one that measures
        // height at the width the widget will really get.
        delete layout->takeAt(layout->count() - 1);
        auto* placed = new AlignedItem(item);
        placed->setAlignment(alignment);
        layout->addItem(placed);
    }
}

QWidget* stack(QBoxLayout* layout, const QList<QWidget*>& items, int spacing, Qt::Alignment alignment,
    QWidget* parent)
{
    auto* container = new QWidget(parent);
    container->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items)
        addStackItem(layout, item, alignment);
    return container;
}

// What assistive technology is told about an AccessibleControl; asked afresh each time, so it
// follows the control's state.
class ControlInterface : public QAccessibleWidget {
public:
    explicit ControlInterface(QWidget* widget)
        : QAccessibleWidget(widget)
    {
    }

    QAccessible::Role role() const override
    {
        const AccessibleControl* owner = control();
        return owner ? owner->accessibleRole() : QAccessibleWidget::role();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const AccessibleControl* owner = control();
        if (const std::optional<bool> checked = owner ? owner->accessibleChecked() : std::nullopt) {
            state.checkable = true;
            state.checked = *checked;
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (pressable())
            names << pressAction();
        if (pressable() && control()->accessibleChecked())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (pressable() && (action == pressAction() || action == toggleAction()))
            control()->accessiblePress();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    AccessibleControl* control() const { return dynamic_cast<AccessibleControl*>(object()); }

    bool pressable() const
    {
        static const QList<QAccessible::Role> pressed{QAccessible::Button, QAccessible::RadioButton,
            QAccessible::CheckBox, QAccessible::Link};
        return control() && widget()->isEnabled() && pressed.contains(role());
    }
};

QAccessibleInterface* controlInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && dynamic_cast<AccessibleControl*>(object))
        return new ControlInterface(widget);
    return nullptr;
}

} // namespace

const QColor& Brand::yellow()
{
    static const QColor colour = QColor::fromRgbF(1.0f, 0.82f, 0.12f);
    return colour;
}

namespace ViewKit {

QFont font(TextStyle style, std::optional<QFont::Weight> weight)
{
    const StyleMetrics& metrics = styleTable[static_cast<size_t>(style)];
    QFont result = QApplication::font();
    if (result.pointSizeF() > 0)
        result.setPointSizeF(result.pointSizeF() * metrics.ratio);
    else
        result.setPixelSize(qRound(result.pixelSize() * metrics.ratio));
    result.setWeight(weight.value_or(metrics.weight));
    return result;
}

QColor color(ViewColor colour)
{
    const QPalette palette = QApplication::palette();
    switch (colour) {
    case ViewColor::primary:
        return palette.color(QPalette::WindowText);
    case ViewColor::secondary:
        // The dimmed label colour: text pulled part of the way towards the window.
        return mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.42);
    case ViewColor::windowBackground:
        return palette.color(QPalette::Window);
    case ViewColor::controlBackground:
        return palette.color(QPalette::Base);
    default:
        return fixedColour(colour);
    }
}

QColor focusColour()
{
    return QApplication::palette().color(QPalette::Highlight);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    paintRoundedRect(painter, rect, qMax<qreal>(0, radius - 1), Qt::NoBrush, focusColour(), 2.0);
}

QLabel* label(const QString& text, TextStyle style, std::optional<QFont::Weight> weight, const QColor& colour,
    QWidget* parent)
{
    auto* result = new WrappingLabel(parent);
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(font(style, weight));
    result->setWordWrap(true);
    setLabelColour(result, colour);
    return result;
}

void setLabelColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

bool hasSymbol(const QString& name)
{
    ensureResources();
    return !name.isEmpty() && QFile::exists(symbolPath(name));
}

QPixmap symbolPixmap(const QString& name, const QColor& colour, int side)
{
    const qreal scale = screenScale();
    const int pixels = qMax(1, qRound(side * scale));
    const QString key = QStringLiteral("harlune-symbol:%1:%2:%3").arg(name, colour.name(QColor::HexArgb)).arg(pixels);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QSvgRenderer renderer;
        if (hasSymbol(name))
            renderer.load(symbolPath(name));
        if (renderer.isValid()) {
            pixmap = QPixmap::fromImage(tintedShape(renderer, colour, QSize(pixels, pixels)));
        } else {
            pixmap = QPixmap(pixels, pixels);
            pixmap.fill(Qt::transparent);
        }
        QPixmapCache::insert(key, pixmap);
    }
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIcon applicationIcon()
{
    ensureResources();
    QSvgRenderer renderer(QStringLiteral(":/harlune.svg"));
    QIcon icon;
    // The sides the build installs the PNG icons at.
    for (const int side : {HARLUNE_ICON_SIDES})
        icon.addPixmap(QPixmap::fromImage(IconArtwork::drawn(renderer, side)));
    return icon;
}

int symbolSide(TextStyle style)
{
    // A symbol stands about as tall as the style's capitals and descenders together.
    return qMax(8, qRound(QFontMetricsF(font(style)).height() * 0.92));
}

void makeProminent(QPushButton* button, const QColor& tint)
{
    const bool light = tint.lightnessF() > 0.55;
    const QColor text = light ? QColor(28, 28, 30) : QColor(Qt::white);
    QColor disabledFill = tint;
    disabledFill.setAlphaF(0.45f);
    QColor disabledText = text;
    disabledText.setAlphaF(0.55f);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: %1; color: %2; border: 1px solid %1; border-radius: 6px;"
        " padding: 5px 15px; }"
        "QPushButton:hover { background-color: %3; border-color: %3; }"
        "QPushButton:pressed { background-color: %4; border-color: %4; }"
        "QPushButton:focus { border-color: %7; }"
        "QPushButton:disabled { background-color: %5; border-color: transparent; color: %6; }")
            .arg(tint.name(), text.name(), tint.lighter(108).name(), tint.darker(112).name(),
                disabledFill.name(QColor::HexArgb), disabledText.name(QColor::HexArgb), tint.darker(150).name()));
    QFont semibold = button->font();
    semibold.setWeight(QFont::DemiBold);
    button->setFont(semibold);
    button->setCursor(Qt::PointingHandCursor);
}

QPushButton* prominentButton(const QString& text, const QColor& tint, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    makeProminent(button, tint);
    return button;
}

void makeDefault(QPushButton* button)
{
    button->setDefault(true);
    for (int key : { Qt::Key_Return, Qt::Key_Enter }) {
        auto* shortcut = new QShortcut(QKeySequence(key), button);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
    }
}

void paintMaterial(QPainter& painter, const QRectF& rect, qreal radius)
{
    const QPalette palette = QApplication::palette();
    QColor fill = palette.color(QPalette::Base);
    fill.setAlphaF(0.7f);
    QColor border = palette.color(QPalette::WindowText);
    border.setAlphaF(0.09f);
    paintRoundedRect(painter, rect, radius, fill, border, 1.0);
}

void paintRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill, const QColor& outline,
    qreal outlineWidth)
{
    const qreal inset = outlineWidth / 2;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outline.alpha() > 0 ? QPen(outline, outlineWidth) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawPath(path);
    painter.restore();
}

QImage tintedShape(QSvgRenderer& renderer, const QColor& colour, QSize size, const QRectF& target)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, target.isEmpty() ? QRectF(QPointF(0, 0), size) : target);
    // Only the artwork's shape counts; the colour is ours.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

qreal contrastRatio(const QColor& a, const QColor& b)
{
    const qreal first = luminance(a);
    const qreal second = luminance(b);
    return (qMax(first, second) + 0.05) / (qMin(first, second) + 0.05);
}

QColor colourOnOwnTint(const QColor& colour, qreal fillOpacity)
{
    const QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Window);
    if (window.lightnessF() < 0.5)
        return colour;
    // The fill as it shows on the window and on a card, whose material lies on the window.
    const QColor card = mixed(window, palette.color(QPalette::Base), 0.7);
    const QColor backgrounds[] = { mixed(window, colour, fillOpacity), mixed(card, colour, fillOpacity) };
    const auto readable = [&backgrounds](const QColor& text) {
        for (const QColor& background : backgrounds) {
            if (contrastRatio(text, background) < 4.5)
                return false;
        }
        return true;
    };
    QColor shade = colour.toHsl();
    while (!readable(shade) && shade.lightnessF() > 0)
        shade.setHslF(shade.hslHueF(), shade.hslSaturationF(), qMax(0.0f, shade.lightnessF() - 0.01f));
    return shade.toRgb();
}

QWidget* hstack(const QList<QWidget*>& items, int spacing, Qt::Alignment alignment, QWidget* parent)
{
    return stack(new QHBoxLayout, items, spacing, alignment, parent);
}

QWidget* vstack(const QList<QWidget*>& items, int spacing, Qt::Alignment alignment, QWidget* parent)
{
    return stack(new QVBoxLayout, items, spacing, alignment, parent);
}

void announce(QWidget* widget)
{
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace ViewKit

// AccessibleControl

AccessibleControl::AccessibleControl()
{
    // Before any control is asked for: an interface, once made, is kept for the widget's life.
    static const bool installed = [] {
        QAccessible::installFactory(controlInterface);
        return true;
    }();
    (void)installed;
}

void AccessibleControl::announceCheckedChange(QWidget* control)
{
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

// SymbolView

SymbolView::SymbolView(const QString& name, const QColor& colour, TextStyle style, QWidget* parent)
    : SymbolView(name, colour, ViewKit::symbolSide(style), parent)
{
}

SymbolView::SymbolView(const QString& name, const QColor& colour, int side, QWidget* parent)
    : QWidget(parent)
    , name_(name)
    , colour_(colour)
    , side_(side)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(side_, side_);
}

void SymbolView::setSymbol(const QString& name, const QColor& colour)
{
    name_ = name;
    colour_ = colour;
    update();
}

QSize SymbolView::sizeHint() const
{
    return { side_, side_ };
}

void SymbolView::paintEvent(QPaintEvent*)
{
    if (!ViewKit::hasSymbol(name_))
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, ViewKit::symbolPixmap(name_, colour_, side_));
}

// BrandLockup

BrandLockup::BrandLockup(QWidget* parent)
    : BrandLockup(QStringLiteral(":/MenuBarIcon.svg"), parent)
{
}

BrandLockup::BrandLockup(const QString& imagePath, QWidget* parent)
    : QWidget(parent)
{
    ensureResources();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    imageFrame_ = new QWidget(this);
    imageFrame_->setFixedSize(24, 24);
    nameLabel_ = ViewKit::label(QStringLiteral("Harlune"), TextStyle::headline, QFont::Bold);
    nameLabel_->setWordWrap(false);
    layout->addWidget(imageFrame_, 0, Qt::AlignVCenter);
    layout->addWidget(nameLabel_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QSvgRenderer renderer(imagePath);
    if (renderer.isValid()) {
        imageSize_ = renderer.defaultSize();
        // Tinted at the screen's scale once; the lockup only copies it when painting.
        const qreal scale = screenScale();
        image_ = QPixmap::fromImage(ViewKit::tintedShape(renderer, Brand::yellow(), imageSize_ * scale));
        image_.setDevicePixelRatio(scale);
    }
}

QRect BrandLockup::imageRect() const
{
    if (imageSize_.isEmpty())
        return {};
    QRect rect(QPoint(0, 0), imageSize_);
    rect.moveCenter(imageFrame_->geometry().center());
    return rect;
}

void BrandLockup::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    // Drawn here rather than in the frame so an image larger than the frame is not cut to it.
    QPainter painter(this);
    const QRectF frame = imageFrame_->geometry();
    QRectF target(QPointF(0, 0), QSizeF(imageSize_));
    target.moveCenter(frame.center());
    painter.drawPixmap(target.topLeft(), image_);
}

// StatusPill

StatusPill::StatusPill(const QString& text, const QString& systemImage, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , systemImage_(systemImage)
    , color_(color)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    // On a light palette a pale colour's text is drawn in a darker shade, to stay readable.
    const QColor ink = ViewKit::colourOnOwnTint(color, fillOpacity);
    symbol_ = new SymbolView(systemImage, ink, TextStyle::callout, this);
    label_ = ViewKit::label(text, TextStyle::callout, QFont::DemiBold, ink);
    label_->setWordWrap(false);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor fill = color_;
    fill.setAlphaF(fillOpacity);
    ViewKit::paintRoundedRect(painter, rect(), height() / 2.0, fill);
}

// PermissionRow

PermissionRow::PermissionRow(const QString& title, const QString& detail, bool allowed, const QString& actionTitle,
    std::function<void()> action, QWidget* parent)
    : QWidget(parent)
    , title_(title)
    , detail_(detail)
    , actionTitle_(actionTitle)
    , allowed_(allowed)
    , action_(action ? std::move(action) : [] {})
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(16);
    statusSymbol_ = allowed
        ? new SymbolView(QStringLiteral("checkmark.circle.fill"), ViewKit::color(ViewColor::green), TextStyle::title2)
        : new SymbolView(QStringLiteral("exclamationmark.circle.fill"), Brand::yellow(), TextStyle::title2);
    QWidget* texts = ViewKit::vstack({ ViewKit::label(title, TextStyle::headline),
                                         ViewKit::label(detail, TextStyle::body, std::nullopt,
                                             ViewKit::color(ViewColor::secondary)) },
        4);
    statusSymbol_->setAccessibleName(allowed ? tr("%1 granted").arg(title) : tr("%1 needed").arg(title));
    actionButton_ = new QPushButton(actionTitle, this);
    actionButton_->setAutoDefault(false);
    // A button whose text does not say which permission it is for ("Open Settings") says so here.
    if (!actionTitle.contains(title))
        actionButton_->setAccessibleName(tr("%1 for %2").arg(actionTitle, title));
    connect(actionButton_, &QPushButton::clicked, this, [this] { action_(); });
    layout->addWidget(statusSymbol_, 0, Qt::AlignVCenter);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addWidget(actionButton_, 0, Qt::AlignVCenter);
}

void PermissionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ViewKit::paintMaterial(painter, rect(), 8);
}

PermissionRow* PermissionRow::place(PermissionRow* row, QBoxLayout* layout, const QString& title,
    const QString& detail, bool allowed, const QString& actionTitle, std::function<void()> action)
{
    if (row && row->title_ == title && row->detail_ == detail && row->allowed_ == allowed
        && row->actionTitle_ == actionTitle)
        return row;
    auto* replacement = new PermissionRow(title, detail, allowed, actionTitle, std::move(action));
    layout->insertWidget(row ? layout->indexOf(row) : -1, replacement);
    if (!row)
        return replacement;
    // The new button takes the old one's place in the Tab order, and its focus before the old
    // row hides, so the focus neither jumps elsewhere nor drags a scroll area after it.
    QWidget::setTabOrder(row->actionButton_, replacement->actionButton_);
    replacement->setVisible(!row->isHidden());
    if (row->actionButton_->hasFocus())
        replacement->actionButton_->setFocus(Qt::OtherFocusReason);
    row->hide();
    layout->removeWidget(row);
    row->deleteLater();
    return replacement;
}

// OutlinedCheckBox

OutlinedCheckBox::OutlinedCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
}

void OutlinedCheckBox::paintEvent(QPaintEvent* event)
{
    QCheckBox::paintEvent(event);
    // The style's own box edge is drawn from the window colour and all but vanishes on a card;
    // the secondary text colour stands out from cards in either palette. Keyboard focus keeps
    // the style's highlighted edge.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QPainter painter(this);
    ViewKit::paintRoundedRect(painter, box, 0, Qt::NoBrush, ViewKit::color(ViewColor::secondary), 1.0);
}

// SectionCard

SectionCard::SectionCard(const QString& title, const std::optional<QString>& subtitle,
    const QList<QWidget*>& content, QWidget* parent)
    : QWidget(parent)
    , content_(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(16);
    titleLabel_ = ViewKit::label(title, TextStyle::title3, QFont::DemiBold);
    QList<QWidget*> heading { titleLabel_ };
    if (subtitle) {
        subtitleLabel_ = ViewKit::label(*subtitle, TextStyle::body, std::nullopt, ViewKit::color(ViewColor::secondary));
        heading.append(subtitleLabel_);
    }
    addStackItem(layout, ViewKit::vstack(heading, 4), Qt::AlignLeft);
    for (QWidget* item : content_)
        addStackItem(layout, item, Qt::AlignLeft);
}

void SectionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ViewKit::paintMaterial(painter, rect(), 8);
}

// PageShell

PageShell::PageShell(const QString& title, const QString& subtitle, const QList<QWidget*>& content, QWidget* parent)
    : QScrollArea(parent)
    , content_(content)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // Not a Tab stop of its own: it would show nothing. Tab still scrolls to the focused control.
    setFocusPolicy(Qt::NoFocus);

    titleLabel_ = ViewKit::label(title, TextStyle::largeTitle, QFont::Bold);
    subtitleLabel_ = ViewKit::label(subtitle, TextStyle::title3, std::nullopt, ViewKit::color(ViewColor::secondary));
    column_ = ViewKit::vstack({ ViewKit::vstack({ titleLabel_, subtitleLabel_ }, 8) }, 22);
    column_->setMaximumWidth(maxColumnWidth);
    for (QWidget* item : content_)
        addStackItem(static_cast<QBoxLayout*>(column_->layout()), item, Qt::AlignLeft);

    // The column's side margins are set from the viewport's width in placeColumn.
    auto* canvas = new QWidget;
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setSpacing(0);
    canvasLayout->addWidget(column_);
    canvasLayout->addStretch(1);
    setWidget(canvas);
    viewport()->setAutoFillBackground(false);
    placeColumn();
}

void PageShell::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placeColumn();
}

void PageShell::placeColumn()
{
    // Padding 32 all round; past 900 + 2 × 32 the extra width is shared equally on both sides.
    const int width = viewport()->width();
    const int extra = qMax(0, width - (maxColumnWidth + 2 * padding));
    const int left = padding + extra / 2;
    const int right = padding + (extra - extra / 2);
    if (QLayout* layout = widget()->layout()) {
        const QMargins wanted(left, padding, right, padding);
        if (layout->contentsMargins() != wanted)
            layout->setContentsMargins(wanted);
    }
}
