#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

// Saves a widget's rendering to <test build folder>/snapshots/<name>.png, for a person to
// look at; returns the file's path.
inline QString saveSnapshot(QWidget& widget, const QString& name)
{
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots"));
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    return path;
}
