/*
 * Shows the first-run guide or, once the settings say it is done, a two-column split of sidebar
 * and page, and switches between them live. render runs at construction and on every settings
 * change, but rebuilds only when the onboarding flag and the content shown disagree. The selection
 * lives in selection_. setSelection pushes it into the list row and the page.
 * takeSelectionFromList pulls it back from the list. Both end in showPage, which discards the old
 * page and builds a fresh one from pageView.
 */
#include "MainAppView.h"

#include "AboutView.h"
#include "AppState.h"
#include "HomeView.h"
#include "OnboardingView.h"
#include "PrivacyLocalAIView.h"
#include "SettingsPageView.h"
#include "SettingsStore.h"
#include "ShortcutsView.h"
#include "ViewKit.h"

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// The foot's padding on every side; the sidebar column uses defaultSpacing for its margins and
// gaps, with a zero bottom margin so the foot's own padding sets that edge.
constexpr int defaultPadding = 16;
constexpr int defaultSpacing = 8;

// Takes a view out of the window; it goes once the current event is done, since the event
// may have come from inside it.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    // Unparenting takes it out of the layout and the window at once, so the replacement can be
    // added before the old widget is actually deleted.
    widget->setParent(nullptr);
    widget->deleteLater();
}

QColor sidebarBackground()
{
    const QColor window = ViewKit::color(ViewColor::windowBackground);
    // Light themes (lightness above 128) get a slightly darker sidebar, dark themes a lighter one:
    // darker(106) divides brightness by 1.06, lighter(120) multiplies it by 1.2.
    return window.lightness() > 128 ? window.darker(106) : window.lighter(120);
}

QString sidebarStyle()
{
    // The brand colour's red, green and blue fill %1 to %3 of a translucent selection fill at 0.28
    // alpha; %4 takes the focus colour as a hex name.
    const QColor highlight = Brand::yellow();
    // The row with the keyboard focus gets a ring; every row keeps a clear one, so none moves.
    return QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                          "QListWidget::item { padding: 3px 4px; border: 2px solid transparent; border-radius: 6px;"
                          " color: palette(window-text); }"
                          "QListWidget::item:selected { background: rgba(%1, %2, %3, 0.28); }"
                          "QListWidget::item:focus { border-color: %4; }")
        .arg(highlight.red())
        .arg(highlight.green())
        .arg(highlight.blue())
        .arg(ViewKit::focusColour().name());
}

} // namespace

MainAppView::MainAppView(AppState& appState, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent)
    , appState_(appState)
    , settingsStore_(settingsStore)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Live: the moment the guide marks itself done, the same window shows the pages.
    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &MainAppView::render);
    // Builds the first content at once; after this only settings changes call render.
    render();
}

void MainAppView::render()
{
    const bool done = settingsStore_.settings().hasCompletedOnboarding;
    // Other settings changes fall through both tests and leave the current content, selection and
    // page untouched. A flag that turns false again brings the guide back.
    if (!done && !guide_)
        showGuide();
    else if (done && !splitView_)
        showPages();
}

void MainAppView::clearContent()
{
    // The sidebar, list, detail column and page are all children of the split view, so they go
    // with it; their pointers are only cleared.
    discard(guide_);
    discard(splitView_);
    guide_ = nullptr;
    splitView_ = nullptr;
    sidebar_ = nullptr;
    sidebarList_ = nullptr;
    detail_ = nullptr;
    page_ = nullptr;
}

void MainAppView::showGuide()
{
    clearContent();
    guide_ = new OnboardingView(appState_, settingsStore_, this);
    layout()->addWidget(guide_);
    guide_->show();
}

void MainAppView::showPages()
{
    clearContent();
    // Nothing of the old content is reused; every pointer set here was cleared by clearContent
    // just before.
    splitView_ = new QSplitter(Qt::Horizontal, this);
    splitView_->setChildrenCollapsible(false);
    splitView_->setHandleWidth(1);
    splitView_->addWidget(makeSidebar());
    detail_ = new QWidget(splitView_);
    detail_->setMinimumWidth(pageMinimumWidth);
    detail_->setAutoFillBackground(true);
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::Window, ViewKit::color(ViewColor::windowBackground));
    detail_->setPalette(palette);
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    splitView_->addWidget(detail_);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    // Asks for the ideal sidebar width and gives the rest to the page: a 1000-pixel-wide view gets
    // 230 and 770. Before the view has a width, the max keeps the page's share at 1 rather than
    // negative.
    splitView_->setSizes({ sidebarIdealWidth, std::max(width() - sidebarIdealWidth, 1) });
    layout()->addWidget(splitView_);
    splitView_->show();
    // The row and page follow whatever selection_ holds, including one set through setSelection
    // while the guide was shown.
    selectRow();
    showPage();
    // Also right after the guide, whose focused button is gone: the keyboard starts here.
    sidebarList_->setFocus();
}

