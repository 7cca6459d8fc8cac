#pragma once

// The building blocks every page and the first-run guide are made of: the accent colour,
// the named text styles and colours, symbols, buttons, rounded shapes, and the blocks
// BrandLockup, StatusPill, PermissionRow, SectionCard and PageShell.

#include <QAccessible>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QBoxLayout;
class QPainter;
class QSvgRenderer;
class QVBoxLayout;

// The accent colour of the whole interface.
struct Brand {
    Brand() = delete;
    // sRGB (1.0, 0.82, 0.12), made once on first use and shared from then on.
    static const QColor& yellow();
};

// The desktop's named text styles, each a size and weight relative to the application font.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The named colours of the interface. Secondary and the window and control backgrounds come
// from the palette, so a dark palette works too.
enum class ViewColor { primary, secondary, green, orange, blue, red, yellow, windowBackground, controlBackground };

namespace ViewKit {

// The style's font; weight overrides the style's own weight when given.
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
QColor color(ViewColor color);
// The colour that marks keyboard focus: the palette's highlight, which stands out on light and
// dark windows alike.
QColor focusColour();
// A ring of the focus colour, 2 wide, just inside rect.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);

// A label in the given style and colour; word-wrapped labels grow in height with their text.
QLabel* label(const QString& text, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
    const QColor& colour = color(ViewColor::primary), QWidget* parent = nullptr);
void setLabelColour(QLabel* label, const QColor& colour);

// Symbol artwork lives at :/symbols/<name>.svg; true when the name has artwork.
bool hasSymbol(const QString& name);
// The symbol drawn as a shape only, in colour, fitted into a square of side pixels (at the
// screen's scale). A name without artwork gives a transparent pixmap of that size.
QPixmap symbolPixmap(const QString& name, const QColor& colour, int side);
// The pixel side of a symbol set in a text style, as the style's cap height suggests.
int symbolSide(TextStyle style);

// Harlune's application icon, the brand mark on a tile, drawn at the desktop's usual icon sizes
// (16 to 256 pixels) for window frames, task bars and the window switcher.
QIcon applicationIcon();

// "bordered-prominent" push button: filled with tint, text readable on it. It is not made the
// default button by this; see makeDefault.
QPushButton* prominentButton(const QString& text, const QColor& tint = Brand::yellow(), QWidget* parent = nullptr);
void makeProminent(QPushButton* button, const QColor& tint = Brand::yellow());
// Makes the button its window's default: Return and Enter anywhere in the window click it
// while it is visible and enabled. Plain QPushButton::setDefault does that only inside a
// QDialog; this works in any window. Other buttons of the window should not be autoDefault.
void makeDefault(QPushButton* button);

// The translucent fill standing in for the regular material, as an antialiased rounded rect.
void paintMaterial(QPainter& painter, const QRectF& rect, qreal radius);
// Every rounded shape of the interface: an antialiased rounded rectangle on rect inset by half the
// outline's width, filled, and stroked with the outline when it is not transparent, so the line
// stays inside rect. A capsule is one whose radius is half its height.
void paintRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QBrush& fill,
    const QColor& outline = Qt::transparent, qreal outlineWidth = 0);

// An SVG's shape only, in one colour, in a transparent image of size (device pixels); the
// artwork fills target, or the whole image when target is empty, keeping its proportions.
QImage tintedShape(QSvgRenderer& renderer, const QColor& colour, QSize size, const QRectF& target = {});

// The WCAG contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white).
qreal contrastRatio(const QColor& a, const QColor& b);
// The colour for text and symbols drawn on a fill of that same colour at fillOpacity: the
// colour itself where the palette is dark; where it is light, the colour or a darker shade of
// its hue, whichever first stands 4.5:1 against the fill on the window and on a card.
QColor colourOnOwnTint(const QColor& colour, qreal fillOpacity);

// A horizontal or vertical row of widgets with the given spacing, no margins. A null item is a
// flexible spacer. In a vertical stack an item that grows sideways (an Expanding policy, a
// layout holding a spacer) or wraps its text takes the full width; any other keeps its own
// width against the alignment's edge. SectionCard and PageShell place their items the same way.
QWidget* hstack(const QList<QWidget*>& items, int spacing, Qt::Alignment alignment = Qt::AlignVCenter, QWidget* parent = nullptr);
QWidget* vstack(const QList<QWidget*>& items, int spacing, Qt::Alignment alignment = Qt::AlignLeft, QWidget* parent = nullptr);

// Tells assistive technology to speak the widget's name now (a changed status, say), as an
// alert coming from it.
void announce(QWidget* widget);

} // namespace ViewKit

// A custom-drawn widget as assistive technology should see it: the role it plays, whether it is
// checked, and what its press action does. Its name and description are the widget's
// accessibleName and accessibleDescription. Such a widget derives from this as well as QWidget;
// one derived from a stock widget other than QWidget needs Q_OBJECT, or Qt's own interface for
// the stock class answers first.
class AccessibleControl {
public:
    AccessibleControl();
    virtual ~AccessibleControl() = default;

