#include "SettingsStore.h"

#include "FakeLoginItems.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

const QString configFile = QStringLiteral(".config/harlune/config.json");
const QString approvalNotice = QStringLiteral("Harlune needs approval in System Settings \u25B8 General \u25B8 Login Items.");

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::shared().clear(); }

    TempHome home;
    FakeLoginItems loginItems;
};

TEST_F(SettingsStoreTest, FirstLaunchUsesDefaultsAndWritesNothing)
{
    SettingsStore store(loginItems);
    EXPECT_TRUE(store.settings() == AppSettings::defaults());
    EXPECT_FALSE(store.launchAtLoginNotice());
    store.refreshLaunchAtLoginStatus(false);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".config/harlune"))));
    EXPECT_TRUE(LogCapture::shared().messages().isEmpty());
}

TEST_F(SettingsStoreTest, ReadsTheFileOnceAtCreation)
{
    home.writeFile(configFile, R"({"autoPaste": false, "recognitionMode": "accuracy"})");
    SettingsStore store(loginItems);
    EXPECT_FALSE(store.settings().autoPaste);
    EXPECT_EQ(store.settings().recognitionMode, RecognitionMode::accuracy);
    home.writeFile(configFile, R"({"autoPaste": true})");
    EXPECT_FALSE(store.settings().autoPaste);
}

TEST_F(SettingsStoreTest, UndecodableFileGivesDefaultsAndStaysUntilSaved)
{
    home.writeFile(configFile, R"({"autoPaste": "no"})");
    SettingsStore store(loginItems);
    EXPECT_TRUE(store.settings() == AppSettings::defaults());
    EXPECT_EQ(home.readFile(configFile), R"({"autoPaste": "no"})");
}

TEST_F(SettingsStoreTest, EveryAssignmentPublishesAndSavesEvenUnchanged)
{
    SettingsStore store(loginItems);
    QSignalSpy published(&store, &SettingsStore::settingsChanged);
    store.setSettings(store.settings());
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(home.readFile(configFile), AppSettings::defaults().encode());
    const QString saved = QStringLiteral("saved settings to ") + home.filePath(configFile);
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{saved});

    AppSettings changed = store.settings();
    changed.restoreClipboard = false;
    store.setSettings(changed);
    EXPECT_EQ(published.count(), 2);
    EXPECT_TRUE(published.last().first().value<AppSettings>() == changed);
    EXPECT_TRUE(*AppSettings::decode(home.readFile(configFile)) == changed);
    EXPECT_EQ(LogCapture::shared().messages().size(), 2);
}

TEST_F(SettingsStoreTest, UnwritableFolderLogsAndKeepsTheValue)
{
    home.writeFile(QStringLiteral(".config"), "a plain file where a folder should be");
    SettingsStore store(loginItems);
    AppSettings changed = store.settings();
    changed.autoPaste = false;
    store.setSettings(changed);
    store.setSettings(changed);
    EXPECT_FALSE(store.settings().autoPaste);
    const QStringList failures = LogCapture::shared().matching(QStringLiteral("failed to save settings: Error Domain="));
    EXPECT_EQ(failures.size(), 2);
    EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("saved settings")).isEmpty());
}

