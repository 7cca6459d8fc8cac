#pragma once

#include "SidebarPage.h"

#include <QWidget>
#include <optional>

class AppState;
class OnboardingView;
class QListWidget;
class QSplitter;
class SettingsStore;

// The main window's content: the first-run guide until it is done, then a sidebar of the
// five pages beside the selected page.
class MainAppView : public QWidget {
    Q_OBJECT
public:
    MainAppView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    // Starts at Home; none shows Home with no row highlighted.
    const std::optional<SidebarPage>& selection() const { return selection_; }
    void setSelection(std::optional<SidebarPage> page);

    // The guide while it is shown, else null.
    OnboardingView* guide() const { return guide_; }
    // The two columns once the guide is done, else null.
    QSplitter* splitView() const { return splitView_; }
    QWidget* sidebar() const { return sidebar_; }
    QListWidget* sidebarList() const { return sidebarList_; }
    // The page shown for the selection; null while the guide is shown.
    QWidget* page() const { return page_; }

    static constexpr int sidebarMinimumWidth = 210;
    static constexpr int sidebarIdealWidth = 230;
    // What the page column keeps when the divider is dragged: room for every page's texts. With
    // the sidebar's minimum it fits the window's minimum width.
    static constexpr int pageMinimumWidth = 640;

private:
    void render();
    void clearContent();
    void showGuide();
    void showPages();
    QWidget* makeSidebar();
    QWidget* makeSidebarFoot();
    void selectRow();
    void takeSelectionFromList();
    void showPage();
    QWidget* pageView();

    AppState& appState_;
    SettingsStore& settingsStore_;
    std::optional<SidebarPage> selection_ = SidebarPage::home;
    OnboardingView* guide_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QListWidget* sidebarList_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* page_ = nullptr;
};
