#include "SingleInstance.h"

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
#include <unistd.h>

namespace {

const QByteArray reopenRequest = "reopen\n";
// Sent once the reopen has been handled.
const QByteArray reopenedReply = "\x06";
// How often a later launch looks again while the lock's holder is not listening yet.
constexpr int retryMs = 25;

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
// in a shared folder could be taken by another user first.
QString SingleInstance::defaultName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QByteArray home = QDir::homePath().toUtf8();
    return QDir(runtime).filePath(QStringLiteral("harlune-")
        + QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(16)));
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
            return Claim::handedOver;
        case Answer::stranger:
            return Claim::first;
        case Answer::nobody:
        case Answer::none:
            break;
        }
        if (deadline.hasExpired())
            return Claim::noAnswer;
        QThread::msleep(retryMs);
    }
    return Claim::first;
}

// Without the lock nothing tells a running Harlune that is busy from one that is gone, so the
// socket at the name is never taken: only a free name is listened on.
SingleInstance::Claim SingleInstance::claimWithoutLock(const QDeadlineTimer& deadline)
{
    withoutLock_ = true;
    const QString prefix = QStringLiteral("single instance: cannot open %1 (%2); ")
                               .arg(name_ + QStringLiteral(".lock"), lockError_);
    for (;;) {
        const Answer answer = ask(int(std::max<qint64>(deadline.remainingTime(), 1)));
        if (answer == Answer::reopened) {
            tell(prefix + QStringLiteral("handed over to the running Harlune"));
            return Claim::handedOver;
        }
        if (answer == Answer::stranger || answer == Answer::nobody) {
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
        // Close-on-exec: a helper program must never keep the lock after we are gone.
        const QByteArray path = QFile::encodeName(name_ + QStringLiteral(".lock"));
        lockFile_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFile_ < 0) {
            lockError_ = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
    }
    return ::flock(lockFile_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Answer SingleInstance::ask(int timeoutMs)
{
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
        Log::write(QStringLiteral("single instance: no private runtime folder; a second start will not find this one"));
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
