/*
 * Keeps launch at login as a desktop entry in the XDG autostart folder. registerApp writes it with
 * the absolute path that executable() resolves, status parses it back through desktopEntryKeys,
 * and unregisterApp deletes it. Each call reads or writes the file itself, so changes made outside
 * Harlune show at the next call.
 */
#include "LinuxLoginItems.h"

#include "Error.h"
#include "Files.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <map>

namespace {

const QString errorDomain = harlune::ErrorDomain::loginItems;

// Desktop-entry Exec quoting: the path in double quotes, with \ " ` $ escaped.
QString quotedExec(const QString& path)
{
    // Example: /opt/a$b becomes "/opt/a\$b", quotes included.
    QString escaped;
    for (QChar c : path) {
        if (c == u'\\' || c == u'"' || c == u'`' || c == u'$')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped + u'"';
}

// The keys of the [Desktop Entry] group, by the desktop-entry rules: blanks around "=" do not
// count, comments and other groups are skipped, and a key's first occurrence holds.
std::map<QByteArray, QByteArray> desktopEntryKeys(const QByteArray& text)
{
    std::map<QByteArray, QByteArray> keys;
    bool inEntry = false;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other group header, such as [Desktop Action New], stops key collection until
            // [Desktop Entry] appears again.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // equals > 0 drops lines without '=' and lines that start with it, which have no key;
        // emplace never overwrites, which is how the first occurrence wins.
        if (inEntry && equals > 0)
            keys.emplace(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

LinuxLoginItems::LinuxLoginItems(QString executablePath)
    : executablePath_(std::move(executablePath))
{
}

QString LinuxLoginItems::entryPath()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/autostart/harlune.desktop");
}

QString LinuxLoginItems::executable() const
{
    // The absolute form keeps the Exec line independent of the launcher's working folder.
    const QString path = executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
    return path.isEmpty() || !QFileInfo(path).isExecutable() ? QString() : QFileInfo(path).absoluteFilePath();
}

LoginItems::Status LinuxLoginItems::status()
{
    // A program that cannot be located reports notFound whatever the entry says.
    if (executable().isEmpty())
        return Status::notFound;
    QFile file(entryPath());
    // A missing or unreadable entry counts as not registered.
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    const std::map<QByteArray, QByteArray> keys = desktopEntryKeys(file.readAll());
    const auto value = [&keys](const char* key) {
        const auto found = keys.find(key);
        return found == keys.end() ? QByteArray() : found->second;
    };
    // Only these two keys decide; Exec is not compared with the program, so an entry naming
    // another path still reports enabled.
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return Status::notRegistered;
    return Status::enabled;
}

void LinuxLoginItems::registerApp()
{
    const QString program = executable();
    if (program.isEmpty())
        throw harlune::Error(errorDomain, 3, QStringLiteral("The Harlune program could not be located."));
    const QString path = entryPath();
    // The autostart folder may not exist yet on a new account; mkpath also succeeds when it does.
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw harlune::Error(errorDomain, 1,
            QStringLiteral("The folder %1 could not be created.").arg(QFileInfo(path).path()));
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Harlune\n"
                                            "Comment=Hold-to-talk dictation\n"
                                            "Exec=%1\n"
                                            "Icon=harlune\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(quotedExec(program))
                                 .toUtf8();
    QFile file(path);
    // Truncate replaces any previous entry, including one disabled with Hidden=true, so
    // registering enables it again; a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(entry) != entry.size())
        throw harlune::Error(errorDomain, 1,
            QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
}

void LinuxLoginItems::unregisterApp()
{
    QFile file(entryPath());
    // A missing entry is already unregistered and is not an error.
    if (file.exists() && !file.remove())
        throw harlune::Error(errorDomain, 2,
            QStringLiteral("%1 could not be removed: %2").arg(entryPath(), file.errorString()));
}

void LinuxLoginItems::openSystemSettingsLoginItems()
{
    const QString folder = QFileInfo(entryPath()).path();
    // Created first so the file manager has a folder to open before any registration.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
