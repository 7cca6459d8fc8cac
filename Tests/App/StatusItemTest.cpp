#include "StatusItem.h"

#include "EventLoop.h"
#include "ViewKit.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "WidgetSnapshot.h"

namespace {

using State = Pipeline::State;

// The glyph's colour: the commonest fully opaque colour other than the halo's.
QColor iconColour(const QIcon& icon)
{
    const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 && image.pixelColor(x, y) != StatusItem::haloColour())
                ++counts[image.pixel(x, y)];
    QRgb best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (!counts.contains(best) || it.value() > counts[best])
            best = it.key();
    return QColor::fromRgb(best);
}

TEST(StatusItemTest, MenuHasTheEightEntriesInOrder)
{
    StatusItem item;
    const QList<QAction*> actions = item.menu()->actions();
    ASSERT_EQ(actions.size(), 8);
    struct Entry {
        QString title;
        int tag; // 0: none
        bool enabled;
        bool separator;
    };
    const Entry expected[] = {
        { "Open Harlune", 0, true, false },
        { "Ready", 1, false, false },
        { "Hold Right Option to dictate", 2, false, false },
        { "", 0, true, true },
        { "", 3, true, false },
        { "", 4, true, false },
        { "", 0, true, true },
        { "Quit Harlune", 0, true, false },
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
        EXPECT_EQ(actions[i]->text(), expected[i].title);
        EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
        EXPECT_EQ(actions[i]->data().isValid() ? actions[i]->data().toInt() : 0, expected[i].tag);
    }
    EXPECT_EQ(actions[7]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(item.entryWithTag(4), actions[5]);
    EXPECT_EQ(item.entryWithTag(9), nullptr);
    EXPECT_EQ(item.trayIcon()->contextMenu(), item.menu());
}

TEST(StatusItemTest, EntriesRunTheirCallbacks)
{
    StatusItem item;
    QStringList calls;
    item.onOpenMainWindow = [&] { calls << "open"; };
    item.onOpenAccessibilitySettings = [&] { calls << "ax"; };
    item.onOpenMicSettings = [&] { calls << "mic"; };
    item.onQuit = [&] { calls << "quit"; };
    for (QAction* action : item.menu()->actions())
        if (action->isEnabled() && !action->isSeparator())
            action->trigger();
    EXPECT_EQ(calls, QStringList({ "open", "ax", "mic", "quit" }));
}

TEST(StatusItemTest, CtrlQQuitsWhileTheMenuIsOpen)
{
    StatusItem item;
    int quits = 0;
    item.onQuit = [&] { ++quits; };
    item.menu()->popup(QPoint(100, 100));
    ASSERT_TRUE(waitUntil([&] { return item.menu()->isVisible(); }));
    QTest::keyClick(item.menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    item.menu()->hide();
}

TEST(StatusItemTest, StatusLineAndSymbolFollowTheState)
{
    struct Case {
        State state;
        bool ready;
        bool error;
        QString line;
        QString symbol;
    };
    const Case cases[] = {
        { State::loadingModel, false, false, "Loading local model", "arrow.down.circle" },
        { State::loadingModel, true, true, "Loading local model", "arrow.down.circle" },
        { State::idle, true, true, "Model failed \u2014 open Harlune", "exclamationmark.triangle" },
        { State::idle, false, true, "Model failed \u2014 open Harlune", "exclamationmark.triangle" },
        { State::idle, true, false, "Ready", "mic" },
        { State::idle, false, false, "Preparing model", "arrow.down.circle" },
        { State::recording, false, true, "Recording", "mic.fill" },
        { State::processing, true, true, "Processing locally", "waveform" },
    };
    StatusItem item;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const StatusItem::Look look = StatusItem::lookFor(c.state, c.ready, c.error);
        EXPECT_EQ(look.statusLine, c.line);
        EXPECT_EQ(look.symbol, c.symbol);
        item.render(c.state, c.ready, c.error, QStringLiteral("Left Command"));
        EXPECT_EQ(item.entryWithTag(1)->text(), c.line);
        EXPECT_EQ(item.entryWithTag(2)->text(), QStringLiteral("Hold Left Command to dictate"));
        EXPECT_EQ(item.trayIcon()->toolTip(), c.line);
    }
}

TEST(StatusItemTest, PermissionLines)
{
    StatusItem item;
    struct Case {
        bool trusted;
        int microphone;
        QString accessibility;
        QString mic;
    };
    for (const Case& c : { Case { true, 3, "Accessibility allowed", "Microphone allowed" },
             Case { false, 0, "Accessibility needed...", "Microphone needed..." },
             Case { true, 1, "Accessibility allowed", "Microphone needed..." },
             Case { false, 2, "Accessibility needed...", "Microphone needed..." } }) {
        item.setPermissionLines(c.trusted, c.microphone);
        EXPECT_EQ(item.entryWithTag(3)->text(), c.accessibility);
        EXPECT_EQ(item.entryWithTag(4)->text(), c.mic);
        EXPECT_TRUE(item.entryWithTag(3)->isEnabled());
        EXPECT_TRUE(item.entryWithTag(4)->isEnabled());
    }
}

TEST(StatusItemTest, IconIsTintedYellowOnlyWhileRecording)
{
    StatusItem item;
    const QColor text = StatusItem::glyphColour();
    item.render(State::idle, true, false, "Right Option");
    ASSERT_FALSE(item.trayIcon()->icon().isNull());
    const QImage idleImage = item.trayIcon()->icon().pixmap(22, 22).toImage();
    EXPECT_EQ(iconColour(item.trayIcon()->icon()), text);
    item.render(State::recording, true, false, "Right Option");
    EXPECT_EQ(iconColour(item.trayIcon()->icon()), StatusItem::recordingTint());
    item.render(State::processing, true, false, "Right Option");
    EXPECT_EQ(iconColour(item.trayIcon()->icon()), text);
    // With the artwork present, every state shows the same shape.
    EXPECT_EQ(item.trayIcon()->icon().pixmap(22, 22).toImage(), idleImage);
}

TEST(StatusItemTest, MissingArtworkFallsBackToTheStateSymbol)
{
    StatusItem item(QStringLiteral(":/no-such-icon.svg"));
    item.render(State::idle, true, false, "Right Option");
    const QImage mic = item.trayIcon()->icon().pixmap(22, 22).toImage();
    ASSERT_FALSE(mic.isNull());
    EXPECT_EQ(mic, StatusItem::tintedIcon(":/symbols/mic.svg", StatusItem::glyphColour())
                       .pixmap(22, 22)
                       .toImage());
    item.render(State::processing, true, false, "Right Option");
    const QImage waveform = item.trayIcon()->icon().pixmap(22, 22).toImage();
    EXPECT_NE(waveform, mic);
    item.render(State::recording, true, false, "Right Option");
    EXPECT_EQ(iconColour(item.trayIcon()->icon()), StatusItem::recordingTint());
}

// Panels come light and dark: on either, much of the icon stands out from the panel (at
// least 3:1, the contrast asked of a graphic), in every state.
TEST(StatusItemTest, IconStandsOutOnLightAndDarkPanels)
{
    struct Case {
        const char* name;
        QColor panel;
        State state;
    };
    const Case cases[] = {
        { "light-idle", QColor("#f0f0f0"), State::idle },
        { "light-recording", QColor("#f0f0f0"), State::recording },
        { "dark-idle", QColor("#2b2b2b"), State::idle },
        { "dark-recording", QColor("#2b2b2b"), State::recording },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusItem item;
        item.render(c.state, true, false, "Right Option");
        // The tray's size, and a large one for a person to look at.
        QWidget panel;
        panel.setAutoFillBackground(true);
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window, c.panel);
        panel.setPalette(palette);
        auto* layout = new QHBoxLayout(&panel);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* tray = new QLabel;
        tray->setPixmap(item.trayIcon()->icon().pixmap(22, 22));
        tray->setFixedSize(22, 22);
        layout->addWidget(tray, 0, Qt::AlignTop);
        auto* large = new QLabel;
        large->setPixmap(item.trayIcon()->icon().pixmap(64, 64));
        layout->addWidget(large);
        panel.adjustSize();
        saveSnapshot(panel, QStringLiteral("StatusItemTest-%1").arg(QLatin1String(c.name)));

        const QImage shown = panel.grab().toImage().copy(tray->geometry());
        ASSERT_EQ(shown.size(), QSize(22, 22));
        int standingOut = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                standingOut += ViewKit::contrastRatio(shown.pixelColor(x, y), c.panel) >= 3.0 ? 1 : 0;
        // The glyph alone covers some 120 of the 484 pixels; a black one on the dark panel, or
        // a yellow one on the light panel, leaves none that stand out.
        EXPECT_GE(standingOut, 80) << "pixels standing out";
    }
}

