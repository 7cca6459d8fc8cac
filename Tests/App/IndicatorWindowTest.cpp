#include "IndicatorWindow.h"

#include "EventLoop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

int activeTimers(const IndicatorController& indicator)
{
    int count = 0;
    for (QTimer* timer : indicator.panel()->findChildren<QTimer*>())
        count += timer->isActive() ? 1 : 0;
    return count;
}

TEST(IndicatorWindowTest, PanelIsBuiltHiddenAndNeverTakesFocus)
{
    IndicatorController indicator;
    QWidget* panel = indicator.panel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(indicator.size(), QSize(96, 40));
    EXPECT_EQ(panel->size(), QSize(96, 40));
    const Qt::WindowFlags flags = panel->windowFlags();
    for (Qt::WindowType flag : { Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
             Qt::WindowTransparentForInput })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(activeTimers(indicator), 0);
}

TEST(IndicatorWindowTest, PanelIsShapedToItsRoundedBackground)
{
    // Without a compositor only the window's shape keeps the corners from showing black.
    IndicatorController indicator;
    const QRegion shape = indicator.panel()->mask();
    for (QPoint inside : { QPoint(48, 20), QPoint(48, 0), QPoint(48, 39), QPoint(0, 20), QPoint(95, 20) })
        EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();
    for (QPoint corner : { QPoint(0, 0), QPoint(3, 3), QPoint(95, 0), QPoint(0, 39), QPoint(92, 36) })
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
}

TEST(IndicatorWindowTest, ShowsCentredNinetySixAboveTheAvailableAreaBottom)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    IndicatorController indicator;
    for (auto show : { &IndicatorController::showRecording, &IndicatorController::showProcessing }) {
        (indicator.*show)();
        const QRect frame = indicator.panel()->frameGeometry();
        EXPECT_TRUE(indicator.panel()->isVisible());
        EXPECT_EQ(frame.size(), QSize(96, 40));
        EXPECT_EQ(frame.y() + frame.height(), area.y() + area.height() - 96);
        EXPECT_EQ(frame.x() + 48, area.x() + area.width() / 2);
        indicator.hide();
        EXPECT_FALSE(indicator.panel()->isVisible());
    }
}

TEST(IndicatorWindowTest, BarGeometryFollowsThePhase)
{
    struct Case {
        double phase;
        int index;
    };
    const QPointF centre(48, 20);
    for (const Case c : { Case { 0, 0 }, Case { 0, 4 }, Case { 0.35, 2 }, Case { 1.5707963, 0 }, Case { 7.7, 3 } }) {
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

TEST(IndicatorWindowTest, DrawsFiveWhiteBarsOfTheFormulaHeight)
{
    IndicatorController indicator;
    indicator.showRecording();
    ASSERT_TRUE(waitUntil([&] { return indicator.bars()->phase() > 1.0; }));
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

TEST(IndicatorWindowTest, TimerRunsOnlyWhileRecordingAndNeverTwice)
{
    IndicatorController indicator;
    indicator.showRecording();
    indicator.showRecording();
    EXPECT_TRUE(indicator.bars()->isAnimating());
    EXPECT_EQ(activeTimers(indicator), 1);
    EXPECT_TRUE(waitUntil([&] { return indicator.bars()->phase() >= 0.7; }));

    indicator.showProcessing();
    EXPECT_FALSE(indicator.bars()->isAnimating());
    EXPECT_TRUE(indicator.spinner()->isAnimating());
    EXPECT_TRUE(indicator.bars()->isHidden());
    EXPECT_FALSE(indicator.spinner()->isHidden());
    EXPECT_EQ(activeTimers(indicator), 1); // the spinner's own
    const double phase = indicator.bars()->phase();
    spinFor(150);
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
    EXPECT_GE(indicator.bars()->phase(), phase);
    EXPECT_TRUE(waitUntil([&] { return indicator.bars()->phase() > phase + 0.3; }));
    indicator.hide();
}

TEST(IndicatorWindowTest, ShowingLeavesTheFocusedWindowActive)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &field; }));
    IndicatorController indicator;
    indicator.showRecording();
    spinFor(300);
    EXPECT_EQ(QApplication::activeWindow(), &field);
    EXPECT_TRUE(field.hasFocus());
    indicator.showProcessing();
    spinFor(300);
    EXPECT_EQ(QApplication::activeWindow(), &field);
    indicator.hide();
}

} // namespace
