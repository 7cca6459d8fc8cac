#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// The general clipboard, plain text only. A QObject so that delayed work on it ends with it.
class Pasteboard : public QObject {
public:
    virtual ~Pasteboard() = default;
    // The plain-text flavour; none when the clipboard holds no plain text.
    virtual std::optional<QString> string() = 0;
    virtual void clearContents() = 0;
    virtual bool setString(const QString& text) = 0;
    // Moves on every change of the clipboard, by this process or any other.
    virtual int64_t changeCount() = 0;

    // The window with the keyboard focus has just been given the text this process put on the
    // clipboard, as a paste there does. Called on the main thread from the event loop, never
    // inside a call on this object. Reads by other clients (a clipboard manager) and by this
    // process are not reported.
    std::function<void()> onReadByFocusedWindow = [] {};
};
