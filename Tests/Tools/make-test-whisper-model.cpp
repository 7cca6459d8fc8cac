// Writes a test Whisper model to the path given on the command line: the tiny one, or with
// --base one of the real base model's shape (its decodes take as long as a real one's).
#include "TestWhisperModel.h"

#include <QString>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool base = argc == 3 && std::strcmp(argv[1], "--base") == 0;
    if (argc != 2 && !base) {
        std::fprintf(stderr, "usage: %s [--base] <model path>\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    if (!TestWhisperModel::write(path, base ? TestWhisperModel::base() : TestWhisperModel::Options{})) {
        std::fprintf(stderr, "could not write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
