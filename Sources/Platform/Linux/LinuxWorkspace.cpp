/*
 * Opens URLs through the desktop, and opens sound or accessibility settings by starting the first
 * listed settings program found on the PATH. Each call reports whether anything was started.
 */
#include "LinuxWorkspace.h"

#include "Log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Starts the first settings program found on the PATH; logs when none is found or starts.
bool startFirstAvailable(const QString& what, const QList<QStringList>& commands)
{
    // Every program name tried is collected here for the log line written when nothing starts.
    QStringList looked;
    for (const QStringList& command : commands) {
        looked.append(command.first());
        const QString program = QStandardPaths::findExecutable(command.first());
        // A program that is found but fails to start does not end the search; the next command is
        // tried.
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return true;
    }
    // A program listed more than once is named only once in the log.
    looked.removeDuplicates();
    Log::write(QStringLiteral("No %1 settings program could be started (looked for %2)").arg(what, looked.join(u' ')));
    return false;
}

} // namespace

bool LinuxWorkspace::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool LinuxWorkspace::openMicrophoneSettings()
{
    // The desktop settings programs come before pavucontrol-qt and pavucontrol, and the list order
    // sets the preference; each pavucontrol variant gets --tab=4.
    return startFirstAvailable(QStringLiteral("sound"),
        { { QStringLiteral("gnome-control-center"), QStringLiteral("sound") },
            { QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio") },
            { QStringLiteral("systemsettings5"), QStringLiteral("kcm_pulseaudio") },
            { QStringLiteral("pavucontrol-qt"), QStringLiteral("--tab=4") },
            { QStringLiteral("pavucontrol"), QStringLiteral("--tab=4") } });
}

bool LinuxWorkspace::openAccessibilitySettings()
{
    return startFirstAvailable(QStringLiteral("accessibility"),
        { { QStringLiteral("gnome-control-center"), QStringLiteral("universal-access") },
            { QStringLiteral("systemsettings"), QStringLiteral("kcmaccess") },
            { QStringLiteral("systemsettings5"), QStringLiteral("kcmaccess") },
            { QStringLiteral("xfce4-accessibility-settings") },
            { QStringLiteral("lxqt-config-input") },
            { QStringLiteral("lxinput") } });
}
