#pragma once

#include <QImage>

class QSvgRenderer;

// How Harlune's application icon is drawn: by the program for its windows, and by the build tool
// that renders the PNGs installed for icon themes that read no SVG.
namespace IconArtwork {

// The artwork drawn whole into a transparent square of the given side.
QImage drawn(QSvgRenderer& artwork, int side);

} // namespace IconArtwork