// The looks a dictation passes through, and the other idle looks.
struct Render {
    State state;
    bool ready;
    bool error;
};
constexpr Render everyLook[] = {
    {State::loadingModel, false, false},
    {State::idle, false, false},
    {State::idle, true, false},
    {State::recording, true, false},
    {State::processing, true, false},
    {State::idle, true, true},
};

// The tray and Qt's pixmap cache keep what they are handed by its cache key: a state seen again
// hands over the icon it had before, not a new copy of it.
TEST(StatusItemTest, RepeatedStatesReuseTheirIcons)
{
    for (const QString& artwork : {QStringLiteral(":/MenuBarIcon.svg"), QStringLiteral(":/no-such-icon.svg")}) {
        SCOPED_TRACE(artwork.toStdString());
        StatusItem item(artwork);
        QList<qint64> first;
        for (const Render& r : everyLook) {
            item.render(r.state, r.ready, r.error, "Right Option");
            ASSERT_FALSE(item.trayIcon()->icon().isNull());
            first << item.trayIcon()->icon().cacheKey();
        }
        for (int round = 0; round < 2; ++round)
            for (size_t i = 0; i < std::size(everyLook); ++i) {
                item.render(everyLook[i].state, everyLook[i].ready, everyLook[i].error, "Right Option");
                EXPECT_EQ(item.trayIcon()->icon().cacheKey(), first[i]) << "look " << i;
            }
    }
}

