/*
 * Tests MainAppView, the main window that shows the onboarding guide until settings record it as
 * completed and then a QSplitter holding a sidebar list of five pages and one page widget. Each
 * test builds an AppState and SettingsStore over FakePlatform fakes inside a TempHome, so changes
 * saved through the store drive what the view shows. The tests cover the hand-over from guide to
 * pages, replacing the page with a new widget while the old one is deleted later, the splitter's
 * minimum widths, visible focus for every Tab stop in light and dark palettes, and what a screen
 * reader is told about each control. Helpers at file scope drag the splitter handle like a mouse
 * would and gather each widget's accessible role, name and check state for comparison.
 */
#include "MainAppView.h"

#include "AboutView.h"
#include "AccessibilityEvents.h"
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
#include "ShortcutRecorderView.h"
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

// Members are built in declaration order: home comes first so the store works inside the temporary
// home, and state is built from store and the fakes, so it must follow them.
class MainAppViewTest : public ::testing::Test {
protected:
    // Marks onboarding done through the store before a view is made, so makeView goes straight to
    // the pages.
    void finishGuide()
    {
        AppSettings settings = store.settings();
        settings.hasCompletedOnboarding = true;
        store.setSettings(settings);
    }

    // Each call builds a new view from the store's current settings and gives it a 960 by 680
    // window.
    std::unique_ptr<MainAppView> makeView()
    {
        auto view = std::make_unique<MainAppView>(state, store);
        view->resize(960, 680);
        return view;
    }

    // Sidebar rows follow the order of SidebarPages::allCases(), so a page's index there is its
    // row number.
    QListWidgetItem* row(MainAppView& view, SidebarPage page) const
    {
        return view.sidebarList()->item(int(SidebarPages::allCases().indexOf(page)));
    }

    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
    AppState state{store, fakes.permissions, fakes.pasteboard, fakes.workspace};
};

// Without the completion flag only the guide exists: no split view, page or list are built yet,
// while the selection already defaults to home.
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
    // A QPointer turns null once the guide is deleted, which the last check relies on instead of
    // keeping a dangling pointer.
    QPointer<OnboardingView> guide = view->guide();
    // Clicks forward through steps 0 to 3; the extra click below, on the last step, finishes the
    // guide.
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
    // The guide is removed with a deferred delete, so posted deletions must run before the
    // QPointer can be null.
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
    // Saving an unrelated setting after completion must not rebuild the split view; the page
    // pointer stays the same.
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
    // Each row's icon is compared pixel for pixel with the symbol ViewKit draws in Brand::yellow
    // at the list's icon size; both are converted to ARGB32 so only the pixels, not the formats,
    // are compared.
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

// A page paired with a predicate that checks the dynamic type of the widget shown for it.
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
    // Settings comes both first and last, so returning to a page seen before must still build a
    // new widget; home follows about.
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
        // A real mouse click at the centre of the row's rectangle drives the change through the
        // list, not through setSelection.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(*view, c.page)).center());
        EXPECT_EQ(view->selection(), c.page);
        ASSERT_NE(view->page(), nullptr);
        EXPECT_TRUE(c.isExpected(view->page()));
        // left held the page shown before the click; the new page must be a different object.
        EXPECT_NE(view->page(), left.data());
        EXPECT_TRUE(view->page()->isVisible());
        // Only the shown page exists: the one that was left goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(left.isNull());
        EXPECT_EQ(row(*view, c.page)->isSelected(), true);
        EXPECT_EQ(list->selectedItems().size(), 1);
    }
}

// Control-clicking the selected row clears the list's selection. The view then reports no
// selection but shows home; setSelection with nullopt behaves the same way.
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

// setSizes asks for 120 and gets the 210 minimum; 300 is kept because there is no maximum. In the
// 1400-wide window, asking for 1300 leaves the page its minimum and one more pixel, so the sidebar
// gets 1400 - 1 - pageMinimumWidth.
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
    // Waits for the splitter to reach the new width and for the layout to settle before measuring.
    ASSERT_TRUE(waitUntil([&] { return split->width() == 1400; }));
    ASSERT_TRUE(waitForLayout(*view));
    EXPECT_EQ(view->sidebar()->width(), 300);
    split->setSizes({1300, 100});
    EXPECT_EQ(view->sidebar()->width(), 1400 - 1 - MainAppView::pageMinimumWidth);
}

// Drags the divider between sidebar and page as a person would, to x in the split view.
void dragDivider(QSplitter& split, int x)
{
    // Handle 1 lies between widget 0 and widget 1; a QSplitter's handle 0 is never shown.
    QSplitterHandle* handle = split.handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The target x is given in split coordinates and converted through global coordinates into the
    // handle's, since the handle receives the mouse events.
    const QPoint to = handle->mapFromGlobal(split.mapToGlobal(QPoint(x, grip.y())));
    // The move is built by hand so its buttons include the held left button; QSplitterHandle
    // ignores moves without it.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
}

// For every page at two window widths, dragging to the far right stops with the page at its
// minimum width and no text cut off, and dragging to x 0 stops at the sidebar's minimum.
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
    // Gives, for example, QPushButton "Continue"; widgets that are neither buttons nor labels get
    // empty quotes.
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text).toStdString();
}

