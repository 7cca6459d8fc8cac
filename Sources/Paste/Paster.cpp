#include "Paste/Paster.h"

#include "Log.h"
#include "Platform/KeyEvents.h"
#include "Platform/Pasteboard.h"

#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace {

constexpr uint16_t vKey = 9;
constexpr uint64_t commandFlag = 0x100000;

} // namespace

Paster::Paster(Pasteboard& pasteboard, KeyEvents& keyEvents, int restoreDelayMs)
    : pasteboard_(pasteboard)
    , keyEvents_(keyEvents)
    , restoreDelayMs_(restoreDelayMs)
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
    auto restore = std::make_shared<Restore>(Restore{*formerText, countAfterWrite, QDeadlineTimer(restoreDelayMs_)});
    pendingRestore_ = restore;
    // The pasteboard is the timer's context, so the restore never outlives it.
    Pasteboard* pasteboard = &pasteboard_;
    QTimer::singleShot(restoreDelayMs_, pasteboard, [pasteboard, restore] { runRestore(*pasteboard, *restore); });
}

void Paster::finishPendingRestore()
{
    const std::shared_ptr<Restore> restore = std::exchange(pendingRestore_, nullptr);
    if (!restore || restore->done)
        return;
    // The target asks this process for the clipboard only after it got the keystroke: restoring
    // at once could paste the former text. The quit stays bounded by the delay.
    if (!restore->due.hasExpired()) {
        QEventLoop wait;
        QTimer::singleShot(restore->due.remainingTime(), &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Its own timer may have run it during the wait.
    runRestore(pasteboard_, *restore);
    Log::write(restore->restored ? QStringLiteral("quit: former clipboard text restored")
                                 : QStringLiteral("quit: clipboard changed since the paste, left as is"));
}

void Paster::runRestore(Pasteboard& pasteboard, Restore& restore)
{
    if (restore.done)
        return;
    restore.done = true;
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
