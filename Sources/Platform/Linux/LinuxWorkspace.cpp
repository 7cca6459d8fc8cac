#include "LinuxWorkspace.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Starts the first settings tool found on this desktop; none found means nothing opens.
void startFirstAvailable(const QList<QStringList>& commands)
{
    for (const QStringList& command : commands) {
        if (!QStandardPaths::findExecutable(command.first()).isEmpty()) {
            QProcess::startDetached(command.first(), command.mid(1));
            return;
        }
    }
}

} // namespace

bool LinuxWorkspace::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void LinuxWorkspace::openMicrophoneSettings()
{
    startFirstAvailable({{QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")}});
}

void LinuxWorkspace::openAccessibilitySettings()
{
    startFirstAvailable({{QStringLiteral("gnome-control-center"), QStringLiteral("universal-access")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcmaccess")}});
}
