#include "SettingsStore.h"

#include "Error.h"
#include "Log.h"
#include "Platform/LoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(settings_.encode()) < 0) {
        const harlune::Error error(QStringLiteral("QFileDevice"), static_cast<int>(file.error()),
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
        Log::write(QStringLiteral("failed to save settings: ") + error.description());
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
