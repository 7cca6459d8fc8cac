#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QString>
#include <atomic>
#include <functional>

// A name lookup that a stop ends at once. The system resolver runs on a thread of its own that
// nobody waits for: a name server that never answers holds up only the caller, and only until
// the stop. The answer then also goes into Qt's own cache, where a connection to that host finds
// it instead of starting a lookup of Qt's, which Qt would wait for as the application ends.
namespace NameLookup {

enum class Outcome { found, notFound, stopped };

// The system resolver's call: 0 when the host has an address. Tests put in one that hangs.
using Resolve = std::function<int(const QByteArray& host)>;
int systemResolve(const QByteArray& host);

// Blocks the caller until the host is found, is not found, or stop turns true (checked every
// pollMs). whyNot, when given, says why the host was not found.
Outcome lookUp(const QString& host, const std::atomic<bool>* stop, QString* whyNot = nullptr,
    const Resolve& resolve = systemResolve, int pollMs = 100);

} // namespace NameLookup
