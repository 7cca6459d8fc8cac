#include "Platform/Linux/LinuxKeyEvents.h"

#include "EventLoop.h"
#include "FakeKeyEvents.h"
#include "HotkeyMonitor.h"
#include "LogCapture.h"
#include "Paste/Paster.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "XTestKeyboard.h"

#include <QLineEdit>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t shift = KeyboardShortcut::shiftFlag;
constexpr uint64_t control = KeyboardShortcut::controlFlag;
constexpr uint64_t option = KeyboardShortcut::optionFlag;
constexpr uint64_t command = KeyboardShortcut::commandFlag;

class LinuxKeyEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.isOpen()) << "needs an X display with XTest";
        LogCapture::shared().clear();
    }

    // Installs a global monitor that collects every event.
    void watchGlobally()
    {
        ASSERT_TRUE(keyEvents.addGlobalMonitor(0x1C00, [this](const KeyEvent& event) { seen.push_back(event); }));
    }

    // Installs a local monitor that collects every event, and swallows them while swallowLocally is set.
    void watchLocally()
    {
        ASSERT_TRUE(keyEvents.addLocalMonitor(0x1C00, [this](const KeyEvent& event) -> std::optional<KeyEvent> {
            seenLocally.push_back(event);
            return swallowLocally ? std::nullopt : std::optional<KeyEvent>(event);
        }));
    }

    // Types the named keys: each name pressed in order, then released in reverse order.
    void type(const std::vector<const char*>& names)
    {
        for (const char* name : names)
            keyboard.press(keyboard.keycode(name));
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            keyboard.release(keyboard.keycode(*it));
    }

    // Shows a window of our own and waits until it has the keyboard focus.
    static bool showFocused(QLineEdit& field)
    {
        field.show();
        field.activateWindow();
        return waitUntil([&] { return field.isActiveWindow() && field.hasFocus(); });
    }

    bool waitForEvents(size_t count)
    {
        return waitUntil([&] { return seen.size() >= count; }, 3000);
    }

    XTestKeyboard keyboard;
    LinuxKeyEvents keyEvents;
    std::vector<KeyEvent> seen; // by the global monitor
    std::vector<KeyEvent> seenLocally;
    bool swallowLocally = false;
};

KeyEvent flags(uint16_t key, uint64_t modifiers)
{
    return {KeyEvent::flagsChanged, key, modifiers, false};
}
KeyEvent down(uint16_t key, uint64_t modifiers = 0)
{
    return {KeyEvent::keyDown, key, modifiers, false};
}
KeyEvent up(uint16_t key, uint64_t modifiers = 0)
{
    return {KeyEvent::keyUp, key, modifiers, false};
}

struct TranslationCase {
    const char* name;
    std::vector<const char*> keys;
    std::vector<KeyEvent> expected;
};

