#include "SettingsPageView.h"

#include "SettingsStore.h"
#include "ShortcutRecorderView.h"
#include "ViewKit.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* note(const QString& text)
{
    return ViewKit::label(text, TextStyle::body, std::nullopt, ViewKit::color(ViewColor::secondary));
}

} // namespace

SettingsPageView::SettingsPageView(AppState&, SettingsStore& settingsStore, QWidget* parent)
    : QWidget(parent), settingsStore_(settingsStore)
{
    shell_ = new PageShell(tr("Settings"), tr("Tune the core dictation behavior."),
        {makeHotkeyCard(), makePasteCard(), makeAppCard()}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);

    connect(&settingsStore_, &SettingsStore::settingsChanged, this, &SettingsPageView::refresh);
    connect(&settingsStore_, &SettingsStore::launchAtLoginNoticeChanged, this, &SettingsPageView::refreshNotice);
    refresh();
    refreshNotice();
}

template<typename T>
void SettingsPageView::write(T AppSettings::*field, const T& value)
{
    AppSettings copy = settingsStore_.settings();
    copy.*field = value;
    settingsStore_.setSettings(copy);
}

QCheckBox* SettingsPageView::boundToggle(const QString& text, bool AppSettings::*field)
{
    auto* toggle = new OutlinedCheckBox(text);
    // Every change, by mouse, keyboard or assistive technology; refresh's own changes are blocked.
    connect(toggle, &QCheckBox::toggled, this, [this, field](bool checked) { write(field, checked); });
    return toggle;
}

QWidget* SettingsPageView::makeHotkeyCard()
{
    shortcutPicker_ = ShortcutRecorderView::forPrimaryShortcut(settingsStore_);
    auto* card = new SectionCard(tr("Dictation hotkey"), tr("Modifier-only shortcuts work best for hold-to-talk."),
        {shortcutPicker_});
    // The field stretches only up to its own limit, so the card is no wider than that.
    card->setSizePolicy(QSizePolicy::Maximum, card->sizePolicy().verticalPolicy());
    return card;
}

QWidget* SettingsPageView::makePasteCard()
{
    autoPaste_ = boundToggle(tr("Auto paste into the focused app"), &AppSettings::autoPaste);
    restoreClipboard_ = boundToggle(tr("Restore clipboard after paste"), &AppSettings::restoreClipboard);
    return new SectionCard(tr("Paste behavior"), std::nullopt,
        {autoPaste_, restoreClipboard_,
            note(tr("When auto paste is off, the final dictation is copied to the clipboard only."))});
}

QWidget* SettingsPageView::makeAppCard()
{
    // Launch at login is never assigned here: the store registers the login item and then
    // copies the system's answer into the settings, which the toggle then shows.
    launchAtLogin_ = new OutlinedCheckBox(tr("Launch at login"));
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool checked) {
        settingsStore_.setLaunchAtLogin(checked);
        refresh();
    });
    notice_ = ViewKit::label(QString(), TextStyle::callout, std::nullopt, ViewKit::color(ViewColor::orange));
    showMenuBarIcon_ = boundToggle(tr("Show menu bar icon"), &AppSettings::showMenuBarIcon);
    return new SectionCard(tr("App behavior"), std::nullopt,
        {launchAtLogin_, notice_, showMenuBarIcon_,
            note(tr("The Dock app stays available even when the menu bar icon is hidden."))});
}

void SettingsPageView::refresh()
{
    const AppSettings& settings = settingsStore_.settings();
    shortcutPicker_->refresh();
    // Showing a setting is not a change of it: nothing is written back.
    const std::pair<QCheckBox*, bool> shown[] = {{autoPaste_, settings.autoPaste},
        {restoreClipboard_, settings.restoreClipboard}, {launchAtLogin_, settings.launchAtLogin},
        {showMenuBarIcon_, settings.showMenuBarIcon}};
    for (const auto& [toggle, checked] : shown) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(checked);
    }
}

void SettingsPageView::refreshNotice()
{
    const std::optional<QString>& notice = settingsStore_.launchAtLoginNotice();
    notice_->setText(notice.value_or(QString()));
    // With no notice the line is no item at all, so it leaves no gap either.
    notice_->setHidden(!notice);
}
