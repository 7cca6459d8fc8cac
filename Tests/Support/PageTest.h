#pragma once

// What the main window's page tests share: a page made over the fake platform in a throw-away
// home, with the settings store and app state it reads, shown at the page area's size.

#include "AppState.h"
#include "CutOff.h"
#include "FakePlatform.h"
#include "LayoutWait.h"
#include "SettingsStore.h"
#include "TempHome.h"

#include <QColor>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

// The colour a label's text is drawn in.
inline QColor drawn(const QWidget* widget)
{
    return widget->palette().color(widget->foregroundRole());
}

class PageTest : public ::testing::Test {
protected:
    // The page area beside the sidebar in a window of the default size.
    static constexpr QSize pageArea{730, 680};

    // The store reads the settings file when it is made, so a test that writes one makes the
    // page after.
    template<typename Page>
    std::unique_ptr<Page> makePage()
    {
        store = std::make_unique<SettingsStore>(fakes.loginItems);
        state = std::make_unique<AppState>(*store, fakes.permissions, fakes.pasteboard, fakes.workspace);
        return std::make_unique<Page>(*state, *store);
    }

    template<typename Page>
    std::unique_ptr<Page> makeShownPage()
    {
        auto page = makePage<Page>();
        show(*page);
        return page;
    }

    static void show(QWidget& page)
    {
        page.resize(pageArea);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_TRUE(waitForLayout(page));
    }

    // Every text of the page can be read whole, once the layout has followed the last change.
    static void expectNoTextCutOff(QWidget& page, const QString& state)
    {
        EXPECT_TRUE(waitForLayout(page));
        const QStringList cut = cutOffTexts(page);
        EXPECT_TRUE(cut.isEmpty()) << state.toStdString() << ": " << cut.join(u'\n').toStdString();
    }

    // The same in a window wider than the default.
    static void expectNoTextCutOffWhenWide(QWidget& page, const QString& state)
    {
        page.resize(1200, pageArea.height());
        expectNoTextCutOff(page, state);
    }

    void TearDown() override { fakes.permissions.joinAnswers(); }

    TempHome home;
    FakePlatform fakes;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;
};
