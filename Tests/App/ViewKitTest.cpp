/*
 * Tests the ViewKit layer by building its colours, fonts, symbol artwork and composite widgets,
 * showing them, letting events settle, and then checking geometry and rendered pixels. The helpers
 * at the top render a widget onto a transparent image and reduce it to a few measures: how many
 * pixels are non-transparent, the most opaque colour, and whether two colours are close per RGB
 * channel. Tests compare those measures against palette, brand or tint colours. Several tests
 * replace the application palette and put the saved one back, so ViewKit colour lookups are
 * exercised under light and dark windows. Tests that call saveSnapshot also write images for a
 * person to inspect.
 */
#include "ViewKit.h"

#include "LightAndDarkPalettes.h"
#include "WidgetSnapshot.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {

// Every symbol name the interface draws: sidebar, guide, pages, picker, status item and the
// status symbols of the app state.
const QStringList usedSymbols {
    "checkmark.circle.fill", "exclamationmark.circle.fill", "exclamationmark.triangle.fill",
    "exclamationmark.triangle", "house", "gearshape", "keyboard", "speedometer", "info.circle", "lock.fill",
    "lock.shield", "nosign", "rectangle.3.group", "arrow.down.circle", "person.crop.circle.badge.xmark", "clock",
    "largecircle.fill.circle", "circle", "wifi.slash", "chevron.down", "checkmark", "mic", "mic.fill", "waveform",
};

// The widget drawn on a transparent image, without any window background.
QImage renderAlone(QWidget& widget)
{
    // Premultiplied ARGB filled with transparent, so any pixel the widget leaves unpainted reads
    // alpha 0; opaquePixels and strongestColour rely on that.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty RenderFlags also leave out DrawChildren, so only the widget's own painting appears;
    // that is why the pill test renders its symbol child separately.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Counts every pixel with nonzero alpha, including faint antialiased edges; a fully transparent
// image, such as a missing symbol's, gives 0.
int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

// The colour of the most opaque pixel, un-premultiplied.
QColor strongestColour(const QImage& image)
{
    // Starting at alpha 0 means an all-transparent image returns transparent, and the strict
    // comparison keeps the first pixel in scan order among equally opaque ones.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() > best.alpha())
                best = colour;
        }
    // Converted to an RGB spec so the red(), green() and blue() reads in near are meaningful.
    return best.toRgb();
}

// Alpha is ignored and each channel difference is inclusive: with the default 6, (200,30,40)
// matches (206,34,40) but not (207,30,40).
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Shows the widget and drains events before geometry or pixels are read.
void showAndSettle(QWidget& widget)
{
    widget.show();
    QCoreApplication::processEvents();
    // A second pass handles events posted while the first batch ran, such as layout requests
    // raised by the first round of resizing.
    QCoreApplication::processEvents();
}

// The position of a widget inside an ancestor.
QRect rectIn(const QWidget* widget, const QWidget* ancestor)
{
    // mapTo needs ancestor to really be an ancestor; the rectangle keeps the widget's size and
    // moves its top-left into ancestor coordinates.
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Returned without a parent; the card, stack or page it is handed to becomes its parent.
QWidget* fixedBox(int width, int height)
{
    auto* box = new QWidget;
    box->setFixedSize(width, height);
    return box;
}

// The single %1 fills width, height and viewBox, so the file is a side×side square filled with
// SVG's default black fill.
QString writeSvg(const QTemporaryDir& dir, const QString& name, int side)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                              "viewBox=\"0 0 %1 %1\"><rect width=\"%1\" height=\"%1\"/></svg>")
                   .arg(side)
                   .toUtf8());
    return path;
}

// Address equality shows each call returns the same object; the components are checked within
// 0.002 and alpha must be exactly 1.
TEST(ViewKitTest, BrandYellowIsMadeOnceWithItsValue)
{
    const QColor& first = Brand::yellow();
    EXPECT_EQ(&first, &Brand::yellow());
    EXPECT_NEAR(first.redF(), 1.0, 0.002);
    EXPECT_NEAR(first.greenF(), 0.82, 0.002);
    EXPECT_NEAR(first.blueF(), 0.12, 0.002);
    EXPECT_EQ(first.alphaF(), 1.0);
}

TEST(ViewKitTest, TextStylesAreRatiosOfTheApplicationFont)
{
    // Each case holds a style, its expected size as a multiple of the application font's point
    // size, and its default weight.
    struct Case {
        TextStyle style;
        double ratio;
        int weight;
    };
    const Case cases[] = {
        { TextStyle::largeTitle, 2.0, QFont::Normal },
        { TextStyle::title, 1.7, QFont::Normal },
        { TextStyle::title2, 1.4, QFont::Normal },
        { TextStyle::title3, 1.2, QFont::Normal },
        { TextStyle::headline, 1.0, QFont::DemiBold },
        { TextStyle::body, 1.0, QFont::Normal },
        { TextStyle::callout, 0.95, QFont::Normal },
        { TextStyle::subheadline, 0.9, QFont::Normal },
        { TextStyle::footnote, 0.85, QFont::Normal },
        { TextStyle::caption, 0.8, QFont::Normal },
    };
    // pointSizeF is -1 when the application font is sized in pixels, which would make every ratio
    // meaningless, so the test stops there.
    const double base = QApplication::font().pointSizeF();
    ASSERT_GT(base, 0);
    for (const Case& c : cases) {
        const QFont font = ViewKit::font(c.style);
        // For example, a 13 pt base with title's 1.7 must give 22.1 pt within 0.01.
        EXPECT_NEAR(font.pointSizeF(), base * c.ratio, 0.01) << int(c.style);
        EXPECT_EQ(font.weight(), c.weight) << int(c.style);
        // A weight argument replaces the style's weight but leaves its size alone.
        EXPECT_EQ(ViewKit::font(c.style, QFont::Bold).weight(), QFont::Bold) << int(c.style);
        EXPECT_NEAR(ViewKit::font(c.style, QFont::Bold).pointSizeF(), font.pointSizeF(), 0.01);
    }
}

