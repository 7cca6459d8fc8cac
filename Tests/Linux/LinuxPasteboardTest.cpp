/*
 * Tests the X11 clipboard wrapper against the live clipboard. changeCount() moves both on our own
 * writes and on copies made by another process, and string() returns only plain text. Reads of
 * text we placed on the clipboard are reported through onReadByFocusedWindow, but only when the
 * focused window asks for that text. Helper processes and XTestKeyboard play the other X clients:
 * a focused text field, a clipboard manager and a raw selection requester.
 */
#include "Platform/Linux/LinuxPasteboard.h"

#include "ClipboardRequester.h"
#include "EventLoop.h"
#include "TextFieldProcess.h"
#include "XTestKeyboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

TEST(LinuxPasteboardTest, OwnWritesMoveTheCountOnceSettled)
{
    LinuxPasteboard pasteboard;
    const int64_t before = pasteboard.changeCount();
    pasteboard.clearContents();
    EXPECT_FALSE(pasteboard.string());
    EXPECT_TRUE(pasteboard.setString(QStringLiteral("hello")));
    const int64_t afterWrite = pasteboard.changeCount();
    // Clearing and then setting each move the count, so it ends at least two above where it
    // started; from 5 it reaches 7 or more.
    EXPECT_GT(afterWrite, before + 1);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello"));
    spinFor(500); // no late notice of our own write
    EXPECT_EQ(pasteboard.changeCount(), afterWrite);
}

// An empty string still counts as text. string() gives an engaged optional holding an empty
// string, not the nullopt a cleared clipboard gives.
TEST(LinuxPasteboardTest, EmptyStringIsPlainText)
{
    LinuxPasteboard pasteboard;
    pasteboard.setString(QString());
    const std::optional<QString> text = pasteboard.string();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isEmpty());
}

// With only an image on the clipboard there is no plain-text flavour, so string() gives nullopt.
TEST(LinuxPasteboardTest, ImageOnlyHasNoPlainText)
{
    LinuxPasteboard pasteboard;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(image);
    EXPECT_FALSE(pasteboard.string());
}

TEST(LinuxPasteboardTest, RichTextGivesItsPlainFlavour)
{
    LinuxPasteboard pasteboard;
    // QClipboard::setMimeData takes ownership of the object, so it is not deleted here.
    auto* data = new QMimeData;
    data->setHtml(QStringLiteral("<b>bold</b>"));
    data->setText(QStringLiteral("bold"));
    QGuiApplication::clipboard()->setMimeData(data);
    // When both HTML and plain text are offered, string() returns the plain flavour, not the
    // markup.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("bold"));
}

TEST(LinuxPasteboardTest, CopyInAnotherProcessMovesTheCount)
{
    LinuxPasteboard pasteboard;
    pasteboard.setString(QStringLiteral("ours"));
    const int64_t ours = pasteboard.changeCount();
    TextFieldProcess copier;
    // The helper copies only after a line arrives on its input and reports "copied" when done, so
    // the wait below starts after a real foreign copy.
    ASSERT_TRUE(copier.start({QStringLiteral("--copy"), QStringLiteral("theirs")}));
    copier.write("\n");
    ASSERT_TRUE(copier.waitForLine(QStringLiteral("copied")));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != ours; }));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("theirs"));
}

// Reads of the text we put on the clipboard: only the focused window's, a paste there, is
// reported; a clipboard manager's and our own are not.
class LinuxPasteboardReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every report of a read by the focused window is counted here.
        pasteboard.onReadByFocusedWindow = [this] { ++reports; };
    }
    // Past the queued report of a read.
    void settle() { spinFor(200); }

    LinuxPasteboard pasteboard;
    int reports = 0;
};

TEST_F(LinuxPasteboardReadTest, PasteInTheFocusedWindowIsReported)
{
    // The field process takes the focus, so the XTest keystroke below goes to it.
    TextFieldProcess field;
    ASSERT_TRUE(field.start());
    pasteboard.setString(QStringLiteral("ours"));
    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    const unsigned control = keyboard.keycode("Control_L"), v = keyboard.keycode("v");
    keyboard.press(control);
    keyboard.press(v);
    keyboard.release(v);
    keyboard.release(control);
    ASSERT_TRUE(waitUntil([&] { return field.text() == QStringLiteral("ours"); }));
    // A real Control+V pastes "ours" into the focused field, and that read of our text must be
    // reported.
    EXPECT_TRUE(waitUntil([&] { return reports > 0; }, 1000));
}

TEST_F(LinuxPasteboardReadTest, ClipboardManagerReadIsNotReported)
{
    TextFieldProcess field; // has the focus, reads nothing
    ASSERT_TRUE(field.start());
    // The manager reads the clipboard on every change while it does not have the focus.
    TextFieldProcess manager(QStringLiteral("harlune-test-clipboard-manager"));
    ASSERT_TRUE(manager.start({QStringLiteral("--read-on-change")}));
    pasteboard.setString(QStringLiteral("ours"));
    ASSERT_TRUE(manager.waitForLine(QStringLiteral("read: ours")));
    settle();
    // The manager's read happened, as its output line proves, yet nothing was reported because it
    // was not the focused window.
    EXPECT_EQ(reports, 0);
}

struct RequestCase {
    const char* name;
    bool focused;
    // The selection target the requester asks for, such as UTF8_STRING for the text or TARGETS for
    // the list of offered formats.
    const char* target;
    int expectedReports;
};

void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinuxPasteboardRequestTest : public LinuxPasteboardReadTest, public ::testing::WithParamInterface<RequestCase> {};

// Another client's request, then a read of our own (as the next paste makes to keep the former
// text): only the focused client's request for the text counts, and only once.
TEST_P(LinuxPasteboardRequestTest, ReportsOnlyTheFocusedClientsReadOfTheText)
{
    const RequestCase& c = GetParam();
    TextFieldProcess field; // has the focus unless the requester takes it
    ASSERT_TRUE(field.start());
    ClipboardRequester requester;
    ASSERT_TRUE(requester.isOpen());
    // Otherwise the field process keeps the focus and the requester is an unfocused client.
    if (c.focused)
        requester.takeFocus();
    pasteboard.setString(QStringLiteral("ours"));
    ASSERT_TRUE(requester.request(c.target));
    settle();
    // Our own read, which comes between the two settles, must neither add a report nor repeat the
    // earlier one.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("ours"));
    settle();
    EXPECT_EQ(reports, c.expectedReports);
}

// Only a focused client asking for the text counts. Asking only for TARGETS, or being unfocused,
// gives no report.
INSTANTIATE_TEST_SUITE_P(Cases, LinuxPasteboardRequestTest,
    ::testing::Values(RequestCase{"FocusedText", true, "UTF8_STRING", 1},
        RequestCase{"FocusedTargetsOnly", true, "TARGETS", 0}, RequestCase{"UnfocusedText", false, "UTF8_STRING", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxPasteboardReadTest, OwnReadIsNotReported)
{
    // Setting and then reading back in this process involves no other client, so reports must stay
    // at 0.
    pasteboard.setString(QStringLiteral("ours"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("ours"));
    settle();
    EXPECT_EQ(reports, 0);
}

} // namespace
