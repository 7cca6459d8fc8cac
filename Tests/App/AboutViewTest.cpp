/*
 * Tests of the About page: its heading and three subtitle-less cards, the version rows and their
 * fallbacks, links opened by mouse, keyboard and accessibility actions, the diagnostics buttons
 * and note, and that no text is cut off. Each test builds a shown page through PageTest and checks
 * it against the fixture's fakes, which record the URLs the workspace opens and the clipboard
 * writes. Tests that change the application version rely on TearDown putting the saved version
 * back before the base class tears down.
 */
#include "AboutView.h"

#include "AccessibilityEvents.h"
#include "Log.h"
#include "PageTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

class AboutViewTest : public PageTest {
protected:
    // Several tests set their own application version, so the version from before the test is
    // saved here.
    void SetUp() override { formerVersion = QCoreApplication::applicationVersion(); }
    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(formerVersion);
        PageTest::TearDown();
    }

    std::unique_ptr<AboutView> makeView() { return makeShownPage<AboutView>(); }

    // value() gives null for an index past the end, and qobject_cast gives null for a null or
    // non-card widget, so callers' ASSERT_NE catches both cases.
    static SectionCard* card(const AboutView& view, int index)
    {
        return qobject_cast<SectionCard*>(view.shell()->content().value(index));
    }

    // The horizontal gaps between neighbours, left to right.
    template<typename Widget>
    static QList<int> gaps(const QList<Widget*>& items)
    {
        // The gap is the next item's x minus the previous item's right edge minus 1, since
        // QRect::right() is x + width - 1; for example, an item at x 0 and width 80 ends at 79, so
        // a neighbour at x 92 gives 92 - 79 - 1 = 12.
        QList<int> result;
        for (qsizetype index = 1; index < items.size(); ++index)
            result << items[index]->x() - items[index - 1]->geometry().right() - 1;
        return result;
    }

    QString formerVersion;
};

TEST_F(AboutViewTest, ShowsItsHeadingAndThreeCardsWithoutSubtitles)
{
    auto view = makeView();
    EXPECT_EQ(view->shell()->titleLabel()->text(), QStringLiteral("About"));
    EXPECT_EQ(view->shell()->subtitleLabel()->text(), QStringLiteral("Harlune \u2014 preview build."));
    ASSERT_EQ(view->shell()->content().size(), 3);
    const char* titles[] = {"Version", "Links", "Diagnostics"};
    for (int index = 0; index < 3; ++index) {
        ASSERT_NE(card(*view, index), nullptr) << index;
        EXPECT_EQ(card(*view, index)->titleLabel()->text(), QString::fromUtf8(titles[index]));
        EXPECT_EQ(card(*view, index)->subtitleLabel(), nullptr) << index;
    }
    // Version holds the three info rows, Links one item, and Diagnostics two, the second being the
    // note checked below.
    EXPECT_EQ(card(*view, 0)->content().size(), 3);
    EXPECT_EQ(card(*view, 1)->content().size(), 1);
    EXPECT_EQ(card(*view, 2)->content().size(), 2);
}

struct VersionCase {
    const char* applicationVersion;
    const char* shown;
};

TEST_F(AboutViewTest, VersionRowsShowTheBuildsValuesOrTheirFallbacks)
{
    // An empty application version shows the fallback "0.2.0"; any other, a pre-release suffix
    // included, is shown as it is.
    const VersionCase table[] = {{"", "0.2.0"}, {"1.4.2", "1.4.2"}, {"0.2.0-rc1", "0.2.0-rc1"}};
    // The identifier given when this build was configured; none gives the preview label.
    const QString build = QString::fromUtf8(HARLUNE_BUILD_ID).isEmpty() ? QStringLiteral("Preview")
                                                                        : QString::fromUtf8(HARLUNE_BUILD_ID);
    // The version is set before each view is made, because the rows read it when the page is
    // built.
    for (const VersionCase& row : table) {
        SCOPED_TRACE(row.applicationVersion);
        QCoreApplication::setApplicationVersion(QString::fromUtf8(row.applicationVersion));
        auto view = makeView();
        const QList<InfoRow*>& rows = view->infoRows();
        ASSERT_EQ(rows.size(), 3);
        const QStringList labels = {rows[0]->labelView()->text(), rows[1]->labelView()->text(),
            rows[2]->labelView()->text()};
        const QStringList values = {rows[0]->valueView()->text(), rows[1]->valueView()->text(),
            rows[2]->valueView()->text()};
        EXPECT_EQ(labels, (QStringList{QStringLiteral("Version"), QStringLiteral("Build"), QStringLiteral("Status")}));
        EXPECT_EQ(values,
            (QStringList{QString::fromUtf8(row.shown), build, QStringLiteral("Signed & notarized by Apple")}));
        EXPECT_EQ(AboutView::appVersion(), QString::fromUtf8(row.shown));
        EXPECT_EQ(AboutView::buildVersion(), build);
    }
}

