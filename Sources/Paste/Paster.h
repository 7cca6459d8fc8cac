#pragma once

#include <QString>

class KeyEvents;
class Pasteboard;

// Delivers a transcript to the focused application through the clipboard and a synthesized
// paste keystroke. Keeps no state between calls.
class Paster {
public:
    // Long enough for the focused application to have read the clipboard.
    static constexpr int defaultRestoreDelayMs = 600;

    Paster(Pasteboard& pasteboard, KeyEvents& keyEvents, int restoreDelayMs = defaultRestoreDelayMs);

    // Main thread only. The restore, when scheduled, runs restoreDelayMs later on the main thread.
    void insert(const QString& text, bool autoPaste, bool restoreClipboard);

private:
    bool sendCommandV();

    Pasteboard& pasteboard_;
    KeyEvents& keyEvents_;
    int restoreDelayMs_;
};
