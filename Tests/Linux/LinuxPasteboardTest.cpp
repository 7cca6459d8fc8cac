#include "Platform/Linux/LinuxPasteboard.h"

#include "EventLoop.h"
#include "TextFieldProcess.h"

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
    EXPECT_GT(afterWrite, before + 1);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello"));
    spinFor(500); // no late notice of our own write
    EXPECT_EQ(pasteboard.changeCount(), afterWrite);
}

TEST(LinuxPasteboardTest, EmptyStringIsPlainText)
{
    LinuxPasteboard pasteboard;
    pasteboard.setString(QString());
    const std::optional<QString> text = pasteboard.string();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isEmpty());
}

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
    auto* data = new QMimeData;
    data->setHtml(QStringLiteral("<b>bold</b>"));
    data->setText(QStringLiteral("bold"));
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("bold"));
}

TEST(LinuxPasteboardTest, CopyInAnotherProcessMovesTheCount)
{
    LinuxPasteboard pasteboard;
    pasteboard.setString(QStringLiteral("ours"));
    const int64_t ours = pasteboard.changeCount();
    TextFieldProcess copier;
    ASSERT_TRUE(copier.start({QStringLiteral("--copy"), QStringLiteral("theirs")}));
    copier.write("\n");
    ASSERT_TRUE(copier.waitForLine(QStringLiteral("copied")));
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != ours; }));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("theirs"));
}

} // namespace
