/*
 * Tests the SidebarPages helpers against one table of the five sidebar pages. It checks their
 * order in allCases, the title each page uses as its raw value and identity, its symbol name, and
 * its hash. It also checks that fromRawValue accepts only exact titles and round-trips every case.
 */
#include "SidebarPage.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

namespace {

struct Row {
    SidebarPage page;
    const char* title;
    const char* symbol;
};

// The row order is the expected order of allCases. The privacy case's title is "Speed & Accuracy",
// so titles and case names differ.
const Row rows[] = {
    { SidebarPage::home, "Home", "house" },
    { SidebarPage::settings, "Settings", "gearshape" },
    { SidebarPage::shortcuts, "Shortcuts", "keyboard" },
    { SidebarPage::privacy, "Speed & Accuracy", "speedometer" },
    { SidebarPage::about, "About", "info.circle" },
};

TEST(SidebarPageTest, AllCasesAreTheFiveRowsInOrder)
{
    const QList<SidebarPage>& cases = SidebarPages::allCases();
    // std::size(rows) is 5; this is an assert because the loop below indexes cases by i.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(cases.at(i), rows[i].page);
        EXPECT_EQ(SidebarPages::rawValue(rows[i].page), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(SidebarPages::systemImage(rows[i].page), QString::fromUtf8(rows[i].symbol));
    }
}

TEST(SidebarPageTest, IdentityAndHashAreTheRawValue)
{
    QSet<SidebarPage> seen;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(SidebarPages::id(row.page), QString::fromUtf8(row.title));
        // With the same seed, a page must hash exactly as its raw value does.
        EXPECT_EQ(qHash(row.page, 7), qHash(QString::fromUtf8(row.title), 7));
        seen.insert(row.page);
    }
    // Five distinct entries in the set means no two pages compare equal.
    EXPECT_EQ(seen.size(), 5);
}

struct RawCase {
    const char* input;
    std::optional<SidebarPage> expected;
};

TEST(SidebarPageTest, FromRawValueMatchesExactlyOneTitle)
{
    // Only byte-exact titles match. Each miss differs from a title in one way: a case name, letter
    // case, a leading, trailing or doubled space, an HTML-escaped ampersand, a spelled-out "and",
    // or an empty string.
    const RawCase cases[] = {
        { "Home", SidebarPage::home },
        { "Settings", SidebarPage::settings },
        { "Shortcuts", SidebarPage::shortcuts },
        { "Speed & Accuracy", SidebarPage::privacy },
        { "About", SidebarPage::about },
        { "privacy", std::nullopt }, // a case name is not a title
        { "home", std::nullopt },
        { "speed & accuracy", std::nullopt },
        { "SETTINGS", std::nullopt },
        { "Speed &amp; Accuracy", std::nullopt },
        { "Speed and Accuracy", std::nullopt },
        { " Home", std::nullopt },
        { "About ", std::nullopt },
        { "Speed &  Accuracy", std::nullopt },
        { "", std::nullopt },
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SidebarPages::fromRawValue(QString::fromUtf8(c.input)), c.expected);
    }
}

TEST(SidebarPageTest, FromRawValueRoundTripsEveryCase)
{
    for (SidebarPage page : SidebarPages::allCases())
        EXPECT_EQ(SidebarPages::fromRawValue(SidebarPages::rawValue(page)), page);
}

} // namespace
