/*
 * Uses the variable when it is absolute, otherwise the home folder joined with the default.
 */
#include "Platform/Linux/XdgFolders.h"

#include <QDir>

QString xdgFolder(const char* variable, const QString& defaultBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir::homePath() + u'/' + defaultBelowHome;
}
