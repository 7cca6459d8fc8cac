/*
 * Tests the Linux login-item store, which registers the program to start at login by writing a
 * desktop entry in the autostart folder under the XDG config folder. status() reads that entry
 * back by the desktop-entry rules, and unregisterApp() deletes it. Each test makes a fresh
 * TempHome, so the entry path is resolved inside it and tests do not share files. The tests also
 * cover a program that does not exist, quoting in the Exec line, and a failed write surfacing
 * through SettingsStore as a notice.
 */
#include "Platform/Linux/LinuxLoginItems.h"

#include "Error.h"
#include "FakeLoginItems.h"
#include "ScopedEnvironment.h"
#include "SettingsStore.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Relative to the home folder; this is where the entry goes when XDG_CONFIG_HOME does not point
// elsewhere.
const QString entry = QStringLiteral(".config/autostart/harlune.desktop");

// A full round trip. The second unregisterApp() finds no entry and must still not throw.
TEST(LinuxLoginItemsTest, RegisterWritesAnEntryForTheRunningProgram)
{
    TempHome home;
    LinuxLoginItems items;
    EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);
    items.registerApp();
    EXPECT_EQ(items.status(), LoginItems::Status::enabled);
    const QString text = QString::fromUtf8(home.readFile(entry));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // Exec holds the running program's own path in double quotes, so a path with spaces stays one
    // word.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\"\n").arg(QCoreApplication::applicationFilePath())));
    items.unregisterApp();
    EXPECT_FALSE(QFile::exists(home.filePath(entry)));
    EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);
    EXPECT_NO_THROW(items.unregisterApp());
}

TEST(LinuxLoginItemsTest, EntryLivesInTheXdgConfigFolder)
{
    struct Case {
        const char* name;
        // When absolute is set, the value is resolved against the home folder before it is put in
        // the environment.
        std::optional<QByteArray> configHome; // relative to the home folder when not absolute
        bool absolute;
        QString folder;
    };
    // Unset, empty and relative values all fall back to .config under the home folder. Only an
    // absolute value is used as given.
    const Case table[] = {
        {"unset", std::nullopt, false, QStringLiteral(".config")},
        {"empty", QByteArray(), false, QStringLiteral(".config")},
        {"relative", QByteArray("elsewhere"), false, QStringLiteral(".config")},
        {"absolute", QByteArray("settings"), true, QStringLiteral("settings")},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // In the absolute case, "settings" becomes the TempHome path joined with "settings". Every
        // other case passes configHome through unchanged, and nullopt leaves the variable unset.
        const std::optional<QByteArray> value = c.absolute ? home.filePath(QString::fromUtf8(*c.configHome)).toUtf8()
                                                           : c.configHome;
        const ScopedEnvironment configHome("XDG_CONFIG_HOME", value);
        const QString where = c.folder + QStringLiteral("/autostart/harlune.desktop");
        EXPECT_EQ(LinuxLoginItems::entryPath().toStdString(), home.filePath(where).toStdString());
        LinuxLoginItems items;
        items.registerApp();
        EXPECT_TRUE(home.readFile(where).startsWith("[Desktop Entry]\n"));
        EXPECT_EQ(items.status(), LoginItems::Status::enabled);
        // The file still exists, but Hidden=true is enough to report notRegistered.
        // unregisterApp() must delete such a file all the same.
        home.writeFile(where, "[Desktop Entry]\nHidden=true\n");
        EXPECT_EQ(items.status(), LoginItems::Status::notRegistered);
        items.unregisterApp();
        EXPECT_FALSE(QFile::exists(home.filePath(where)));
        // An absolute config home must be the only place written; nothing may appear under the
        // default .config.
        if (c.absolute) {
            EXPECT_FALSE(QFile::exists(home.filePath(entry)));
        }
    }
}

TEST(LinuxLoginItemsTest, HiddenEntryCountsAsNotRegistered)
{
    TempHome home;
    home.writeFile(entry, "[Desktop Entry]\nType=Application\nExec=harlune\nHidden=true\n");
    EXPECT_EQ(LinuxLoginItems().status(), LoginItems::Status::notRegistered);
}

TEST(LinuxLoginItemsTest, EntryIsReadByTheDesktopEntryRules)
{
    // Spaces and tabs around the key, the '=' and the value are ignored. Only keys inside the
    // [Desktop Entry] group count, and comments, other groups and lines before the group are
    // skipped. Either Hidden=true or an autostart-enabled key of false turns the entry off.
    const std::pair<const char*, LoginItems::Status> table[] = {
        {"[Desktop Entry]\nExec=harlune\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nHidden = true\n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\n  Hidden\t=true  \n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", LoginItems::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\n# Hidden=true\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nExec=harlune\n[Desktop Action quit]\nHidden=true\n", LoginItems::Status::enabled},
        {"Hidden=true\n[Desktop Entry]\nExec=harlune\n", LoginItems::Status::enabled},
        {"[Other]\nX-GNOME-Autostart-enabled=false\n[Desktop Entry]\nExec=harlune\n", LoginItems::Status::enabled},
        {"[Desktop Entry]\nhidden=true\n", LoginItems::Status::enabled}, // keys are case-sensitive
    };
    for (const auto& [text, expected] : table) {
        SCOPED_TRACE(text);
        TempHome home;
        home.writeFile(entry, text);
        EXPECT_EQ(LinuxLoginItems().status(), expected);
    }
}

// The constructor takes the program path. When no file exists there, status is notFound and
// registration throws Error instead of writing an entry.
TEST(LinuxLoginItemsTest, MissingProgramIsNotFound)
{
    TempHome home;
    LinuxLoginItems items(home.filePath(QStringLiteral("no-such-program")));
    EXPECT_EQ(items.status(), LoginItems::Status::notFound);
    EXPECT_THROW(items.registerApp(), harlune::Error);
}

TEST(LinuxLoginItemsTest, ExecQuotesSpecialCharacters)
{
    TempHome home;
    const QString program = home.filePath(QStringLiteral("my $dir/har\"lune"));
    // The file must exist and be executable; otherwise the store reports notFound and
    // registerApp() throws, as the previous test shows.
    home.writeFile(QStringLiteral("my $dir/har\"lune"), "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    LinuxLoginItems(program).registerApp();
    const QString text = QString::fromUtf8(home.readFile(entry));
    // Inside the quotes, $ and " are escaped with a backslash. For example, my $dir/har"lune is
    // written as my \$dir/har\"lune.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\"\n").arg(
        QString(program).replace(u'$', QStringLiteral("\\$")).replace(u'"', QStringLiteral("\\\"")))))
        << text.toStdString();
}

TEST(LinuxLoginItemsTest, UnwritableFolderGivesAReadableNotice)
{
    TempHome home;
    // A plain file where the autostart folder should be makes the entry impossible to write.
    home.writeFile(QStringLiteral(".config/autostart"), "a file, not a folder");
    LinuxLoginItems items;
    SettingsStore store(items);
    // SettingsStore catches the failure, turns it into a notice and leaves launchAtLogin off
    // instead of keeping a setting that did not take effect.
    store.setLaunchAtLogin(true);
    ASSERT_TRUE(store.launchAtLoginNotice());
    EXPECT_TRUE(store.launchAtLoginNotice()->startsWith(QStringLiteral("Couldn't update Login Items: The folder ")))
        << store.launchAtLoginNotice()->toStdString();
    EXPECT_FALSE(store.settings().launchAtLogin);
}

} // namespace
