/*
 * Tests Paster, which puts a transcript on a FakePasteboard and may post a key-down and key-up
 * pair through FakeKeyEvents. It can later put the former clipboard text back. Table-driven cases
 * cover which inputs lead to a paste and a restore. Other cases cover when the restore runs
 * relative to the focused window's read, under the minimum, grace and cap delays. The rest cover
 * copies made elsewhere winning over the restore, repeated inserts, a pasteboard destroyed first,
 * and finishPendingRestore at quit, which waits out the delay with the event loop running.
 */
#include "Paste/Paster.h"

#include "EventLoop.h"
#include "FakeKeyEvents.h"
#include "FakePasteboard.h"
#include "LogCapture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The exact line logged when a key event cannot be made; tests expect it exactly when
// failMakeOnCall is non-zero.
const QString failureLine = QStringLiteral("Paster: failed to synthesize ⌘V events; text left on clipboard");
// The expected posts: a key-down, then a key-up with the same key and flags.
const std::vector<KeyEvent> commandV{{KeyEvent::keyDown, 9, 0x100000, false}, {KeyEvent::keyUp, 9, 0x100000, false}};

class PasterTest : public ::testing::Test {
protected:
    // Only the log needs resetting, since the fakes and the paster are members built afresh for
    // each test.
    void SetUp() override { LogCapture::shared().clear(); }
    // The fixture's paster restores without delay, on a zero-time timer set at the insert.
    void waitPastRestore() { ASSERT_TRUE(waitForQueuedWork()); }

    FakePasteboard pasteboard;
    FakeKeyEvents keyEvents;
    // Declared after pasteboard and keyEvents, so both exist when it is built and are destroyed
    // after it.
    Paster paster{pasteboard, keyEvents, Paster::fixedDelay(0)};
};

