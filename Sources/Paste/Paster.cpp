#include "Paste/Paster.h"

#include "Log.h"
#include "Platform/KeyEvents.h"
#include "Platform/Pasteboard.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

constexpr uint16_t vKey = 9;
constexpr uint64_t commandFlag = 0x100000;

} // namespace

Paster::Paster(Pasteboard& pasteboard, KeyEvents& keyEvents, Delays delays)
    : pasteboard_(pasteboard)
    , keyEvents_(keyEvents)
    , delays_(delays)
{
}

void Paster::insert(const QString& text, bool autoPaste, bool restoreClipboard)
{
    if (text.isEmpty())
        return;
    const std::optional<QString> formerText = pasteboard_.string();
    pasteboard_.clearContents();
    pasteboard_.setString(text);
    const int64_t countAfterWrite = pasteboard_.changeCount();
    if (!autoPaste || !sendCommandV() || !restoreClipboard || !formerText)
        return;
    // Reads from here on follow the keystroke; one before it, by a clipboard manager, is no paste.
    const QDeadlineTimer cap(delays_.capMs);
    auto restore = std::make_shared<Restore>(
        Restore{*formerText, countAfterWrite, delays_, QDeadlineTimer(delays_.minimumMs), cap, cap});
    pendingRestore_ = restore;
    // The pasteboard holds the callback and is the timers' context: nothing here outlives it.
    Pasteboard* pasteboard = &pasteboard_;
    pasteboard_.onReadByFocusedWindow = [pasteboard, weak = std::weak_ptr<Restore>(restore)] {
        if (const std::shared_ptr<Restore> waiting = weak.lock())
            noteRead(*pasteboard, waiting);
    };
    restoreWhenDue(pasteboard_, restore);
}

void Paster::finishPendingRestore()
{
    const std::shared_ptr<Restore> restore = std::exchange(pendingRestore_, nullptr);
    if (!restore || restore->done)
        return;
    // The target asks this process for the clipboard only after it got the keystroke: restoring
    // at once could paste the former text.
    waitUntilDue(*restore);
    // Its own timer may have run it during the wait.
    runRestore(pasteboard_, *restore);
    Log::write(restore->restored ? QStringLiteral("quit: former clipboard text restored")
                                 : QStringLiteral("quit: clipboard changed since the paste, left as is"));
}

// The event loop runs meanwhile, so the target can still read, which may bring the restore nearer.
void Paster::waitUntilDue(Restore& restore)
{
    while (!restore.done && !restore.due.hasExpired()) {
        QEventLoop wait;
        QTimer::singleShot(restore.due.remainingTime(), &wait, &QEventLoop::quit);
        restore.onDueMoved = [&wait] { wait.quit(); };
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        restore.onDueMoved = [] {};
    }
}

// Always from the event loop, never inside insert or a pasteboard call; the due time may move.
void Paster::restoreWhenDue(Pasteboard& pasteboard, const std::shared_ptr<Restore>& restore)
{
    Pasteboard* context = &pasteboard;
    QTimer::singleShot(restore->due.remainingTime(), context, [context, restore] {
        if (restore->due.hasExpired())
            runRestore(*context, *restore);
        else if (!restore->done)
            restoreWhenDue(*context, restore);
    });
}

// The first read after the keystroke is the target's paste being served.
void Paster::noteRead(Pasteboard& pasteboard, const std::shared_ptr<Restore>& restore)
{
    if (restore->read)
        return;
    restore->read = true;
    const QDeadlineTimer served(std::max<qint64>(restore->earliest.remainingTime(), restore->delays.graceMs));
    // Past the cap the text has been handed out all the same; the quit stays bounded by it.
    restore->due = std::min(served, restore->cap);
    restoreWhenDue(pasteboard, restore);
    restore->onDueMoved();
}

void Paster::runRestore(Pasteboard& pasteboard, Restore& restore)
{
    if (restore.done)
        return;
    restore.done = true;
    if (!restore.read)
        Log::write(QStringLiteral("Paster: the focused window did not read the clipboard within %1 ms")
                       .arg(restore.delays.capMs));
    // Someone copied something since the transcript: theirs stays.
    if (pasteboard.changeCount() != restore.countAfterWrite)
        return;
    pasteboard.clearContents();
    pasteboard.setString(restore.formerText);
    restore.restored = true;
}

bool Paster::sendCommandV()
{
    std::optional<KeyEvent> down = keyEvents_.makeKeyboardEvent(vKey, true);
    std::optional<KeyEvent> up = keyEvents_.makeKeyboardEvent(vKey, false);
    if (!down || !up) {
        Log::write(QStringLiteral("Paster: failed to synthesize ⌘V events; text left on clipboard"));
        return false;
    }
    down->modifierFlags = commandFlag;
    up->modifierFlags = commandFlag;
    keyEvents_.post(*down);
    keyEvents_.post(*up);
    return true;
}
