#include "Files.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

QString xdgFolder(const char* variable, const QString& defaultBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    return QDir::isAbsolutePath(value) ? value : QDir::homePath() + u'/' + defaultBelowHome;
}

constinit const RenameCalls RenameCalls::system{
    [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
    ::link};

bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to, const RenameCalls& calls)
{
    if (calls.renameNoReplace(from.constData(), to.constData()) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without it: a hard link is refused where a file is.
    if (calls.link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM)
        return false;
    // A folder cannot be linked, nor anything on a file system without hard links: it is renamed
    // after a check, which leaves a short race.
    struct stat status {};
    if (::lstat(to.constData(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens name inside the open folder at, making it (0700) when missing; -1 with why otherwise.
int openOrMake(int at, const QString& name, const QString& path, bool make, QString& why)
{
    const QByteArray encoded = QFile::encodeName(name);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, encoded.constData(), flags);
    if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(at, encoded.constData(), 0700) != 0 && errno != EEXIST) {
            why = QStringLiteral("%1 cannot be made (%2)").arg(path, errnoText());
            return -1;
        }
        fd = ::openat(at, encoded.constData(), flags);
    }
    if (fd >= 0)
        return fd;
    struct stat status {};
    const int error = errno;
    if (::fstatat(at, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        why = path + QStringLiteral(" is a symbolic link");
    else if (error == ENOTDIR)
        why = path + QStringLiteral(" is not a folder");
    else
        why = QStringLiteral("%1 cannot be opened (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    return -1;
}

// Whether a folder on the way to base can be trusted: nobody but this user or root can change it.
QString untrustedReason(const struct stat& status, const QString& path)
{
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("%1 belongs to uid %2").arg(path).arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return path + QStringLiteral(" is writable by other users");
    return {};
}

// A folder of Harlune's own must be this user's, and loses the unwanted mode bits.
QString notOwnReason(int fd, const struct stat& status, const QString& path, mode_t unwanted)
{
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to uid %2").arg(path).arg(status.st_uid);
    if ((status.st_mode & unwanted) != 0 && ::fchmod(fd, status.st_mode & 07777 & ~unwanted) != 0)
        return QStringLiteral("%1 cannot be made private (%2)").arg(path, errnoText());
    return {};
}

} // namespace

OwnFolder OwnFolder::open(const QString& base, const QString& below, mode_t unwanted)
{
    return walk(base, below, unwanted, false);
}

OwnFolder OwnFolder::openXdg(const char* variable, const QString& defaultBelowHome, const QString& below,
    mode_t unwanted)
{
    return walk(xdgFolder(variable, defaultBelowHome), below, unwanted, true);
}

OwnFolder OwnFolder::walk(const QString& base, const QString& below, mode_t unwanted, bool makeAbove)
{
    OwnFolder folder;
    const QString cleanBase = QDir::cleanPath(base);
    folder.path_ = below.isEmpty() ? cleanBase : QDir::cleanPath(cleanBase + u'/' + below);
    if (!QDir::isAbsolutePath(cleanBase) || QDir::isAbsolutePath(below) || below.contains(QStringLiteral(".."))) {
        folder.problem_ = folder.path_ + QStringLiteral(" is not a folder below an absolute path");
        return folder;
    }
    const QStringList baseNames = cleanBase.split(u'/', Qt::SkipEmptyParts);
    const QStringList names = baseNames + below.split(u'/', Qt::SkipEmptyParts);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString walked = QStringLiteral("/");
    for (qsizetype i = 0; fd >= 0; ++i) {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            folder.problem_ = QStringLiteral("%1 cannot be read (%2)").arg(walked, errnoText());
        else if (i <= baseNames.size())
            folder.problem_ = untrustedReason(status, walked);
        else
            folder.problem_ = notOwnReason(fd, status, walked, unwanted | S_IWGRP | S_IWOTH);
        if (!folder.problem_.isEmpty() || i == names.size())
            break;
        walked = QDir::cleanPath(walked + u'/' + names[i]);
        // Everything from base down may be made; above it, only what is there is walked unless asked.
        const int next = openOrMake(fd, names[i], walked, makeAbove || i >= baseNames.size() - 1, folder.problem_);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0 && folder.problem_.isEmpty())
        folder.fd_ = fd;
    else if (fd >= 0)
        ::close(fd);
    return folder;
}

bool OwnFolder::holdsFile(const QString& name) const
{
    struct stat status {};
    return fd_ >= 0 && ::fstatat(fd_, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode);
}

QString OwnFolder::makeFile(const QString& name) const
{
    if (fd_ < 0)
        return problem_;
    const int fd = ::openat(fd_, QFile::encodeName(name).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot make %1/%2 (%3)").arg(path_, name, errnoText());
    ::close(fd);
    return {};
}

OwnFolder::~OwnFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::move(other.path_))
    , problem_(std::move(other.problem_))
{
}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        problem_ = std::move(other.problem_);
    }
    return *this;
}
