/*
 * Checks which paste keystroke is chosen from the two halves of a window's WM_CLASS (instance and
 * class). Ordinary windows, unknown names and empty classes get Control+V. Several terminal
 * classes get Control+Shift+V, and one terminal family gets Shift+Insert with the primary
 * selection. The last two cases show that a known name in either half is enough.
 */
#include "Platform/Linux/LinuxPasteKeys.h"

#include <gtest/gtest.h>

namespace {

using Keys = LinuxPasteKeys::Keys;

TEST(LinuxPasteKeysTest, ChosenByTheWindowClass)
{
    struct Case {
        QByteArray instance;
        QByteArray className;
        Keys keys;
    };
    // Names are matched as they appear in the table. Any pair that matches no terminal falls to
    // controlV, including a pair of empty strings.
    const Case cases[] = {
        {"harlune-test-textfield", "harlune-test-textfield", Keys::controlV},
        {"gedit", "Gedit", Keys::controlV},
        {"Navigator", "firefox", Keys::controlV},
        {"", "", Keys::controlV},
        {"xterm", "XTerm", Keys::shiftInsertPrimary},
        {"uxterm", "UXTerm", Keys::shiftInsertPrimary},
        {"urxvt", "URxvt", Keys::shiftInsertPrimary},
        {"lxterminal", "Lxterminal", Keys::controlShiftV},
        {"gnome-terminal-server", "Gnome-terminal", Keys::controlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", Keys::controlShiftV},
        {"konsole", "konsole", Keys::controlShiftV},
        {"qterminal", "qterminal", Keys::controlShiftV},
        {"Alacritty", "Alacritty", Keys::controlShiftV},
        {"kitty", "kitty", Keys::controlShiftV},
        // Either half of WM_CLASS is enough.
        {"terminator", "Something", Keys::controlShiftV},
        {"custom", "XTerm", Keys::shiftInsertPrimary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance.toStdString() + " / " + c.className.toStdString());
        // Each case is traced by its two names, so a failure shows which pair picked the wrong
        // keys.
        EXPECT_EQ(LinuxPasteKeys::forWindowClass(c.instance, c.className), c.keys);
    }
}

} // namespace
