/*
 * Tests for the recognition-mode settings page, which shows two mode cards and a data-handling
 * card. Each test writes or removes the settings file under the fixture's home directory before
 * building the view, because the view reads the stored mode when it is created. Clicks, keys and
 * accessibility actions on a card write the mode through the shared settings store. Changes made
 * to the store from elsewhere flow back to the cards' marks. Other tests check drawn colours and
 * contrast in both palettes, and that an engine reload follows only from the settings
 * subscription.
 */
#include "PrivacyLocalAIView.h"

#include "AccessibilityEvents.h"
#include "AppDelegate.h"
#include "EventLoop.h"
#include "FakeASREngine.h"
#include "LightAndDarkPalettes.h"
#include "PageTest.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Relative to the fixture's home directory. Rows within one test share that home, so a file left
// by one row is still there for the next unless it is removed.
const QString settingsPath = QStringLiteral(".config/harlune/config.json");

class PrivacyLocalAIViewTest : public PageTest {
protected:
    // The view reads the stored mode while it is built, so any settings file must be written
    // before this is called.
    std::unique_ptr<PrivacyLocalAIView> makeView() { return makeShownPage<PrivacyLocalAIView>(); }

    // Default settings with only the mode changed, so encoded files differ from the defaults in
    // that one field.
    static AppSettings withMode(RecognitionMode mode)
    {
        AppSettings settings;
        settings.recognitionMode = mode;
        return settings;
    }
};