TEST(ViewKitTest, NamedColoursFollowThePalette)
{
    // Kept so the palette can be restored at the end and later tests see the original one.
    const QPalette saved = QApplication::palette();
    for (const QColor& window : { QColor(240, 240, 240), QColor(30, 30, 32) }) {
        QPalette palette = saved;
        // Text is paired to the window by lightness: a light window gets near-black text and a
        // dark one near-white.
        const QColor text = window.lightness() > 128 ? QColor(20, 20, 20) : QColor(235, 235, 235);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        // Base is set to something other than Window so controlBackground is shown to follow Base
        // exactly.
        palette.setColor(QPalette::Base, window.lighter(110));
        QApplication::setPalette(palette);
        EXPECT_EQ(ViewKit::color(ViewColor::primary), text);
        EXPECT_EQ(ViewKit::color(ViewColor::windowBackground), window);
        EXPECT_EQ(ViewKit::color(ViewColor::controlBackground), window.lighter(110));
        // Secondary lies between the text and the window.
        const int secondary = ViewKit::color(ViewColor::secondary).lightness();
        EXPECT_GT(secondary, qMin(text.lightness(), window.lightness()));
        EXPECT_LT(secondary, qMax(text.lightness(), window.lightness()));
        // The fixed colours stand apart from the window on either palette.
        for (ViewColor fixed : { ViewColor::green, ViewColor::orange, ViewColor::blue, ViewColor::red })
            EXPECT_GT(qAbs(ViewKit::color(fixed).lightness() - window.lightness()), 50) << int(fixed);
    }
    QApplication::setPalette(saved);
    // Checked after the restore: the yellow entry is the brand colour whatever the palette.
    EXPECT_EQ(ViewKit::color(ViewColor::yellow), Brand::yellow());
}

TEST(ViewKitTest, EverySymbolTheInterfaceUsesHasArtwork)
{
    // For each of the 24 names: artwork must exist, and at 22 px it must cover more than 20
    // pixels.
    for (const QString& name : usedSymbols) {
        EXPECT_TRUE(ViewKit::hasSymbol(name)) << name.toStdString();
        // A saturated red tint is used so any leftover black artwork would fail near.
        const QImage image = ViewKit::symbolPixmap(name, QColor(200, 30, 40), 22).toImage();
        EXPECT_GT(opaquePixels(image), 20) << name.toStdString();
        // Tinted: the artwork's own black is gone.
        EXPECT_TRUE(near(strongestColour(image), QColor(200, 30, 40))) << name.toStdString();
    }
    // A sheet of the artwork at a large size, for a person to look over.
    QList<QWidget*> large;
    // Each symbol gets its own SymbolView at 44 px in the primary colour.
    for (const QString& name : usedSymbols)
        large.append(new SymbolView(name, ViewKit::color(ViewColor::primary), 44));
    // The 24 views are split into two rows of 12; the unique_ptr deletes the sheet when the test
    // ends.
    std::unique_ptr<QWidget> sheet(ViewKit::vstack({ ViewKit::hstack(large.mid(0, 12), 16),
                                                       ViewKit::hstack(large.mid(12), 16) },
        16));
    // Filled so the saved snapshot has the window colour behind the symbols.
    sheet->setAutoFillBackground(true);
    showAndSettle(*sheet);
    saveSnapshot(*sheet, QStringLiteral("ViewKit-Symbols"));
}

TEST(ViewKitTest, MissingSymbolKeepsItsFrameAndDrawsNothing)
{
    // An unknown name and an empty name are both treated as missing.
    for (const QString& name : { QStringLiteral("no.such.symbol"), QString() }) {
        EXPECT_FALSE(ViewKit::hasSymbol(name));
        const QPixmap pixmap = ViewKit::symbolPixmap(name, Qt::black, 18);
        // The device-independent size is compared so the check holds when the pixmap has a device
        // pixel ratio above 1.
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(18, 18));
        EXPECT_EQ(opaquePixels(pixmap.toImage()), 0);
        SymbolView view(name, Qt::black, 18);
        // The view keeps its full 18×18 size even without artwork, so surrounding layout does not
        // shift.
        EXPECT_EQ(view.sizeHint(), QSize(18, 18));
        EXPECT_EQ(view.size(), QSize(18, 18));
        EXPECT_EQ(opaquePixels(renderAlone(view)), 0);
    }
    // A known name drawing pixels shows the zero counts above come from the missing artwork and
    // not from renderAlone.
    SymbolView present(QStringLiteral("checkmark"), Qt::black, 18);
    EXPECT_GT(opaquePixels(renderAlone(present)), 0);
}