// In both palettes and on every page, each Tab stop must look clearly different focused than after
// the focus moves on. The threshold is half the perimeter: a 100 by 30 button needs at least 65
// changed pixels.
TEST_F(MainAppViewTest, EveryTabStopShowsItsFocusInBothPalettes)
{
    finishGuide();
    state.setModelReady(true);
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    const QPalette light = QApplication::palette();
    // The palette is set for the whole application before each view is built, and the light one is
    // restored after the loops so later tests are not affected.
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
                // The modulo sends the focus from the last stop back to the first, so every stop,
                // the last included, is grabbed without focus.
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

// At every guide step no Tab stop may be invisible. Finishing by pressing Space on the focused
// forward button must hand the focus to the sidebar list, and Tab from there must enter the page.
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

// In a window 150 high the rows cannot fit. The list scrolls, while the caption and the brand
// lockup stay fixed below it and inside the sidebar.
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
    // The caption is found by its text; if several labels matched, the last would be used.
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
    // Scrolling the list to its end must not move the caption.
    EXPECT_EQ(caption->mapTo(view->sidebar(), QPoint()), captionAt);
    EXPECT_LT(captionAt.y() + caption->height(), view->sidebar()->height());
    EXPECT_EQ(lockup->x(), caption->x()); // leading-aligned
}

// 860 by 600 is the smallest size checked; each page is laid out in turn and must show all its
// text.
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

// A widget as a screen reader presents it.
struct Presented {
    QAccessible::Role role;
    QString name;
    std::optional<bool> checked; // empty: it cannot be checked
    // The defaulted equality compares role, name and check state, so an expected entry must match
    // all three.
    bool operator==(const Presented&) const = default;
};

// Lets gtest print a Presented in failure messages; the role is printed in hex.
std::ostream& operator<<(std::ostream& stream, const Presented& presented)
{
    stream << "role 0x" << std::hex << int(presented.role) << std::dec << " \"" << presented.name.toStdString() << '"';
    if (presented.checked)
        stream << (*presented.checked ? " checked" : " unchecked");
    return stream;
}

// A widget without an accessible interface reads as NoRole with an empty name, so it fails the
// role check if it is a Tab stop and is otherwise left out of the named list.
Presented presented(QWidget* widget)
{
    QAccessibleInterface* iface = accessibleOf(widget);
    if (!iface)
        return {QAccessible::NoRole, QString(), std::nullopt};
    const QAccessible::State state = iface->state();
    return {iface->role(), iface->text(QAccessible::Name),
        state.checkable ? std::optional<bool>(state.checked) : std::nullopt};
}

// Every widget under root a screen reader presents with a name, after checking that each one
// the keyboard can reach is a control with a name, checkable where its role says so.
QList<Presented> presentedUnder(QWidget& root)
{
    // The only roles a widget the keyboard can reach may present.
    static const QList<QAccessible::Role> controls{QAccessible::Button, QAccessible::CheckBox, QAccessible::RadioButton,
        QAccessible::Link, QAccessible::List};
    QList<Presented> named;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // Hidden widgets and separate windows such as popups are skipped, so only what the root
        // itself shows counts.
        if (!widget->isVisibleTo(&root) || widget->isWindow())
            continue;
        const Presented seen = presented(widget);
        // Only Tab stops that isInvisibleStop accepts are held to the control rules; any other
        // widget with a name, such as a label, is just collected.
        if ((widget->focusPolicy() & Qt::TabFocus) && !isInvisibleStop(widget)) {
            SCOPED_TRACE(describe(widget));
            EXPECT_TRUE(controls.contains(seen.role)) << seen;
            EXPECT_FALSE(seen.name.isEmpty()) << seen;
            if (seen.role == QAccessible::CheckBox || seen.role == QAccessible::RadioButton) {
                EXPECT_TRUE(seen.checked.has_value()) << seen;
            }
        }
        if (!seen.name.isEmpty())
            named.append(seen);
    }
    return named;
}

// A subset check: each expected entry must be among the named widgets, in any order, and extra
// named widgets are allowed.
void expectPresented(QWidget& root, const QList<Presented>& expected)
{
    const QList<Presented> named = presentedUnder(root);
    for (const Presented& one : expected)
        EXPECT_TRUE(named.contains(one)) << "not presented: " << one;
}

using Role = QAccessible::Role;
// The accessible name of the key field showing the default key, expected on the guide, settings
// and shortcuts.
const QString keyField = QStringLiteral("Hold-to-talk key: Right Option");

