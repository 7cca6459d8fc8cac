/*
 * Draws an SVG scaled to fill a transparent side-by-side square, leaving uncovered pixels clear.
 */
#include "IconArtwork.h"

#include <QPainter>
#include <QSvgRenderer>

QImage IconArtwork::drawn(QSvgRenderer& artwork, int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    artwork.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    return image;
}