TEST(ViewKitTest, SymbolSidesGrowWithTheTextStyle)
{
    // Sides must rise strictly from caption through body to title2.
    EXPECT_LT(ViewKit::symbolSide(TextStyle::caption), ViewKit::symbolSide(TextStyle::body));
    EXPECT_LT(ViewKit::symbolSide(TextStyle::body), ViewKit::symbolSide(TextStyle::title2));
    // The TextStyle overload sizes the view from symbolSide of that style.
    SymbolView view(QStringLiteral("house"), Qt::black, TextStyle::title2);
    EXPECT_EQ(view.sizeHint(), QSize(ViewKit::symbolSide(TextStyle::title2), ViewKit::symbolSide(TextStyle::title2)));
}

TEST(ViewKitTest, SymbolViewRedrawsWithANewSymbol)
{
    // Starts with a missing name, then swaps in a real one and a new colour.
    SymbolView view(QStringLiteral("no.such.symbol"), Qt::black, 20);
    view.setSymbol(QStringLiteral("circle"), QColor(0, 120, 0));
    EXPECT_EQ(view.name(), QStringLiteral("circle"));
    // Rendering afterwards shows the new colour, so the view repaints with the new symbol.
    EXPECT_TRUE(near(strongestColour(renderAlone(view)), QColor(0, 120, 0)));
}

TEST(ViewKitTest, BrandLockupPlacesTheMarkAndTheName)
{
    // The default constructor uses the built-in mark.
    BrandLockup lockup;
    showAndSettle(lockup);
    saveSnapshot(lockup, QStringLiteral("ViewKit-BrandLockup"));
    EXPECT_EQ(lockup.imageFrame()->size(), QSize(24, 24));
    EXPECT_EQ(lockup.nameLabel()->text(), QStringLiteral("Harlune"));
    EXPECT_EQ(lockup.nameLabel()->font().weight(), QFont::Bold);
    // QRect::right() is left + width - 1, so right() + 1 is the first column past the frame; a
    // frame at x 0 puts the name at x 34.
    EXPECT_EQ(lockup.nameLabel()->x(), lockup.imageFrame()->geometry().right() + 1 + 10);
    // The drawn mark is centred on the frame.
    EXPECT_EQ(lockup.imageRect().center(), lockup.imageFrame()->geometry().center());
    const QRect frame = lockup.imageFrame()->geometry();
    // Cropping to the frame and taking its most opaque colour shows the mark is painted in brand
    // yellow.
    EXPECT_TRUE(near(strongestColour(renderAlone(lockup).copy(frame)), Brand::yellow()));
}

TEST(ViewKitTest, BrandLockupDrawsALargeMarkUnscaledAndAMissingOneNotAtAll)
{
    // The directory and the written files are removed when it goes out of scope.
    QTemporaryDir dir;
    struct Case {
        QString path;
        QSize drawn;
    };
    // A mark larger than the frame, one smaller, and a path with no file; an invalid QSize marks
    // the case where nothing is drawn.
    const Case cases[] = {
        { writeSvg(dir, QStringLiteral("large.svg"), 40), QSize(40, 40) },
        { writeSvg(dir, QStringLiteral("small.svg"), 16), QSize(16, 16) },
        { dir.filePath(QStringLiteral("absent.svg")), QSize() },
    };
    for (const Case& c : cases) {
        BrandLockup lockup(c.path);
        showAndSettle(lockup);
        const QRect frame = lockup.imageFrame()->geometry();
        // The frame stays 24×24 whatever the mark's size.
        EXPECT_EQ(frame.size(), QSize(24, 24));
        // The name stands where it would with any mark.
        EXPECT_EQ(lockup.nameLabel()->x(), frame.right() + 1 + 10);
        // The mark is drawn at its own size, not scaled to the frame, and the rect is 0×0 when the
        // file is missing.
        EXPECT_EQ(lockup.imageRect().size(), c.drawn.isValid() ? c.drawn : QSize(0, 0));
        const QImage image = renderAlone(lockup);
        // Just right of the frame, inside the spacing: covered only by an unscaled 40-wide mark.
        const QColor beside = image.pixelColor(frame.right() + 4, frame.center().y());
        EXPECT_EQ(beside.alpha() > 200, c.drawn.width() == 40) << c.path.toStdString();
        const QColor centre = image.pixelColor(frame.center());
        // Any drawn mark covers the frame centre, and there it must be brand yellow.
        EXPECT_EQ(centre.alpha() > 200, c.drawn.isValid()) << c.path.toStdString();
        if (c.drawn.isValid()) {
            EXPECT_TRUE(near(centre.toRgb(), Brand::yellow()));
        }
    }
}

TEST(ViewKitTest, ApplicationIconIsTheYellowMarkOnADarkTileAtEverySize)
{
    // The icon must offer exactly these seven sizes, in this order.
    const QIcon icon = ViewKit::applicationIcon();
    const QList<QSize> sizes { { 16, 16 }, { 24, 24 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 }, { 256, 256 } };
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QSize& size : sizes) {
        // Adds the side to every failure message in this iteration.
        SCOPED_TRACE(size.width());
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), size);
        const int side = size.width();
        // Outside the tile's rounded corner; the tile's left edge; the middle bar; the tile
        // above that bar.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        // Positions are given on a 128 grid and scaled with integer arithmetic: x is 1 at 16 px
        // and 24 at 256 px; tolerance 12 allows for resampling blur.
        EXPECT_TRUE(near(image.pixelColor(side * 12 / 128, side / 2), Brand::yellow(), 12));
        EXPECT_TRUE(near(image.pixelColor(side / 2, side / 2), Brand::yellow(), 12));
        // y is side × 20 / 128, e.g. 2 at 16 px and 20 at 128 px; the pixel there must be fully
        // opaque and dark.
        const QColor tile = image.pixelColor(side / 2, side * 20 / 128);
        EXPECT_EQ(tile.alpha(), 255);
        EXPECT_LT(tile.lightness(), 40);
    }
}

