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
#include <QStringList>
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

bool isAbstract(const QString& name)
{
    return name.startsWith(u'@');
}

bool tooLongForASocket(const QString& path)
{
    return QFile::encodeName(path).size() > SingleInstance::longestSocketPath();
}

QString tooLongText(const QString& path)
{
    return QStringLiteral("%1 is too long for a socket (at most %2 bytes)")
        .arg(path)
        .arg(SingleInstance::longestSocketPath());
}

QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(deadline.remainingTime(), 1));
}

// One name per home folder, since one folder or user may serve several; short, for the socket's sake.
QString homeHash()
{
    const QByteArray home = QDir::homePath().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16));
}

QString nameIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("harlune-") + homeHash());
}

} // namespace

SingleInstance::SingleInstance(QString name, PeerCheck isSameUser, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
    , isSameUser_(std::move(isSameUser))
{
    if (isAbstract(name_))
        lockName_ = name_;
}

SingleInstance::~SingleInstance()
{
    if (lockFile_ >= 0)
        ::close(lockFile_);
}

qsizetype SingleInstance::longestSocketPath()
{
    // Qt keeps room for an abstract name's leading zero as well as for the trailing one, also
    // when the name is a path.
    return qsizetype(sizeof(sockaddr_un::sun_path)) - 2;
}

// XDG_RUNTIME_DIR, or a folder of our own that Qt makes 0700 and checks is ours; a socket in a
// shared folder could be taken by another user first. Qt gives none when another user took its
// /tmp/runtime-<user> first: then the private folder in the cache, and when that cannot be
// used either, the abstract name, which needs no folder.
QString SingleInstance::defaultName()
{
    QStringList unusable;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        unusable << QStringLiteral("no usable runtime folder");
    else if (!tooLongForASocket(nameIn(runtime)))
        return nameIn(runtime);
    else
        unusable << tooLongText(nameIn(runtime));
    QString problem;
    const QString folder = privateFolder(&problem);
    const QString because = QStringLiteral("single instance: ") + unusable.join(QStringLiteral(", and "));
    if (!folder.isEmpty() && !tooLongForASocket(nameIn(folder))) {
        Log::write(because + QStringLiteral("; using ") + folder);
        return nameIn(folder);
    }
    Log::write(because
        + QStringLiteral(", and %1; using the abstract socket name %2")
              .arg(folder.isEmpty() ? problem : tooLongText(nameIn(folder)), abstractName()));
    return abstractName();
}

QString SingleInstance::privateFolder(QString* problem)
{
    const OwnFolder folder = OwnFolder::openXdg("XDG_CACHE_HOME", QStringLiteral(".cache"),
        QStringLiteral("harlune/instance"), S_IRWXG | S_IRWXO);
    if (problem)
        *problem = folder.problem();
    return folder.isValid() ? folder.path() : QString();
}

QString SingleInstance::abstractName()
{
    return QStringLiteral("@harlune-%1-%2").arg(::getuid()).arg(homeHash());
}

SingleInstance::Claim SingleInstance::claim(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (name_.isEmpty())
        return say(QStringLiteral("single instance: no name to find a running Harlune by, so this one exits"),
            Claim::noAnswer);
    openLock();
    // The lock's holder answers where the lock is; once this process holds it, a Harlune may still
    // run at the other place: the name, for a launch without the lock file, or the abstract name
    // such launches take, for one with it.
    const bool withoutLockFile = lockFile_ < 0 && !isAbstract(name_);
    if (const std::optional<Claim> claim = waitForTheLock(withoutLockFile ? lockName_ : name_, deadline))
        return *claim;
    if (isAbstract(name_))
        return Claim::first;
    return askTheOtherPlace(withoutLockFile ? name_ : abstractName(), deadline);
}

std::optional<SingleInstance::Claim> SingleInstance::waitForTheLock(const QString& answersAt,
    const QDeadlineTimer& deadline)
{
    // The holder may be starting up (not listening yet) or ending (lock not yet released).
    for (;;) {
        switch (takeLock()) {
        case Lock::taken:
            return std::nullopt;
        case Lock::failed:
            return say(prefix()
                    + QStringLiteral("cannot listen at %1 (%2), so this one exits")
                          .arg(lockName_, lockServer_->errorString()),
                Claim::noAnswer);
        case Lock::held:
            break;
        }
        switch (ask(answersAt, deadline)) {
        case Answer::reopened:
            return say(lockNote_.isEmpty() ? QString()
                                           : prefix() + QStringLiteral("handed over to the running Harlune"),
                Claim::handedOver);
        case Answer::stranger:
            return say(prefix()
                    + QStringLiteral("a program of another user listens at %1, so this one exits").arg(answersAt),
                Claim::noAnswer);
        case Answer::unreachable:
            return say(prefix()
                    + QStringLiteral("a Harlune holds the lock, and %1 is too long for a socket to reach it, so this "
                                     "one exits")
                          .arg(answersAt),
                Claim::noAnswer);
        case Answer::nobody:
        case Answer::none:
            break;
        }
        if (deadline.hasExpired())
            return say(prefix()
                    + QStringLiteral("a Harlune holds the lock but does not answer at %1, so this one exits")
                          .arg(answersAt),
                Claim::noAnswer);
        QThread::msleep(retryMs);
    }
}

SingleInstance::Claim SingleInstance::askTheOtherPlace(const QString& other, const QDeadlineTimer& deadline)
{
    const bool withoutLockFile = !lockNote_.isEmpty();
    for (;;) {
        switch (ask(other, deadline)) {
        case Answer::reopened:
            return say(withoutLockFile
                    ? prefix() + QStringLiteral("handed over to the running Harlune")
                    : QStringLiteral("single instance: handed over to the Harlune at %1, which runs without the "
                                     "lock file")
                          .arg(other),
                Claim::handedOver);
        case Answer::unreachable:
            return say(prefix()
                    + QStringLiteral("%1 is too long for a socket to ask a Harlune there, so this one runs").arg(other),
                Claim::first);
        case Answer::nobody:
        case Answer::stranger:
            return say(withoutLockFile
                    ? prefix() + QStringLiteral("no Harlune of this user answers at %1, so this one runs").arg(other)
                    : QString(),
                Claim::first);
        case Answer::none:
            break;
        }
        if (deadline.hasExpired())
            return say(prefix()
                    + QStringLiteral("a Harlune listens at %1 but does not answer, so this one exits").arg(other),
                Claim::noAnswer);
        QThread::msleep(retryMs);
    }
}

QString SingleInstance::prefix() const
{
    return lockNote_.isEmpty() ? QStringLiteral("single instance: ") : lockNote_ + QStringLiteral("; ");
}

SingleInstance::Claim SingleInstance::say(const QString& line, Claim claim)
{
    if (!line.isEmpty())
        tell(line);
    return claim;
}

void SingleInstance::tell(const QString& line)
{
    Log::write(line);
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

void SingleInstance::openLock()
{
    if (!lockName_.isEmpty() || lockFile_ >= 0)
        return;
    const QString lock = name_ + QStringLiteral(".lock");
    // Close-on-exec: a helper program must never keep the lock after we are gone.
    lockFile_ = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile_ >= 0)
        return;
    const QString why = errnoText();
    // Every launch that cannot open it takes this one instead, so that one of them goes on.
    lockName_ = abstractName();
    lockNote_ = QStringLiteral("single instance: cannot open %1 (%2); the lock is %3 instead")
                    .arg(lock, why, lockName_);
}

SingleInstance::Lock SingleInstance::takeLock()
{
    if (lockFile_ >= 0)
        return ::flock(lockFile_, LOCK_EX | LOCK_NB) == 0 ? Lock::taken : Lock::held;
    if (!lockServer_) {
        lockServer_ = makeServer();
        lockServer_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    }
    if (lockServer_->isListening() || lockServer_->listen(lockName_.mid(1)))
        return Lock::taken;
    return lockServer_->serverError() == QAbstractSocket::AddressInUseError ? Lock::held : Lock::failed;
}

QLocalServer* SingleInstance::makeServer()
{
    auto* server = new QLocalServer(this);
    connect(server, &QLocalServer::newConnection, this, [this, server] { accept(server); });
    return server;
}

SingleInstance::Answer SingleInstance::ask(const QString& name, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    if (isAbstract(name)) {
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name.mid(1));
    } else if (tooLongForASocket(name)) {
        return Answer::unreachable;
    } else {
        socket.connectToServer(name);
    }
    if (!socket.waitForConnected(remainingMs(deadline))) {
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
            ? Answer::nobody
            : Answer::none;
    }
    if (!isSameUser_(socket.socketDescriptor()))
        return Answer::stranger;
    socket.write(reopenRequest);
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return Answer::none;
    // Only the reply says the running instance is alive and showed its window.
    while (socket.bytesAvailable() < reopenedReply.size()) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return Answer::none;
    }
    return socket.read(reopenedReply.size()) == reopenedReply ? Answer::reopened : Answer::none;
}

bool SingleInstance::listen()
{
    // The abstract name is the lock and the socket at once.
    if (!lockName_.isEmpty())
        return takeLock() == Lock::taken;
    if (name_.isEmpty())
        return false;
    if (tooLongForASocket(name_)) {
        Log::write(
            QStringLiteral("single instance: %1; a second start will not reach this one").arg(tooLongText(name_)));
        return false;
    }
    server_ = makeServer();
    // Qt makes the socket with its access options elsewhere and renames it over the name, which
    // replaces a socket left there: only the lock's holder gets here.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (server_->listen(name_))
        return true;
    // Nobody answered on the name, so the socket is left over from a process that died.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

void SingleInstance::stopListening()
{
    answering_ = false;
    // An abstract name is also the lock: it stays, and turns every start away until it goes.
    if (server_)
        server_->close();
    for (QLocalSocket* socket : findChildren<QLocalSocket*>())
        socket->abort();
}

void SingleInstance::accept(QLocalServer* server)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!answering_ || !isSameUser_(socket->socketDescriptor())) {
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
