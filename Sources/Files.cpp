#include "Files.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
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

// One name still to walk: a folder on the way to base, which nobody but this user or root may
// change, or one of Harlune's own below it.
struct Step {
    QString name;
    bool towardsBase;
};

constexpr int maxLinksFollowed = 40; // as the kernel's own limit

// Where a link at name points, when this user or root made it: it sits in a folder that nobody
// else can change, so it stays what it is. None for anything else.
std::optional<QString> trustedLinkTarget(int at, const QString& name)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat status {};
    if (::fstatat(at, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)
        || (status.st_uid != ::geteuid() && status.st_uid != 0))
        return std::nullopt;
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(at, encoded.constData(), target, sizeof target);
    if (size <= 0 || size == ssize_t(sizeof target))
        return std::nullopt;
    return QFile::decodeName(QByteArray(target, size));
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
    std::deque<Step> steps;
    for (const QString& name : cleanBase.split(u'/', Qt::SkipEmptyParts))
        steps.push_back({name, true});
    for (const QString& name : below.split(u'/', Qt::SkipEmptyParts))
        steps.push_back({name, false});
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QString walked = QStringLiteral("/");
    bool ownFolder = false;
    int linksFollowed = 0;
    while (fd >= 0) {
        struct stat status {};
        if (::fstat(fd, &status) != 0)
            folder.problem_ = QStringLiteral("%1 cannot be read (%2)").arg(walked, errnoText());
        else
            folder.problem_ = ownFolder ? notOwnReason(fd, status, walked, unwanted | S_IWGRP | S_IWOTH)
                                        : untrustedReason(status, walked);
        if (!folder.problem_.isEmpty() || steps.empty())
            break;
        const Step step = steps.front();
        steps.pop_front();
        const QString next = QDir::cleanPath(walked + u'/' + step.name);
        // A link on the way to base (a /home that is one, say) is walked through to where it points.
        if (const std::optional<QString> target = step.towardsBase ? trustedLinkTarget(fd, step.name) : std::nullopt;
            target && ++linksFollowed <= maxLinksFollowed) {
            const QString resolved = QDir::cleanPath(QDir::isAbsolutePath(*target) ? *target : walked + u'/' + *target);
            const QStringList names = resolved.split(u'/', Qt::SkipEmptyParts);
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                steps.push_front({*name, true});
            ::close(fd);
            fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            walked = QStringLiteral("/");
            continue;
        }
        // Base and the folders below it may be made; above it, only what is there is walked unless asked.
        const bool mayMake = makeAbove || !step.towardsBase || steps.empty() || !steps.front().towardsBase;
        const int nextFd = openOrMake(fd, step.name, next, mayMake, folder.problem_);
        ::close(fd);
        fd = nextFd;
        walked = next;
        ownFolder = !step.towardsBase;
    }
    if (fd >= 0 && folder.problem_.isEmpty()) {
        folder.fd_ = fd;
        folder.path_ = walked;
    } else if (fd >= 0) {
        ::close(fd);
    }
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