TEST(ViewKitTest, StatusPillIsSymbolAndTextOnTheirColourInACapsule)
{
    struct Case {
        QString text;
        QString symbol;
        QColor colour;
    };
    const Case cases[] = {
        { QStringLiteral("Model ready"), QStringLiteral("checkmark.circle.fill"), ViewKit::color(ViewColor::green) },
        { QStringLiteral("Offline after model cache"), QStringLiteral("wifi.slash"), Brand::yellow() },
        { QStringLiteral("No account"), QStringLiteral("person.crop.circle.badge.xmark"),
            ViewKit::color(ViewColor::blue) },
    };
    // Numbers the snapshots 0, 1, 2.
    int index = 0;
    for (const Case& c : cases) {
        StatusPill pill(c.text, c.symbol, c.colour);
        showAndSettle(pill);
        saveSnapshot(pill, QStringLiteral("ViewKit-StatusPill-%1").arg(index++));
        EXPECT_EQ(pill.label()->text(), c.text);
        EXPECT_EQ(pill.symbol()->name(), c.symbol);
        EXPECT_EQ(pill.color(), c.colour);
        // The ink is derived from the colour and the pill's fill opacity, and both the symbol and
        // the label must use exactly it.
        const QColor ink = ViewKit::colourOnOwnTint(c.colour, StatusPill::fillOpacity);
        EXPECT_EQ(pill.symbol()->colour(), ink);
        EXPECT_EQ(pill.label()->palette().color(QPalette::WindowText), ink);
        EXPECT_EQ(pill.label()->font().weight(), QFont::DemiBold);
        // The layout is 12 px leading padding, 8 px gap, 12 px trailing padding and 8 px above and
        // below: a 17 px label and 18 px symbol give a 34 px pill.
        EXPECT_EQ(pill.symbol()->x(), 12);
        EXPECT_EQ(pill.label()->x(), pill.symbol()->geometry().right() + 1 + 8);
        EXPECT_EQ(pill.width() - pill.label()->geometry().right() - 1, 12);
        EXPECT_EQ(pill.height(), qMax(pill.label()->height(), pill.symbol()->height()) + 16);

        const QImage image = renderAlone(pill);
        // The padding shows the colour at 0.12; the corners lie outside the capsule.
        const QColor padding = image.pixelColor(pill.width() / 2, 3);
        EXPECT_NEAR(padding.alphaF(), 0.12, 0.02);
        // At about 12 % alpha, un-premultiplying loses precision, hence the wider tolerance of 12.
        EXPECT_TRUE(near(padding.toRgb(), c.colour, 12));
        // Both corners fall outside the capsule's rounding and stay transparent.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(pill.width() - 1, pill.height() - 1).alpha(), 0);
        // The symbol is rendered on its own because renderAlone leaves out children.
        EXPECT_TRUE(near(strongestColour(renderAlone(*pill.symbol())), ink));
    }
}

TEST(ViewKitTest, StatusPillTextReadsOnItsOwnFillInBothPalettes)
{
    const QColor colours[] = { Brand::yellow(), ViewKit::color(ViewColor::green), ViewKit::color(ViewColor::blue),
        ViewKit::color(ViewColor::orange) };
    for (const auto& [name, palette] : lightAndDark()) {
        const ScopedPalette scope(palette);
        for (const QColor& colour : colours) {
            SCOPED_TRACE(name.toStdString() + " " + colour.name().toStdString());
            // On a card, as most pills stand.
            auto* pill = new StatusPill(QStringLiteral("Offline after model cache"), QStringLiteral("wifi.slash"), colour);
            SectionCard card(QStringLiteral("Data handling"), std::nullopt, { pill });
            showAndSettle(card);
            // grab includes children and the card background, so the label text and the pill fill
            // both appear.
            const QImage image = card.grab().toImage();
            const QRect area(pill->mapTo(&card, QPoint()), pill->size());
            // The fill is sampled at mid-width, 3 px below the pill's top edge.
            const QColor fill = image.pixelColor(area.center().x(), area.top() + 3);
            const QRect text(pill->label()->mapTo(&card, QPoint()), pill->label()->size());
            // Only the shade changes, and only on a light palette: the hue stays.
            const QColor ink = pill->label()->palette().color(QPalette::WindowText);
            // Only lightness may change: the hue stays within 0.01 of the pill colour.
            EXPECT_NEAR(ink.hslHueF(), colour.hslHueF(), 0.01);
            const bool light = name == QStringLiteral("light");
            if (!light) {
                // On the dark palette the colour is used unchanged as the ink.
                EXPECT_EQ(ink, colour);
            }
            // Every colour reads on a light palette; the pale yellow, the accent, on both.
            if (light || colour == Brand::yellow()) {
                // A contrast of at least 4.5 is required between the label's text and the sampled
                // fill.
                EXPECT_GE(strongestContrast(image, text, fill), 4.5);
            }
            // colour.name() starts with '#', which mid(1) drops from the snapshot name.
            saveSnapshot(card, QStringLiteral("ViewKit-StatusPill-%1-%2").arg(name, colour.name().mid(1)));
        }
    }
}

