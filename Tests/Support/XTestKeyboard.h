#pragma once

struct _XDisplay;

// Types exact X key codes through XTest on a connection of its own, as another client
// would: what the tests use to play the user at the keyboard.
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // The key code of a key symbol name such as "Alt_R"; 0 when it has none.
    unsigned keycode(const char* keysymName) const;
    void press(unsigned keycode) { send(keycode, true); }
    void release(unsigned keycode) { send(keycode, false); }
    void send(unsigned keycode, bool down);
    // Gives the keyboard focus to a window of this connection's own, as a user switching to
    // another program does. The window lasts as long as the keyboard.
    void focusWindowOfAnotherClient();

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};
