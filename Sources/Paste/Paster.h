#pragma once

#include <QString>

class KeyEvents;
class Pasteboard;

// Delivers a transcript to the focused application through the clipboard and a synthesized
// paste keystroke. Keeps no state between calls.
class Paster {
public:
    Paster(Pasteboard& pasteboard, KeyEvents& keyEvents);

    // Main thread only. The restore, when scheduled, runs 0.6 s later on the main thread.
    void insert(const QString& text, bool autoPaste, bool restoreClipboard);

private:
    bool sendCommandV();

    Pasteboard& pasteboard_;
    KeyEvents& keyEvents_;
};