TEST(ViewKitTest, PermissionRowShowsItsStateAndAlwaysItsButton)
{
    struct Case {
        bool allowed;
        QString symbol;
        QColor colour;
    };
    const Case cases[] = {
        { true, QStringLiteral("checkmark.circle.fill"), ViewKit::color(ViewColor::green) },
        { false, QStringLiteral("exclamationmark.circle.fill"), Brand::yellow() },
    };
    for (const Case& c : cases) {
        // Counts calls to the row's action callback, captured by reference for this iteration.
        int runs = 0;
        QWidget window;
        auto* row = new PermissionRow(QStringLiteral("Microphone"), QStringLiteral("Required for voice capture."),
            c.allowed, QStringLiteral("Open Microphone Settings"), [&runs] { ++runs; }, &window);
        // Window and row both get 620 px so the button can be checked against the trailing edge.
        window.resize(620, row->sizeHint().height());
        row->resize(620, row->sizeHint().height());
        showAndSettle(window);
        saveSnapshot(*row, QStringLiteral("ViewKit-PermissionRow-%1").arg(c.allowed ? "allowed" : "needed"));
        EXPECT_EQ(row->statusSymbol()->name(), c.symbol);
        EXPECT_EQ(row->statusSymbol()->colour(), c.colour);
        // The status symbol is sized like title2 text and sits 18 px in.
        EXPECT_EQ(row->statusSymbol()->sizeHint().width(), ViewKit::symbolSide(TextStyle::title2));
        EXPECT_EQ(row->statusSymbol()->x(), 18);
        QPushButton* button = row->actionButton();
        EXPECT_EQ(button->text(), QStringLiteral("Open Microphone Settings"));
        // The button is shown and enabled whether or not the permission is allowed.
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
        // Pushed to the trailing edge, 18 in.
        EXPECT_EQ(row->width() - button->geometry().right() - 1, 18);
        // One click must run the callback exactly once.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(runs, 1);
        const QList<QLabel*> labels = row->findChildren<QLabel*>();
        // Exactly two labels are expected, the title first and then the detail.
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Microphone"));
        EXPECT_EQ(labels[1]->text(), QStringLiteral("Required for voice capture."));
        // The detail starts 4 px below the title.
        EXPECT_EQ(rectIn(labels[1], row).top() - rectIn(labels[0], row).bottom() - 1, 4);
        EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), ViewKit::color(ViewColor::secondary));
    }
}

TEST(ViewKitTest, SectionCardLeavesOutOnlyAnAbsentSubtitle)
{
    struct Case {
        std::optional<QString> subtitle;
        bool line;
    };
    // An absent subtitle is left out, but an empty string still creates a subtitle line.
    const Case cases[] = {
        { std::nullopt, false },
        { QString(), true },
        { QStringLiteral("Choose the key you hold to dictate."), true },
    };
    int index = 0;
    for (const Case& c : cases) {
        // Fixed-size boxes keep the measured gaps free of size-hint changes.
        QWidget* first = fixedBox(200, 30);
        QWidget* second = fixedBox(120, 20);
        SectionCard card(QStringLiteral("Dictation hotkey"), c.subtitle, { first, second });
        showAndSettle(card);
        saveSnapshot(card, QStringLiteral("ViewKit-SectionCard-%1").arg(index++));
        EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Dictation hotkey"));
        EXPECT_EQ(card.titleLabel()->font().weight(), QFont::DemiBold);
        EXPECT_EQ(card.subtitleLabel() != nullptr, c.line);
        const QRect title = rectIn(card.titleLabel(), &card);
        // The card has 22 px padding, so the title starts at (22, 22).
        EXPECT_EQ(title.topLeft(), QPoint(22, 22));
        int headingBottom = title.bottom();
        if (c.line) {
            const QRect subtitle = rectIn(card.subtitleLabel(), &card);
            EXPECT_EQ(card.subtitleLabel()->text(), c.subtitle.value());
            // The subtitle sits 4 px under the title.
            EXPECT_EQ(subtitle.top() - title.bottom() - 1, 4);
            // Empty or not, the subtitle is a line of body text.
            EXPECT_GE(subtitle.height(), QFontMetrics(ViewKit::font(TextStyle::body)).height());
            headingBottom = subtitle.bottom();
        }
        // 16 px between heading and first item and between items, items at x 22, and 22 px padding
        // below the last item.
        EXPECT_EQ(first->y() - headingBottom - 1, 16);
        EXPECT_EQ(second->y() - first->geometry().bottom() - 1, 16);
        EXPECT_EQ(first->x(), 22);
        EXPECT_EQ(second->x(), 22);
        EXPECT_EQ(card.height() - second->geometry().bottom() - 1, 22);
        // content() returns the items in the order they were given.
        EXPECT_EQ(card.content(), (QList<QWidget*> { first, second }));
    }
}

TEST(ViewKitTest, SectionCardIsAsWideAsItsContentUnlessAnItemStretches)
{
    // Two buttons with no spacer only want their natural width.
    QWidget* buttons = ViewKit::hstack({ new QPushButton(QStringLiteral("Open logs")),
                                           new QPushButton(QStringLiteral("Refresh status")) },
        12);
    // nullptr in a stack becomes stretch, so this row can take any width.
    QWidget* spread = ViewKit::hstack({ new QLabel(QStringLiteral("Left")), nullptr, new QLabel(QStringLiteral("Right")) }, 8);
    auto* narrow = new SectionCard(QStringLiteral("Quick actions"), std::nullopt, { buttons });
    auto* wide = new SectionCard(QStringLiteral("Current status"), std::nullopt, { spread });
    // Both cards go into one 22 px-spaced column resized to 800 px wide.
    QWidget* column = ViewKit::vstack({ narrow, wide }, 22);
    column->resize(800, column->sizeHint().height());
    showAndSettle(*column);
    // A card without stretch keeps its size hint; one with stretch fills the column.
    EXPECT_EQ(narrow->width(), narrow->sizeHint().width());
    EXPECT_LT(narrow->width(), 800);
    EXPECT_EQ(wide->width(), 800);
    // 800 minus 22 px card padding on each side gives 756.
    EXPECT_EQ(spread->width(), 800 - 44);
    delete column;
}