TEST_F(AboutViewTest, VersionsAreReadAgainWhenTheStateChangesOrThePageIsShown)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    auto view = makeView();
    // Changing the version alone does not touch a built page; the row keeps 1.0.0 until something
    // makes it read again.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    EXPECT_EQ(view->infoRows()[0]->valueView()->text(), QStringLiteral("1.0.0"));
    // A state change makes the page read the versions again.
    state->setModelReady(true);
    EXPECT_EQ(view->infoRows()[0]->valueView()->text(), QStringLiteral("1.0.1"));

    // Showing a hidden page also reads them again, and an empty version then falls back to 0.2.0.
    view->hide();
    QCoreApplication::setApplicationVersion(QString());
    view->show();
    EXPECT_EQ(view->infoRows()[0]->valueView()->text(), QStringLiteral("0.2.0"));
}

TEST_F(AboutViewTest, InfoRowPutsTheLabelLeadingAndTheMonospacedValueTrailing)
{
    auto view = makeView();
    for (InfoRow* row : view->infoRows()) {
        SCOPED_TRACE(row->labelView()->text().toStdString());
        EXPECT_EQ(drawn(row->labelView()), ViewKit::color(ViewColor::secondary));
        EXPECT_EQ(drawn(row->valueView()), ViewKit::color(ViewColor::primary));
        EXPECT_TRUE(QFontInfo(row->valueView()->font()).fixedPitch());
        EXPECT_EQ(QFontInfo(row->valueView()->font()).pixelSize(),
            QFontInfo(ViewKit::font(TextStyle::body)).pixelSize());
        // Together with the next check, the label starts at the row's left edge and the value ends
        // at its last pixel, so the two are pushed to opposite ends.
        EXPECT_EQ(row->labelView()->x(), 0);
        EXPECT_EQ(row->valueView()->geometry().right(), row->width() - 1);
        EXPECT_EQ(row->width(), view->infoRows()[0]->width());
    }
    // Each row spans its card's content width, the rows 16 apart.
    const QList<InfoRow*>& rows = view->infoRows();
    EXPECT_EQ(rows[1]->y() - rows[0]->geometry().bottom() - 1, 16);
    EXPECT_EQ(rows[2]->y() - rows[1]->geometry().bottom() - 1, 16);
    // A loose check that the rows stretch across the card rather than keeping their natural width.
    EXPECT_GT(rows[0]->width(), view->width() / 2);
}

struct LinkCase {
    const char* label;
    const char* destination;
};

TEST_F(AboutViewTest, LinksOpenTheWebSiteThroughTheWorkspace)
{
    const LinkCase table[] = {
        {"Website", "https://harlune.app"},
        {"Release notes", "https://harlune.app/#faq"},
        {"Privacy policy", "https://harlune.app/#privacy-policy"},
    };
    auto view = makeView();
    ASSERT_EQ(view->links().size(), 3);
    for (int index = 0; index < 3; ++index) {
        QLabel* link = view->links()[index];
        SCOPED_TRACE(table[index].label);
        fakes.workspace.opened.clear();
        QTextDocument text;
        // The link's text is HTML, so it is parsed to compare only the visible label.
        text.setHtml(link->text());
        EXPECT_EQ(text.toPlainText(), QString::fromUtf8(table[index].label));
        // The click lands in the middle of the label's contents, where the anchor is drawn.
        QTest::mouseClick(link, Qt::LeftButton, {}, link->contentsRect().center());
        ASSERT_EQ(fakes.workspace.opened.size(), 1);
        EXPECT_EQ(fakes.workspace.opened[0], QUrl(QString::fromUtf8(table[index].destination)));
        EXPECT_EQ(fakes.workspace.opened[0].scheme(), QStringLiteral("https"));
    }
    // The site address has an empty path, as the table's first destination has none.
    EXPECT_EQ(AboutView::websiteAddress().path(), QString());
    EXPECT_EQ(gaps(view->links()), (QList<int>{12, 12}));
}

