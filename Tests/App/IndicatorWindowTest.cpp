/*
 * Tests the on-screen indicator: an IndicatorController, built over a FakeWindowFocus, owns a
 * frameless panel that shows a BarsView wave while recording and a spinner while processing. The
 * tests check the panel's window flags, its rounded mask and its placement above the bottom of the
 * focused screen's available area. They also check the pure helpers areaFor and barRect against
 * hand-worked numbers, compare rendered pixels with barRect, and confirm that at most one
 * animation timer runs and that showing never takes focus from the active window. FakeWindowFocus
 * supplies a frame and counts every query in questions.
 */
#include "IndicatorWindow.h"

#include "EventLoop.h"
#include "FakeWindowFocus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Counts the running QTimer objects found anywhere under the panel, so only timers parented below
// the panel are seen; tests use it to prove nothing animates while hidden and that the wave and
// spinner never run together.
int activeTimers(const IndicatorController& indicator)
{
    int count = 0;
    for (QTimer* timer : indicator.panel()->findChildren<QTimer*>())
        count += timer->isActive() ? 1 : 0;
    return count;
}

// A new controller leaves the panel hidden at 96 by 40 with no timer running. The four window
// flags and WA_ShowWithoutActivating are what keep a shown panel from taking keyboard focus or
// mouse input.
TEST(IndicatorWindowTest, PanelIsBuiltHiddenAndNeverTakesFocus)
{
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    QWidget* panel = indicator.panel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(indicator.size(), QSize(96, 40));
    EXPECT_EQ(panel->size(), QSize(96, 40));
    const Qt::WindowFlags flags = panel->windowFlags();
    // Streaming the flag into the failure message names whichever of the four is missing.
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
             Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(activeTimers(indicator), 0);
}

TEST(IndicatorWindowTest, PanelIsShapedToItsRoundedBackground)
{
    // Without a compositor only the window's shape keeps the corners from showing black.
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    const QRegion shape = indicator.panel()->mask();
    // Midpoints of the edges lie inside the shape, for example (48, 0) on the top edge and (95,
    // 20) on the right edge of the 96 by 40 panel.
    for (QPoint inside : {QPoint(48, 20), QPoint(48, 0), QPoint(48, 39), QPoint(0, 20), QPoint(95, 20)})
        EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();
    // (3, 3) and (92, 36) are three pixels in from the top-left and bottom-right corners, so the
    // rounding must cut deeper than that.
    for (QPoint corner : {QPoint(0, 0), QPoint(3, 3), QPoint(95, 0), QPoint(0, 39), QPoint(92, 36)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
}

TEST(IndicatorWindowTest, ShowsCentredNinetySixAboveTheAvailableAreaBottom)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    // Both show methods share one placement, so the loop calls each through a pointer to member
    // function and hides before the next.
    for (auto show : {&IndicatorController::showRecording, &IndicatorController::showProcessing}) {
        (indicator.*show)();
        const QRect frame = indicator.panel()->frameGeometry();
        EXPECT_TRUE(indicator.panel()->isVisible());
        EXPECT_EQ(frame.size(), QSize(96, 40));
        // The bottom edge sits 96 above the available bottom: for an available area at y 24 with
        // height 776 the panel ends at 800 - 96 = 704 and starts at 664.
        EXPECT_EQ(frame.y() + frame.height(), area.y() + area.height() - 96);
        // Half the 96 width is 48, so the panel is centred; on a 1280-wide area starting at x 0
        // the frame's x is 640 - 48 = 592.
        EXPECT_EQ(frame.x() + 48, area.x() + area.width() / 2);
        indicator.hide();
        EXPECT_FALSE(indicator.panel()->isVisible());
    }
}

// The screen that has the keyboard focus: that of the focused window, else the pointer's.
TEST(IndicatorWindowTest, AreaIsThatOfTheScreenWithTheFocus)
{
    using Area = IndicatorController::ScreenArea;
    // The second rect of each ScreenArea is the available part that areaFor returns; the left
    // screen loses 24 pixels at the top and the right one 40 at the bottom.
    const Area left{QRect(0, 0, 1280, 800), QRect(0, 24, 1280, 776)};
    const Area right{QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040)};
    struct Case {
        const char* name;
        std::optional<QRect> window;
        std::optional<QPoint> pointer;
        std::optional<QRect> area;
    };
    // The window decides by overlap: 1200 to 1800 has 80 pixels on the left screen and 520 on the
    // right, 900 to 1500 has 380 against 220. A window off every screen falls back to the pointer,
    // and with neither usable the first screen's area is returned.
    const Case cases[] = {
        {"window on the right", QRect(1500, 100, 600, 400), QPoint(10, 10), right.available},
        {"window on the left", QRect(100, 100, 600, 400), QPoint(2000, 10), left.available},
        {"window mostly on the right", QRect(1200, 100, 600, 400), std::nullopt, right.available},
        {"window mostly on the left", QRect(900, 100, 600, 400), std::nullopt, left.available},
        {"no window, pointer on the right", std::nullopt, QPoint(1300, 900), right.available},
        {"window off every screen, pointer on the right", QRect(-900, -900, 100, 100), QPoint(1300, 5),
            right.available},
        {"nothing known", std::nullopt, std::nullopt, left.available},
        {"pointer off every screen", std::nullopt, QPoint(5000, 5000), left.available},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IndicatorController::areaFor({left, right}, c.window, c.pointer), c.area);
    }
    // With no screens there is no area, whatever the window and pointer.
    EXPECT_EQ(IndicatorController::areaFor({}, QRect(0, 0, 10, 10), QPoint()), std::nullopt);
}

