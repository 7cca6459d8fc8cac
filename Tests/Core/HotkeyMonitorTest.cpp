/*
 * Checks HotkeyMonitor, which turns key events from a FakeKeyEvents source into press and release
 * callbacks for one shortcut that can be changed. start installs a global and a local monitor on
 * the source, and stop and the destructor remove them. Each event is judged against the shortcut
 * as it stands at that moment, and isDown tracks whether a press is still open. Modifier keys are
 * judged on flagsChanged events and other keys on key down and up, with a "PTT press" or "PTT
 * release" line logged before each callback.
 */
#include "HotkeyMonitor.h"

#include "FakeKeyEvents.h"
#include "LogCapture.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

constexpr uint64_t shift = KeyboardShortcut::shiftFlag;
constexpr uint64_t option = KeyboardShortcut::optionFlag;
constexpr uint64_t command = KeyboardShortcut::commandFlag;
constexpr uint64_t function = KeyboardShortcut::functionFlag;
constexpr uint64_t capsLock = 0x10000;

// Each helper fills KeyEvent in the order type, key, modifiers, repeat; only down can mark a
// repeat.
KeyEvent flags(uint16_t key, uint64_t modifiers) { return {KeyEvent::flagsChanged, key, modifiers, false}; }
KeyEvent down(uint16_t key, uint64_t modifiers = 0, bool repeat = false) { return {KeyEvent::keyDown, key, modifiers, repeat}; }
KeyEvent up(uint16_t key, uint64_t modifiers = 0) { return {KeyEvent::keyUp, key, modifiers, false}; }

// Key 61 with the option flag, which a new monitor starts with.
const KeyboardShortcut rightOption{61, option, QStringLiteral("Right Option")};

class HotkeyMonitorTest : public ::testing::Test {
protected:
    // The log is shared, so it is cleared for each test; the callbacks append words that the tests
    // compare in order.
    void SetUp() override
    {
        LogCapture::shared().clear();
        monitor.onPress = [this] { reported << QStringLiteral("press"); };
        monitor.onRelease = [this] { reported << QStringLiteral("release"); };
    }

    FakeKeyEvents keyEvents;
    HotkeyMonitor monitor{keyEvents};
    QStringList reported;
};

