#include "SingleInstance.h"

#include "Files.h"
#include "Log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray reopenRequest = "reopen\n";
// Sent once the reopen has been handled.
const QByteArray reopenedReply = "\x06";
// How often a later launch looks again while the lock's holder is not listening yet.
constexpr int retryMs = 25;
// A socket's path, with its terminating zero.
constexpr qsizetype socketPathBytes = sizeof(sockaddr_un::sun_path);

bool tooLongForASocket(const QString& path)
{
    return QFile::encodeName(path).size() >= socketPathBytes;
}

QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// One name per home folder, since one folder may serve several; short, for the socket's sake.
QString nameIn(const QString& folder)
{
    const QByteArray home = QDir::homePath().toUtf8();
    return QDir(folder).filePath(QStringLiteral("harlune-")
        + QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16)));
}

// Makes the folder if needed and checks it is this user's own, not a link, and takes the
// unwanted mode bits off it. Empty when it is fine, else why not.
QString makeOwnFolder(const QString& path, mode_t unwanted)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1 cannot be made (%2)").arg(path, errnoText());
    struct stat status {};
    if (::lstat(encoded.constData(), &status) == 0 && !S_ISDIR(status.st_mode))
        return path
            + (S_ISLNK(status.st_mode) ? QStringLiteral(" is a symbolic link") : QStringLiteral(" is not a folder"));
    // Checked and mended through one descriptor, so that nothing can be swapped in between.
    const int folder = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return QStringLiteral("%1 cannot be opened (%2)").arg(path, errnoText());
    QString problem;
    if (::fstat(folder, &status) != 0)
        problem = QStringLiteral("%1 cannot be read (%2)").arg(path, errnoText());
    else if (status.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to uid %2").arg(path).arg(status.st_uid);
    else if ((status.st_mode & unwanted) != 0 && ::fchmod(folder, status.st_mode & 07777 & ~unwanted) != 0)
        problem = QStringLiteral("%1 cannot be made private (%2)").arg(path, errnoText());
    ::close(folder);
    return problem;
}

