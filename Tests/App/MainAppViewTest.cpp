#include "MainAppView.h"

#include "AboutView.h"
#include "AppState.h"
#include "CutOff.h"
#include "EventLoop.h"
#include "FakePlatform.h"
#include "FocusChain.h"
#include "HomeView.h"
#include "LayoutWait.h"
#include "LightAndDarkPalettes.h"
#include "OnboardingView.h"
#include "PrivacyLocalAIView.h"
#include "SettingsPageView.h"
#include "SettingsStore.h"
#include "ShortcutsView.h"
#include "TempHome.h"
#include "ViewKit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainAppViewTest : public ::testing::Test {
protected:
    void finishGuide()
    {
        AppSettings settings = store.settings();
        settings.hasCompletedOnboarding = true;
        store.setSettings(settings);
    }

    std::unique_ptr<MainAppView> makeView()
    {
        auto view = std::make_unique<MainAppView>(state, store);
        view->resize(960, 680);
        return view;
    }

    QListWidgetItem* row(MainAppView& view, SidebarPage page) const
    {
        return view.sidebarList()->item(int(SidebarPages::allCases().indexOf(page)));
    }

    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
    AppState state{store, fakes.permissions, fakes.pasteboard, fakes.workspace};
};

TEST_F(MainAppViewTest, NewSettingsShowTheGuideOnly)
{
    auto view = makeView();
    ASSERT_NE(view->guide(), nullptr);
    EXPECT_EQ(view->splitView(), nullptr);
    EXPECT_EQ(view->page(), nullptr);
    EXPECT_EQ(view->findChildren<QListWidget*>().size(), 0);
    EXPECT_EQ(view->guide()->step(), 0);
    EXPECT_EQ(view->selection(), SidebarPage::home);
}

TEST_F(MainAppViewTest, FinishingTheGuideShowsThePagesAtOnceWithHomeSelected)
{
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QPointer<OnboardingView> guide = view->guide();
    while (guide->step() < 4)
        guide->forwardButton()->click();
    guide->forwardButton()->click();
    EXPECT_TRUE(store.settings().hasCompletedOnboarding);
    EXPECT_EQ(view->guide(), nullptr);
    ASSERT_NE(view->splitView(), nullptr);
    EXPECT_TRUE(view->splitView()->isVisible());
    EXPECT_EQ(view->selection(), SidebarPage::home);
    ASSERT_EQ(view->sidebarList()->selectedItems().size(), 1);
    EXPECT_EQ(view->sidebarList()->selectedItems().first()->text(), QStringLiteral("Home"));
    EXPECT_NE(dynamic_cast<HomeView*>(view->page()), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guide.isNull()); // the guide is gone, not hidden
}

TEST_F(MainAppViewTest, AFinishedGuideIsNotShownAgain)
{
    finishGuide();
    auto view = makeView();
    EXPECT_EQ(view->guide(), nullptr);
    ASSERT_NE(view->splitView(), nullptr);
    // Later assignments leave the split view and its page as they are.
    QWidget* page = view->page();
    AppSettings settings = store.settings();
    settings.autoPaste = false;
    store.setSettings(settings);
    EXPECT_EQ(view->page(), page);
}

TEST_F(MainAppViewTest, SidebarRowsAreTheFivePagesWithTheirSymbols)
{
    finishGuide();
    auto view = makeView();
    struct Row {
        const char* title;
        const char* symbol;
    };
    const Row rows[] = {
        {"Home", "house"},
        {"Settings", "gearshape"},
        {"Shortcuts", "keyboard"},
        {"Speed & Accuracy", "speedometer"},
        {"About", "info.circle"},
    };
    QListWidget* list = view->sidebarList();
    ASSERT_EQ(list->count(), int(std::size(rows)));
    const int side = list->iconSize().width();
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_TRUE(ViewKit::hasSymbol(QString::fromUtf8(rows[i].symbol)));
        EXPECT_EQ(list->item(i)->text(), QString::fromUtf8(rows[i].title));
        const QImage drawn = list->item(i)->icon().pixmap(side, side).toImage();
        const QImage symbol = ViewKit::symbolPixmap(QString::fromUtf8(rows[i].symbol), Brand::yellow(), side).toImage();
        EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32), symbol.convertToFormat(QImage::Format_ARGB32));
    }
}