// Every show asks the desktop again where the focus is.
TEST(IndicatorWindowTest, EachShowAsksWhereTheFocusIs)
{
    FakeWindowFocus focus;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The focused frame is put on the primary screen so the lookup succeeds; the test only counts
    // how often it is asked.
    focus.frame = QRect(screen->geometry().center(), QSize(200, 100));
    IndicatorController indicator(focus);
    indicator.showRecording();
    // Each show queries focus once; hide asks nothing, so the count stays at two.
    EXPECT_EQ(focus.questions, 1);
    indicator.showProcessing();
    EXPECT_EQ(focus.questions, 2);
    indicator.hide();
    EXPECT_EQ(focus.questions, 2);
}

TEST(IndicatorWindowTest, BarGeometryFollowsThePhase)
{
    struct Case {
        double phase;
        int index;
    };
    const QPointF centre(48, 20);
    for (const Case c : {Case{0, 0}, Case{0, 4}, Case{0.35, 2}, Case{1.5707963, 0}, Case{7.7, 3}}) {
        const QRectF bar = BarsView::barRect(c.phase, c.index, centre);
        const double h = 7 + 15 * std::abs(std::sin(c.phase + 0.7 * c.index));
        EXPECT_DOUBLE_EQ(bar.height(), h);
        EXPECT_DOUBLE_EQ(bar.width(), 4);
        EXPECT_DOUBLE_EQ(bar.x(), 48 - 20 + 9 * c.index);
        EXPECT_DOUBLE_EQ(bar.center().y(), 20);
        EXPECT_GE(bar.height(), 7);
        EXPECT_LE(bar.height(), 22);
    }
    // The five bars span 40 points around the centre.
    EXPECT_DOUBLE_EQ(BarsView::barRect(0, 4, centre).right() - BarsView::barRect(0, 0, centre).left(), 40);
}

// Renders the bars over black after the phase has passed 1.0, then counts bright pixels down each
// bar's centre column; a tolerance of 1.5 allows for antialiased ends.
TEST(IndicatorWindowTest, DrawsFiveWhiteBarsOfTheFormulaHeight)
{
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    indicator.showRecording();
    ASSERT_TRUE(waitUntil([&] { return indicator.bars()->phase() > 1.0; }));
    // Stopping first freezes the phase, so the rendered frame and the barRect formula use the same
    // value.
    indicator.bars()->stop();
    const double phase = indicator.bars()->phase();
    QImage image(indicator.bars()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    indicator.bars()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    for (int i = 0; i < BarsView::barCount; ++i) {
        const QRectF bar = BarsView::barRect(phase, i, centre);
        const int column = int(bar.center().x());
        int white = 0;
        for (int y = 0; y < image.height(); ++y)
            white += qRed(image.pixel(column, y)) > 127 ? 1 : 0;
        EXPECT_NEAR(white, bar.height(), 1.5) << "bar " << i;
    }
    // Between bars nothing is drawn.
    const int gapColumn = int(BarsView::barRect(phase, 0, centre).right() + 2);
    EXPECT_LT(qRed(image.pixel(gapColumn, image.height() / 2)), 128);
}

// A second showRecording must not start a second timer. showProcessing hides the bars, shows the
// spinner and freezes the wave; hiding twice stops everything; recording again swaps back and
// resumes from the frozen phase.
TEST(IndicatorWindowTest, TimerRunsOnlyWhileRecordingAndNeverTwice)
{
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    indicator.showRecording();
    indicator.showRecording();
    EXPECT_TRUE(indicator.bars()->isAnimating());
    EXPECT_EQ(activeTimers(indicator), 1);
    // Waits for the wave to advance, so the phase compared later is not the starting value.
    EXPECT_TRUE(waitUntil([&] { return indicator.bars()->phase() >= 0.7; }));

    indicator.showProcessing();
    EXPECT_FALSE(indicator.bars()->isAnimating());
    EXPECT_TRUE(indicator.spinner()->isAnimating());
    EXPECT_TRUE(indicator.bars()->isHidden());
    EXPECT_FALSE(indicator.spinner()->isHidden());
    EXPECT_EQ(activeTimers(indicator), 1); // the spinner's own
    const double phase = indicator.bars()->phase();
    // An unchanged phase after 150 ms of event loop shows the bars' timer is stopped, not only
    // hidden.
    spinFor(150); // the wave stands still meanwhile
    EXPECT_EQ(indicator.bars()->phase(), phase);

    indicator.hide();
    indicator.hide();
    EXPECT_EQ(activeTimers(indicator), 0);
    EXPECT_FALSE(indicator.panel()->isVisible());

    // Recording after processing unhides the bars and the wave continues where it stopped.
    indicator.showRecording();
    EXPECT_FALSE(indicator.bars()->isHidden());
    EXPECT_TRUE(indicator.spinner()->isHidden());
    EXPECT_FALSE(indicator.spinner()->isAnimating());
    // The phase was not reset to zero by hiding or by the swap back.
    EXPECT_GE(indicator.bars()->phase(), phase);
    EXPECT_TRUE(waitUntil([&] { return indicator.bars()->phase() > phase + 0.3; }));
    indicator.hide();
}

// A real line edit is made the active window first; after each show the event loop runs long
// enough for an activation to land, so an unchanged active window and focus show the panel never
// asked for them.
TEST(IndicatorWindowTest, ShowingLeavesTheFocusedWindowActive)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &field; }));
    FakeWindowFocus focus;
    IndicatorController indicator(focus);
    indicator.showRecording();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(indicator.panel()));
    spinFor(300); // the window manager had time to hand the panel the focus, had it asked for it
    EXPECT_EQ(QApplication::activeWindow(), &field);
    EXPECT_TRUE(field.hasFocus());
    indicator.showProcessing();
    spinFor(300); // likewise
    EXPECT_EQ(QApplication::activeWindow(), &field);
    indicator.hide();
}

} // namespace
