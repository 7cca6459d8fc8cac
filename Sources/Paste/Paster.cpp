#include "Paste/Paster.h"

#include "Log.h"
#include "Platform/KeyEvents.h"
#include "Platform/Pasteboard.h"

#include <QTimer>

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
    // The pasteboard is the timer's context, so the restore never outlives it.
    Pasteboard* pasteboard = &pasteboard_;
    QTimer::singleShot(restoreDelayMs_, pasteboard, [pasteboard, countAfterWrite, former = *formerText] {
        if (pasteboard->changeCount() != countAfterWrite)
            return;
        pasteboard->clearContents();
        pasteboard->setString(former);
    });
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