struct PageCase {
    SidebarPage page;
    std::function<bool(QWidget*)> isExpected;
};

TEST_F(MainAppViewTest, EachRowShowsItsPageMadeAfresh)
{
    finishGuide();
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const PageCase cases[] = {
        {SidebarPage::settings, [](QWidget* w) { return dynamic_cast<SettingsPageView*>(w) != nullptr; }},
        {SidebarPage::shortcuts, [](QWidget* w) { return dynamic_cast<ShortcutsView*>(w) != nullptr; }},
        {SidebarPage::privacy, [](QWidget* w) { return dynamic_cast<PrivacyLocalAIView*>(w) != nullptr; }},
        {SidebarPage::about, [](QWidget* w) { return dynamic_cast<AboutView*>(w) != nullptr; }},
        {SidebarPage::home, [](QWidget* w) { return dynamic_cast<HomeView*>(w) != nullptr; }},
        {SidebarPage::settings, [](QWidget* w) { return dynamic_cast<SettingsPageView*>(w) != nullptr; }},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(SidebarPages::rawValue(c.page).toStdString());
        QPointer<QWidget> left = view->page();
        QListWidget* list = view->sidebarList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(*view, c.page)).center());
        EXPECT_EQ(view->selection(), c.page);
        ASSERT_NE(view->page(), nullptr);
        EXPECT_TRUE(c.isExpected(view->page()));
        EXPECT_NE(view->page(), left.data());
        EXPECT_TRUE(view->page()->isVisible());
        // Only the shown page exists: the one that was left goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(left.isNull());
        EXPECT_EQ(row(*view, c.page)->isSelected(), true);
        EXPECT_EQ(list->selectedItems().size(), 1);
    }
}

TEST_F(MainAppViewTest, AClearedSelectionShowsHomeWithNoRowHighlighted)
{
    finishGuide();
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->setSelection(SidebarPage::about);
    QListWidget* list = view->sidebarList();
    // Control-click on the selected row clears the list's selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
        list->visualItemRect(row(*view, SidebarPage::about)).center());
    EXPECT_EQ(view->selection(), std::nullopt);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_NE(dynamic_cast<HomeView*>(view->page()), nullptr);

    view->setSelection(SidebarPage::shortcuts);
    EXPECT_NE(dynamic_cast<ShortcutsView*>(view->page()), nullptr);
    view->setSelection(std::nullopt);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_NE(dynamic_cast<HomeView*>(view->page()), nullptr);
}

TEST_F(MainAppViewTest, SidebarStartsAt230AndNeverNarrowsBelow210)
{
    finishGuide();
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QSplitter* split = view->splitView();
    EXPECT_EQ(view->sidebar()->width(), 230);
    split->setSizes({120, 840});
    EXPECT_EQ(view->sidebar()->width(), 210);
    split->setSizes({300, 660}); // no maximum of its own
    EXPECT_EQ(view->sidebar()->width(), 300);
    view->resize(1400, 680); // a wider window widens the page, not the sidebar
    ASSERT_TRUE(waitUntil([&] { return split->width() == 1400; }));
    ASSERT_TRUE(waitForLayout(*view));
    EXPECT_EQ(view->sidebar()->width(), 300);
    split->setSizes({1300, 100});
    EXPECT_EQ(view->sidebar()->width(), 1400 - 1 - MainAppView::pageMinimumWidth);
}

// Drags the divider between sidebar and page as a person would, to x in the split view.
void dragDivider(QSplitter& split, int x)
{
    QSplitterHandle* handle = split.handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    const QPoint to = handle->mapFromGlobal(split.mapToGlobal(QPoint(x, grip.y())));
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
}

TEST_F(MainAppViewTest, TheDividerLeavesThePageItsMinimumWidth)
{
    finishGuide();
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QWidget* pageSide = view->splitView()->widget(1);
    for (int windowWidth : {960, 1400}) {
        view->resize(windowWidth, 680);
        for (SidebarPage page : SidebarPages::allCases()) {
            SCOPED_TRACE(windowWidth);
            SCOPED_TRACE(SidebarPages::rawValue(page).toStdString());
            view->setSelection(page);
            dragDivider(*view->splitView(), windowWidth);
            QCoreApplication::processEvents();
            EXPECT_EQ(pageSide->width(), MainAppView::pageMinimumWidth);
            EXPECT_EQ(view->sidebar()->width(), windowWidth - 1 - MainAppView::pageMinimumWidth);
            EXPECT_EQ(cutOffTexts(*view->page()), QStringList());
            dragDivider(*view->splitView(), 0);
            QCoreApplication::processEvents();
            EXPECT_EQ(view->sidebar()->width(), MainAppView::sidebarMinimumWidth);
        }
    }
}

