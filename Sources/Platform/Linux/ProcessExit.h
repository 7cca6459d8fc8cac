#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <chrono>

// Qt's X11 plugin calls exit(1) when the connection to the display breaks. exit() then runs the
// destructors of static objects while whisper.cpp may still be computing on another thread
// with some of them. Once guarded, such an exit leaves at once with status 1, after the log is
// written out.
namespace ProcessExit {

// From main, before the event loop runs.
void guard();
// After something new may have made static objects (a model was loaded): the handler must run
// before their destructors. Does nothing unless guarded.
void rearm();
// From main in place of its return, once its own objects are gone: writes the log out and ends
// the process with status. No static destructor runs: a library's may wait for threads of its
// own, such as a name lookup that never answers.
[[noreturn]] void end(int status);

// The bound on a quit: whatever the process is doing once limit has passed from now (a step
// that cannot stop, a library waiting for its threads in a destructor), it ends with status 0,
// after a log line and the log written out. A later call only brings the end closer.
void endWithin(std::chrono::milliseconds limit);

} // namespace ProcessExit
