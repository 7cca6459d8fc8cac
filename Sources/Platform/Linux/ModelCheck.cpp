/*
 * Checks a Whisper model file against an expected size and SHA-1, and caches each verdict per file
 * version so an unchanged file is hashed only once. verify computes or reuses a verdict and throws
 * on a mismatch; load runs verify first and then loads the model. remember records a file as
 * matching without reading it. removeIfDamaged deletes a file only when its cached verdict says it
 * is damaged. All verdicts live in one process-wide map guarded by one mutex.
 */
#include "Platform/Linux/ModelCheck.h"

#include "Error.h"
#include "Files.h"
#include "Log.h"
#include "Platform/Linux/WhisperModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

const QString domain = harlune::ErrorDomain::whisper;

// One version of a file: device, inode, modification time in nanoseconds, size.
using Version = std::tuple<dev_t, ino_t, qint64, qint64>;
// One version of a file checked against one digest: path, version, checksum.
using Key = std::tuple<QString, Version, QByteArray>;

// Hashing happens outside this lock, so the lock covers only the map lookups and writes.
std::mutex cacheMutex;
// Entries are erased only by removeIfDamaged, so the map otherwise grows with each new path,
// version or digest.
std::map<Key, QString> verdicts; // empty: the file matched; else why it did not

std::optional<Version> versionOf(const QByteArray& path)
{
    struct stat status {};
    // Only a regular file has a version; a missing path or a directory gives none, which the
    // callers treat as not found.
    if (::stat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // 5 s and 300 ns gives 5000000300, so a rewrite within the same second still changes the
    // version.
    const qint64 modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return Version{status.st_dev, status.st_ino, modified, qint64(status.st_size)};
}

std::optional<Key> keyFor(const QString& path, const ModelDigest& expected)
{
    const std::optional<Version> version = versionOf(QFile::encodeName(path));
    if (!version)
        return std::nullopt;
    // The path is made absolute so that different spellings of one file share an entry, and the
    // checksum is lower-cased the same way mismatch compares it.
    return Key{QFileInfo(path).absoluteFilePath(), *version, expected.sha1.toLower()};
}

// Removing by name would remove whatever was renamed there since the check: the file is moved
// to a name of its own first, and removed only if it is still the version checked.
bool removeVersion(const QString& path, const Version& version)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray aside = QFile::encodeName(info.dir().filePath(
        QStringLiteral(".%1.damaged-%2").arg(info.fileName()).arg(QRandomGenerator::global()->generate64(), 0, 36)));
    // If the move aside fails, nothing is removed and the file stays where it was.
    if (!renameWithoutReplacing(name, aside))
        return false;
    // The version is compared after the move. A different version means another file was renamed
    // onto the path since the check, so it is put back.
    const bool checked = versionOf(aside) == version;
    if (checked && ::unlink(aside.constData()) == 0)
        return true;
    const QString why = checked ? QStringLiteral("it could not be removed")
                                : QStringLiteral("another file took its place after it was found damaged");
    // Putting the file back also refuses to replace anything, so a file that appeared at the path
    // meanwhile is kept and the moved file stays under the aside name.
    if (renameWithoutReplacing(aside, name))
        Log::write(QStringLiteral("Kept %1: %2.").arg(path, why));
    else
        Log::write(QStringLiteral("Kept %1 as %2: %3, and another file took its place while it was put back.")
                       .arg(path, QFile::decodeName(aside), why));
    return false;
}

// Why the file does not match the digest, or an empty text when it does. A file that cannot
// be read throws: that verdict may change without the file changing.
QString mismatch(const QFileInfo& info, const ModelDigest& expected)
{
    const QString path = info.filePath();
    // The size is compared first, so a file of the wrong size is rejected without being read.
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
    // Two threads may both miss the cache and both hash the file; the later write simply
    // overwrites the earlier one.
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
    // A path with no regular file records nothing.
    if (const std::optional<Key> key = keyFor(path, expected)) {
        std::lock_guard lock(cacheMutex);
        verdicts[*key] = QString();
    }
}

std::optional<QString> ModelCheck::removeIfDamaged(const QString& path, const ModelDigest& expected,
    const std::function<void()>& beforeRemoving)
{
    const std::optional<Key> key = keyFor(path, expected);
    if (!key)
        return std::nullopt;
    std::optional<QString> reason;
    {
        std::lock_guard lock(cacheMutex);
        // Only a cached damaged verdict leads to removal; an unchecked or matching file is left
        // alone.
        if (const auto found = verdicts.find(*key); found != verdicts.end() && !found->second.isEmpty())
            reason = found->second;
    }
    if (!reason)
        return std::nullopt;
    // The callback runs only once removal has been decided, before the file is touched.
    beforeRemoving();
    // When removal fails, the verdict stays cached, so a later call may try again.
    if (!removeVersion(path, std::get<Version>(*key)))
        return std::nullopt;
    std::lock_guard lock(cacheMutex);
    // The removed version's entry is dropped because that file no longer exists.
    verdicts.erase(*key);
    return reason;
}