// One row of the insert table. former is the clipboard text before the insert, with nullopt
// meaning no text. failMakeOnCall picks which make call fails: 0 for none, 1 for key-down, 2 for
// key-up. expectedFinal is what the clipboard holds once any restore is done.
struct InsertCase {
    const char* name;
    std::optional<QString> former;
    bool formerHasImage;
    bool autoPaste;
    bool restoreClipboard;
    int failMakeOnCall;
    bool expectPosted;
    std::optional<QString> expectedFinal;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const InsertCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasterInsert : public PasterTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(PasterInsert, LeavesExpectedClipboard)
{
    const InsertCase& c = GetParam();
    pasteboard.text = c.former;
    pasteboard.hasOtherContent = c.formerHasImage;
    keyEvents.failMakeOnCall = c.failMakeOnCall;
    std::optional<QString> atPost;
    // Records the clipboard at the moment of posting, to prove the transcript is already there
    // when the keystroke goes out.
    keyEvents.onPost = [&](const KeyEvent&) { atPost = pasteboard.text; };

    paster.insert(QStringLiteral("transcript"), c.autoPaste, c.restoreClipboard);
    // In every case the insert leaves the transcript alone on the clipboard, through exactly one
    // clear.
    EXPECT_EQ(pasteboard.text, QStringLiteral("transcript"));
    EXPECT_FALSE(pasteboard.hasOtherContent);
    EXPECT_EQ(pasteboard.clearCalls, 1);
    // When either key event fails, nothing is posted, so a failed key-up also keeps the key-down
    // already made from going out.
    if (c.expectPosted) {
        EXPECT_EQ(keyEvents.posted, commandV);
        EXPECT_EQ(atPost, QStringLiteral("transcript"));
    } else {
        EXPECT_TRUE(keyEvents.posted.empty());
    }
    EXPECT_EQ(LogCapture::shared().contains(failureLine), c.failMakeOnCall != 0);
    // The read is what lets a pending restore complete; with none pending, it must leave the
    // clipboard as it is.
    pasteboard.readByFocusedWindow(); // changes nothing where no restore waits
    waitPastRestore();
    // For example, PastesAndRestoresFormerText ends at "former", while restore off, auto-paste off
    // or a failed keystroke leave the transcript.
    EXPECT_EQ(pasteboard.text, c.expectedFinal);
}

const QString transcript = QStringLiteral("transcript");

// Fields follow InsertCase order. An empty former string is still text and comes back, while no
// text or image-only content leaves the transcript.
INSTANTIATE_TEST_SUITE_P(Cases, PasterInsert,
    ::testing::Values(InsertCase{"PastesAndRestoresFormerText", QStringLiteral("former"), false, true, true, 0, true,
                          QStringLiteral("former")},
        InsertCase{"EmptyFormerTextIsRestored", QString(), false, true, true, 0, true, QString()},
        InsertCase{"NoFormerTextNoRestore", std::nullopt, false, true, true, 0, true, transcript},
        InsertCase{"ImageOnlyClipboardNotRestored", std::nullopt, true, true, true, 0, true, transcript},
        InsertCase{"AutoPasteOffKeepsText", QStringLiteral("former"), false, false, true, 0, false, transcript},
        InsertCase{"RestoreOffKeepsText", QStringLiteral("former"), false, true, false, 0, true, transcript},
        InsertCase{"KeyDownCannotBeMade", QStringLiteral("former"), false, true, true, 1, false, transcript},
        InsertCase{"KeyUpCannotBeMade", QStringLiteral("former"), false, true, true, 2, false, transcript}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasterTest, EmptyTextTouchesNothing)
{
    pasteboard.text = QStringLiteral("former");
    // An empty transcript touches nothing: count and every write counter stay at zero, and no key
    // event is made.
    paster.insert(QString(), true, true);
    EXPECT_EQ(pasteboard.count, 0);
    EXPECT_EQ(pasteboard.clearCalls + pasteboard.setCalls, 0);
    EXPECT_EQ(keyEvents.makeCalls, 0);
    EXPECT_TRUE(keyEvents.posted.empty());
}

TEST_F(PasterTest, DefaultDelays)
{
    // These pin the production timing: at least 600 ms, 200 ms of grace after the read, and 3000
    // ms at most.
    EXPECT_EQ(Paster::defaultDelays.minimumMs, 600);
    EXPECT_EQ(Paster::defaultDelays.graceMs, 200);
    EXPECT_EQ(Paster::defaultDelays.capMs, 3000);
}

// When the former text comes back, by its own timer or at a quit, relative to the focused
// window's read of the transcript.
constexpr Paster::Delays shortDelays{150, 100, 1000};

// The restore time is the later of the minimum and the read plus grace, capped. With minimum 150
// and grace 100, a read at 120 gives 220, a read at 400 gives 500, and a read at 0 gives 150. With
// a grace of 5000, 0 plus 5000 is capped at 1000.
struct TimingCase {
    const char* name;
    // Milliseconds after the insert (0: at once, before a quit); none: no read; -1: as the
    // keystroke is posted.
    std::optional<int> readAtMs;
    int atLeastMs;
    // Generous: a bound that tells a restore after the read from one at the cap, or later.
    int beforeMs;
    Paster::Delays delays = shortDelays;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each timing case runs twice: once waiting for the restore's own timer, and once calling
// finishPendingRestore as at quit. Both must restore within the same bounds.
class PasterTiming : public PasterTest, public ::testing::WithParamInterface<std::tuple<TimingCase, bool>> {};

TEST_P(PasterTiming, RestoresWhenThePasteWasServed)
{
    const auto& [c, atQuit] = GetParam();
    // A separate Paster with the case's delays; the fixture's paster stays unused here.
    Paster timed(pasteboard, keyEvents, c.delays);
    pasteboard.text = QStringLiteral("former");
    std::optional<QString> read;
    const auto readNow = [&] {
        read = pasteboard.text;
        pasteboard.readByFocusedWindow();
    };
    // An empty readAtMs compares false to both -1 and 0, so the no-read case schedules nothing. -1
    // reads inside onPost, a read the paster must not count, and positive values read on a timer.
    if (c.readAtMs == -1)
        keyEvents.onPost = [&](const KeyEvent&) { readNow(); };
    else if (c.readAtMs > 0)
        QTimer::singleShot(*c.readAtMs, &pasteboard, readNow);
    QElapsedTimer sinceInsert;
    sinceInsert.start();
    timed.insert(QStringLiteral("new"), true, true);
    if (c.readAtMs == 0)
        readNow();
    // At quit, finishPendingRestore returns only after the restore, so the wait below ends at once
    // with the same elapsed time.
    if (atQuit) {
        timed.finishPendingRestore();
        EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("quit: former clipboard text restored")));
    }
    // 3000 ms is at or above every case's beforeMs, so a missed restore fails here instead of
    // hanging.
    ASSERT_TRUE(waitUntil([&] { return pasteboard.text == QStringLiteral("former"); }, 3000));
    const qint64 restoredAt = sinceInsert.elapsed();
    EXPECT_GE(restoredAt, c.atLeastMs);
    EXPECT_LT(restoredAt, c.beforeMs);
    // Two sets: the transcript, then the former text.
    EXPECT_EQ(pasteboard.setCalls, 2);
    // An optional holding 0 is still engaged here, so every case with a read, including the read
    // at once, expects to have seen the transcript.
    EXPECT_EQ(read, c.readAtMs ? std::optional(QStringLiteral("new")) : std::nullopt);
    // nullopt compares below 0, as does -1, so readCounts is false for no read and for the read at
    // the keystroke, and only those log the cap line.
    const bool readCounts = c.readAtMs >= 0;
    EXPECT_EQ(LogCapture::shared().contains(
                  QStringLiteral("Paster: the focused window did not read the clipboard within 1000 ms")),
        !readCounts);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasterTiming,
    ::testing::Combine(::testing::Values(TimingCase{"ReadAtOnceWaitsForTheMinimum", 0, 150, 1000},
                           TimingCase{"ReadNearTheMinimumAddsTheGrace", 120, 220, 1000},
                           TimingCase{"ReadAfterTheMinimumAddsTheGrace", 400, 500, 1000},
                           TimingCase{"NoReadWaitsForTheCap", std::nullopt, 1000, 3000},
                           // A clipboard manager reading the new text is no paste.
                           TimingCase{"ReadBeforeTheKeystrokeDoesNotCount", -1, 1000, 3000},
                           TimingCase{"TheCapBoundsTheGrace", 0, 1000, 3000, {150, 5000, 1000}}),
        ::testing::Bool()),
    [](const auto& info) {
        // For example, NoReadWaitsForTheCapAtQuit.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AtQuit" : "");
    });

TEST_F(PasterTest, CopyWithinTheDelayWins)
{
    pasteboard.text = QStringLiteral("former");
    // The restore must not overwrite a copy made after the insert, even one made before the
    // zero-delay timer fires.
    paster.insert(QStringLiteral("new"), true, true);
    pasteboard.copyFromElsewhere(QStringLiteral("user copy"));
    waitPastRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("user copy"));
}

