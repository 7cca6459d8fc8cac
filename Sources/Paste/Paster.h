#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class KeyEvents;
class Pasteboard;

// Delivers a transcript to the focused application through the clipboard and a synthesized
// paste keystroke. Between calls it keeps only the latest restore of the former clipboard text.
class Paster {
public:
    // When the former clipboard text comes back, counted from the paste keystroke. A busy window
    // reads the clipboard only when it gets to the keystroke, seconds later at times: the restore
    // follows its read, and never comes later than the cap.
    struct Delays {
        // The earliest: a responsive application has read the clipboard by then.
        int minimumMs;
        // After the focused window's first read: the rest of its paste (another flavour asked
        // for, the text on its way) is over well within it.
        int graceMs;
        // When the focused window does not read before. A quit right after a paste waits this
        // long at most.
        int capMs;
    };
    static constexpr Delays defaultDelays{600, 200, 3000};
    // The same delay whether the clipboard is read or not.
    static constexpr Delays fixedDelay(int milliseconds) { return {milliseconds, 0, milliseconds}; }

    Paster(Pasteboard& pasteboard, KeyEvents& keyEvents, Delays delays = defaultDelays);

    // Main thread only. The restore, when scheduled, runs later on the main thread.
    void insert(const QString& text, bool autoPaste, bool restoreClipboard);

    // At quit: a restore still waiting runs before this returns, when its rule says (after the
    // paste was read plus the grace, at the cap at the latest); the event loop meanwhile serves
    // the target's read of the transcript. Otherwise does nothing.
    void finishPendingRestore();

private:
    struct Restore {
        QString formerText;
        int64_t countAfterWrite;
        Delays delays;
        QDeadlineTimer earliest;
        QDeadlineTimer cap;
        // The cap until the first read.
        QDeadlineTimer due;
        bool read = false;
        bool done = false;
        bool restored = false;
        std::function<void()> onDueMoved = [] {};
    };
    static void restoreWhenDue(Pasteboard& pasteboard, const std::shared_ptr<Restore>& restore);
    static void noteRead(Pasteboard& pasteboard, const std::shared_ptr<Restore>& restore);
    static void runRestore(Pasteboard& pasteboard, Restore& restore);
    static void waitUntilDue(Restore& restore);
    bool sendCommandV();

    Pasteboard& pasteboard_;
    KeyEvents& keyEvents_;
    Delays delays_;
    // The latest one: an insert moves the change count, so every earlier restore would give up.
    std::shared_ptr<Restore> pendingRestore_;
};
