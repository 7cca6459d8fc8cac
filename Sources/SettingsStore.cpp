#include "SettingsStore.h"

#include "Error.h"
#include "Files.h"
#include "Log.h"
#include "Platform/LoginItems.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far beyond any settings file; a larger one is not ours.
constexpr qint64 largestSettingsFile = 4 * 1024 * 1024;
// As the kernel's own limit when it resolves a path.
constexpr int mostLinksFollowed = 40;

// The rest of the descriptor's data, or none when it is more than limit bytes or a read fails.
std::optional<QByteArray> readAtMost(int fd, qint64 limit)
{
    QByteArray data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        data.append(chunk, n);
        if (data.size() > limit)
            return std::nullopt;
    }
}

// The whole file, when it is a regular file of a sane size. Anything else is unreadable: a
// FIFO would block the start, a device such as /dev/zero never ends.
std::optional<QByteArray> readSettingsFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> data;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largestSettingsFile)
        data = readAtMost(fd, largestSettingsFile);
    ::close(fd);
    return data;
}

// The file that path ends at after its chain of symbolic links (path itself when it is no
// link, or a link's target that does not exist yet). Relative targets count from the link's
// folder. False when the chain is too long (a loop).
bool followLinks(QString& path)
{
    for (int followed = 0; followed < mostLinksFollowed; ++followed) {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        std::error_code failure;
        const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), failure);
        if (failure)
            return true;
        path = QDir(QFileInfo(path).path()).filePath(QFile::decodeName(QByteArray::fromStdString(target.string())));
    }
    return false;
}

// Removes the temporary files that a save cut off by a kill left beside path: regular files
// of this user named exactly as a save names them.
void removeTemporariesBeside(const QString& path)
{
    const QFileInfo file(path);
    const QString prefix = QLatin1Char('.') + file.fileName() + QLatin1Char('.');
    const QRegularExpression temporary(
        QLatin1Char('^') + QRegularExpression::escape(prefix) + QStringLiteral("[A-Za-z0-9]{6}$"));
    const QDir folder = file.dir();
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray entry = QFile::encodeName(folder.filePath(name));
        struct stat status {};
        if (!temporary.match(name).hasMatch() || ::lstat(entry.constData(), &status) != 0
            || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (::unlink(entry.constData()) == 0)
            Log::write(QStringLiteral("removed an unfinished settings save: ") + QFile::decodeName(entry));
    }
}

// Only one Harlune runs, so every temporary found at creation belongs to a save that was cut
// off. Beside the settings file, and beside its target when it is a link, where saves go.
void removeStaleTemporaries(const QString& path)
{
    removeTemporariesBeside(path);
    QString target = path;
    if (followLinks(target) && target != path)
        removeTemporariesBeside(target);
}

// Whether anything is at path: a file, a folder, a link even when it leads nowhere, or a
// name that cannot be looked at.
bool somethingIsAt(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

const QString defaultConfigFolder = QStringLiteral(".config");
const QString fileInConfigFolder = QStringLiteral("/harlune/config.json");

// Where the settings are when XDG_CONFIG_HOME does not name a folder, and so where they were
// saved before a user set it.
QString defaultFilePath()
{
    return QDir::homePath() + u'/' + defaultConfigFolder + fileInConfigFolder;
}

} // namespace

SettingsStore::SettingsStore(LoginItems& loginItems, QObject* parent)
    : QObject(parent)
    , loginItems_(loginItems)
{
    const QString path = filePath();
    const bool found = somethingIsAt(path);
    // Settings saved before XDG_CONFIG_HOME named another folder are not lost: they are read
    // until the first save writes the new place. The former file is only read, never changed.
    const QString former = defaultFilePath();
    const bool readFormer = !found && QDir::cleanPath(former) != QDir::cleanPath(path) && somethingIsAt(former);
    const std::optional<QByteArray> data = readSettingsFile(readFormer ? former : path);
    const std::optional<AppSettings> read = data ? AppSettings::decode(*data) : std::nullopt;
    settings_ = read.value_or(AppSettings::defaults());
    keepUnreadFile_ = !read && found;
    if (readFormer && read)
        Log::write(QStringLiteral("settings: no settings file at %1; read %2 instead, the next save writes %1")
                       .arg(path, former));
    else if (readFormer)
        Log::write(QStringLiteral("settings: no settings file at %1, and %2 could not be read: the defaults apply, "
                                  "the next save writes %1 and %2 stays as it is")
                       .arg(path, former));
    removeStaleTemporaries(path);
}

QString SettingsStore::filePath()
{
    return xdgFolder("XDG_CONFIG_HOME", defaultConfigFolder) + fileInConfigFolder;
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
// so a full disk or a kill mid-way leaves the old file whole. A symbolic link stays: the
// file it leads to is the one replaced.
std::optional<harlune::Error> replaceFile(const QString& path, const QByteArray& data)
{
    QString target = path;
    if (!followLinks(target))
        return posixError(QStringLiteral("Could not replace ") + path, ELOOP);
    const QString folder = QFileInfo(target).path();
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return posixError(QStringLiteral("Could not create a file in ") + folder, errno);
    std::optional<harlune::Error> failure = writeAndSync(fd, data, QFile::decodeName(temporary));
    if (::close(fd) != 0 && !failure)
        failure = posixError(QStringLiteral("Could not write ") + QFile::decodeName(temporary), errno);
    if (!failure && ::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        failure = posixError(QStringLiteral("Could not replace ") + target, errno);
    if (failure) {
        ::unlink(temporary.constData());
        return failure;
    }
    return syncFolder(folder);
}

// What moving aside did: the file's former and new names (empty when nothing was there any
// more), or why it could not.
struct MoveAside {
    QString from;
    QString to;
    std::optional<harlune::Error> failure;
};

// Renames the file a save would replace (the end of path's links) to a free name beside it,
// such as config.json.unreadable-20261215-110203 or, when that is taken, ...-110203-2.
MoveAside moveAside(const QString& path)
{
    QString target = path;
    if (!followLinks(target))
        return {{}, {}, posixError(QStringLiteral("Could not replace ") + path, ELOOP)};
    const QString stem = target + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int code = EEXIST;
    for (int attempt = 1; attempt <= 100 && code == EEXIST; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        if (renameWithoutReplacing(QFile::encodeName(target), QFile::encodeName(aside)))
            return {target, aside, std::nullopt};
        code = errno;
    }
    if (code == ENOENT)
        return {};
    return {{}, {},
        posixError(
            QStringLiteral("Could not move the unreadable settings file %1 aside, so it stays as it is").arg(target),
            code)};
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
    if (keepUnreadFile_ && !keepUnreadFile(path))
        return;
    if (const std::optional<harlune::Error> error = replaceFile(path, settings_.encode())) {
        Log::write(QStringLiteral("failed to save settings: ") + error->description());
        return;
    }
    Log::write(QStringLiteral("saved settings to ") + QFileInfo(path).absoluteFilePath());
}

bool SettingsStore::keepUnreadFile(const QString& path)
{
    const MoveAside moved = moveAside(path);
    if (moved.failure) {
        Log::write(QStringLiteral("failed to save settings: ") + moved.failure->description());
        return false;
    }
    if (!moved.to.isEmpty())
        Log::write(
            QStringLiteral("kept the settings file that could not be read: %1 is now %2").arg(moved.from, moved.to));
    keepUnreadFile_ = false;
    return true;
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