TEST_F(PasterTest, CopyAfterTheReadWins)
{
    Paster timed(pasteboard, keyEvents, shortDelays);
    pasteboard.text = QStringLiteral("former");
    timed.insert(QStringLiteral("new"), true, true);
    // With shortDelays the restore is still pending here, so finishPendingRestore decides; it must
    // keep the later copy and log that it did.
    pasteboard.readByFocusedWindow();
    pasteboard.copyFromElsewhere(QStringLiteral("user copy"));
    timed.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("user copy"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("quit: clipboard changed since the paste, left as is")));
}

// A window that reads only after the former text is back gets that: nothing is written again.
TEST_F(PasterTest, ReadAfterTheRestoreWritesNothing)
{
    pasteboard.text = QStringLiteral("former");
    paster.insert(QStringLiteral("new"), true, true);
    waitPastRestore();
    ASSERT_EQ(pasteboard.text, QStringLiteral("former"));
    // Writes so far, to show that the late read triggers none.
    const int writes = pasteboard.clearCalls + pasteboard.setCalls;
    pasteboard.readByFocusedWindow();
    waitPastRestore();
    EXPECT_EQ(pasteboard.clearCalls + pasteboard.setCalls, writes);
}

TEST_F(PasterTest, TwoInsertsEndWithTheFirstTranscript)
{
    pasteboard.text = QStringLiteral("former");
    paster.insert(QStringLiteral("first"), true, true);
    paster.insert(QStringLiteral("second"), true, true); // within the first one's delay
    EXPECT_EQ(pasteboard.text, QStringLiteral("second"));
    // The second insert found the first transcript on the clipboard, so that is what comes back;
    // the original former text never does.
    EXPECT_TRUE(waitUntil([&] { return pasteboard.text == QStringLiteral("first"); }));
    waitPastRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("first"));
    // Both inserts posted their key-down and key-up, four events in all.
    EXPECT_EQ(keyEvents.posted.size(), 4u);
}

TEST_F(PasterTest, RestoreEndsWithThePasteboard)
{
    auto shortLived = std::make_unique<FakePasteboard>();
    shortLived->text = QStringLiteral("former");
    // The temporary Paster dies at the end of this statement and the pasteboard on the next line,
    // both before the zero-delay restore would run.
    Paster(*shortLived, keyEvents, Paster::fixedDelay(0)).insert(QStringLiteral("new"), true, true);
    shortLived.reset();
    waitPastRestore(); // no access to the destroyed pasteboard
    EXPECT_EQ(keyEvents.posted.size(), 2u);
}

