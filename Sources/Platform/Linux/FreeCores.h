#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QByteArray>

// How many threads a whisper.cpp decode starting now may use. Every thread waits for the
// slowest at each step of a decode, so a thread that shares its core with another program
// holds all the others up: a decode takes the cores nobody else is running on.
namespace FreeCores {

// From the text of /proc/stat: one thread per physical core when nothing else is runnable;
// beside other runnable tasks (procs_running, less ownRunning of our own), the cores they leave
// free less one for the desktop. Never more than physicalCores, never fewer than 1. Text
// without a readable procs_running counts as a quiet machine.
int threadsFor(const QByteArray& procStat, int physicalCores, int ownRunning);

// threadsFor with this moment's /proc/stat (the most threads of three looks within a
// millisecond), the cores this process may run on, and the calling thread as the only one of ours.
int threadsNow(int physicalCores);

} // namespace FreeCores