void PrintTo(const TranslationCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinuxKeyEventsTranslation : public LinuxKeyEventsTest, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(LinuxKeyEventsTranslation, DeliversEventsInVirtualKeyTerms)
{
    watchGlobally();
    type(GetParam().keys);
    ASSERT_TRUE(waitForEvents(GetParam().expected.size()));
    spinFor(100); // and no more after them
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, LinuxKeyEventsTranslation,
    ::testing::Values(TranslationCase{"RightAlt", {"Alt_R"}, {flags(61, option), flags(61, 0)}},
        TranslationCase{"LeftAlt", {"Alt_L"}, {flags(58, option), flags(58, 0)}},
        TranslationCase{"Supers", {"Super_L", "Super_R"},
            {flags(55, command), flags(54, command), flags(54, command), flags(55, 0)}},
        TranslationCase{"Controls", {"Control_R", "Control_L"},
            {flags(62, control), flags(59, control), flags(59, control), flags(62, 0)}},
        TranslationCase{"Shifts", {"Shift_R"}, {flags(60, shift), flags(60, 0)}},
        TranslationCase{"LetterWithModifiers", {"Shift_L", "Alt_R", "v"},
            {flags(56, shift), flags(61, shift | option), down(9, shift | option), up(9, shift | option),
                flags(61, shift), flags(56, 0)}},
        TranslationCase{"DigitAndReturn", {"5", "Return"}, {down(23), down(36), up(36), up(23)}},
        TranslationCase{"CapsLockIsAKey", {"Caps_Lock"}, {down(57), up(57)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxKeyEventsTest, HeldKeyGivesOnePressAndOneRelease)
{
    HotkeyMonitor monitor(keyEvents);
    int presses = 0, releases = 0;
    monitor.onPress = [&] { ++presses; };
    monitor.onRelease = [&] { ++releases; };
    monitor.start();
    keyboard.press(keyboard.keycode("Alt_R"));
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    spinFor(200); // no release while the key is held
    EXPECT_EQ(releases, 0);
    keyboard.release(keyboard.keycode("Alt_R"));
    ASSERT_TRUE(waitUntil([&] { return releases == 1; }));
    type({"Alt_L"}); // the other side's key is not the shortcut
    spinFor(200);    // so nothing comes of it
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(LogCapture::shared().messages(),
        (QStringList{QStringLiteral("PTT press"), QStringLiteral("PTT release")}));
}

TEST_F(LinuxKeyEventsTest, RemovedMonitorHearsNothing)
{
    const auto token = keyEvents.addGlobalMonitor(0x1C00, [this](const KeyEvent& event) { seen.push_back(event); });
    ASSERT_TRUE(token);
    keyEvents.removeMonitor(*token);
    type({"a"});
    spinFor(300); // a removed monitor hears nothing
    EXPECT_TRUE(seen.empty());
}

TEST_F(LinuxKeyEventsTest, MaskSelectsEventTypes)
{
    ASSERT_TRUE(keyEvents.addGlobalMonitor(KeyEvents::maskOf(KeyEvent::keyUp),
        [this](const KeyEvent& event) { seen.push_back(event); }));
    type({"Alt_R", "a"});
    ASSERT_TRUE(waitForEvents(1));
    spinFor(200); // and no other type of event after it
    EXPECT_EQ(seen, (std::vector<KeyEvent>{up(0, option)}));
}

// The posted paste keystroke, and the modifiers lifted around it, are not the user typing.
TEST_F(LinuxKeyEventsTest, PostedKeystrokesAreNotReported)
{
    watchGlobally();
    keyboard.press(keyboard.keycode("Alt_R"));
    ASSERT_TRUE(waitForEvents(1));
    seen.clear();
    for (bool keyDown : {true, false}) {
        std::optional<KeyEvent> event = keyEvents.makeKeyboardEvent(9, keyDown);
        ASSERT_TRUE(event);
        EXPECT_EQ(*event, (keyDown ? down(9) : up(9)));
        event->modifierFlags = command;
        keyEvents.post(*event);
    }
    spinFor(300); // none of them is heard
    EXPECT_TRUE(seen.empty());
    keyboard.release(keyboard.keycode("Alt_R"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(seen.front(), flags(61, 0));
}

TEST_F(LinuxKeyEventsTest, KeyWithoutVirtualCodeCannotBeMade)
{
    EXPECT_FALSE(keyEvents.makeKeyboardEvent(10, true)); // the ISO section key is not mapped
    EXPECT_TRUE(keyEvents.makeKeyboardEvent(0, true));
}

TEST_F(LinuxKeyEventsTest, LocalMonitorSeesOwnWindowAndPassesOn)
{
    watchGlobally();
    watchLocally();
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));
    type({"a"});
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("a"); }));
    swallowLocally = true;
    type({"b"});
    ASSERT_TRUE(waitUntil([&] { return seenLocally.size() >= 4; }));
    spinFor(200); // the swallowed key never reaches the field
    EXPECT_EQ(field.text(), QStringLiteral("a"));
    EXPECT_EQ(seenLocally, (std::vector<KeyEvent>{down(0), up(0), down(11), up(11)}));
    EXPECT_TRUE(seen.empty()) << "keys typed into our own window belong to the local monitor";
}

// Qt learns late that its window lost the focus; a key pressed in the other program at once
// is still the user's, heard through the global monitor and not the local one.
TEST_F(LinuxKeyEventsTest, KeyPressedRightAfterLeavingOurWindowIsHeard)
{
    watchGlobally();
    watchLocally();
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));
    keyboard.focusWindowOfAnotherClient();
    type({"Alt_R"});
    EXPECT_TRUE(waitForEvents(2));
    spinFor(100); // nor anything after them, on either monitor
    EXPECT_EQ(seen, (std::vector<KeyEvent>{flags(61, option), flags(61, 0)}));
    EXPECT_TRUE(seenLocally.empty());
}

// With Left Control as the hold-to-talk key, the paste's own Control must not start a
// recording when it lands in our own window, where the local monitor sees it.
TEST_F(LinuxKeyEventsTest, PasteIntoOwnWindowIsNotAPress)
{
    HotkeyMonitor monitor(keyEvents, KeyboardShortcut{59, control, QStringLiteral("Left Control")});
    int presses = 0, releases = 0;
    monitor.onPress = [&] { ++presses; };
    monitor.onRelease = [&] { ++releases; };
    monitor.start();
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));
    LinuxPasteboard pasteboard;
    Paster(pasteboard, keyEvents).insert(QStringLiteral("pasted here"), true, false);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("pasted here"); }));
    spinFor(300); // nor does the shortcut hear the paste late
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(releases, 0);
    // The user's own Control in our window still counts.
    type({"Control_L"});
    EXPECT_TRUE(waitUntil([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);
}

TEST_F(LinuxKeyEventsTest, XErrorIsLoggedNotFatal)
{
    keyboard.press(3); // below the server's lowest key code: BadValue
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("X11: request failed with error 2 ")).size(), 1);
    watchGlobally();
    type({"a"});
    EXPECT_TRUE(waitForEvents(2));
}

TEST_F(LinuxKeyEventsTest, TrustedUnderTheTestDisplay)
{
    EXPECT_TRUE(LinuxKeyEvents::isTrusted());
}

TEST_F(LinuxKeyEventsTest, MissingDisplayInstallsNothingAndLogsOnce)
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4321");
    LinuxKeyEvents unreachable;
    EXPECT_FALSE(LinuxKeyEvents::isTrusted());
    EXPECT_FALSE(unreachable.addGlobalMonitor(0x1C00, [](const KeyEvent&) {}));
    EXPECT_FALSE(unreachable.makeKeyboardEvent(9, true));
    EXPECT_FALSE(LinuxKeyEvents::isTrusted());
    qputenv("DISPLAY", display);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("X11: cannot open display")).size(), 1);
}

} // namespace
