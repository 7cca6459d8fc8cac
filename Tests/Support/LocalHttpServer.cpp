/*
 * Serves HTTP on the loopback address for tests. Bytes from each accepted socket gather in
 * buffers_ until parse finds a whole request. That request is appended to requests and handed to
 * handler, and the Response it returns decides whether, when and how respond writes the answer.
 * Sockets are children of the server object; on disconnect their buffer is dropped and they are
 * deleted later.
 */
#include "LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Returns nothing until the blank line after the headers and then content-length bytes of body
// have arrived, so a request split across reads waits for more data.
std::optional<LocalHttpServer::Request> parse(const QByteArray& buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    LocalHttpServer::Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unparsable content-length counts as 0; e.g. headers ending at index 100 with
    // length 5 need at least 100 + 4 + 5 = 109 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    return request;
}

} // namespace

LocalHttpServer::LocalHttpServer()
{
    // Listening without a port lets the system choose one; port() and baseUrl() report it.
    server_.listen(QHostAddress::LocalHost);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

QString LocalHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

quint16 LocalHttpServer::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}

void LocalHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const auto request = parse(buffer);
    if (!request)
        return;
    buffer.clear();
    requests.append(*request);
    const Response response = handler(*request);
    if (!response.answer)
        return;
    // The socket is deleted if the client disconnects during the delay; the guard then turns null
    // and the answer is dropped.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(response.delayMs, this, [this, guarded, response] {
        if (guarded)
            respond(guarded, response);
    });
}

void LocalHttpServer::respond(QTcpSocket* socket, const Response& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    if (response.withLength)
        head += "Content-Length: " + QByteArray::number(response.announced.value_or(response.body.size())) + "\r\n";
    // Without a true length the client can find the body's end only when the connection closes;
    // e.g. cutAfter 3 with body "abcdef" announces 6, sends "abc" and closes.
    const bool closes = response.cutAfter >= 0 || !response.withLength || response.announced.has_value();
    head += closes ? "Connection: close\r\n\r\n" : "\r\n";
    socket->write(head);
    socket->write(response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body);
    if (!closes)
        return;
    socket->flush();
    socket->disconnectFromHost();
}