// The memory the process holds, in KiB: the resident size, as the kernel counts it. Under
// AddressSanitizer that also counts the freed blocks it holds back to catch a use after free,
// so there it is the blocks in use.
long memoryInUseKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
#endif
}

// Hundreds of dictations tint the icon over and over; memory must not grow with each one.
TEST(StatusItemTest, ResidentSizeStaysFlatOverManyDictations)
{
    StatusItem item;
    const auto dictate = [&] {
        for (const State state : {State::recording, State::processing, State::idle}) {
            item.render(state, true, false, "Right Option");
            // What a tray does with it: draw it at its own size.
            item.trayIcon()->icon().pixmap(24, 24);
            QCoreApplication::processEvents();
        }
    };
    for (int i = 0; i < 50; ++i)
        dictate();
    const long before = memoryInUseKiB();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 400; ++i)
        dictate();
    const long growth = memoryInUseKiB() - before;
    // An icon rendered anew at every change grew it by some 16 KiB a dictation.
    EXPECT_LT(growth, 1024) << "KiB grown over 400 dictations";
}

TEST(StatusItemTest, ShowsInTheTrayWhenOneIsThere)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no tray host on this display";
    StatusItem item;
    EXPECT_FALSE(item.trayIcon()->isVisible()); // no image yet, nothing to show
    item.render(State::idle, false, false, "Right Option");
    EXPECT_TRUE(item.trayIcon()->isVisible());
    // Embedded in the tray host: it has a place on the screen.
    EXPECT_TRUE(waitUntil([&] { return !item.trayIcon()->geometry().isEmpty(); }));
}

} // namespace
