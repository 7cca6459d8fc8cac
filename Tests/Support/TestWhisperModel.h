#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// A whisper.cpp model (legacy ggml format, multilingual vocabulary) with seeded random
// weights. It loads and runs like a real one; its text is meaningless. By default it is tiny
// (one layer, width 64); base() and turbo() give the shapes of the real ones.
class TestWhisperModel {
public:
    struct Options {
        std::uint32_t seed = 1;
        // The decoder's context; whisper.cpp decodes at most textContext/2 - 4 tokens per
        // window, and random weights always run to that limit.
        int textContext = 64;
        int width = 64;
        int heads = 1;
        int audioLayers = 1;
        int textLayers = 1;
        int mels = 80;
        int vocabulary = 51865; // 51866 for large-v3
        // The header's file type and the ggml type of the 2-D weights: f16 (1, 1) unless a
        // quantized type comes with its row encoder.
        int fileType = 1;
        int weightType = 1;
        std::function<QByteArray(const std::vector<float>& values, std::int64_t rowLength)> encodeRows;
    };
    static Options base();  // multilingual base
    static Options turbo(); // large-v3-turbo

    static QByteArray bytes(const Options& options);
    static QByteArray bytes() { return bytes(Options{}); }
    // Lower-case hex SHA-1 of the default model's bytes, what a check of its file expects.
    static QByteArray sha1();
    // Writes the model to the path, creating its folder; false when that fails.
    static bool write(const QString& path, const Options& options);
    static bool write(const QString& path) { return write(path, Options{}); }
};