TEST_F(SettingsStoreTest, FailedSaveLeavesTheOldFileWhole)
{
    struct Case {
        const char* name;
        QString expected; // the logged failure, after "failed to save settings: "
    };
    const QString folder = home.filePath(QStringLiteral(".config/harlune"));
    const Case cases[] = {
        {"full disk", QStringLiteral("Error Domain=POSIX Code=27 \"Could not write %1/.config.json.")},
        {"rename refused", QStringLiteral("Error Domain=POSIX Code=21 \"Could not replace %1/config.json: Is a directory\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::shared().clear();
        QDir(folder).removeRecursively();
        const bool fullDisk = std::string(c.name) == "full disk";
        const QByteArray old = AppSettings::defaults().encode();
        if (fullDisk)
            home.writeFile(configFile, old);
        else
            QDir().mkpath(home.filePath(configFile + QStringLiteral("/in-the-way")));
        SettingsStore store(loginItems);
        AppSettings changed = store.settings();
        changed.autoPaste = false;
        {
            const FileSizeLimit limit(fullDisk ? 16 : RLIM_INFINITY);
            store.setSettings(changed);
        }
        const QStringList failures = LogCapture::shared().matching(QStringLiteral("failed to save settings: "));
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].startsWith(QStringLiteral("failed to save settings: ") + c.expected.arg(folder)))
            << failures[0].toStdString();
        EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("saved settings")).isEmpty());
        if (fullDisk) {
            EXPECT_EQ(home.readFile(configFile), old);
        }
        // No half-written file is left beside it.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("config.json")});
    }
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileInsteadOfTruncatingIt)
{
    const QByteArray old = AppSettings::defaults().encode();
    home.writeFile(configFile, old);
    QFile reader(home.filePath(configFile));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly)); // holds the old file, as a crash would find it
    SettingsStore store(loginItems);
    AppSettings changed = store.settings();
    changed.autoPaste = false;
    store.setSettings(changed);
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_TRUE(*AppSettings::decode(home.readFile(configFile)) == changed);
    EXPECT_EQ(QDir(home.filePath(QStringLiteral(".config/harlune"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("config.json")});
}

TEST_F(SettingsStoreTest, IsLoadingPublishesWithoutSaving)
{
    SettingsStore store(loginItems);
    store.setLoading(true);
    store.setSettings(store.settings());
    EXPECT_FALSE(QFile::exists(home.filePath(configFile)));
}

struct StatusCase {
    LoginItems::Status status;
    bool fileSaysOn;
    bool expectedSetting;
    std::optional<QString> expectedNotice;
    bool expectSaved;
};

TEST_F(SettingsStoreTest, LaunchTimeSyncFollowsTheStatusTable)
{
    const StatusCase table[] = {
        {LoginItems::Status::notRegistered, false, false, std::nullopt, false},
        {LoginItems::Status::notRegistered, true, false, std::nullopt, true},
        {LoginItems::Status::enabled, false, true, std::nullopt, true},
        {LoginItems::Status::enabled, true, true, std::nullopt, false},
        {LoginItems::Status::requiresApproval, true, false, approvalNotice, true},
        {LoginItems::Status::notFound, false, false, QStringLiteral("Login Items registration wasn't found for this build."), false},
    };
    for (const StatusCase& c : table) {
        TempHome caseHome;
        caseHome.writeFile(configFile, c.fileSaysOn ? R"({"launchAtLogin": true})" : "{}");
        const QByteArray before = caseHome.readFile(configFile);
        loginItems.currentStatus = c.status;
        SettingsStore store(loginItems);
        store.refreshLaunchAtLoginStatus(false);
        const int row = static_cast<int>(&c - table);
        EXPECT_EQ(store.settings().launchAtLogin, c.expectedSetting) << row;
        EXPECT_EQ(store.launchAtLoginNotice(), c.expectedNotice) << row;
        EXPECT_EQ(caseHome.readFile(configFile) != before, c.expectSaved) << row;
    }
    EXPECT_EQ(loginItems.openSettingsCalls, 0);
}

TEST_F(SettingsStoreTest, SwitchOnNeedingApprovalOpensLoginItems)
{
    loginItems.statusAfterRegister = LoginItems::Status::requiresApproval;
    SettingsStore store(loginItems);
    store.setLaunchAtLogin(true);
    EXPECT_EQ(loginItems.registerCalls, 1);
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_EQ(store.launchAtLoginNotice(), approvalNotice);
    EXPECT_EQ(loginItems.openSettingsCalls, 1);
}

TEST_F(SettingsStoreTest, SwitchOnThenOff)
{
    SettingsStore store(loginItems);
    store.setLaunchAtLogin(true);
    EXPECT_TRUE(store.settings().launchAtLogin);
    store.setLaunchAtLogin(false);
    EXPECT_EQ(loginItems.unregisterCalls, 1);
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_FALSE(store.launchAtLoginNotice());
}

TEST_F(SettingsStoreTest, FailingRegistrationShowsTheErrorNotice)
{
    loginItems.currentStatus = LoginItems::Status::requiresApproval;
    loginItems.failure = harlune::Error(QStringLiteral("Harlune.LoginItems"), 1, QStringLiteral("The folder is read-only."));
    SettingsStore store(loginItems);
    QSignalSpy notices(&store, &SettingsStore::launchAtLoginNoticeChanged);
    store.setLaunchAtLogin(true);
    EXPECT_EQ(store.launchAtLoginNotice(), QStringLiteral("Couldn't update Login Items: The folder is read-only."));
    EXPECT_EQ(notices.count(), 2); // the sync's notice, then the error's
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral(
        "launch at login update failed: Error Domain=Harlune.LoginItems Code=1 \"The folder is read-only.\"")));
    EXPECT_FALSE(store.settings().launchAtLogin);
}

} // namespace