// What a failing check names: the class and any text of a Tab stop.
std::string describe(QWidget* widget)
{
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text).toStdString();
}

TEST_F(MainAppViewTest, EveryTabStopShowsItsFocusInBothPalettes)
{
    finishGuide();
    state.setModelReady(true);
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", darkPalette()}}) {
        QApplication::setPalette(palette);
        for (SidebarPage page : SidebarPages::allCases()) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(SidebarPages::rawValue(page).toStdString());
            auto view = makeView();
            view->setSelection(page);
            view->show();
            view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            const QList<QWidget*> chain = tabChain(*view);
            EXPECT_TRUE(chain.contains(view->sidebarList()));
            EXPECT_GE(chain.size(), 2);
            for (int index = 0; index < chain.size(); ++index) {
                QWidget* stop = chain[index];
                SCOPED_TRACE(describe(stop));
                EXPECT_FALSE(isInvisibleStop(stop));
                stop->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                const QImage focused = stop->grab().toImage();
                chain[(index + 1) % chain.size()]->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                const QImage unfocused = stop->grab().toImage();
                // About a ring's worth of pixels changes clearly.
                EXPECT_GE(clearlyDifferentPixels(focused, unfocused), (stop->width() + stop->height()) / 2);
            }
        }
    }
    QApplication::setPalette(light);
}

TEST_F(MainAppViewTest, TheSidebarHasTheFocusOnceTheGuideEnds)
{
    auto view = makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    OnboardingView* guide = view->guide();
    while (guide->step() < 4) {
        for (QWidget* stop : tabChain(*view))
            EXPECT_FALSE(isInvisibleStop(stop)) << guide->step() << " " << describe(stop);
        guide->forwardButton()->click();
    }
    guide->forwardButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(guide->forwardButton(), Qt::Key_Space);
    ASSERT_EQ(view->guide(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->sidebarList());
    EXPECT_TRUE(view->sidebarList()->isVisible());
    // The keyboard goes on from there into the page.
    QTest::keyClick(view->sidebarList(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(view->page()->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(MainAppViewTest, TheFootStaysBelowTheScrollingRows)
{
    finishGuide();
    auto view = makeView();
    view->resize(960, 150);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitForLayout(*view));
    QListWidget* list = view->sidebarList();
    QLabel* caption = nullptr;
    for (QLabel* label : view->sidebar()->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("No account required"))
            caption = label;
    }
    ASSERT_NE(caption, nullptr);
    ASSERT_EQ(view->sidebar()->findChildren<BrandLockup*>().size(), 1);
    BrandLockup* lockup = view->sidebar()->findChildren<BrandLockup*>().first();
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0); // the rows do not fit and scroll
    const int footTop = lockup->mapTo(view->sidebar(), QPoint()).y();
    const QPoint captionAt = caption->mapTo(view->sidebar(), QPoint());
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    EXPECT_LE(list->geometry().bottom(), footTop);
    EXPECT_EQ(caption->mapTo(view->sidebar(), QPoint()), captionAt);
    EXPECT_LT(captionAt.y() + caption->height(), view->sidebar()->height());
    EXPECT_EQ(lockup->x(), caption->x()); // leading-aligned
}

TEST_F(MainAppViewTest, NoPageCutsTextOffInTheSmallestWindow)
{
    finishGuide();
    state.setModelReady(true);
    state.setPermissions(PermissionSnapshot{Permissions::authorized, true, false});
    auto view = makeView();
    view->resize(860, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (SidebarPage page : SidebarPages::allCases()) {
        view->setSelection(page);
        ASSERT_TRUE(waitForLayout(*view));
        EXPECT_EQ(cutOffTexts(*view), QStringList()) << SidebarPages::rawValue(page).toStdString();
    }
}

} // namespace
