#pragma once

#include <QByteArray>
#include <QString>

// Two rules about files that the settings, the login item and the speech models share.

// The folder an XDG base-directory variable names. Unset, empty or relative values do not count
// (the XDG rules say to ignore them): then the default below the home folder, such as ".config".
QString xdgFolder(const char* variable, const QString& defaultBelowHome);

// The system calls renameWithoutReplacing rests on. Tests put in ones that fail as on a file
// system without RENAME_NOREPLACE or without hard links, to reach the fallbacks.
struct RenameCalls {
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    static const RenameCalls system;
};

// Renames from to to, but never over something that is at to: then it fails with EEXIST.
// False with errno set when it fails.
bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to,
    const RenameCalls& calls = RenameCalls::system);
