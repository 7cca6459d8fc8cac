#include "ASR/SenseVoiceEngine.h"

#include "Error.h"

#include <QCoro/QCoroFuture>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrent>
#include <QtEndian>
#include <optional>

namespace {

// Sends one request and waits for its end; a transport failure (time-out included) is
// thrown, any HTTP answer is returned as its body. Without a body nothing is uploaded, so
// no Content-Length goes out either.
QCoro::Task<QByteArray> send(QNetworkRequest request, QByteArray verb, std::optional<QByteArray> body)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(body ? manager.sendCustomRequest(request, verb, *body)
                                              : manager.sendCustomRequest(request, verb));
    co_await qCoro(reply.get()).waitForFinished();
    const auto error = reply->error();
    // HTTP error statuses are answers too; only transport failures count.
    const bool answered = !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull();
    const bool transportFailure = error != QNetworkReply::NoError
        && (!answered || error < QNetworkReply::ProxyConnectionRefusedError);
    // Nothing here cancels a request, so a cancel is the transfer time-out firing.
    if (transportFailure && error == QNetworkReply::OperationCanceledError)
        throw harlune::Error(SenseVoiceEngine::networkErrorDomain, QNetworkReply::TimeoutError,
            QStringLiteral("The request timed out."));
    if (transportFailure)
        throw harlune::Error(SenseVoiceEngine::networkErrorDomain, error, reply->errorString());
    co_return reply->readAll();
}

QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QByteArray littleEndianBody(const std::vector<float>& samples)
{
    if (samples.empty()) // data() may be null, and a copy from null is undefined even for 0 bytes
        return QByteArray();
    QByteArray body(qsizetype(samples.size() * sizeof(float)), Qt::Uninitialized);
    qToLittleEndian<float>(samples.data(), qsizetype(samples.size()), body.data());
    return body;
}

QString textOf(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (document.isNull())
        throw harlune::Error(SenseVoiceEngine::jsonErrorDomain, parseError.error, parseError.errorString());
    const QJsonValue text = document.isObject() ? document.object().value(QStringLiteral("text")) : QJsonValue();
    return text.isString() ? text.toString().trimmed() : QString();
}

struct ParsedAnswer {
    QString text;
    std::optional<harlune::Error> error;
};

// A large answer takes a while to parse: that happens on the shared concurrent executor.
QFuture<ParsedAnswer> parseOffMainThread(QByteArray body)
{
    return QtConcurrent::run([body = std::move(body)] {
        try {
            return ParsedAnswer{textOf(body), std::nullopt};
        } catch (const harlune::Error& error) {
            return ParsedAnswer{QString(), error};
        }
    });
}

} // namespace

SenseVoiceEngine::SenseVoiceEngine(QString host, qint64 sampleRate, SenseVoiceTimeouts timeouts)
    : host_(std::move(host)), sampleRate_(sampleRate), timeouts_(timeouts)
{
}

QCoro::Task<void> SenseVoiceEngine::prepare()
{
    auto self = shared_from_this();
    const QUrl url(host_ + QStringLiteral("/health"), QUrl::StrictMode);
    if (!url.isValid())
        co_return;
    const QNetworkRequest request = makeRequest(url, timeouts_.health);
    co_await send(request, QByteArrayLiteral("GET"), std::nullopt);
}

QCoro::Task<QString> SenseVoiceEngine::transcribe(std::vector<float> samples)
{
    auto self = shared_from_this();
    QUrl url(host_ + QStringLiteral("/transcribe"), QUrl::StrictMode);
    if (!url.isValid())
        throw harlune::Error(errorDomain, 1, QStringLiteral("Invalid SenseVoice host: ") + host_);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sr"), QString::number(sampleRate_));
    url.setQuery(query);
    if (!url.isValid())
        throw harlune::Error(errorDomain, 2, QStringLiteral("Could not build SenseVoice request URL."));

    QNetworkRequest request = makeRequest(url, timeouts_.transcription);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    const QByteArray payload = littleEndianBody(samples);
    QByteArray body = co_await send(request, QByteArrayLiteral("POST"), payload);
    const ParsedAnswer answer = co_await parseOffMainThread(std::move(body));
    if (answer.error)
        throw *answer.error;
    co_return answer.text;
}
