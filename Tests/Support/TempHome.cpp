/*
 * Swaps HOME for a temporary folder and, when destroyed, restores it or unsets it if it was unset.
 * After that the member restores XDG_CONFIG_HOME and the folder is removed. writeFile silently
 * writes nothing if the file can't be opened, and readFile returns empty.
 */
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempHome::TempHome() : formerHome_(qgetenv("HOME")), hadHome_(qEnvironmentVariableIsSet("HOME"))
{
    qputenv("HOME", dir_.path().toUtf8());
}

TempHome::~TempHome()
{
    if (hadHome_)
        qputenv("HOME", formerHome_);
    else
        qunsetenv("HOME");
}

void TempHome::writeFile(const QString& relative, const QByteArray& data) const
{
    const QString path = filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

QByteArray TempHome::readFile(const QString& relative) const
{
    QFile file(filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