QWidget* MainAppView::makeSidebar()
{
    sidebar_ = new QWidget(splitView_);
    sidebar_->setMinimumWidth(sidebarMinimumWidth);
    sidebar_->setAutoFillBackground(true);
    QPalette palette = sidebar_->palette();
    palette.setColor(QPalette::Window, sidebarBackground());
    sidebar_->setPalette(palette);
    auto* layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(defaultSpacing, defaultSpacing, defaultSpacing, 0);
    layout->setSpacing(defaultSpacing);

    sidebarList_ = new QListWidget(sidebar_);
    sidebarList_->setAccessibleName(tr("Sidebar"));
    sidebarList_->setStyleSheet(sidebarStyle());
    sidebarList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebarList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarList_->setFont(ViewKit::font(TextStyle::body));
    const int side = ViewKit::symbolSide(TextStyle::title2);
    sidebarList_->setIconSize(QSize(side, side));
    // Rows are made in allCases order, which selectRow relies on to find a page's row by index.
    for (SidebarPage page : SidebarPages::allCases()) {
        auto* item = new QListWidgetItem(
            QIcon(ViewKit::symbolPixmap(SidebarPages::systemImage(page), Brand::yellow(), side)),
            SidebarPages::rawValue(page), sidebarList_);
        // The page's id is stored on the row so takeSelectionFromList can turn a selected row back
        // into a page.
        item->setData(Qt::UserRole, SidebarPages::id(page));
    }
    connect(sidebarList_, &QListWidget::itemSelectionChanged, this, &MainAppView::takeSelectionFromList);
    layout->addWidget(sidebarList_, 1);
    layout->addWidget(makeSidebarFoot());
    return sidebar_;
}

QWidget* MainAppView::makeSidebarFoot()
{
    QWidget* foot = ViewKit::vstack({ new BrandLockup,
                                        ViewKit::label(tr("No account required"), TextStyle::caption, std::nullopt,
                                            ViewKit::color(ViewColor::secondary)) },
        6, Qt::AlignLeft, sidebar_);
    foot->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    foot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return foot;
}

void MainAppView::setSelection(std::optional<SidebarPage> page)
{
    // Setting the same page again keeps the current page view and its state instead of rebuilding
    // it.
    if (page == selection_)
        return;
    selection_ = page;
    // While the guide is shown there is no list or detail column; the stored selection is applied
    // when showPages runs.
    if (!splitView_)
        return;
    selectRow();
    showPage();
}

void MainAppView::selectRow()
{
    // Blocks itemSelectionChanged, so selecting the row in code does not re-enter
    // takeSelectionFromList and rebuild the page a second time.
    const QSignalBlocker blocker(sidebarList_);
    sidebarList_->clearSelection();
    if (!selection_)
        return;
    // The row index equals the page's position in allCases: the third case selects the third row.
    QListWidgetItem* item = sidebarList_->item(int(SidebarPages::allCases().indexOf(*selection_)));
    item->setSelected(true);
    sidebarList_->setCurrentItem(item);
}

void MainAppView::takeSelectionFromList()
{
    const QList<QListWidgetItem*> selected = sidebarList_->selectedItems();
    std::optional<SidebarPage> page;
    if (!selected.isEmpty())
        page = SidebarPages::fromRawValue(selected.first()->data(Qt::UserRole).toString());
    // Clicking the already selected row changes nothing and keeps the page as it is.
    if (page == selection_)
        return;
    selection_ = page;
    showPage();
}

void MainAppView::showPage()
{
    // The page that is left goes with its view state; the new one is made afresh.
    discard(page_);
    // The page is made without a parent and only then placed in the detail column's layout.
    page_ = pageView();
    page_->setParent(detail_);
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    detail_->layout()->addWidget(page_);
    page_->show();
}

QWidget* MainAppView::pageView()
{
    // No selection shows Home.
    switch (selection_.value_or(SidebarPage::home)) {
    case SidebarPage::home:
        return new HomeView(appState_, settingsStore_);
    case SidebarPage::settings:
        return new SettingsPageView(appState_, settingsStore_);
    case SidebarPage::shortcuts:
        return new ShortcutsView(appState_, settingsStore_);
    case SidebarPage::privacy:
        return new PrivacyLocalAIView(appState_, settingsStore_);
    case SidebarPage::about:
        return new AboutView(appState_, settingsStore_);
    }
    // Reached only for a value outside the listed cases; it also falls back to Home.
    return new HomeView(appState_, settingsStore_);
}