// AccessibilityEvents activates accessibility before any widget is built. steps[i] lists what
// guide step i must present; after the loop the guide is on its last step.
TEST_F(MainAppViewTest, EveryControlOfTheGuideAndThePagesSaysWhatItIsItsNameAndItsState)
{
    // As with a screen reader listening, which asks about widgets while they are being made.
    AccessibilityEvents events;
    ASSERT_TRUE(events.active());
    state.setModelReady(true);
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    const QList<QList<Presented>> steps = {
        {{Role::StaticText, QStringLiteral("Speak anywhere. Type nowhere."), std::nullopt},
            {Role::Button, QStringLiteral("Back"), std::nullopt},
            {Role::Button, QStringLiteral("Continue"), std::nullopt}},
        {{Role::Graphic, QStringLiteral("Microphone granted"), std::nullopt},
            {Role::Button, QStringLiteral("Open Microphone Settings"), std::nullopt},
            {Role::Graphic, QStringLiteral("Accessibility needed"), std::nullopt},
            {Role::Button, QStringLiteral("Open Accessibility Settings"), std::nullopt},
            {Role::Button, QStringLiteral("Refresh permission status"), std::nullopt}},
        {{Role::Button, keyField, std::nullopt}},
        {{Role::Button, QStringLiteral("Continue"), std::nullopt}},
        {{Role::Button, QStringLiteral("Open Harlune"), std::nullopt}},
    };
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (int step = 0; step < int(steps.size()); ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(view->guide()->step(), step);
        ASSERT_TRUE(waitForLayout(*view));
        expectPresented(*view, steps[step]);
        if (step + 1 < int(steps.size()))
            view->guide()->forwardButton()->click();
    }

    // Expected check states come from the defaults because the store is new; Launch at login is
    // expected unchecked.
    const AppSettings& settings = AppSettings::defaults();
    const auto checkBox = [](const char* name, bool checked) {
        return Presented{Role::CheckBox, QString::fromUtf8(name), checked};
    };
    const std::pair<SidebarPage, QList<Presented>> pages[] = {
        {SidebarPage::home,
            {{Role::List, QStringLiteral("Sidebar"), std::nullopt},
                {Role::Graphic, QStringLiteral("Microphone granted"), std::nullopt},
                {Role::Button, QStringLiteral("Open Settings for Microphone"), std::nullopt},
                {Role::Graphic, QStringLiteral("Accessibility needed"), std::nullopt},
                {Role::Button, QStringLiteral("Open Settings for Accessibility"), std::nullopt},
                {Role::Button, QStringLiteral("Start test dictation"), std::nullopt}}},
        {SidebarPage::settings,
            {{Role::Button, keyField, std::nullopt}, checkBox("Auto paste into the focused app", settings.autoPaste),
                checkBox("Restore clipboard after paste", settings.restoreClipboard),
                checkBox("Launch at login", false), checkBox("Show menu bar icon", settings.showMenuBarIcon)}},
        {SidebarPage::shortcuts,
            {{Role::Button, keyField, std::nullopt}, {Role::Graphic, QStringLiteral("Available"), std::nullopt},
                {Role::Graphic, QStringLiteral("Not available yet"), std::nullopt}}},
        {SidebarPage::privacy,
            {{Role::RadioButton, QStringLiteral("Speed, fastest"), settings.recognitionMode == RecognitionMode::speed},
                {Role::RadioButton, QStringLiteral("Accuracy, \u2248 0.5 s after you finish"),
                    settings.recognitionMode == RecognitionMode::accuracy}}},
        {SidebarPage::about,
            {{Role::Link, QStringLiteral("Website"), std::nullopt},
                {Role::Link, QStringLiteral("Release notes"), std::nullopt},
                {Role::Link, QStringLiteral("Privacy policy"), std::nullopt},
                {Role::Button, QStringLiteral("Copy environment info"), std::nullopt}}},
    };
    // One more forward click on the last step finishes the guide and builds the pages.
    view->guide()->forwardButton()->click();
    ASSERT_NE(view->splitView(), nullptr);
    for (const auto& [page, expected] : pages) {
        SCOPED_TRACE(SidebarPages::rawValue(page).toStdString());
        view->setSelection(page);
        ASSERT_TRUE(waitForLayout(*view));
        expectPresented(*view, expected);
    }
}

// The picker popup must present as a dialog named after the key field, with Cancel and Confirm
// buttons and one radio button per preset, checked only for the default shortcut's key code.
TEST_F(MainAppViewTest, TheKeyPickerIsANamedDialogWhoseMarkedKeyIsChecked)
{
    AccessibilityEvents events;
    ASSERT_TRUE(events.active());
    finishGuide();
    auto view = makeView();
    view->setSelection(SidebarPage::settings);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto* field = view->page()->findChild<ShortcutRecorderView*>();
    ASSERT_NE(field, nullptr);
    // Showing may not happen at once, so the test waits for the popup to become visible before
    // reading it.
    field->openPicker();
    ShortcutPickerPopup* popup = field->popup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(presented(popup), (Presented{Role::Dialog, QStringLiteral("Hold-to-talk key"), std::nullopt}));
    QList<Presented> expected{{Role::Button, QStringLiteral("Cancel"), std::nullopt},
        {Role::Button, QStringLiteral("Confirm"), std::nullopt}};
    for (const KeyboardShortcut& preset : KeyboardShortcut::presets())
        expected.append(
            {Role::RadioButton, preset.displayName, preset.keyCode == AppSettings::defaults().primaryShortcut.keyCode});
    expectPresented(*popup, expected);
    popup->close();
}

} // namespace
