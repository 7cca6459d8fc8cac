#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <cstdint>
#include <memory>

class KeyEvents;
class Pasteboard;

// Delivers a transcript to the focused application through the clipboard and a synthesized
// paste keystroke. Between calls it keeps only the latest restore of the former clipboard text.
class Paster {
public:
    // Long enough for the focused application to have read the clipboard.
    static constexpr int defaultRestoreDelayMs = 600;

    Paster(Pasteboard& pasteboard, KeyEvents& keyEvents, int restoreDelayMs = defaultRestoreDelayMs);

    // Main thread only. The restore, when scheduled, runs restoreDelayMs later on the main thread.
    void insert(const QString& text, bool autoPaste, bool restoreClipboard);

    // At quit: a restore still waiting runs before this returns, after the rest of its delay, which
    // the event loop spends serving the target's read of the transcript. Otherwise does nothing.
    void finishPendingRestore();

private:
    struct Restore {
        QString formerText;
        int64_t countAfterWrite;
        QDeadlineTimer due;
        bool done = false;
        bool restored = false;
    };
    static void runRestore(Pasteboard& pasteboard, Restore& restore);
    bool sendCommandV();

    Pasteboard& pasteboard_;
    KeyEvents& keyEvents_;
    int restoreDelayMs_;
    // The latest one: an insert moves the change count, so every earlier restore would give up.
    std::shared_ptr<Restore> pendingRestore_;
};
