#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// A tiny whisper.cpp model (legacy ggml format, multilingual vocabulary, one layer, width 64)
// with seeded random weights. It loads and runs like a real one; its text is meaningless.
class TestWhisperModel {
public:
    struct Options {
        std::uint32_t seed = 1;
        // The decoder's context; whisper.cpp decodes at most textContext/2 - 4 tokens per
        // window, and random weights always run to that limit.
        int textContext = 64;
    };

    static QByteArray bytes(const Options& options);
    static QByteArray bytes() { return bytes(Options{}); }
    // Writes the model to the path, creating its folder; false when that fails.
    static bool write(const QString& path, const Options& options);
    static bool write(const QString& path) { return write(path, Options{}); }
};
