#pragma once

// The light and dark palettes views are checked under, and what tests measure on a rendering:
// the contrast of what a part draws against the colour around it.

#include "ViewKit.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QString>
#include <utility>
#include <vector>

// The session's own palette, as it was before any test changed it: a light one.
inline const QPalette& lightPalette()
{
    static const QPalette palette = QApplication::palette();
    return palette;
}

// A common dark desktop palette: a grey-blue window, a darker base under fields and cards.
inline QPalette darkPalette()
{
    QPalette palette = lightPalette();
    const QColor text(239, 240, 241);
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        { QPalette::Window, QColor(49, 54, 59) },
        { QPalette::WindowText, text },
        { QPalette::Base, QColor(35, 38, 41) },
        { QPalette::AlternateBase, QColor(49, 54, 59) },
        { QPalette::Text, text },
        { QPalette::Button, QColor(49, 54, 59) },
        { QPalette::ButtonText, text },
        { QPalette::Highlight, QColor(61, 174, 233) },
        { QPalette::HighlightedText, text },
        { QPalette::Light, QColor(64, 70, 76) },
        { QPalette::Midlight, QColor(56, 62, 68) },
        { QPalette::Mid, QColor(40, 44, 48) },
        { QPalette::Dark, QColor(26, 29, 32) },
        { QPalette::Shadow, QColor(18, 20, 22) },
    };
    for (const auto& [role, colour] : roles)
        palette.setColor(role, colour);
    return palette;
}

// Both palettes by name, for tables of cases.
inline std::vector<std::pair<QString, QPalette>> lightAndDark()
{
    return { { QStringLiteral("light"), lightPalette() }, { QStringLiteral("dark"), darkPalette() } };
}

// Sets the application's palette for the life of the scope; views made inside it follow it.
class ScopedPalette {
public:
    explicit ScopedPalette(const QPalette& palette)
        : saved_(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ScopedPalette() { QApplication::setPalette(saved_); }
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

private:
    QPalette saved_;
};

// The highest contrast any pixel in area reaches against background: for text, that of its
// strokes' cores, which antialiasing leaves in the text's full colour.
inline qreal strongestContrast(const QImage& image, const QRect& area, const QColor& background)
{
    qreal strongest = 1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            strongest = qMax(strongest, ViewKit::contrastRatio(image.pixelColor(x, y), background));
    }
    return strongest;
}
