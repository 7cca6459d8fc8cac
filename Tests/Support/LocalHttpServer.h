#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request and answers with
// what the handler returns, also late, cut short or not at all. Lives on the main thread.
class LocalHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;         // wait this long before answering
        bool answer = true;      // false: read the request, never answer
        qsizetype cutAfter = -1; // >= 0: announce the whole body, send this many bytes, close
        // The Content-Length sent: the body's size unless announced is set; none when withLength
        // is false. Either way the body then ends with the connection.
        bool withLength = true;
        std::optional<qint64> announced;
        QByteArray location; // a Location header, for a redirect
    };

    LocalHttpServer();

    std::function<Response(const Request&)> handler = [](const Request&) { return Response{}; };
    QList<Request> requests;

    quint16 port() const { return server_.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // A port on which nothing listens.
    static quint16 closedPort();

private:
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};
