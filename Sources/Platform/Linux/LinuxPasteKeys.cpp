/*
 * Picks the paste keystroke for a window by matching its WM_CLASS instance and class names,
 * lower-cased, exactly against two lists of terminals; the PRIMARY list is checked first, and a
 * name on neither list gets Ctrl+V.
 */
#include "Platform/Linux/LinuxPasteKeys.h"

#include <QList>

namespace LinuxPasteKeys {
namespace {

// Lower-case class or instance names.
const QList<QByteArray> primaryTerminals = {
    "xterm", "uxterm", "urxvt", "rxvt", "urxvt-unicode", "aterm", "eterm", "mlterm",
};

const QList<QByteArray> clipboardTerminals = {
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx", "org.gnome.ptyxis",
    "lxterminal", "xfce4-terminal", "mate-terminal", "tilix", "com.gexperts.tilix", "terminator", "guake", "tilda",
    "sakura", "roxterm", "termite", "terminology", "konsole", "yakuake", "qterminal", "alacritty", "kitty", "foot",
    "footclient", "st", "st-256color", "org.wezfurlong.wezterm", "wezterm", "deepin-terminal", "cool-retro-term",
    "io.elementary.terminal", "termit", "lilyterm", "evilvte",
};

bool isIn(const QList<QByteArray>& names, const QByteArray& instance, const QByteArray& className)
{
    // Either name is enough. Example: class XTerm lowers to xterm and gives shiftInsertPrimary,
    // Alacritty gives controlShiftV, an unlisted editor gives controlV.
    return names.contains(instance.toLower()) || names.contains(className.toLower());
}

} // namespace

Keys forWindowClass(const QByteArray& instance, const QByteArray& className)
{
    if (isIn(primaryTerminals, instance, className))
        return Keys::shiftInsertPrimary;
    if (isIn(clipboardTerminals, instance, className))
        return Keys::controlShiftV;
    return Keys::controlV;
}

} // namespace LinuxPasteKeys
