/*
 * Maps each SidebarPage to its row title and symbol name through one table, and maps a title back
 * to its page. Lookup by page indexes the table by the enum's integer value, so the rows must stay
 * in the enum's declared order.
 */
#include "SidebarPage.h"

#include <QHash>

namespace {

struct PageInfo {
    SidebarPage page;
    const char* rawValue;
    const char* systemImage;
};

constexpr PageInfo pageTable[] = {
    { SidebarPage::home, "Home", "house" },
    { SidebarPage::settings, "Settings", "gearshape" },
    { SidebarPage::shortcuts, "Shortcuts", "keyboard" },
    { SidebarPage::privacy, "Speed & Accuracy", "speedometer" },
    { SidebarPage::about, "About", "info.circle" },
};

const PageInfo& infoOf(SidebarPage page)
{
    // For example, shortcuts is 2 and picks the third row, "Shortcuts", "keyboard".
    return pageTable[static_cast<int>(page)];
}

} // namespace

namespace SidebarPages {

const QList<SidebarPage>& allCases()
{
    // Built once, on the first call, in table order.
    static const QList<SidebarPage> cases = [] {
        QList<SidebarPage> list;
        for (const PageInfo& info : pageTable)
            list.append(info.page);
        return list;
    }();
    return cases;
}

QString rawValue(SidebarPage page)
{
    return QString::fromUtf8(infoOf(page).rawValue);
}

QString id(SidebarPage page)
{
    return rawValue(page);
}

QString systemImage(SidebarPage page)
{
    return QString::fromUtf8(infoOf(page).systemImage);
}

std::optional<SidebarPage> fromRawValue(const QString& raw)
{
    for (const PageInfo& info : pageTable) {
        // Exact, case-sensitive match over the five rows; "home" gives none.
        if (raw == QLatin1String(info.rawValue))
            return info.page;
    }
    return std::nullopt;
}

} // namespace SidebarPages

size_t qHash(SidebarPage page, size_t seed) noexcept
{
    // Equal pages have equal titles and so hash alike.
    return qHash(SidebarPages::rawValue(page), seed);
}
