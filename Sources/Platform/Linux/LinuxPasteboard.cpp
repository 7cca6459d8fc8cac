#include "Platform/Linux/LinuxPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

LinuxPasteboard::LinuxPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard())
{
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++changeCount_;
    });
}

std::optional<QString> LinuxPasteboard::string()
{
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

// Owning the clipboard with nothing on it, rather than giving it up, keeps the change
// notices our own.
void LinuxPasteboard::clearContents()
{
    clipboard_->setMimeData(new QMimeData, QClipboard::Clipboard);
}

bool LinuxPasteboard::setString(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    return true;
}
