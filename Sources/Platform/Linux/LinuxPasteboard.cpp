#include "Platform/Linux/LinuxPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <xcb/xcb.h>

namespace {

// Text whose every hand-out is told: Qt's clipboard asks the data it owns, on the main thread,
// for each request of another client.
class ServedText : public QMimeData {
public:
    explicit ServedText(std::function<void()> onServed)
        : onServed_(std::move(onServed))
    {
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        onServed_();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::function<void()> onServed_;
};

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

uint32_t atom(xcb_connection_t* connection, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Windows of one client share the high bits of their ids; a toolkit asks for the clipboard
// through a hidden window of its own, not the focused one. None and PointerRoot as the focus
// have the server's bits, as the root has: no client's.
bool clientHasFocus(xcb_connection_t* connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &free);
    const uint32_t clientBits = ~xcb_get_setup(connection)->resource_id_mask;
    return focus && (focus->focus & clientBits) == (window & clientBits);
}

} // namespace

LinuxPasteboard::LinuxPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard())
    , connection_(qtConnection())
{
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++changeCount_;
    });
    if (connection_) {
        clipboardAtom_ = atom(connection_, "CLIPBOARD");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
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
    // The clipboard keeps the data, perhaps longer than this object.
    auto* data = new ServedText([self = QPointer<LinuxPasteboard>(this)] {
        if (self)
            self->textServed();
    });
    data->setText(text);
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    return true;
}

bool LinuxPasteboard::nativeEventFilter(const QByteArray&, void* message, qintptr*)
{
    // Installed on the xcb platform only, whose native events are all xcb_generic_event_t.
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection != clipboardAtom_)
        return false;
    // Qt answers the request as soon as this returns; the events after it are no request of it.
    requestor_ = request->requestor;
    QMetaObject::invokeMethod(
        this, [this] { requestor_ = XCB_WINDOW_NONE; }, Qt::QueuedConnection);
    return false;
}

void LinuxPasteboard::textServed()
{
    const xcb_window_t requestor = std::exchange(requestor_, XCB_WINDOW_NONE);
    // Told once Qt is done with the request: the news may change the clipboard.
    if (requestor != XCB_WINDOW_NONE && clientHasFocus(connection_, requestor))
        QMetaObject::invokeMethod(
            this, [this] { onReadByFocusedWindow(); }, Qt::QueuedConnection);
}