// At quit, the restore still waiting gets the rest of its delay, the event loop running so that the
// target can still read the transcript, then runs before finishPendingRestore returns.
TEST_F(PasterTest, FinishPendingRestoreWaitsOutTheDelayThenRestores)
{
    // 300 ms leaves the 20 ms timer time to fire inside the wait.
    Paster delayed(pasteboard, keyEvents, Paster::fixedDelay(300));
    pasteboard.text = QStringLiteral("former");
    delayed.insert(QStringLiteral("new"), true, true);
    std::optional<QString> readDuringWait;
    // The read runs on the event loop that finishPendingRestore keeps turning, and must still see
    // the transcript.
    QTimer::singleShot(20, &pasteboard, [&] { readDuringWait = pasteboard.text; });
    delayed.finishPendingRestore();
    EXPECT_EQ(readDuringWait, QStringLiteral("new"));
    EXPECT_EQ(pasteboard.text, QStringLiteral("former"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("quit: former clipboard text restored")));
}

TEST_F(PasterTest, FinishPendingRestoreKeepsACopyMadeDuringTheWait)
{
    Paster delayed(pasteboard, keyEvents, Paster::fixedDelay(300));
    pasteboard.text = QStringLiteral("former");
    delayed.insert(QStringLiteral("new"), true, true);
    // A copy from elsewhere during the wait must survive the restore at its end.
    QTimer::singleShot(20, &pasteboard, [&] { pasteboard.copyFromElsewhere(QStringLiteral("user copy")); });
    delayed.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("user copy"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("quit: clipboard changed since the paste, left as is")));
}

TEST_F(PasterTest, FinishPendingRestoreKeepsACopyMadeBefore)
{
    pasteboard.text = QStringLiteral("former");
    paster.insert(QStringLiteral("new"), true, true);
    pasteboard.copyFromElsewhere(QStringLiteral("user copy"));
    // The quit path checks for a foreign copy too, not only the timer path.
    paster.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("user copy"));
}

// Runs the restore once: neither a second call nor the restore's own timer writes again.
TEST_F(PasterTest, FinishPendingRestoreTwiceRestoresOnce)
{
    pasteboard.text = QStringLiteral("former");
    paster.insert(QStringLiteral("new"), true, true);
    paster.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("former"));
    // setCalls counts two writes: the insert's and the restore's.
    EXPECT_EQ(pasteboard.setCalls, 2);
    // Neither a repeated call nor the zero-delay timer, once the event loop runs, may write a
    // third time.
    paster.finishPendingRestore();
    waitPastRestore();
    EXPECT_EQ(pasteboard.setCalls, 2);
    EXPECT_EQ(LogCapture::shared().messages().count(QStringLiteral("quit: former clipboard text restored")), 1);
}

TEST_F(PasterTest, FinishPendingRestoreAfterTwoInsertsRestoresTheFirstTranscript)
{
    pasteboard.text = QStringLiteral("former");
    paster.insert(QStringLiteral("first"), true, true);
    paster.insert(QStringLiteral("second"), true, true);
    // At quit too, the restore brings back the first transcript.
    paster.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("first"));
    waitPastRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("first"));
}

// before sets up what the quit meets: nothing inserted, a paste without a restore, or a restore
// already done.
struct NothingPendingCase {
    const char* name;
    std::function<void(Paster&)> before;
};

void PrintTo(const NothingPendingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasterNothingPending : public PasterTest, public ::testing::WithParamInterface<NothingPendingCase> {};

// Whatever the clipboard holds then, a quit with no restore waiting leaves it alone.
TEST_P(PasterNothingPending, FinishPendingRestoreTouchesNothing)
{
    pasteboard.text = QStringLiteral("former");
    GetParam().before(paster);
    // Lets any restore already due run first, so AlreadyRestored has finished before the copy.
    waitPastRestore();
    pasteboard.copyFromElsewhere(QStringLiteral("user copy"));
    const int writes = pasteboard.clearCalls + pasteboard.setCalls;
    paster.finishPendingRestore();
    EXPECT_EQ(pasteboard.text, QStringLiteral("user copy"));
    EXPECT_EQ(pasteboard.clearCalls + pasteboard.setCalls, writes);
    // Nor does it report a restore that ran long before.
    EXPECT_FALSE(LogCapture::shared().contains(QStringLiteral("quit: clipboard changed since the paste, left as is")));
    EXPECT_FALSE(LogCapture::shared().contains(QStringLiteral("quit: former clipboard text restored")));
}

INSTANTIATE_TEST_SUITE_P(Cases, PasterNothingPending,
    ::testing::Values(NothingPendingCase{"NothingInserted", [](Paster&) {}},
        NothingPendingCase{"RestoreOff", [](Paster& p) { p.insert(QStringLiteral("new"), true, false); }},
        NothingPendingCase{"AutoPasteOff", [](Paster& p) { p.insert(QStringLiteral("new"), false, true); }},
        NothingPendingCase{"AlreadyRestored", [](Paster& p) { p.insert(QStringLiteral("new"), true, true); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
