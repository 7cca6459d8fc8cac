#include "Platform/Linux/ModelCheck.h"

#include "Error.h"
#include "Platform/Linux/WhisperModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>

namespace {

const QString domain = harlune::ErrorDomain::whisper;

// One version of a file checked against one digest: path, inode, modification time in
// nanoseconds, size, checksum.
using Key = std::tuple<QString, ino_t, qint64, qint64, QByteArray>;

std::mutex cacheMutex;
std::map<Key, QString> verdicts; // empty: the file matched; else why it did not

std::optional<Key> keyFor(const QString& path, const ModelDigest& expected)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const qint64 modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return Key{QFileInfo(path).absoluteFilePath(), status.st_ino, modified, qint64(status.st_size),
        expected.sha1.toLower()};
}

// Why the file does not match the digest, or an empty text when it does. A file that cannot
// be read throws: that verdict may change without the file changing.
QString mismatch(const QFileInfo& info, const ModelDigest& expected)
{
    const QString path = info.filePath();
    if (expected.size && info.size() != *expected.size)
        return QStringLiteral("The Whisper model %1 is damaged: %2 bytes, expected %3.")
            .arg(path)
            .arg(info.size())
            .arg(*expected.size);
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw harlune::Error(domain, 1,
            QStringLiteral("Could not read the Whisper model %1: %2").arg(path, file.errorString()));
    const QByteArray sha1 = hash.result().toHex();
    if (sha1 != expected.sha1.toLower())
        return QStringLiteral("The Whisper model %1 is damaged: SHA-1 %2, expected %3.")
            .arg(path, QString::fromLatin1(sha1), QString::fromLatin1(expected.sha1.toLower()));
    return QString();
}

} // namespace

void ModelCheck::verify(const QString& path, const ModelDigest& expected)
{
    const std::optional<Key> key = keyFor(path, expected);
    if (!key)
        throw harlune::Error(domain, 1, QStringLiteral("Whisper model not found: ") + path);
    std::optional<QString> verdict;
    {
        std::lock_guard lock(cacheMutex);
        if (const auto found = verdicts.find(*key); found != verdicts.end())
            verdict = found->second;
    }
    if (!verdict) {
        verdict = mismatch(QFileInfo(path), expected);
        std::lock_guard lock(cacheMutex);
        verdicts[*key] = *verdict;
    }
    if (!verdict->isEmpty())
        throw harlune::Error(domain, 1, *verdict);
}

std::unique_ptr<WhisperModel> ModelCheck::load(const QString& path, const ModelDigest& expected)
{
    verify(path, expected);
    return WhisperModel::load(path);
}

void ModelCheck::remember(const QString& path, const ModelDigest& expected)
{
    if (const std::optional<Key> key = keyFor(path, expected)) {
        std::lock_guard lock(cacheMutex);
        verdicts[*key] = QString();
    }
}

std::optional<QString> ModelCheck::removeIfDamaged(const QString& path, const ModelDigest& expected)
{
    const std::optional<Key> key = keyFor(path, expected);
    if (!key)
        return std::nullopt;
    std::lock_guard lock(cacheMutex);
    const auto found = verdicts.find(*key);
    if (found == verdicts.end() || found->second.isEmpty() || !QFile::remove(path))
        return std::nullopt;
    const QString reason = found->second;
    verdicts.erase(found);
    return reason;
}
