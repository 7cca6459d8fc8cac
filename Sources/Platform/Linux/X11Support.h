#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QString>

struct _XDisplay;

// Opening X connections that can never end the process: errors are logged and ignored, and a
// lost connection is only marked dead.
namespace X11Support {

// A connection to $DISPLAY, or null (logged once) when there is none.
_XDisplay* openDisplay();
// True after the connection failed; no further call on it may be made but closeDisplay.
bool isDead(_XDisplay* display);
// Closes the connection; a dead one is only forgotten.
void closeDisplay(_XDisplay* display);
// XInput 2.2 (raw key events of master devices) and XTest.
bool hasXInput2(_XDisplay* display);
bool hasXTest(_XDisplay* display);
// Writes the line through Log the first time this key is seen, then never again.
void logOnce(const QString& key, const QString& message);

} // namespace X11Support
