// Renders an SVG icon to a square PNG of the given side, for icon themes that read no SVG, the
// way the program draws its own window icon.
// Usage: render-icon SVG PNG SIDE
#include "IconArtwork.h"

#include <QDir>
#include <QFileInfo>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv)
{
    // Runs at build time, without a display and without an application object: shapes need
    // neither.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    bool sideOk = false;
    const int side = args.size() == 4 ? args[3].toInt(&sideOk) : 0;
    if (!sideOk || side <= 0) {
        std::fprintf(stderr, "usage: render-icon SVG PNG SIDE\n");
        return 2;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    const QImage image = IconArtwork::drawn(renderer, side);
    const QString output = args[2];
    QDir().mkpath(QFileInfo(output).absolutePath());
    if (!image.save(output, "PNG")) {
        std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
