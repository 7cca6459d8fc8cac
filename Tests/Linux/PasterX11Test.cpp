// Paster on the real desktop: clipboard through QClipboard, the paste keys through XTest, into
// a text field and into terminals, each a separate X client.
#include "Paste/Paster.h"

#include "EventLoop.h"
#include "Platform/Linux/LinuxKeyEvents.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "TerminalProcess.h"
#include "TextFieldProcess.h"
#include "XTestKeyboard.h"

#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class PasterX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(field.start());
        pasteboard.setString(QStringLiteral("former"));
    }

    LinuxPasteboard pasteboard;
    LinuxKeyEvents keyEvents;
    Paster paster{pasteboard, keyEvents};
    TextFieldProcess field;
};

struct Terminal {
    const char* name;
    QString program;
    QStringList arguments;
    QByteArray windowClass;
};

void PrintTo(const Terminal& terminal, std::ostream* os)
{
    *os << terminal.name;
}

class PasterX11TerminalTest : public ::testing::TestWithParam<Terminal> {
protected:
    LinuxPasteboard pasteboard;
    LinuxKeyEvents keyEvents;
    Paster paster{pasteboard, keyEvents};
};

// Terminals take Ctrl+V as a control character: the text must come with their own paste keys,
// and be there before the former clipboard comes back.
TEST_P(PasterX11TerminalTest, PastesIntoTheTerminalAndRestores)
{
    TerminalProcess terminal;
    ASSERT_TRUE(terminal.start(GetParam().program, GetParam().arguments, GetParam().windowClass));
    pasteboard.setString(QStringLiteral("former"));
    const QString text = QStringLiteral("hello from harlune, ça marche");
    paster.insert(text, true, true);
    EXPECT_TRUE(waitUntil([&] { return terminal.received() == text.toUtf8(); }, 3000))
        << terminal.received().toStdString();
    EXPECT_TRUE(waitUntil([&] { return pasteboard.string() == QStringLiteral("former"); }, 3000));
    spinFor(300); // no second paste after the restore
    EXPECT_EQ(terminal.received(), text.toUtf8()) << "pasted once";
}

INSTANTIATE_TEST_SUITE_P(Terminals, PasterX11TerminalTest,
    ::testing::Values(Terminal{"xterm", QStringLiteral("xterm"),
                          {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("{script}")}, "XTerm"},
        Terminal{"lxterminal", QStringLiteral("lxterminal"),
            {QStringLiteral("--no-remote"), QStringLiteral("-e"), QStringLiteral("sh {script}")}, "Lxterminal"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasterX11Test, PastesIntoAnotherClientAndRestores)
{
    paster.insert(QStringLiteral("hello from harlune"), true, true);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello from harlune"));
    // Our process serves the clipboard while the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("hello from harlune"); }));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.string() == QStringLiteral("former"); }, 3000));
    spinFor(300); // no second paste after the restore
    EXPECT_EQ(field.text(), QStringLiteral("hello from harlune")) << "pasted once";
}

// A hold-to-talk key still held must not turn Ctrl+V into Ctrl+Alt+V.
TEST_F(PasterX11Test, PastesWhileRightAltIsHeld)
{
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    keyboard.press(keyboard.keycode("Alt_R"));
    paster.insert(QStringLiteral("held"), true, false);
    const bool pasted = waitUntil([&] { return field.text() == QStringLiteral("held"); });
    keyboard.release(keyboard.keycode("Alt_R"));
    EXPECT_TRUE(pasted);
}

TEST_F(PasterX11Test, AutoPasteOffLeavesTextOnClipboard)
{
    paster.insert(QStringLiteral("not pasted"), false, true);
    spinFor(1000); // past the restore delay: no paste and no restore came
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(pasteboard.string(), QStringLiteral("not pasted"));
}

TEST_F(PasterX11Test, CopyByAnotherProcessWithinTheDelayWins)
{
    TextFieldProcess copier;
    ASSERT_TRUE(copier.start({QStringLiteral("--copy"), QStringLiteral("user copy")}));
    QElapsedTimer sinceInsert;
    sinceInsert.start();
    paster.insert(QStringLiteral("transcript"), true, true);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("transcript"); }, 550));
    copier.write("\n");
    ASSERT_TRUE(copier.waitForLine(QStringLiteral("copied"), 550));
    ASSERT_LT(sinceInsert.elapsed(), 600) << "the copy came too late to race the restore";
    spinFor(1000); // past the restore delay: the restore left the copy alone
    EXPECT_EQ(pasteboard.string(), QStringLiteral("user copy"));
}

// A quit right after the paste: the field asks us for the clipboard only once it got the keys,
// so the restore must wait for that, or the field pastes the former text.
TEST_F(PasterX11Test, FinishPendingRestoreRightAfterThePasteStillPastesTheTranscript)
{
    paster.insert(QStringLiteral("transcript"), true, true);
    paster.finishPendingRestore();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("former"));
    ASSERT_TRUE(waitUntil([&] { return !field.text().isEmpty(); }, 3000));
    EXPECT_EQ(field.text(), QStringLiteral("transcript"));
}

// A window busy across the paste reads the clipboard only when it gets to the keystroke, after
// the minimum delay (a remote desktop, an application under load): it must still get the
// transcript, also with a clipboard manager that reads every new clipboard text at once.
class PasterX11BusyWindowTest : public PasterX11Test, public ::testing::WithParamInterface<bool> {};

TEST_P(PasterX11BusyWindowTest, GetsTheTranscript)
{
    constexpr int busyMs = 2000; // as long as the busy windows seen: past the minimum, within the cap
    TextFieldProcess manager(QStringLiteral("harlune-test-clipboard-manager"));
    const bool withManager = GetParam();
    if (withManager) {
        ASSERT_TRUE(manager.start({QStringLiteral("--read-on-change")}));
    }
    const qint64 fieldPid = field.processId();
    ASSERT_EQ(::kill(pid_t(fieldPid), SIGSTOP), 0);
    QElapsedTimer busy;
    busy.start();
    paster.insert(QStringLiteral("transcript"), true, true);
    if (withManager) {
        EXPECT_TRUE(manager.waitForLine(QStringLiteral("read: transcript"), busyMs - 100)) << "no read to ignore";
    }
    spinFor(int(busyMs - busy.elapsed()));
    ::kill(pid_t(fieldPid), SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return !field.text().isEmpty(); }, 3000));
    EXPECT_EQ(field.text(), QStringLiteral("transcript"));
    EXPECT_TRUE(waitUntil([&] { return pasteboard.string() == QStringLiteral("former"); }, 3000));
}

INSTANTIATE_TEST_SUITE_P(ClipboardManager, PasterX11BusyWindowTest, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "ReadingEveryCopy" : "None"); });

} // namespace
