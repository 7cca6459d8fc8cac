/*
 * Resolves a host name by running the system resolver on a detached thread while the caller waits,
 * waking at least every pollMs to check the stop flag. The Answer record is held by a shared_ptr,
 * so the thread can still write into it after lookUp has returned. A literal address is accepted
 * at once, without any lookup. A name the system resolver finds is then asked for again through
 * QHostInfo.
 */
#include "Platform/Linux/NameLookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <thread>

namespace {

// Shared with the resolving thread, which may outlive the caller.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    // Stays empty until the resolver returns, and the waiting loop tests exactly that, so a status
    // of 0 still counts as an answer.
    std::optional<int> status;
};

} // namespace

int NameLookup::systemResolve(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return status;
}

NameLookup::Outcome NameLookup::lookUp(const QString& host, const std::atomic<bool>* stop, QString* whyNot,
    const Resolve& resolve, int pollMs)
{
    if (QHostAddress(host).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return Outcome::found; // an address needs no lookup
    // getaddrinfo wants the ASCII form of an internationalized name, so the name is converted
    // before the thread gets it.
    const QByteArray ace = QUrl::toAce(host);
    auto answer = std::make_shared<Answer>();
    std::thread([answer, ace, resolve] {
        const int status = resolve(ace);
        std::lock_guard lock(answer->mutex);
        answer->status = status;
        answer->ready.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    while (!answer->status) {
        if (stop && stop->load())
            return Outcome::stopped;
        // A timed wait, not a plain wait: with no notification it still returns after pollMs, so
        // the stop flag is checked even while the resolver hangs.
        answer->ready.wait_for(lock, std::chrono::milliseconds(pollMs));
    }
    if (*answer->status != 0) {
        if (whyNot)
            *whyNot = QString::fromLocal8Bit(::gai_strerror(*answer->status));
        return Outcome::notFound;
    }
    // Released before the second lookup blocks, so the mutex is not held through it.
    lock.unlock();
    // The resolver has just answered for this name: asking again is quick, and fills Qt's cache.
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError) {
        if (whyNot)
            *whyNot = info.errorString();
        return Outcome::notFound;
    }
    return Outcome::found;
}