// Returns a copy of the colour with its alpha set. It is used for the selected fill at 0.1 and the
// unselected border at 0.2.
QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// The description joins the summary and the engine name. A press through the accessibility action
// must select the card and announce a state change on both cards.
TEST_F(PrivacyLocalAIViewTest, AScreenReaderHearsTheSelectedModeAndSelectsTheOther)
{
    AccessibilityEvents events;
    // Without an active recorder no events are collected, and the search below would fail for a
    // reason unrelated to the view.
    ASSERT_TRUE(events.active());
    // Speed is stored, so it starts checked and the press on accuracy is a real change.
    home.writeFile(settingsPath, withMode(RecognitionMode::speed).encode());
    auto view = makeView();
    ModeCard* speed = view->modeCards()[0];
    ModeCard* accuracy = view->modeCards()[1];
    EXPECT_EQ(accessibleOf(accuracy)->text(QAccessible::Description),
        ModeCard::summary(RecognitionMode::accuracy) + QStringLiteral(" Engine: ")
            + RecognitionModes::engineName(RecognitionMode::accuracy));
    EXPECT_TRUE(accessibleOf(speed)->state().checked);
    EXPECT_FALSE(accessibleOf(accuracy)->state().checked);

    // Only the events caused by the press should be searched.
    events.clear();
    ASSERT_TRUE(doAccessibleAction(accuracy, QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(store->settings().recognitionMode, RecognitionMode::accuracy);
    EXPECT_TRUE(accessibleOf(accuracy)->state().checked);
    EXPECT_FALSE(accessibleOf(speed)->state().checked);
    // The changed flags mark which state bits changed, so the card losing its check must report
    // checked as well.
    for (ModeCard* card : {speed, accuracy}) {
        const auto said = std::find_if(events.events().begin(), events.events().end(),
            [card](const auto& event) { return event.type == QAccessible::StateChanged && event.object == card; });
        // The card's title goes into the failure message so the silent card is named.
        ASSERT_NE(said, events.events().end()) << ModeCard::title(card->mode()).toStdString();
        EXPECT_TRUE(said->changed.checked);
    }
}

TEST_F(PrivacyLocalAIViewTest, ShowsItsHeadingCardsAndNotes)
{
    auto view = makeView();
    EXPECT_EQ(view->shell()->titleLabel()->text(), QStringLiteral("Speed & Accuracy"));
    EXPECT_EQ(view->shell()->subtitleLabel()->text(),
        QStringLiteral("Choose how Harlune turns speech into text. Everything runs on this Mac."));
    // The order matters: the mode section comes first, the data section second.
    ASSERT_EQ(view->shell()->content().size(), 2);
    auto* modeCard = qobject_cast<SectionCard*>(view->shell()->content()[0]);
    auto* dataCard = qobject_cast<SectionCard*>(view->shell()->content()[1]);
    ASSERT_TRUE(modeCard && dataCard);

    EXPECT_EQ(modeCard->titleLabel()->text(), QStringLiteral("Recognition mode"));
    ASSERT_NE(modeCard->subtitleLabel(), nullptr);
    EXPECT_EQ(modeCard->subtitleLabel()->text(),
        QStringLiteral(
            "Faster modes feel instant. Slower modes recognize English and technical speech more accurately."));
    // Only the second item, the note under the cards, is checked here.
    ASSERT_EQ(modeCard->content().size(), 2);
    auto* switchNote = qobject_cast<QLabel*>(modeCard->content()[1]);
    ASSERT_NE(switchNote, nullptr);
    EXPECT_EQ(switchNote->text(),
        QStringLiteral("Switching modes reloads the engine locally \u2014 the next dictation waits a moment for the "
                       "new model to finish loading."));
    EXPECT_EQ(switchNote->font(), ViewKit::font(TextStyle::callout));
    EXPECT_EQ(drawn(switchNote), ViewKit::color(ViewColor::secondary));

    EXPECT_EQ(dataCard->titleLabel()->text(), QStringLiteral("Data handling"));
    // This card has no subtitle widget at all, rather than an empty label.
    EXPECT_EQ(dataCard->subtitleLabel(), nullptr);
    ASSERT_EQ(dataCard->content().size(), 2);
    auto* dataNote = qobject_cast<QLabel*>(dataCard->content()[0]);
    ASSERT_NE(dataNote, nullptr);
    EXPECT_EQ(dataNote->text(),
        QStringLiteral(
            "Harlune does not upload your audio, does not sync transcripts, and does not train on your data. "
            "Model files are cached locally after first download."));
    EXPECT_EQ(drawn(dataNote), ViewKit::color(ViewColor::secondary));
    auto* pill = qobject_cast<StatusPill*>(dataCard->content()[1]);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QStringLiteral("Offline after model cache"));
    EXPECT_EQ(pill->systemImage(), QStringLiteral("wifi.slash"));
    EXPECT_EQ(pill->color(), Brand::yellow());
    // The pill's symbol name must resolve in ViewKit, not merely be set.
    EXPECT_TRUE(ViewKit::hasSymbol(QStringLiteral("wifi.slash")));
}

// The expected texts for one card, listed in the same order as the view's cards.
struct ModeTexts {
    RecognitionMode mode;
    const char* title;
    const char* latency;
    const char* summary;
    const char* engine;
};

TEST_F(PrivacyLocalAIViewTest, EachCardShowsItsModesTexts)
{
    // Speed is row 0 and accuracy row 1, matching the fixed card order.
    const ModeTexts table[] = {
        {RecognitionMode::speed, "Speed", "fastest",
            "Apple's native on-device recognition. Near-instant, private, no download.", "Engine: Apple on-device"},
        {RecognitionMode::accuracy, "Accuracy", "\u2248 0.5 s after you finish",
            "Whisper turbo: more accurate for English and technical speech. Downloads once on first use.",
            "Engine: Whisper turbo"},
    };
    auto view = makeView();
    ASSERT_EQ(view->modeCards().size(), 2);
    for (int index = 0; index < 2; ++index) {
        const ModeTexts& row = table[index];
        const ModeCard* card = view->modeCards()[index];
        SCOPED_TRACE(row.title);
        EXPECT_EQ(card->mode(), row.mode);
        EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(card->titleLabel()->font(), ViewKit::font(TextStyle::headline));
        EXPECT_EQ(card->latencyBadge()->text(), QString::fromUtf8(row.latency));
        EXPECT_EQ(card->latencyBadge()->font(), ViewKit::font(TextStyle::caption, QFont::DemiBold));
        // Yellow, in a darker shade where the palette is light.
        EXPECT_NEAR(drawn(card->latencyBadge()).hslHueF(), Brand::yellow().hslHueF(), 0.01);
        EXPECT_EQ(card->summaryLabel()->text(), QString::fromUtf8(row.summary));
        EXPECT_EQ(drawn(card->summaryLabel()), ViewKit::color(ViewColor::secondary));
        EXPECT_EQ(card->engineLabel()->text(), QString::fromUtf8(row.engine));
        EXPECT_EQ(card->engineLabel()->font(), ViewKit::font(TextStyle::caption));
        EXPECT_EQ(drawn(card->engineLabel()), ViewKit::color(ViewColor::secondary));
        EXPECT_EQ(drawn(card->titleLabel()), ViewKit::color(ViewColor::primary));
    }
    // The approximate sign is U+2248 followed by a plain space; the apostrophe is ASCII.
    EXPECT_EQ(view->modeCards()[1]->latencyBadge()->text().first(2), QStringLiteral("\u2248 "));
    // \x27 is the ASCII apostrophe, so a typographic apostrophe would fail this check.
    EXPECT_TRUE(view->modeCards()[0]->summaryLabel()->text().startsWith(QStringLiteral("Apple\x27s")));
}

struct SelectionCase {
    const char* name;
    std::optional<QByteArray> file; // none: no settings file
    // Only cards 0 and 1 exist, so this is always one of those two indices.
    int selected;                   // index of the selected card: 0 speed, 1 accuracy
};

TEST_F(PrivacyLocalAIViewTest, TheStoredModeIsMarkedAndTheOrderNeverChanges)
{
    // Both malformed rows edit an accuracy file: one swaps in an unknown string and one swaps in a
    // number. Each falls back to speed, just as a missing file does.
    const SelectionCase table[] = {
        {"no file", std::nullopt, 0},
        {"speed", withMode(RecognitionMode::speed).encode(), 0},
        {"accuracy", withMode(RecognitionMode::accuracy).encode(), 1},
        {"unknown mode", withMode(RecognitionMode::accuracy).encode().replace("\"accuracy\"", "\"turbo\""), 0},
        {"mode of another type", withMode(RecognitionMode::accuracy).encode().replace("\"accuracy\"", "7"), 0},
    };
    for (const SelectionCase& row : table) {
        SCOPED_TRACE(row.name);
        // This clears the previous row's file so that the "no file" case really has none.
        QFile::remove(home.filePath(settingsPath));
        if (row.file)
            home.writeFile(settingsPath, *row.file);
        auto view = makeView();
        ASSERT_EQ(view->modeCards().size(), 2);
        EXPECT_EQ(view->modeCards()[0]->mode(), RecognitionMode::speed);
        EXPECT_EQ(view->modeCards()[1]->mode(), RecognitionMode::accuracy);
        for (int index = 0; index < 2; ++index) {
            const ModeCard* card = view->modeCards()[index];
            // A selected card has a filled radio in yellow, a 10 % yellow fill and a 2-wide yellow
            // border. The other card has an empty secondary radio, the control background and a
            // 1-wide border in secondary at 20 %.
            const bool selected = index == row.selected;
            EXPECT_EQ(card->isSelected(), selected) << index;
            EXPECT_EQ(card->radio()->name(),
                selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"))
                << index;
            EXPECT_EQ(card->radio()->colour(), selected ? Brand::yellow() : ViewKit::color(ViewColor::secondary));
            EXPECT_EQ(card->fillColour(),
                selected ? withAlpha(Brand::yellow(), 0.1f) : ViewKit::color(ViewColor::controlBackground));
            EXPECT_EQ(card->borderColour(),
                selected ? Brand::yellow() : withAlpha(ViewKit::color(ViewColor::secondary), 0.2f));
            EXPECT_EQ(card->borderWidth(), selected ? 2.0 : 1.0);
        }
        // Showing the page writes nothing.
        EXPECT_EQ(QFile::exists(home.filePath(settingsPath)), row.file.has_value());
    }
}

struct ClickCase {
    const char* name;
    RecognitionMode stored;
    int clicked;
    RecognitionMode written;
};

// Every click saves and publishes the mode, even when the card was already selected.
TEST_F(PrivacyLocalAIViewTest, ClickingACardAssignsItsModeEveryTime)
{
    const ClickCase table[] = {
        {"speed to accuracy", RecognitionMode::speed, 1, RecognitionMode::accuracy},
        {"accuracy to speed", RecognitionMode::accuracy, 0, RecognitionMode::speed},
        {"speed again", RecognitionMode::speed, 0, RecognitionMode::speed},
        {"accuracy again", RecognitionMode::accuracy, 1, RecognitionMode::accuracy},
    };
    for (const ClickCase& row : table) {
        SCOPED_TRACE(row.name);
        AppSettings stored = withMode(row.stored);
        stored.autoPaste = false; // the other fields stay as they were
        // A non-default shortcut, so a click that reset the other fields would change the saved
        // bytes.
        stored.primaryShortcut = KeyboardShortcut::presets().at(3);
        home.writeFile(settingsPath, stored.encode());
        auto view = makeView();
        // The file is removed after the view is built, so finding it after the click proves the
        // click wrote it.
        QFile::remove(home.filePath(settingsPath));
        // Exactly one settingsChanged must follow each click.
        QSignalSpy published(store.get(), &SettingsStore::settingsChanged);

        QTest::mouseClick(view->modeCards()[row.clicked], Qt::LeftButton);

        // The expected file is the stored one with only the mode replaced, so matching bytes show
        // that all other fields were kept.
        AppSettings expected = stored;
        expected.recognitionMode = row.written;
        EXPECT_EQ(published.size(), 1);
        EXPECT_EQ(home.readFile(settingsPath), expected.encode()); // saved at once, also when unchanged
        EXPECT_TRUE(view->modeCards()[row.clicked]->isSelected());
        // This picks the other card: clicking 0 checks 1, and clicking 1 checks 0.
        EXPECT_FALSE(view->modeCards()[1 - row.clicked]->isSelected());
    }
}

TEST_F(PrivacyLocalAIViewTest, TheMarkFollowsChangesMadeElsewhere)
{
    auto view = makeView();
    // The store is changed directly, not through the view, and the marks must still follow.
    store->setSettings(withMode(RecognitionMode::accuracy));
    EXPECT_FALSE(view->modeCards()[0]->isSelected());
    EXPECT_TRUE(view->modeCards()[1]->isSelected());
    EXPECT_EQ(view->modeCards()[1]->radio()->name(), QStringLiteral("largecircle.fill.circle"));
    store->setSettings(withMode(RecognitionMode::speed));
    EXPECT_TRUE(view->modeCards()[0]->isSelected());
    EXPECT_EQ(view->modeCards()[1]->radio()->name(), QStringLiteral("circle"));
}

TEST_F(PrivacyLocalAIViewTest, TheKeyboardSelectsAFocusedCard)
{
    auto view = makeView();
    ModeCard* accuracy = view->modeCards()[1];
    // This is captured before any focus, so a changed image shows that focus is drawn.
    const QImage unfocused = accuracy->grab().toImage();
    view->activateWindow();
    // Focus and key events reach the cards only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->modeCards()[0]->setFocus();
    // Tab from the speed card must land on the accuracy card, the next one in focus order.
    QTest::keyClick(view->modeCards()[0], Qt::Key_Tab);
    ASSERT_TRUE(accuracy->hasFocus());
    EXPECT_NE(accuracy->grab().toImage(), unfocused); // the focus ring shows
    QTest::keyClick(accuracy, Qt::Key_Space);
    EXPECT_EQ(store->settings().recognitionMode, RecognitionMode::accuracy);
}

// No settings file is written, so speed (index 0) is selected.
TEST_F(PrivacyLocalAIViewTest, TheSelectedCardIsDrawnYellowTheOtherGrey)
{
    auto view = makeView();
    const QImage image = view->grab().toImage();
    for (int index = 0; index < 2; ++index) {
        const ModeCard* card = view->modeCards()[index];
        const QPoint origin = card->mapTo(view.get(), QPoint(0, 0));
        const QRect area(origin, card->size());
        // The border's inner half on the leading edge, and the fill just inside it.
        const QColor edge = image.pixelColor(area.left(), area.center().y());
        // Six pixels in from the left and four up from the bottom, clear of the border, in the
        // fill.
        const QColor fill = image.pixelColor(area.left() + 6, area.bottom() - 4);
        SCOPED_TRACE(index);
        if (index == 0) {
            // High red, fairly high green and low blue read as yellow.
            EXPECT_GT(edge.red(), 200);
            EXPECT_GT(edge.green(), 150);
            EXPECT_LT(edge.blue(), 140);
            EXPECT_GT(fill.red(), fill.blue()); // tinted yellow
        } else {
            // Red and blue within 24 at the edge and within 12 in the fill read as grey.
            EXPECT_LT(std::abs(edge.red() - edge.blue()), 24); // grey
            EXPECT_LT(std::abs(fill.red() - fill.blue()), 12);
        }
    }
    // Both cards span the same width, 12 apart.
    const ModeCard* speed = view->modeCards()[0];
    const ModeCard* accuracy = view->modeCards()[1];
    EXPECT_EQ(speed->width(), accuracy->width());
    // bottom() is y + height − 1. For example, speed at y 0 and height 100 has bottom 99, so
    // accuracy at y 112 gives 112 − 99 − 1 = 12.
    EXPECT_EQ(accuracy->y() - speed->geometry().bottom() - 1, 12);
}

TEST_F(PrivacyLocalAIViewTest, BadgesAndPillReadOnTheirOwnFillInBothPalettes)
{
    for (const auto& [name, palette] : lightAndDark()) {
        SCOPED_TRACE(name.toStdString());
        // The palette is set for this row before the view is built, so the view draws with it.
        const ScopedPalette scope(palette);
        auto view = makeView();
        QWidget* offline = view->findChild<StatusPill*>();
        ASSERT_NE(offline, nullptr);
        // This scrolls the pill into view, and processing events lets the scroll land before the
        // grab.
        view->shell()->ensureWidgetVisible(offline);
        QCoreApplication::processEvents();
        const QImage image = view->grab().toImage();
        // Each badge on its card, the selected one and the other, and the pill on its card.
        QList<std::pair<QWidget*, QLabel*>> parts; // what holds the fill, what draws the text
        for (const ModeCard* card : view->modeCards())
            parts.append(std::pair<QWidget*, QLabel*>(card->latencyBadge(), card->latencyBadge()));
        // For the pill, the pill itself holds the fill and its label draws the text.
        parts.append(std::pair<QWidget*, QLabel*>(offline, static_cast<StatusPill*>(offline)->label()));
        for (const auto& [shape, text] : parts) {
            SCOPED_TRACE(text->text().toStdString());
            const QRect area(shape->mapTo(view.get(), QPoint()), shape->size());
            // The fill is sampled one pixel below the top edge at the centre, above the letters.
            const QColor fill = image.pixelColor(area.center().x(), area.top() + 1);
            const QRect letters(text->mapTo(view.get(), QPoint()), text->size());
            // 4.5:1 is the minimum contrast for normal text under the common web accessibility
            // guidelines.
            EXPECT_GE(strongestContrast(image, letters, fill), 4.5);
        }
    }
}

TEST_F(PrivacyLocalAIViewTest, ModeChangesReloadTheEngineThroughTheSettingsOnly)
{
    std::vector<std::shared_ptr<FakeASREngine>> engines;
    // The factory records every engine it makes, so the vector's size counts the engine loads.
    AppDelegate delegate(fakes.platform, [&engines](const Config&) {
        engines.push_back(std::make_shared<FakeASREngine>());
        return engines.back();
    });
    delegate.applicationDidFinishLaunching();
    // Waiting for the first model means engine one exists before the view appears.
    ASSERT_TRUE(waitUntil([&] { return delegate.appState().isModelReady(); }));
    PrivacyLocalAIView view(delegate.appState(), delegate.settingsStore());
    show(view);
    spinFor(50); // the first settings delivery makes no second engine
    ASSERT_EQ(engines.size(), 1u);

    // The current mode again: the file is saved, the engine stays.
    QTest::mouseClick(view.modeCards()[0], Qt::LeftButton);
    spinFor(100); // nor does its delivery a while later
    EXPECT_EQ(engines.size(), 1u);

    // Another mode: marked at once, the engine follows later from the settings subscription.
    QTest::mouseClick(view.modeCards()[1], Qt::LeftButton);
    EXPECT_TRUE(view.modeCards()[1]->isSelected());
    EXPECT_EQ(engines.size(), 1u);
    // The reload is asynchronous, so the test polls until the second engine appears.
    EXPECT_TRUE(waitUntil([&] { return engines.size() == 2; }));
}

// Text is checked in four states: speed selected, accuracy selected, scrolled to the bottom, and a
// wide window.
TEST_F(PrivacyLocalAIViewTest, NoTextIsCutOff)
{
    auto view = makeView();
    expectNoTextCutOff(*view, QStringLiteral("Speed"));
    store->setSettings(withMode(RecognitionMode::accuracy));
    expectNoTextCutOff(*view, QStringLiteral("Accuracy"));
    view->shell()->verticalScrollBar()->setValue(view->shell()->verticalScrollBar()->maximum());
    expectNoTextCutOff(*view, QStringLiteral("scrolled"));
    expectNoTextCutOffWhenWide(*view, QStringLiteral("wide"));
}

} // namespace
