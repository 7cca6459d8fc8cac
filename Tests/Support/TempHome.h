#pragma once

#include "ScopedEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME at a fresh temporary folder for the life of the object, so no test touches
// the real home folder, and unsets XDG_CONFIG_HOME so that ~/.config is that folder's too.
// Restores both afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString& relative) const { return dir_.filePath(relative); }
    // Writes a file under the home folder, creating its folders.
    void writeFile(const QString& relative, const QByteArray& data) const;
    QByteArray readFile(const QString& relative) const;

private:
    QTemporaryDir dir_;
    QByteArray formerHome_;
    bool hadHome_;
    ScopedEnvironment configHome_{"XDG_CONFIG_HOME", std::nullopt};
};
