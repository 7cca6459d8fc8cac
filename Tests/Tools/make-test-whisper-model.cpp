// Writes a test Whisper model to the path given on the command line: the tiny one, or with
// --slow one of the real base model's shape, with --slow-turbo one of large-v3-turbo's shape
// (the Accuracy model), each with a long text context, whose decode of silence runs for seconds.
#include "TestWhisperModel.h"

#include <QString>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool slow = argc == 3 && std::strcmp(argv[1], "--slow") == 0;
    const bool slowTurbo = argc == 3 && std::strcmp(argv[1], "--slow-turbo") == 0;
    if (argc != 2 && !slow && !slowTurbo) {
        std::fprintf(stderr, "usage: %s [--slow | --slow-turbo] <model path>\n", argv[0]);
        return 2;
    }
    TestWhisperModel::Options options;
    if (slow || slowTurbo) {
        options = slow ? TestWhisperModel::base() : TestWhisperModel::turbo();
        // Random weights decode textContext/2 - 4 tokens: with turbo's heavy encoder, most of
        // the decode is still the text.
        options.textContext = slow ? 2048 : 4096;
    }
    const QString path = QString::fromLocal8Bit(argv[argc - 1]);
    if (!TestWhisperModel::write(path, options)) {
        std::fprintf(stderr, "could not write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
