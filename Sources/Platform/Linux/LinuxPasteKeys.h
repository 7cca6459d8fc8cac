#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QByteArray>

// The keystroke that pastes in a window, chosen by its WM_CLASS. Most applications paste the
// clipboard with Ctrl+V; terminals read Ctrl+V as a control character and have keys of their own.
namespace LinuxPasteKeys {

enum class Keys {
    controlV,
    // The clipboard in VTE, Qt and most other terminals.
    controlShiftV,
    // xterm and rxvt paste the PRIMARY selection, which must then hold the text too.
    shiftInsertPrimary,
};

Keys forWindowClass(const QByteArray& instance, const QByteArray& className);

} // namespace LinuxPasteKeys
