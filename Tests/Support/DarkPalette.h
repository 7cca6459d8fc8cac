/*
 * Copies the current application palette and replaces only the window, base, button, text and
 * highlight colors with dark ones, so any other role keeps the current palette's value.
 */
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

// A dark palette like a desktop's dark theme gives.
inline QPalette darkPalette()
{
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 236));
    dark.setColor(QPalette::Base, QColor(52, 52, 56));
    dark.setColor(QPalette::AlternateBase, QColor(44, 44, 48));
    dark.setColor(QPalette::Text, QColor(236, 236, 236));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 236));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return dark;
}