TEST(ViewKitTest, PageShellColumnIsAtMost900AndCentredBeyond964)
{
    struct Case {
        int width;
        int columnX;
        int columnWidth;
    };
    // Under 964 the column is width - 64 at x 32; from 964 (900 + 64) it is capped at 900 and
    // centred, e.g. (1000 - 900) / 2 = 50 and (1400 - 900) / 2 = 250.
    const Case cases[] = {
        { 500, 32, 436 },
        { 700, 32, 636 },
        { 964, 32, 900 },
        { 1000, 50, 900 },
        { 1400, 250, 900 },
    };
    for (const Case& c : cases) {
        // The stretch in the card lets it fill the column, so card width equals column width.
        auto* card = new SectionCard(QStringLiteral("Card"), std::nullopt,
            { ViewKit::hstack({ new QLabel(QStringLiteral("Spreads")), nullptr }, 8) });
        PageShell page(QStringLiteral("Settings"), QStringLiteral("Behavior, privacy, and launch options."), { card });
        page.resize(c.width, 600);
        showAndSettle(page);
        // At 600 px tall nothing scrolls, so no scrollbar narrows the viewport and shifts the
        // expected numbers.
        EXPECT_FALSE(page.verticalScrollBar()->isVisible()) << c.width;
        const QRect column = rectIn(page.column(), page.viewport());
        EXPECT_EQ(column.x(), c.columnX) << c.width;
        EXPECT_EQ(column.width(), c.columnWidth) << c.width;
        // The column starts 32 px below the viewport top.
        EXPECT_EQ(column.y(), 32) << c.width;
        EXPECT_EQ(card->width(), c.columnWidth) << c.width;
        const QRect title = rectIn(page.titleLabel(), page.column());
        const QRect subtitle = rectIn(page.subtitleLabel(), page.column());
        EXPECT_EQ(title.topLeft(), QPoint(0, 0));
        // 8 px from title to subtitle, then 22 px to the first item.
        EXPECT_EQ(subtitle.top() - title.bottom() - 1, 8);
        EXPECT_EQ(card->y() - subtitle.bottom() - 1, 22);
        EXPECT_EQ(page.titleLabel()->font().weight(), QFont::Bold);
        EXPECT_EQ(page.subtitleLabel()->palette().color(QPalette::WindowText), ViewKit::color(ViewColor::secondary));
        if (c.width == 1400)
            saveSnapshot(page, QStringLiteral("ViewKit-PageShell-wide"));
    }
}

TEST(ViewKitTest, PageShellScrollsTallContentHeadingAndAll)
{
    // Two 700 px boxes overflow the 500 px page, forcing vertical scrolling.
    QWidget* first = fixedBox(300, 700);
    QWidget* second = fixedBox(300, 700);
    PageShell page(QStringLiteral("Home"), QStringLiteral("Local dictation status."), { first, second });
    page.resize(700, 500);
    showAndSettle(page);
    QScrollBar* bar = page.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(second->y() - first->geometry().bottom() - 1, 22);
    // Everything scrolls: the page's height is the heading, the items, their gaps and the padding.
    const int contentHeight = page.widget()->height();
    // The scrolled widget is the column plus 32 px padding above and below.
    EXPECT_EQ(contentHeight, 32 + page.column()->height() + 32);
    // The scroll range equals content height minus viewport height.
    EXPECT_EQ(bar->maximum(), contentHeight - page.viewport()->height());
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // At the end of the range the title has moved above the viewport, so the heading scrolls with
    // the content rather than staying pinned.
    EXPECT_LT(rectIn(page.titleLabel(), page.viewport()).bottom(), 0);
    // The last item's bottom plus the 32 px padding reaches the viewport's bottom edge.
    EXPECT_EQ(rectIn(second, page.viewport()).bottom() + 1 + 32, page.viewport()->height());
}

TEST(ViewKitTest, PageShellWrapsLongTextInANarrowArea)
{
    // The same sentence is used as the body label, the card subtitle and the page subtitle.
    const QString detail = QStringLiteral("Microphone captures your voice. Accessibility lets Harlune listen for the "
                                          "global hotkey and paste into the active app.");
    QLabel* text = ViewKit::label(detail, TextStyle::body);
    QWidget* after = fixedBox(100, 20);
    auto* card = new SectionCard(QStringLiteral("Permissions"), detail, { text });
    PageShell page(QStringLiteral("Allow the basics"), detail, { card, after });
    // One page is resized narrow, then wide, with a snapshot at each width.
    for (int width : { 360, 1100 }) {
        page.resize(width, 800);
        showAndSettle(page);
        saveSnapshot(page, QStringLiteral("ViewKit-PageShell-wrapped-%1").arg(width));
        const int lineHeight = QFontMetrics(text->font()).lineSpacing();
        // At 360 px the text wraps past two lines; at 1100 px it fits in two or fewer.
        EXPECT_EQ(text->height() > 2 * lineHeight, width == 360) << width;
        // Height at least heightForWidth means no wrapped line is cut off.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << width;
        // The card's right edge stays inside the column, so nothing overflows sideways.
        EXPECT_LE(rectIn(card, page.column()).right(), page.column()->width() - 1) << width;
        EXPECT_EQ(after->y() - card->geometry().bottom() - 1, 22) << width;
        EXPECT_GE(page.subtitleLabel()->height(), page.subtitleLabel()->heightForWidth(page.subtitleLabel()->width()));
    }
}

