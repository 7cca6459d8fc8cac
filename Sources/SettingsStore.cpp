#include "SettingsStore.h"

#include "Error.h"
#include "Log.h"
#include "Platform/LoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

SettingsStore::SettingsStore(LoginItems& loginItems, QObject* parent)
    : QObject(parent), loginItems_(loginItems), settings_(load())
{
}

QString SettingsStore::filePath()
{
    return QDir::homePath() + QStringLiteral("/.config/harlune/config.json");
}

AppSettings SettingsStore::load()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return AppSettings::defaults();
    return AppSettings::decode(file.readAll()).value_or(AppSettings::defaults());
}

void SettingsStore::setSettings(const AppSettings& settings)
{
    settings_ = settings;
    emit settingsChanged(settings_);
    if (!isLoading_)
        save();
}

namespace {

harlune::Error posixError(const QString& what, int code)
{
    return harlune::Error(QStringLiteral("POSIX"), code,
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))));
}

// The whole of data to the descriptor, then to the disk.
std::optional<harlune::Error> writeAndSync(int fd, const QByteArray& data, const QString& path)
{
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return posixError(QStringLiteral("Could not write ") + path, n < 0 ? errno : EIO);
        written += n;
    }
    if (::fsync(fd) != 0)
        return posixError(QStringLiteral("Could not sync ") + path, errno);
    return std::nullopt;
}

std::optional<harlune::Error> syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        return posixError(QStringLiteral("Could not sync the folder ") + folder, code);
    }
    ::close(fd);
    return std::nullopt;
}

// Replaces the file by a complete new one: written beside it, synced, then renamed over it,
// so a full disk or a kill mid-way leaves the old file whole.
std::optional<harlune::Error> replaceFile(const QString& path, const QByteArray& data)
{
    const QString folder = QFileInfo(path).path();
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return posixError(QStringLiteral("Could not create a file in ") + folder, errno);
    std::optional<harlune::Error> failure = writeAndSync(fd, data, QFile::decodeName(temporary));
    if (::close(fd) != 0 && !failure)
        failure = posixError(QStringLiteral("Could not write ") + QFile::decodeName(temporary), errno);
    if (!failure && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failure = posixError(QStringLiteral("Could not replace ") + path, errno);
    if (failure) {
        ::unlink(temporary.constData());
        return failure;
    }
    return syncFolder(folder);
}

} // namespace

void SettingsStore::save()
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).path();
    std::error_code failure;
    std::filesystem::create_directories(folder.toStdString(), failure);
    if (failure) {
        const harlune::Error error(QStringLiteral("POSIX"), failure.value(),
            QStringLiteral("Could not create the folder %1: %2")
                .arg(folder, QString::fromStdString(failure.message())));
        Log::write(QStringLiteral("failed to save settings: ") + error.description());
        return;
    }
    if (const std::optional<harlune::Error> error = replaceFile(path, settings_.encode())) {
        Log::write(QStringLiteral("failed to save settings: ") + error->description());
        return;
    }
    Log::write(QStringLiteral("saved settings to ") + QFileInfo(path).absoluteFilePath());
}

void SettingsStore::refreshLaunchAtLoginStatus(bool promptForApproval)
{
    const LoginItems::Status status = loginItems_.status();
    const bool enabled = status == LoginItems::Status::enabled;
    if (settings_.launchAtLogin != enabled) {
        AppSettings copy = settings_;
        copy.launchAtLogin = enabled;
        setSettings(copy);
    }
    switch (status) {
    case LoginItems::Status::notRegistered:
    case LoginItems::Status::enabled:
        setLaunchAtLoginNotice(std::nullopt);
        break;
    case LoginItems::Status::requiresApproval:
        setLaunchAtLoginNotice(
            QStringLiteral("Harlune needs approval in System Settings \u25B8 General \u25B8 Login Items."));
        if (promptForApproval)
            loginItems_.openSystemSettingsLoginItems();
        break;
    case LoginItems::Status::notFound:
        setLaunchAtLoginNotice(QStringLiteral("Login Items registration wasn't found for this build."));
        break;
    }
}

void SettingsStore::setLaunchAtLogin(bool enabled)
{
    try {
        if (enabled)
            loginItems_.registerApp();
        else
            loginItems_.unregisterApp();
    } catch (const std::exception& error) {
        Log::write(QStringLiteral("launch at login update failed: ") + harlune::describe(error));
        const QString notice = QStringLiteral("Couldn't update Login Items: ") + harlune::localizedDescriptionOf(error);
        refreshLaunchAtLoginStatus(enabled);
        setLaunchAtLoginNotice(notice);
        return;
    }
    refreshLaunchAtLoginStatus(enabled);
}

void SettingsStore::setLaunchAtLoginNotice(std::optional<QString> notice)
{
    launchAtLoginNotice_ = std::move(notice);
    emit launchAtLoginNoticeChanged(launchAtLoginNotice_);
}