struct EventCase {
    const char* name;
    KeyboardShortcut shortcut;
    std::vector<KeyEvent> events;
    QStringList expected;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class HotkeyMonitorEvents : public HotkeyMonitorTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(HotkeyMonitorEvents, ReportsPressAndRelease)
{
    monitor.shortcut = GetParam().shortcut;
    monitor.start();
    for (const KeyEvent& event : GetParam().events)
        keyEvents.sendGlobal(event);
    EXPECT_EQ(reported, GetParam().expected);
    QStringList expectedLog;
    for (const QString& word : GetParam().expected)
        expectedLog << (word == QStringLiteral("press") ? QStringLiteral("PTT press") : QStringLiteral("PTT release"));
    // Each reported word must have its log line in the same order, and no other line may be
    // logged.
    EXPECT_EQ(LogCapture::shared().messages(), expectedLog);
}

const QStringList pressRelease{QStringLiteral("press"), QStringLiteral("release")};
const QStringList pressOnly{QStringLiteral("press")};

// A modifier key presses and releases only through flagsChanged on its own key code, and a release
// waits for an event on that key with the flag clear; its stored flags do not matter. An ordinary
// key uses key down and up, ignoring repeats, other keys, flagsChanged and releases without a
// press. It needs its required modifiers only at press time and never needs the three extra bits
// in the last-but-one case.
INSTANTIATE_TEST_SUITE_P(Cases, HotkeyMonitorEvents, ::testing::Values(
    EventCase{"RightOptionAlone", rightOption, {flags(61, option), flags(61, 0)}, pressRelease},
    EventCase{"LeftOptionIgnored", rightOption, {flags(58, option), flags(58, 0)}, {}},
    // Right Option goes up while Left Option is held: the shared flag is still set.
    EventCase{"SharedFlagDelaysRelease", rightOption,
              {flags(61, option), flags(58, option), flags(61, option), flags(58, 0), flags(61, 0)}, pressRelease},
    EventCase{"SharedFlagHeldNoReleaseYet", rightOption, {flags(61, option), flags(58, option), flags(61, option)}, pressOnly},
    EventCase{"KeyDownOfModifierKeyIgnored", rightOption, {down(61, option), up(61)}, {}},
    EventCase{"FlagsClearedWithoutPress", rightOption, {flags(61, 0)}, {}},
    EventCase{"StoredFlagsIrrelevantForModifierKey", KeyboardShortcut{61, 0, QStringLiteral("Right Option")},
              {flags(61, option), flags(61, 0)}, pressRelease},
    EventCase{"FnKey", KeyboardShortcut{63, function, QStringLiteral("Fn")}, {flags(63, function), flags(63, 0)}, pressRelease},
    EventCase{"OrdinaryKeyAutoRepeatIgnored", KeyboardShortcut{0, 0, QStringLiteral("A")},
              {down(0), down(0, 0, true), down(0, 0, true), up(0)}, pressRelease},
    EventCase{"OrdinaryKeyOtherKeyIgnored", KeyboardShortcut{0, 0, QStringLiteral("A")}, {down(1), up(1)}, {}},
    EventCase{"KeyUpWithoutPress", KeyboardShortcut{0, 0, QStringLiteral("A")}, {up(0)}, {}},
    EventCase{"RequiredCommandMissing", KeyboardShortcut{9, command, QStringLiteral("⌘V")}, {down(9, shift), up(9)}, {}},
    // Extra modifiers do not prevent the press; the release does not look at modifiers.
    EventCase{"RequiredCommandHeldThenReleasedFirst", KeyboardShortcut{9, command, QStringLiteral("⌘V")},
              {down(9, 0), up(9), down(9, command | shift), flags(55, 0), up(9, 0)}, pressRelease},
    EventCase{"CapsLockIsOrdinary", KeyboardShortcut{57, 0, QStringLiteral("Caps Lock")},
              {flags(57, capsLock), down(57, capsLock), up(57, capsLock)}, pressRelease},
    EventCase{"LockPadAndHelpBitsNeverRequired", KeyboardShortcut{0, 0x10000 | 0x200000 | 0x400000, QStringLiteral("A")},
              {down(0, 0), up(0)}, pressRelease},
    EventCase{"FlagsChangedIgnoredForOrdinaryKey", KeyboardShortcut{0, 0, QStringLiteral("A")}, {flags(0, option)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeyMonitorTest, StartsWithRightOptionAndNoMonitors)
{
    EXPECT_EQ(monitor.shortcut, rightOption);
    EXPECT_FALSE(monitor.isDown());
    EXPECT_TRUE(keyEvents.monitors.empty());
}

TEST_F(HotkeyMonitorTest, StartTwiceLeavesOneMonitorOfEachKind)
{
    monitor.start();
    monitor.start();
    // A second start still leaves one monitor of each kind, and both listen with the same mask.
    EXPECT_EQ(keyEvents.globalMonitorCount(), 1);
    EXPECT_EQ(keyEvents.localMonitorCount(), 1);
    for (const auto& [token, installed] : keyEvents.monitors)
        EXPECT_EQ(installed.mask, 0x1C00u);
    // A single press is reported, so no duplicate monitor is left behind.
    keyEvents.sendGlobal(flags(61, option));
    EXPECT_EQ(reported, pressOnly);
}

TEST_F(HotkeyMonitorTest, LocalMonitorJudgesAndPassesEventOnUnchanged)
{
    monitor.start();
    const KeyEvent event = flags(61, option);
    // The local monitor returns the event it received, whether or not it matched the shortcut.
    EXPECT_EQ(keyEvents.sendLocal(event), event);
    EXPECT_EQ(reported, pressOnly);
    const KeyEvent ignored = down(12, shift);
    EXPECT_EQ(keyEvents.sendLocal(ignored), ignored);
}

TEST_F(HotkeyMonitorTest, StopRemovesMonitorsAndKeepsIsDown)
{
    monitor.start();
    keyEvents.sendGlobal(flags(61, option));
    monitor.stop();
    EXPECT_TRUE(keyEvents.monitors.empty());
    // stop does not clear isDown, and a second stop does no harm.
    EXPECT_TRUE(monitor.isDown());
    monitor.stop();
    EXPECT_TRUE(keyEvents.monitors.empty());
}

TEST_F(HotkeyMonitorTest, RefusedMonitorsLeaveNothingToRemove)
{
    keyEvents.refuseGlobalMonitor = true;
    // A refused global monitor leaves the local one in place, and stop then has nothing extra to
    // remove.
    monitor.start();
    EXPECT_EQ(keyEvents.globalMonitorCount(), 0);
    EXPECT_EQ(keyEvents.localMonitorCount(), 1);
    monitor.stop();
    EXPECT_TRUE(keyEvents.monitors.empty());
}

TEST_F(HotkeyMonitorTest, DestructionRemovesMonitors)
{
    FakeKeyEvents events;
    {
        HotkeyMonitor shortLived(events);
        shortLived.start();
        // There is one global and one local monitor, and leaving the scope must remove both.
        EXPECT_EQ(events.monitors.size(), 2u);
    }
    EXPECT_TRUE(events.monitors.empty());
}

TEST_F(HotkeyMonitorTest, FlagSetAndLineLoggedBeforeCallback)
{
    QStringList seen;
    // The callbacks read isDown and the log while they run, showing that both are updated before
    // the callback is called.
    monitor.onPress = [&] {
        seen << QStringLiteral("press down=%1 logged=%2").arg(monitor.isDown()).arg(LogCapture::shared().contains(QStringLiteral("PTT press")));
    };
    monitor.onRelease = [&] {
        seen << QStringLiteral("release down=%1 logged=%2").arg(monitor.isDown()).arg(LogCapture::shared().contains(QStringLiteral("PTT release")));
    };
    monitor.start();
    keyEvents.sendGlobal(flags(61, option));
    keyEvents.sendGlobal(flags(61, 0));
    // Changing the shortcut between events needs no restart; the next event is judged against the
    // new shortcut.
    monitor.shortcut = KeyboardShortcut{0, 0, QStringLiteral("A")};
    keyEvents.sendGlobal(down(0));
    keyEvents.sendGlobal(up(0));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("press down=1 logged=1"), QStringLiteral("release down=0 logged=1"),
                                 QStringLiteral("press down=1 logged=1"), QStringLiteral("release down=0 logged=1")}));
}

TEST_F(HotkeyMonitorTest, ShortcutChangeJudgesNextEventAndKeepsIsDown)
{
    monitor.start();
    keyEvents.sendGlobal(flags(61, option));
    monitor.shortcut = KeyboardShortcut{55, command, QStringLiteral("Left Command")};
    // The change keeps isDown as it was and does not reinstall the monitors.
    EXPECT_TRUE(monitor.isDown());
    EXPECT_EQ(keyEvents.monitors.size(), 2u);
    keyEvents.sendGlobal(flags(61, 0)); // the old key no longer counts
    EXPECT_EQ(reported, pressOnly);
    keyEvents.sendGlobal(flags(55, command)); // already down: no second press
    keyEvents.sendGlobal(flags(55, 0));
    // The new key's release ends the press that the old key began.
    EXPECT_EQ(reported, pressRelease);
}

} // namespace
