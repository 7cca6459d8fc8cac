#pragma once

#include <QByteArray>
#include <optional>

struct _XDisplay;

// Another X client asking for the clipboard as a paste does, from a window of its own that it
// can give the keyboard focus: what the tests use to play the focused application's requests.
class ClipboardRequester {
public:
    ClipboardRequester();
    ~ClipboardRequester();
    ClipboardRequester(const ClipboardRequester&) = delete;
    ClipboardRequester& operator=(const ClipboardRequester&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    void takeFocus();
    // Asks the clipboard's owner for target ("TARGETS", "UTF8_STRING"), running the Qt event loop
    // meanwhile (the owner may be this process). The data; none when refused or not answered.
    std::optional<QByteArray> request(const char* target, int timeoutMs = 3000);

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};