TEST_F(AboutViewTest, LinksOpenFromTheKeyboardAndThroughAssistiveTechnology)
{
    const char* destinations[] = {"https://harlune.app", "https://harlune.app/#faq",
        "https://harlune.app/#privacy-policy"};
    auto view = makeView();
    // The window must be active before setFocus can make the link the application's focus widget.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_EQ(view->links().size(), 3);
    for (int index = 0; index < 3; ++index) {
        QLabel* link = view->links()[index];
        const QUrl destination(QString::fromUtf8(destinations[index]));
        SCOPED_TRACE(destinations[index]);
        QAccessibleInterface* iface = accessibleOf(link);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Link);
        // The description that assistive technology reads is the full destination address.
        EXPECT_EQ(iface->text(QAccessible::Description), destination.toString());

        fakes.workspace.opened.clear();
        // The press action must open the same address as a click.
        ASSERT_TRUE(doAccessibleAction(link, QAccessibleActionInterface::pressAction()));
        EXPECT_EQ(fakes.workspace.opened, QList<QUrl>{destination});

        // Reached by Tab, the link is marked; Return opens it.
        fakes.workspace.opened.clear();
        link->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), link);
        QTest::keyClick(link, Qt::Key_Return);
        EXPECT_EQ(fakes.workspace.opened, QList<QUrl>{destination});
    }
}

TEST_F(AboutViewTest, DiagnosticsButtonsOpenTheLogCopyTheEnvironmentAndOpenTheConfigFolder)
{
    auto view = makeView();
    const QList<QPushButton*>& buttons = view->buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Open log file"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Copy environment info"));
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("Open config folder"));
    EXPECT_EQ(gaps(buttons), (QList<int>{12, 12}));

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // Opening the log goes to the workspace as a file URL and leaves the clipboard alone.
    EXPECT_EQ(fakes.workspace.opened, (QList<QUrl>{QUrl::fromLocalFile(Log::filePath())}));
    EXPECT_EQ(fakes.pasteboard.setCalls, 0);

    // Whatever was on the clipboard, every flavour, gives way to the diagnostics text.
    fakes.pasteboard.copyFromElsewhere(QStringLiteral("earlier"));
    fakes.pasteboard.hasOtherContent = true;
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(fakes.pasteboard.text, state->diagnosticsText());
    // Other flavours are gone because the clipboard was cleared once before the text was set.
    EXPECT_FALSE(fakes.pasteboard.hasOtherContent);
    EXPECT_EQ(fakes.pasteboard.clearCalls, 1);
    // Still one opened URL, the log's from before, so copying opens nothing.
    EXPECT_EQ(fakes.workspace.opened.size(), 1);

    // The folder is opened as it is: a missing one is not created.
    fakes.workspace.opened.clear();
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(fakes.workspace.opened,
        (QList<QUrl>{QUrl::fromLocalFile(home.filePath(QStringLiteral(".config/harlune")))}));
    // Neither the config folder nor the settings file exists afterwards, so opening the folder
    // creates nothing.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral(".config"))).exists());
    EXPECT_FALSE(QFile::exists(SettingsStore::filePath()));
}

TEST_F(AboutViewTest, DiagnosticsNoteIsSecondaryBodyText)
{
    auto view = makeView();
    ASSERT_NE(view->diagnosticsNote(), nullptr);
    EXPECT_EQ(view->diagnosticsNote()->text(),
        QStringLiteral("This build is signed with a Developer ID certificate and notarized by Apple, so it opens "
                       "without a Gatekeeper warning."));
    // The note uses exactly the body style's font, with no weight override.
    EXPECT_EQ(view->diagnosticsNote()->font(), ViewKit::font(TextStyle::body));
    EXPECT_EQ(drawn(view->diagnosticsNote()), ViewKit::color(ViewColor::secondary));
    // The note is the Diagnostics card's second item, after the buttons.
    EXPECT_EQ(card(*view, 2)->content()[1], view->diagnosticsNote());
}

TEST_F(AboutViewTest, NoTextIsCutOff)
{
    // A fixed version keeps the measured row text the same whatever version the build carries.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    auto view = makeView();
    expectNoTextCutOff(*view, QStringLiteral("default"));
    expectNoTextCutOffWhenWide(*view, QStringLiteral("wide"));
}

} // namespace