int openLock(const QString& path)
{
    // Close-on-exec: a helper program must never keep the lock after we are gone.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

SingleInstance::SingleInstance(QString name, PeerCheck isSameUser, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
    , isSameUser_(std::move(isSameUser))
{
}

SingleInstance::~SingleInstance()
{
    if (lockFile_ >= 0)
        ::close(lockFile_);
}

// XDG_RUNTIME_DIR, or a folder of our own that Qt makes 0700 and checks is ours; a socket
// in a shared folder could be taken by another user first. Qt gives none when another user
// took its /tmp/runtime-<user> first: then the private folder in the cache.
QString SingleInstance::defaultName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return nameIn(runtime);
    QString problem;
    const QString folder = privateFolder(&problem);
    if (folder.isEmpty()) {
        tell(QStringLiteral("single instance: no usable runtime folder, and %1").arg(problem));
        return {};
    }
    Log::write(QStringLiteral("single instance: no usable runtime folder; using %1").arg(folder));
    return nameIn(folder);
}

QString SingleInstance::privateFolder(QString* problem)
{
    const QString cache = xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
    const QString harlune = cache + QStringLiteral("/harlune");
    const QString folder = harlune + QStringLiteral("/instance");
    QDir().mkpath(cache);
    // Whoever may write to the folder above could swap ours.
    QString why = makeOwnFolder(harlune, S_IWGRP | S_IWOTH);
    if (why.isEmpty())
        why = makeOwnFolder(folder, S_IRWXG | S_IRWXO);
    if (why.isEmpty())
        return folder;
    if (problem)
        *problem = why;
    return {};
}

SingleInstance::Claim SingleInstance::claim(int timeoutMs)
{
    if (name_.isEmpty())
        return Claim::first;
    const QDeadlineTimer deadline(timeoutMs);
    // The holder may be starting up (not listening yet) or ending (lock not yet released).
    while (!takeLock()) {
        if (lockFile_ < 0)
            return claimWithoutLock(deadline);
        switch (ask(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        case Answer::reopened:
            if (otherLock_)
                tell(lockNote_
                    + QStringLiteral("; another start holds it, so this one handed over to the running Harlune"));
            return Claim::handedOver;
        case Answer::stranger:
            return Claim::first;
        case Answer::unreachable:
            tell(QStringLiteral("single instance: a Harlune holds the lock, and %1 is too long for a socket to "
                                "reach it, so this one exits")
                     .arg(name_));
            return Claim::noAnswer;
        case Answer::nobody:
        case Answer::none:
            break;
        }
        if (deadline.hasExpired()) {
            if (otherLock_)
                tell(lockNote_ + QStringLiteral("; another start holds it and no Harlune answers, so this one exits"));
            return Claim::noAnswer;
        }
        QThread::msleep(retryMs);
    }
    // The other lock keeps out only the launches that took it too: a Harlune that holds the lock
    // at the name may still be running there.
    return otherLock_ ? claimWithoutLock(deadline) : Claim::first;
}

// Without the lock nothing tells a running Harlune that is busy from one that is gone, so the
// socket at the name is never taken: only a free name is listened on.
SingleInstance::Claim SingleInstance::claimWithoutLock(const QDeadlineTimer& deadline)
{
    withoutLock_ = true;
    const QString prefix = lockNote_ + QStringLiteral("; ");
    for (;;) {
        const Answer answer = ask(int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (answer == Answer::reopened) {
            tell(prefix + QStringLiteral("handed over to the running Harlune"));
            return Claim::handedOver;
        }
        if (answer == Answer::stranger || answer == Answer::nobody || answer == Answer::unreachable) {
            tell(prefix
                + QStringLiteral(
                    "no Harlune of this user answers, so this one runs and listens only if the name is free"));
            return Claim::first;
        }
        if (deadline.hasExpired()) {
            tell(prefix + QStringLiteral("a Harlune listens but does not answer, so this one exits"));
            return Claim::noAnswer;
        }
        QThread::msleep(retryMs);
    }
}

void SingleInstance::tell(const QString& line)
{
    Log::write(line);
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

bool SingleInstance::takeLock()
{
    if (lockFile_ < 0) {
        const QString lock = name_ + QStringLiteral(".lock");
        lockFile_ = openLock(lock);
        if (lockFile_ < 0) {
            lockNote_ = QStringLiteral("single instance: cannot open %1 (%2)").arg(lock, errnoText());
            // Every launch that cannot open it takes this one instead, so that one of them goes on.
            QString problem;
            const QString folder = privateFolder(&problem);
            if (folder.isEmpty()) {
                lockNote_ += QStringLiteral(", and %1").arg(problem);
                return false;
            }
            const QString other = nameIn(folder) + QStringLiteral(".other-lock");
            lockFile_ = openLock(other);
            if (lockFile_ < 0) {
                lockNote_ += QStringLiteral(", nor %1 (%2)").arg(other, errnoText());
                return false;
            }
            lockNote_ += QStringLiteral("; the lock is %1 instead").arg(other);
            otherLock_ = true;
        }
    }
    return ::flock(lockFile_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Answer SingleInstance::ask(int timeoutMs)
{
    if (tooLongForASocket(name_))
        return Answer::unreachable;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) {
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
            ? Answer::nobody
            : Answer::none;
    }
    if (!isSameUser_(socket.socketDescriptor())) {
        Log::write(
            QStringLiteral("single instance: the socket at %1 belongs to another user; starting anyway").arg(name_));
        return Answer::stranger;
    }
    socket.write(reopenRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return Answer::none;
    // Only the reply says the running instance is alive and showed its window.
    while (socket.bytesAvailable() < reopenedReply.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return Answer::none;
    }
    return socket.read(reopenedReply.size()) == reopenedReply ? Answer::reopened : Answer::none;
}

bool SingleInstance::listen()
{
    if (name_.isEmpty()) {
        Log::write(
            QStringLiteral("single instance: no folder private to this user; a second start will not find this one"));
        return false;
    }
    if (tooLongForASocket(name_)) {
        Log::write(QStringLiteral("single instance: %1 is too long for a socket (at most %2 bytes); a second start "
                                  "will not reach this one")
                       .arg(name_)
                       .arg(socketPathBytes - 1));
        return false;
    }
    server_ = new QLocalServer(this);
    // Qt makes a socket with access options elsewhere and renames it over the name, which would
    // replace a running Harlune's; a plain bind fails on a taken name instead.
    server_->setSocketOptions(withoutLock_ ? QLocalServer::NoOptions : QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (server_->listen(name_))
        return true;
    if (withoutLock_) {
        Log::write(QStringLiteral("single instance: %1 is taken; a second start will not find this one").arg(name_));
        return false;
    }
    // Nobody answered on the name, so the socket is left over from a process that died.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser_(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
    }
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (!socket->canReadLine())
        return;
    if (socket->readLine() == reopenRequest) {
        onReopen();
        socket->write(reopenedReply);
    }
    socket->disconnectFromServer();
}