TEST(ViewKitTest, PlainWrappedLabelsAreNeverCut)
{
    // Labels a page makes itself, not through ViewKit::label.
    const QString text = QStringLiteral("Whisper turbo: more accurate for English and technical speech. Downloads "
                                        "once on first use. ")
                             .repeated(3);
    // Each width builds a fresh page with one label directly in the card and one nested in a
    // stack.
    for (int width : { 380, 700, 1400 }) {
        auto* plain = new QLabel(text);
        plain->setWordWrap(true);
        auto* nested = new QLabel(text);
        nested->setWordWrap(true);
        auto* card = new SectionCard(QStringLiteral("Accuracy"), std::nullopt, { plain, ViewKit::vstack({ nested }, 4) });
        PageShell page(QStringLiteral("Speed & Accuracy"), QStringLiteral("Choose how Harlune listens."), { card });
        page.resize(width, 900);
        showAndSettle(page);
        for (QLabel* label : { plain, nested }) {
            // The same no-cut and no-overflow checks apply to both labels.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << width;
            EXPECT_LE(rectIn(label, page.column()).right(), page.column()->width() - 1) << width;
        }
        if (width == 700)
            saveSnapshot(page, QStringLiteral("ViewKit-PageShell-plain-labels"));
    }
}

TEST(ViewKitTest, StacksPlaceSpacersAndKeepItemsAtTheirWidth)
{
    QLabel* left = ViewKit::label(QStringLiteral("Input Monitoring"), TextStyle::body);
    QLabel* right = ViewKit::label(QStringLiteral("Not required"), TextStyle::body);
    // The nullptr spacer pushes the right label to the row's trailing edge.
    QWidget* row = ViewKit::hstack({ left, nullptr, right }, 8);
    QLabel* lone = ViewKit::label(QStringLiteral("Short"), TextStyle::body);
    QWidget* column = ViewKit::vstack({ row, lone }, 10);
    column->resize(600, column->sizeHint().height());
    showAndSettle(*column);
    // The row fills all 600 px, so the right label ends on column 599.
    EXPECT_EQ(row->width(), 600);
    EXPECT_EQ(left->x(), 0);
    EXPECT_EQ(right->geometry().right(), 599);
    // In a vstack an item without stretch keeps its hinted width instead of filling the column.
    EXPECT_EQ(lone->width(), lone->sizeHint().width());
    EXPECT_EQ(lone->y() - row->geometry().bottom() - 1, 10);
    delete column;
}

TEST(ViewKitTest, ProminentButtonIsFilledWithItsTintAndReadable)
{
    struct Case {
        QColor tint;
        bool darkText;
    };
    // The pale brand yellow expects dark text; a deep blue expects light text.
    const Case cases[] = { { Brand::yellow(), true }, { QColor(30, 60, 160), false } };
    for (const Case& c : cases) {
        QPushButton* button = ViewKit::prominentButton(QStringLiteral("Confirm"), c.tint);
        button->resize(button->sizeHint());
        showAndSettle(*button);
        const QImage image = renderAlone(*button);
        // Pixel 4 px in at mid-height lies in the fill, clear of the text.
        EXPECT_TRUE(near(image.pixelColor(4, button->height() / 2).toRgb(), c.tint));
        // Text pixels: the ones furthest from the tint.
        int darkest = 255, lightest = 0;
        // Scans the middle row for its darkest and lightest pixels.
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = image.pixelColor(x, button->height() / 2).lightness();
            darkest = qMin(darkest, lightness);
            lightest = qMax(lightest, lightness);
        }
        // Dark text must reach lightness below 90, light text above 200.
        if (c.darkText) {
            EXPECT_LT(darkest, 90);
        } else {
            EXPECT_GT(lightest, 200);
        }
        // The button has no parent, so it is deleted here.
        delete button;
    }
    QPushButton plain(QStringLiteral("Cancel"));
    // makeProminent restyles an existing button, and without a tint it fills it with brand yellow.
    ViewKit::makeProminent(&plain);
    plain.resize(plain.sizeHint());
    EXPECT_TRUE(near(renderAlone(plain).pixelColor(4, plain.height() / 2).toRgb(), Brand::yellow()));
}

