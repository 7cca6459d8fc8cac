#include "SingleInstance.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

const QByteArray reopenRequest = "reopen\n";
// Sent once the reopen has been handled.
const QByteArray reopenedReply = "\x06";

} // namespace

SingleInstance::SingleInstance(QString name, PeerCheck isSameUser, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
    , isSameUser_(std::move(isSameUser))
{
}

SingleInstance::~SingleInstance() = default;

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

bool SingleInstance::handOverToRunningInstance(int timeoutMs)
{
    if (name_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!isSameUser_(socket.socketDescriptor())) {
        Log::write(QStringLiteral("single instance: the socket at %1 belongs to another user; starting anyway").arg(name_));
        return false;
    }
    socket.write(reopenRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Only the reply says the running instance is alive and showed its window.
    while (socket.bytesAvailable() < reopenedReply.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.read(reopenedReply.size()) == reopenedReply;
}

bool SingleInstance::listen()
{
    if (name_.isEmpty()) {
        Log::write(QStringLiteral("single instance: no private runtime folder; a second start will not find this one"));
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (server_->listen(name_))
        return true;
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
