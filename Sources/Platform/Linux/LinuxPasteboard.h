#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Pasteboard.h"

#include <QAbstractNativeEventFilter>

class QClipboard;
struct xcb_connection_t;

// The desktop clipboard through QClipboard. The change count moves on every change of the
// clipboard, ours included. Another client's paste of our text comes to us as a request that Qt
// answers; the requests of the window with the keyboard focus are reported as its reads.
class LinuxPasteboard : public Pasteboard, private QAbstractNativeEventFilter {
public:
    // On the xcb platform, filters the application's native events until destroyed.
    explicit LinuxPasteboard(QClipboard* clipboard = nullptr);

    std::optional<QString> string() override;
    void clearContents() override;
    bool setString(const QString& text) override;
    int64_t changeCount() override { return changeCount_; }

private:
    // Sees each X request for the clipboard just before Qt answers it.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Qt hands out our text: to the requester just seen, else to this process itself.
    void textServed();

    QClipboard* clipboard_;
    int64_t changeCount_ = 0;
    // Qt's own connection, where the requests arrive; none on another platform.
    xcb_connection_t* connection_ = nullptr;
    uint32_t clipboardAtom_ = 0;
    // The window of the request Qt is answering now; none outside one.
    uint32_t requestor_ = 0;
};
