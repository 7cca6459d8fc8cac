#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class WhisperModel;

// What a model file must be: its exact size where it is known, and its SHA-1.
struct ModelDigest {
    std::optional<qint64> size;
    QByteArray sha1; // hex
};

// whisper.cpp aborts or leaks on a damaged file, so a model reaches it only after the file
// matched its known size and SHA-1. Verdicts are kept per path and modification time for the
// life of the process, so a file is hashed once. Hashing takes a while: call off the main thread.
class ModelCheck {
public:
    // Throws harlune::Error (domain "Harlune.Whisper", code 1) when the file is missing or
    // differs from the digest.
    static void verify(const QString& path, const ModelDigest& expected);
    // verify, then WhisperModel::load.
    static std::unique_ptr<WhisperModel> load(const QString& path, const ModelDigest& expected);
    // Records the file as matching the digest, for a file its writer has just checked.
    static void remember(const QString& path, const ModelDigest& expected);
    // Removes the file when verify found this very version of it to differ from the digest
    // (not when it was missing or unreadable), and returns why it differed. A file put in its
    // place after the check (beforeRemoving runs there) is kept.
    static std::optional<QString> removeIfDamaged(
        const QString& path, const ModelDigest& expected, const std::function<void()>& beforeRemoving = [] {});
};