    virtual QAccessible::Role accessibleRole() const = 0;
    // Empty where the control cannot be checked.
    virtual std::optional<bool> accessibleChecked() const { return std::nullopt; }
    // Buttons, radio buttons and links have a press action, which runs this.
    virtual void accessiblePress() {}

    // Tells assistive technology that the control's checked state changed.
    static void announceCheckedChange(QWidget* control);
};

// A symbol drawn at its style's size in one colour. A name without artwork keeps the frame
// and draws nothing. To assistive technology it is a graphic, named only where the symbol
// says something (a status).
class SymbolView : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    SymbolView(const QString& name, const QColor& colour, TextStyle style = TextStyle::body, QWidget* parent = nullptr);
    SymbolView(const QString& name, const QColor& colour, int side, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    const QColor& colour() const { return colour_; }
    void setSymbol(const QString& name, const QColor& colour);
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QColor colour_;
    int side_;
};

// The app's mark in Brand.yellow, in a 24 × 24 frame, beside the product name.
class BrandLockup : public QWidget {
    Q_OBJECT
public:
    explicit BrandLockup(QWidget* parent = nullptr);
    // The mark from another SVG file; one that does not load leaves the frame empty.
    explicit BrandLockup(const QString& imagePath, QWidget* parent = nullptr);

    // The 24 × 24 frame the mark is centred on.
    QWidget* imageFrame() const { return imageFrame_; }
    QLabel* nameLabel() const { return nameLabel_; }
    // Where the mark is drawn, at its own size; empty when there is no mark.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* imageFrame_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QSize imageSize_;
    QPixmap image_;
};

// A small capsule badge: symbol and text in colour on colour at opacity 0.12.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    StatusPill(const QString& text, const QString& systemImage, const QColor& color, QWidget* parent = nullptr);

    // The capsule's fill is the colour at this opacity.
    static constexpr qreal fillOpacity = 0.12;

    const QString& text() const { return text_; }
    const QString& systemImage() const { return systemImage_; }
    const QColor& color() const { return color_; }
    SymbolView* symbol() const { return symbol_; }
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString systemImage_;
    QColor color_;
    SymbolView* symbol_ = nullptr;
    QLabel* label_ = nullptr;
};

// One permission line: status symbol, title and detail, and an action button.
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(const QString& title, const QString& detail, bool allowed, const QString& actionTitle,
        std::function<void()> action, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }
    bool allowed() const { return allowed_; }
    // "checkmark.circle.fill" in green when allowed, else "exclamationmark.circle.fill" in yellow.
    SymbolView* statusSymbol() const { return statusSymbol_; }
    QPushButton* actionButton() const { return actionButton_; }

    // Puts a row with these fields in row's place in layout, or at its end when row is null, and
    // returns it. A row that already shows them is kept as it is, so a refresh that changes
    // nothing loses no click and no keyboard focus on its button. A replaced row hands that
    // focus on and goes on the next pass of the event loop, since a click on its own button may
    // be what led here.
    static PermissionRow* place(PermissionRow* row, QBoxLayout* layout, const QString& title,
        const QString& detail, bool allowed, const QString& actionTitle, std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString detail_;
    QString actionTitle_;
    bool allowed_;
    std::function<void()> action_;
    SymbolView* statusSymbol_ = nullptr;
    QPushButton* actionButton_ = nullptr;
};

// A check box whose box keeps an outline that stands out from the card under it in light and
// dark palettes alike; the style draws everything else.
class OutlinedCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit OutlinedCheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled card holding any content; each content widget is an item of its own, 16 apart.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    SectionCard(const QString& title, const std::optional<QString>& subtitle, const QList<QWidget*>& content,
        QWidget* parent = nullptr);

    QLabel* titleLabel() const { return titleLabel_; }
    // Null when the card was made without a subtitle.
    QLabel* subtitleLabel() const { return subtitleLabel_; }
    const QList<QWidget*>& content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QList<QWidget*> content_;
};

// The scrolling frame of every sidebar page: title, subtitle, then the page's items 22 apart,
// in a column at most 900 wide with 32 padding, centred when the area is wider than 964.
class PageShell : public QScrollArea {
    Q_OBJECT
public:
    PageShell(const QString& title, const QString& subtitle, const QList<QWidget*>& content, QWidget* parent = nullptr);

    // The padded column holding heading and content.
    QWidget* column() const { return column_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subtitleLabel() const { return subtitleLabel_; }
    const QList<QWidget*>& content() const { return content_; }

    static constexpr int maxColumnWidth = 900;
    static constexpr int padding = 32;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeColumn();

    QWidget* column_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QList<QWidget*> content_;
};
