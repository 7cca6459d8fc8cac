#pragma once
#include "Platform/Linux/LinuxLayer.h"

// Qt's X11 plugin calls exit(1) when the connection to the display breaks. exit() then runs the
// destructors of static objects while whisper.cpp may still be computing on another thread
// with some of them. Once guarded, such an exit leaves at once with status 1, after the log is
// written out; only main's own return runs the normal exit.
namespace ProcessExit {

// From main, before the event loop runs.
void guard();
// After something new may have made static objects (a model was loaded): the handler must run
// before their destructors. Does nothing unless guarded.
void rearm();
// From main, just before it returns its status.
void leavingMain();

} // namespace ProcessExit
