/*
 * Checks LinuxWindowFocus against a live display. The frame it reports must equal a shown, focused
 * line edit's current geometry, and the pointer position must follow QCursor::setPos. With DISPLAY
 * naming a display nobody serves, both queries give nullopt.
 */
#include "Platform/Linux/LinuxWindowFocus.h"

#include "EventLoop.h"

#include <QCursor>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

TEST(LinuxWindowFocusTest, ActiveWindowFrameIsTheFocusedWindowsPlace)
{
    LinuxWindowFocus focus;
    // Two distinct places, so a frame that stayed fixed from the first window, or matched only by
    // chance, fails on the second.
    for (const QRect place : { QRect(40, 60, 300, 50), QRect(700, 500, 240, 80) }) {
        QLineEdit field;
        field.setGeometry(place);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return field.isActiveWindow() && field.hasFocus(); }));
        // The window manager may move it; what counts is where it is now.
        EXPECT_TRUE(waitUntil([&] { return focus.focusedWindowFrame() == field.geometry(); }))
            << focus.focusedWindowFrame().value_or(QRect()).x() << "," << field.geometry().x();
    }
}

TEST(LinuxWindowFocusTest, PointerPosition)
{
    LinuxWindowFocus focus;
    for (const QPoint point : { QPoint(12, 34), QPoint(900, 700) }) {
        QCursor::setPos(point);
        EXPECT_TRUE(waitUntil([&] { return focus.pointerPosition() == point; }));
    }
}

TEST(LinuxWindowFocusTest, NoDisplayKnowsNothing)
{
    const QByteArray display = qgetenv("DISPLAY");
    // DISPLAY is changed before the object is built and restored at the end; a failed EXPECT does
    // not return early, so the restore always runs.
    qputenv("DISPLAY", ":4321");
    LinuxWindowFocus focus;
    EXPECT_EQ(focus.focusedWindowFrame(), std::nullopt);
    EXPECT_EQ(focus.pointerPosition(), std::nullopt);
    qputenv("DISPLAY", display);
}

} // namespace