TEST(ViewKitTest, DefaultButtonAnswersReturnAnywhereInItsWindow)
{
    struct Case {
        int key;
        bool enabled;
        int clicks;
    };
    // Return and Enter click an enabled default button, a disabled one takes no click, and Escape
    // never clicks.
    const Case cases[] = {
        { Qt::Key_Return, true, 1 },
        { Qt::Key_Enter, true, 1 },
        { Qt::Key_Return, false, 0 },
        { Qt::Key_Escape, true, 0 },
    };
    for (const Case& c : cases) {
        QWidget window;
        auto* other = new QPushButton(QStringLiteral("Back"));
        // Turned off so giving this button focus below does not make it the one that takes Return.
        other->setAutoDefault(false);
        QPushButton* forward = ViewKit::prominentButton(QStringLiteral("Continue"));
        ViewKit::makeDefault(forward);
        forward->setEnabled(c.enabled);
        int clicks = 0;
        QObject::connect(forward, &QPushButton::clicked, [&clicks] { ++clicks; });
        // The window becomes the row's parent, so everything is freed with the window.
        auto* row = ViewKit::hstack({ other, nullptr, forward }, 8, Qt::AlignVCenter, &window);
        row->resize(300, 40);
        showAndSettle(window);
        window.activateWindow();
        // Key handling needs an active window; if activation fails, the test stops.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        // The key goes to the other button, which shows Return reaches the default button from
        // anywhere in the window.
        QTest::keyClick(other, Qt::Key(c.key));
        EXPECT_EQ(clicks, c.clicks) << c.key << " " << c.enabled;
        // The button stays the default even when it is disabled.
        EXPECT_TRUE(forward->isDefault());
    }
}

TEST(ViewKitTest, MaterialIsATranslucentRoundedFill)
{
    QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A 120×60 rectangle with 8 px corner radius on a transparent image.
    ViewKit::paintMaterial(painter, QRectF(0, 0, 120, 60), 8);
    painter.end();
    // The corner lies outside the rounding; the centre alpha must be above 60 but below 255, so
    // the fill is translucent.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    const int inside = image.pixelColor(60, 30).alpha();
    EXPECT_GT(inside, 60);
    EXPECT_LT(inside, 255);
}

// A page of every block, built under the given palette.
std::unique_ptr<PageShell> pageOfEveryBlock()
{
    // Three pills in a 14 px-spaced row: brand yellow, blue and green.
    auto* pills = ViewKit::hstack({ new StatusPill(QStringLiteral("Audio stays local"), QStringLiteral("lock.shield"),
                                        Brand::yellow()),
                                      new StatusPill(QStringLiteral("No account"),
                                          QStringLiteral("person.crop.circle.badge.xmark"),
                                          ViewKit::color(ViewColor::blue)),
                                      new StatusPill(QStringLiteral("No subscription"), QStringLiteral("nosign"),
                                          ViewKit::color(ViewColor::green)) },
        14);
    auto* privacy = new SectionCard(QStringLiteral("Local privacy"), std::nullopt, { pills });
    // One allowed and one needed permission row, with empty callbacks.
    auto* rows = ViewKit::vstack(
        { new PermissionRow(QStringLiteral("Microphone"), QStringLiteral("Voice capture is enabled."), true,
              QStringLiteral("Open Microphone Settings"), {}),
            new PermissionRow(QStringLiteral("Accessibility"),
                QStringLiteral("Enable Harlune to use the hotkey outside this window."), false,
                QStringLiteral("Open Accessibility Settings"), {}) },
        12);
    auto* permissions = new SectionCard(QStringLiteral("Permissions"), QStringLiteral("Both are needed to dictate."),
        { rows });
    QList<QWidget*> symbols;
    for (const QString& name : usedSymbols)
        symbols.append(new SymbolView(name, ViewKit::color(ViewColor::primary), TextStyle::title2));
    // Every used symbol at title2 size, the default brand lockup and a prominent button share one
    // card.
    auto* artwork = new SectionCard(QStringLiteral("Symbols"), std::nullopt,
        { ViewKit::hstack(symbols, 10), new BrandLockup, ViewKit::prominentButton(QStringLiteral("Retry")) });
    // Cards are given in the order permissions, privacy, artwork; widgets read the palette that is
    // current when this runs.
    return std::make_unique<PageShell>(QStringLiteral("Home"),
        QStringLiteral("Local dictation status, permissions, and quick actions."),
        QList<QWidget*> { permissions, privacy, artwork });
}

TEST(ViewKitTest, SnapshotOfAPageMadeOfEveryBlockOnLightAndDark)
{
    const QPalette saved = QApplication::palette();
    // The dark palette starts from the saved one and overrides the window, text, base and button
    // roles.
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 236));
    dark.setColor(QPalette::Base, QColor(52, 52, 56));
    dark.setColor(QPalette::Text, QColor(236, 236, 236));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 236));
    for (const auto& [name, palette] : { std::pair { QStringLiteral("light"), saved }, std::pair { QStringLiteral("dark"), dark } }) {
        QApplication::setPalette(palette);
        // The page is built after the palette is set so its widgets pick up that palette's
        // colours.
        std::unique_ptr<PageShell> page = pageOfEveryBlock();
        page->resize(980, 760);
        showAndSettle(*page);
        // The image is read back from the saved file, so the checks cover what was written.
        const QString path = saveSnapshot(*page, QStringLiteral("ViewKit-Page-") + name);
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        // The title is drawn in the palette's text colour on its window colour.
        const QRect title = rectIn(page->titleLabel(), page.get());
        // 20 px right of the title label, on its centre row, must be exactly the window colour.
        EXPECT_EQ(image.pixelColor(title.right() + 20, title.center().y()), palette.color(QPalette::Window));
        bool textFound = false;
        // Scans across the title's centre row and stops at the first pixel within 30 of the text
        // colour.
        for (int x = title.left(); x <= title.right() && !textFound; ++x)
            textFound = near(image.pixelColor(x, title.center().y()), palette.color(QPalette::WindowText), 30);
        EXPECT_TRUE(textFound) << name.toStdString();
    }
    // Restores the saved palette for later tests.
    QApplication::setPalette(saved);
}

} // namespace
