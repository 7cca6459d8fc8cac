#pragma once

#include <QList>
#include <QString>
#include <optional>

// The main window's pages, in the order of the sidebar's rows. A page's raw value is its row
// title and its identity.
enum class SidebarPage { home, settings, shortcuts, privacy, about };

namespace SidebarPages {

const QList<SidebarPage>& allCases();
// The row title: "Home", "Settings", "Shortcuts", "Speed & Accuracy", "About".
QString rawValue(SidebarPage page);
// The identity of a page, its raw value.
QString id(SidebarPage page);
// The symbol name of the page's row.
QString systemImage(SidebarPage page);
// Exactly one of the five titles, character for character; anything else gives none.
std::optional<SidebarPage> fromRawValue(const QString& raw);

} // namespace SidebarPages

// A page hashes as its raw value.
size_t qHash(SidebarPage page, size_t seed = 0) noexcept;
