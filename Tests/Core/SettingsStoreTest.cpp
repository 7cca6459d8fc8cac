/*
 * Checks the settings store against a scratch home and a fake login-items service: the store reads
 * its JSON file once when constructed and writes it on every setSettings. Reads take only a
 * regular file, or a link to one, under a size cap, and never block. Saves write a temporary
 * beside the link target and rename it over the file; creation removes stale temporaries, and a
 * file that could not be read is moved aside before the first save. Other tests cover the
 * XDG_CONFIG_HOME location, the former ~/.config fallback, the shared log and launch-at-login
 * syncing.
 */
#include "SettingsStore.h"

#include "FakeLoginItems.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path relative to the scratch home where the store looks when XDG_CONFIG_HOME gives no usable
// absolute folder.
const QString configFile = QStringLiteral(".config/harlune/config.json");
// Notice expected while the login item waits for the user's approval; shared by the status table
// and the switch-on tests.
const QString approvalNotice = QStringLiteral("Harlune needs approval in System Settings \u25B8 General \u25B8 Login Items.");

class SettingsStoreTest : public ::testing::Test {
protected:
    // The log capture is process-wide, so each test starts it empty before counting messages.
    void SetUp() override { LogCapture::shared().clear(); }

    // The settings a store starts with, made on another thread: a start that blocks fails the
    // test instead of hanging it. release must let a blocked start go on.
    std::optional<AppSettings> settingsAtCreation(const std::function<void()>& release)
    {
        // The store is built and destroyed entirely on the async thread; only a copy of its
        // settings comes back.
        auto created = std::async(std::launch::async, [this] {
            SettingsStore store(loginItems);
            return store.settings();
        });
        // Sixty seconds is far longer than any start should take. On timeout, release unblocks the
        // stuck start and the future is joined before returning nullopt, since a std::async future
        // would block in its destructor anyway.
        if (created.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
            return created.get();
        release();
        created.wait();
        return std::nullopt;
    }
    // Empties the settings and dotfiles folders and makes one case's files; false when the case
    // cannot be made by this user (only root may fail to).
    bool setUpCase(const std::function<bool()>& make)
    {
        // Both folders go because an earlier case may have left a link in .config pointing into
        // dotfiles.
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("dotfiles"))).removeRecursively();
        QDir().mkpath(QFileInfo(home.filePath(configFile)).path());
        if (make())
            return true;
        // Only root is expected here: permission cases cannot be made when access checks are
        // bypassed, so anyone else failing to set a case up is a test error.
        EXPECT_EQ(::geteuid(), 0u) << "could not set the case up";
        return false;
    }
    // What a symbolic link says, or nothing when path is no link.
    static QString linkText(const QString& path)
    {
        std::error_code failure;
        // The error_code overload never throws; a missing path or a non-link sets failure and
        // yields an empty string. encodeName and decodeName keep the file-name encoding consistent
        // with Qt's.
        const auto text = std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), failure);
        return failure ? QString() : QFile::decodeName(QByteArray::fromStdString(text.string()));
    }
    // Hidden and System are both listed so leftover temporaries, FIFOs and dangling links show up
    // in the comparisons.
    QStringList settingsFolderEntries() const
    {
        return QDir(home.filePath(QStringLiteral(".config/harlune")))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // A fresh scratch home per test; the fake login items count calls and return configurable
    // statuses.
    TempHome home;
    FakeLoginItems loginItems;
};

TEST_F(SettingsStoreTest, FirstLaunchUsesDefaultsAndWritesNothing)
{
    SettingsStore store(loginItems);
    EXPECT_TRUE(store.settings() == AppSettings::defaults());
    EXPECT_FALSE(store.launchAtLoginNotice());
    // A sync with the fake's starting status changes nothing, so not even the settings folder is
    // created.
    store.refreshLaunchAtLoginStatus(false);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral(".config/harlune"))));
    // A missing file is the normal first start and is not logged.
    EXPECT_TRUE(LogCapture::shared().messages().isEmpty());
}

TEST_F(SettingsStoreTest, ReadsTheFileOnceAtCreation)
{
    home.writeFile(configFile, R"({"autoPaste": false, "recognitionMode": "accuracy"})");
    SettingsStore store(loginItems);
    EXPECT_FALSE(store.settings().autoPaste);
    EXPECT_EQ(store.settings().recognitionMode, RecognitionMode::accuracy);
    // A change on disk after construction is not seen, because the file is read only once.
    home.writeFile(configFile, R"({"autoPaste": true})");
    EXPECT_FALSE(store.settings().autoPaste);
}

TEST_F(SettingsStoreTest, UndecodableFileGivesDefaultsAndStaysUntilSaved)
{
    // A string where a boolean belongs rejects the whole file, not just that field.
    home.writeFile(configFile, R"({"autoPaste": "no"})");
    SettingsStore store(loginItems);
    EXPECT_TRUE(store.settings() == AppSettings::defaults());
    // Creation leaves the undecodable file byte for byte as it was.
    EXPECT_EQ(home.readFile(configFile), R"({"autoPaste": "no"})");
}

TEST_F(SettingsStoreTest, OnlyARegularFileOfASaneSizeIsRead)
{
    const QString path = home.filePath(configFile);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray noPaste = R"({"autoPaste": false})";
    struct Case {
        const char* name;
        std::function<bool()> make;
        bool read; // false: unreadable, so the defaults
    };
    // A case with read false must fall back to defaults; the others must read noPaste. The size
    // cap lies between the two sizes tried: a file just over 1 MiB is read, one just over 8 MiB is
    // not.
    const std::vector<Case> cases{
        {"FIFO nobody writes", [&] { return ::mkfifo(name.constData(), 0600) == 0; }, false},
        {"link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), path); }, false},
        {"folder", [&] { return QDir().mkpath(path); }, false},
        {"oversized file", [&] {
             home.writeFile(configFile, noPaste + QByteArray(8 * 1024 * 1024, ' '));
             return QFileInfo(path).size() > 8 * 1024 * 1024;
         }, false},
        {"large file", [&] {
             home.writeFile(configFile, noPaste + QByteArray(1024 * 1024, ' '));
             return QFileInfo(path).size() > 1024 * 1024;
         }, true},
        {"link to a file", [&] {
             home.writeFile(QStringLiteral("dotfiles/harlune.json"), noPaste);
             return QFile::link(home.filePath(QStringLiteral("dotfiles/harlune.json")), path);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(c.make());
        struct stat before {};
        ASSERT_EQ(::lstat(name.constData(), &before), 0);
        // Opening a FIFO for reading blocks until a writer appears; the non-blocking write open
        // succeeds only when a reader is waiting, and closing it at once lets that reader see end
        // of file.
        const std::optional<AppSettings> settings = settingsAtCreation([&] {
            // Stands in as a writer for a moment, which lets a reader blocked on a FIFO go on.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        });
        ASSERT_TRUE(settings) << "the start blocked";
        // noPaste turns autoPaste off while the defaults have it on, so autoPaste tells which of
        // the two was loaded.
        EXPECT_EQ(settings->autoPaste, !c.read);
        EXPECT_TRUE(c.read || *settings == AppSettings::defaults());
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        // Same inode, mode and size from lstat: creation neither replaced nor rewrote the entry at
        // the path, whatever it is.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(settingsFolderEntries(), QStringList{QStringLiteral("config.json")});
    }
    // None of these cases logs anything at creation.
    EXPECT_TRUE(LogCapture::shared().messages().isEmpty());
}

TEST_F(SettingsStoreTest, SaveGoesThroughSymbolicLinks)
{
    const QString path = home.filePath(configFile);
    struct Case {
        const char* name;
        QStringList links; // config.json, then each link's text in turn; the last leads to the file
        QString file;      // where the settings end up, under the home folder
    };
    const std::vector<Case> cases{
        {"absolute link", {home.filePath(QStringLiteral("dotfiles/harlune.json"))}, QStringLiteral("dotfiles/harlune.json")},
        {"relative link", {QStringLiteral("../../dotfiles/harlune.json")}, QStringLiteral("dotfiles/harlune.json")},
        {"chain of links", {QStringLiteral("../../dotfiles/current"), QStringLiteral("settings/harlune.json")},
         QStringLiteral("dotfiles/settings/harlune.json")},
        {"link to a file not made yet", {home.filePath(QStringLiteral("dotfiles/new.json"))}, QStringLiteral("dotfiles/new.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("dotfiles"))).removeRecursively();
        QDir().mkpath(home.filePath(QStringLiteral(".config/harlune")));
        QDir().mkpath(QFileInfo(home.filePath(c.file)).path());
        // The not-made-yet case gets no target file, so its link dangles until the save creates
        // the file.
        if (!c.file.endsWith(QStringLiteral("new.json")))
            home.writeFile(c.file, R"({"autoPaste": false})");
        // Each link is made at link, then the next location is its text resolved against that
        // link's folder: .config/harlune/config.json holding ../../dotfiles/current leads to
        // dotfiles/current, which holding settings/harlune.json leads to
        // dotfiles/settings/harlune.json. An absolute text stays as it is.
        QString link = path;
        for (const QString& text : c.links) {
            ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(link).constData()), 0);
            link = QDir(QFileInfo(link).path()).filePath(text);
        }
        SettingsStore store(loginItems);
        AppSettings changed = store.settings();
        changed.restoreClipboard = false;
        store.setSettings(changed);

        // The link keeps its text and the new contents land in the final target, with no temporary
        // left in either folder; the log names the link's path, not the target.
        EXPECT_EQ(linkText(path), c.links[0]);
        EXPECT_EQ(home.readFile(c.file), changed.encode());
        EXPECT_EQ(settingsFolderEntries(), QStringList{QStringLiteral("config.json")});
        EXPECT_EQ(QDir(QFileInfo(home.filePath(c.file)).path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(c.file).fileName()});
        EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("saved settings to ") + path));
    }
}

TEST_F(SettingsStoreTest, LinkLoopFailsTheSaveAndStays)
{
    const QString path = home.filePath(configFile);
    const QString other = home.filePath(QStringLiteral(".config/harlune/other.json"));
    QDir().mkpath(QFileInfo(path).path());
    // Each link names the other, so resolving either one loops.
    ASSERT_TRUE(QFile::link(other, path));
    ASSERT_TRUE(QFile::link(path, other));
    SettingsStore store(loginItems);
    EXPECT_TRUE(store.settings() == AppSettings::defaults());
    store.setSettings(store.settings());
    // The only message is the save failure, with the POSIX error behind its text: creation logged
    // nothing for the looping file, the save did not try to move it aside, and both links stay as
    // they were.
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{QStringLiteral(
        "failed to save settings: Error Domain=POSIX Code=40 \"Could not replace %1: Too many levels of symbolic links\"").arg(path)});
    EXPECT_EQ(linkText(path), other);
    EXPECT_EQ(linkText(other), path);
}

TEST_F(SettingsStoreTest, StaleTemporariesOfASaveAreRemovedAtCreation)
{
    const QString folder = QStringLiteral(".config/harlune/");
    // A dot, the file name, a dot and six letters or digits mark a save's temporary; each of the
    // others differs in one way: another suffix, seven characters, a hyphen, no leading dot,
    // another base name, five characters.
    const QStringList ours{QStringLiteral(".config.json.Ab12Cd"), QStringLiteral(".config.json.XXXXXX")};
    const QStringList others{QStringLiteral(".config.json.bak"), QStringLiteral(".config.json.Ab12Cd7"),
        QStringLiteral(".config.json.Ab-2Cd"), QStringLiteral("config.json.Ab12Cd"), QStringLiteral(".other.json.Ab12Cd"),
        QStringLiteral(".config.json.Ab12C")};
    home.writeFile(folder + QStringLiteral("config.json"), R"({"autoPaste": false})");
    for (const QString& name : ours + others)
        home.writeFile(folder + name, "{");
    // A folder and a link carrying a temporary's name are kept, since only regular files are
    // removed.
    QDir().mkpath(home.filePath(folder + QStringLiteral(".config.json.Zz99Yy"))); // not a file
    ASSERT_TRUE(QFile::link(home.filePath(folder + QStringLiteral("config.json")), home.filePath(folder + QStringLiteral(".config.json.Qq11Rr"))));
    // Beside the target of a linked settings file, where its saves go (see below).
    home.writeFile(QStringLiteral("dotfiles/harlune.json"), R"({"autoPaste": false})");
    home.writeFile(QStringLiteral("dotfiles/.harlune.json.Ef34Gh"), "{");
    home.writeFile(QStringLiteral("dotfiles/.notes.txt.Ef34Gh"), "mine");

    // Creation reads config.json and removes the two regular temporaries, logging each path.
    SettingsStore store(loginItems);
    EXPECT_FALSE(store.settings().autoPaste);
    QStringList kept = others + QStringList{QStringLiteral("config.json"), QStringLiteral(".config.json.Zz99Yy"),
        QStringLiteral(".config.json.Qq11Rr")};
    kept.sort();
    QStringList entries = settingsFolderEntries();
    entries.sort();
    EXPECT_EQ(entries, kept);
    QStringList removed;
    for (const QString& name : ours)
        removed.append(QStringLiteral("removed an unfinished settings save: ") + home.filePath(folder + name));
    QStringList logged = LogCapture::shared().messages();
    logged.sort();
    EXPECT_EQ(logged, removed);

    // A linked settings file: the temporaries beside its target go as well.
    ASSERT_TRUE(QFile::remove(home.filePath(folder + QStringLiteral("config.json"))));
    // config.json now links into dotfiles, so the temporaries sought are those named after the
    // target and beside it; .notes.txt.Ef34Gh has the form but another base name and stays.
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("dotfiles/harlune.json")), home.filePath(folder + QStringLiteral("config.json"))));
    LogCapture::shared().clear();
    SettingsStore linked(loginItems);
    EXPECT_FALSE(linked.settings().autoPaste);
    EXPECT_EQ(QDir(home.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral(".notes.txt.Ef34Gh"), QStringLiteral("harlune.json")}));
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{QStringLiteral("removed an unfinished settings save: ")
        + home.filePath(QStringLiteral("dotfiles/.harlune.json.Ef34Gh"))});
}

TEST_F(SettingsStoreTest, FileLivesInTheXdgConfigFolder)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> configHome; // made absolute below the home folder when absolute is set
        bool absolute;
        QString file;
    };
    // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative value falls back to
    // .config in the home folder.
    const Case cases[] = {
        {"unset", std::nullopt, false, configFile},
        {"empty", QByteArray(), false, configFile},
        {"relative", QByteArray("elsewhere"), false, configFile},
        {"absolute", QByteArray("settings"), true, QStringLiteral("settings/harlune/config.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("settings"))).removeRecursively();
        const ScopedEnvironment configHome("XDG_CONFIG_HOME",
            c.absolute ? home.filePath(QString::fromUtf8(*c.configHome)).toUtf8() : c.configHome);
        // Each pass changes the variable and gets a different path, so filePath follows the
        // environment at the moment of the call.
        EXPECT_EQ(SettingsStore::filePath().toStdString(), home.filePath(c.file).toStdString());
        home.writeFile(c.file, R"({"autoPaste": false})");
        SettingsStore store(loginItems);
        EXPECT_FALSE(store.settings().autoPaste);
        AppSettings changed = store.settings();
        changed.restoreClipboard = false;
        store.setSettings(changed);
        EXPECT_EQ(home.readFile(c.file), changed.encode());
        // The default location is written only when it is the case's own file; the loop start
        // removed it, so the absolute case proves the save went nowhere else.
        EXPECT_EQ(QFile::exists(home.filePath(configFile)), c.file == configFile);
        // Relative to the working folder: a relative value must not be taken as a path.
        EXPECT_FALSE(QFile::exists(QStringLiteral("elsewhere")));
    }
}

TEST_F(SettingsStoreTest, FormerFileIsReadUntilTheXdgConfigFolderHasOne)
{
    // Written by an earlier start in ~/.config, before XDG_CONFIG_HOME named another folder.
    const QByteArray former
        = R"({"autoPaste": false, "hasCompletedOnboarding": true, "primaryShortcut": {"displayName": "Left Control", "keyCode": 59, "modifierFlagsRaw": 262144}})";
    const QByteArray current = R"({"recognitionMode": "accuracy"})";
    const QByteArray undecodable = R"({"autoPaste": "no"})";
    const QString elsewhere = QStringLiteral("elsewhere/harlune/config.json");
    // Which content the store should start with in a case.
    enum class Source { defaults, former, current };
    struct Case {
        const char* name;
        bool moved; // XDG_CONFIG_HOME names <home>/elsewhere; unset otherwise
        std::optional<QByteArray> formerFile;
        std::optional<QByteArray> currentFile; // at the path XDG_CONFIG_HOME gives
        Source read;
        QString logged; // at creation, with %1 the current path and %2 the former; empty for none
        bool keptAside; // the first save moves the current file aside
    };
    const QString readInstead = QStringLiteral("settings: no settings file at %1; read %2 instead, the next save writes %1");
    // The former file is read only when the current place has no file at all; an undecodable
    // current file wins over it, gives defaults and is moved aside by the first save. With the
    // variable unset both paths are the same file, so no fallback message appears.
    const std::vector<Case> cases{
        {"former file only", true, former, std::nullopt, Source::former, readInstead, false},
        {"both", true, former, current, Source::current, {}, false},
        {"neither", true, std::nullopt, std::nullopt, Source::defaults, {}, false},
        {"former file undecodable", true, undecodable, std::nullopt, Source::defaults,
            QStringLiteral("settings: no settings file at %1, and %2 could not be read: the defaults apply, the next "
                           "save writes %1 and %2 stays as it is"),
            false},
        {"current file undecodable", true, former, undecodable, Source::defaults, {}, true},
        {"unset", false, former, std::nullopt, Source::former, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("elsewhere"))).removeRecursively();
        LogCapture::shared().clear();
        const ScopedEnvironment configHome("XDG_CONFIG_HOME",
            c.moved ? std::optional(home.filePath(QStringLiteral("elsewhere")).toUtf8()) : std::nullopt);
        const QString currentFile = c.moved ? elsewhere : configFile;
        if (c.formerFile)
            home.writeFile(configFile, *c.formerFile);
        if (c.currentFile)
            home.writeFile(currentFile, *c.currentFile);
        const QString path = home.filePath(currentFile);

        SettingsStore store(loginItems);
        // Expected values decode the same byte arrays the files were written from.
        const AppSettings expected = c.read == Source::former ? *AppSettings::decode(former)
            : c.read == Source::current                      ? *AppSettings::decode(current)
                                                             : AppSettings::defaults();
        EXPECT_TRUE(store.settings() == expected) << store.settings().encode().toStdString();
        // In the logged template %1 becomes the current path and %2 the former one.
        const QStringList logged
            = c.logged.isEmpty() ? QStringList() : QStringList{c.logged.arg(path, home.filePath(configFile))};
        EXPECT_EQ(LogCapture::shared().messages(), logged) << LogCapture::shared().messages().join(u'\n').toStdString();

        AppSettings changed = store.settings();
        changed.restoreClipboard = false;
        store.setSettings(changed);
        EXPECT_EQ(home.readFile(currentFile), changed.encode());
        // One entry is the saved file; a second, only for the undecodable current file, is that
        // file moved aside.
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            c.keptAside ? 2 : 1);
        if (c.moved) { // the former file stays as it was, alone in its folder
            EXPECT_EQ(home.readFile(configFile), c.formerFile.value_or(QByteArray()));
            EXPECT_EQ(QDir(home.filePath(QStringLiteral(".config/harlune")))
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                c.formerFile ? QStringList{QStringLiteral("config.json")} : QStringList());
        }

        // From now on the file in the current place is the one read.
        LogCapture::shared().clear();
        // A second store finds the saved file in the current place, so it reads it and logs no
        // fallback.
        SettingsStore next(loginItems);
        EXPECT_TRUE(next.settings() == changed);
        EXPECT_TRUE(LogCapture::shared().messages().isEmpty())
            << LogCapture::shared().messages().join(u'\n').toStdString();
    }
}

// Matches a kept file's name: the original path in group 1, then .unreadable-, eight digits, a
// hyphen, six digits, and an optional hyphen-number suffix used when the name is already taken.
const QRegularExpression movedAsideName(QStringLiteral("^(.*)\\.unreadable-\\d{8}-\\d{6}(-\\d+)?$"));

TEST_F(SettingsStoreTest, UnreadFileIsMovedAsideBeforeTheFirstSave)
{
    const QString path = home.filePath(configFile);
    const QByteArray name = QFile::encodeName(path);
    const QString linked = QStringLiteral("dotfiles/harlune.json");
    struct Case {
        const char* name;
        std::function<bool()> make; // false: cannot be made here
        QString file;               // the one moved aside, under the home folder
    };
    // Each case is unreadable in its own way: bad syntax, a wrong type, over the size cap, a FIFO,
    // a folder with content, no read permission, and a link whose target has bad syntax, where the
    // target is moved aside rather than the link.
    const std::vector<Case> cases{
        {"JSON syntax error",
            [&] {
                home.writeFile(configFile, R"({"autoPaste": false,)");
                return true;
            },
            configFile},
        {"wrong type",
            [&] {
                home.writeFile(configFile, R"({"autoPaste": "no"})");
                return true;
            },
            configFile},
        {"oversized file",
            [&] {
                home.writeFile(configFile, R"({"autoPaste": false})" + QByteArray(8 * 1024 * 1024, ' '));
                return true;
            },
            configFile},
        {"FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }, configFile},
        {"folder",
            [&] {
                home.writeFile(configFile + QStringLiteral("/notes.txt"), "mine");
                return true;
            },
            configFile},
        {"no permission to read",
            [&] { // root reads it anyway
                home.writeFile(configFile, R"({"autoPaste": false})");
                return ::chmod(name.constData(), 0) == 0 && ::access(name.constData(), R_OK) != 0;
            },
            configFile},
        {"link to a file with a syntax error",
            [&] {
                home.writeFile(linked, R"({"autoPaste": false,)");
                return QFile::link(home.filePath(linked), path);
            },
            linked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that cannot be made by this user are skipped.
        if (!setUpCase(c.make))
            continue;
        const QString file = home.filePath(c.file);
        struct stat before {};
        // Recorded before creation so the kept file can later be shown to be this very entry,
        // renamed rather than copied or rewritten.
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &before), 0);
        SettingsStore store(loginItems);
        EXPECT_TRUE(store.settings() == AppSettings::defaults());
        AppSettings changed = store.settings();
        changed.restoreClipboard = false;
        // Clearing here leaves only the saves' messages to compare.
        LogCapture::shared().clear();
        store.setSettings(changed);
        store.setSettings(changed); // the file is ours now: nothing more to keep

        EXPECT_EQ(home.readFile(c.file), changed.encode());
        QStringList entries = QDir(QFileInfo(file).path())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The folder holds the new file and the one kept aside, nothing else.
        ASSERT_EQ(entries.size(), 2) << entries.join(u' ').toStdString();
        entries.removeOne(QFileInfo(file).fileName());
        const QString aside = QFileInfo(file).dir().filePath(entries.value(0));
        // Group 1 of the kept name must be the original full path.
        EXPECT_EQ(movedAsideName.match(aside).captured(1), file) << aside.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(aside).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino); // the very file, whatever it holds
        EXPECT_EQ(after.st_dev, before.st_dev);
        EXPECT_EQ(after.st_mode, before.st_mode);
        const QString saved = QStringLiteral("saved settings to ") + path;
        // One keep message, then one saved message per call, so the second save finds nothing left
        // to keep. Saved messages name config.json even when the file written is a link's target.
        EXPECT_EQ(LogCapture::shared().messages(),
            (QStringList{QStringLiteral("kept the settings file that could not be read: %1 is now %2").arg(file, aside),
                saved, saved}))
            << LogCapture::shared().messages().join(u'\n').toStdString();
        if (c.file == linked) {
            // The link survives and still names the target path, which now holds the new save.
            EXPECT_EQ(linkText(path), home.filePath(linked));
        }
    }
}

TEST_F(SettingsStoreTest, MovedAsideFilesNeverReplaceEachOther)
{
    // Starts within the same second find the name with its time stamp taken.
    QStringList written;
    // Each pass writes an object missing its closing brace over the previous save, so each store's
    // save moves a different unread file aside, and only the numbered suffix keeps three such
    // names apart within one second.
    for (int start = 0; start < 3; ++start) {
        written.append(QStringLiteral("{ \"start\": %1 ").arg(start));
        home.writeFile(configFile, written.last().toUtf8());
        SettingsStore store(loginItems);
        store.setSettings(store.settings());
    }
    const QDir folder(home.filePath(QStringLiteral(".config/harlune")));
    QStringList kept;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        if (name == QStringLiteral("config.json"))
            continue;
        EXPECT_EQ(movedAsideName.match(folder.filePath(name)).captured(1), home.filePath(configFile))
            << name.toStdString();
        kept.append(QString::fromUtf8(home.readFile(QStringLiteral(".config/harlune/") + name)));
    }
    kept.sort();
    // All three written texts survive, one per kept file.
    EXPECT_EQ(kept, written);
}

TEST_F(SettingsStoreTest, UnreadFileThatCannotBeMovedAsideIsNotSavedOver)
{
    const QString path = home.filePath(configFile);
    // Room for a save's temporary name beside it, but not for the longer name it would be kept under.
    const QString longName = QStringLiteral("dotfiles/") + QString(240, u'x') + QStringLiteral(".json");
    struct Case {
        const char* name;
        std::function<bool()> make; // false: cannot be made here
        QString file;               // the unread file, under the home folder
        QString reason;
    };
    const std::vector<Case> cases{
        {"name too long to add to",
            [&] {
                home.writeFile(longName, R"({"autoPaste": false,)");
                return QFile::link(home.filePath(longName), path);
            },
            longName,
            QStringLiteral("Code=36 \"Could not move the unreadable settings file %1 aside, so it stays as it is: File "
                           "name too long\"")},
        {"folder not writable",
            [&] { // root writes there anyway
                home.writeFile(configFile, R"({"autoPaste": false,)");
                const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
                // 0555 leaves the folder readable but not writable, so the move aside is refused;
                // for root the access check passes, make returns false and the case is skipped.
                return ::chmod(folder.constData(), 0555) == 0 && ::access(folder.constData(), W_OK) != 0;
            },
            configFile,
            QStringLiteral("Code=13 \"Could not move the unreadable settings file %1 aside, so it stays as it is: "
                           "Permission denied\"")},
    };
    // Restores the folder before each case so setUpCase can empty it, and after the loop so the
    // scratch home can be removed.
    const auto makeWritable = [&] { ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0700); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeWritable();
        if (!setUpCase(c.make))
            continue;
        const QString file = home.filePath(c.file);
        const QByteArray written = home.readFile(c.file);
        const QStringList entries = QDir(QFileInfo(file).path())
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        SettingsStore store(loginItems);
        LogCapture::shared().clear();
        store.setSettings(store.settings());
        store.setSettings(store.settings()); // tries again, with the same outcome

        // The unread file keeps its bytes and the folder its entries: when moving aside fails, the
        // save is abandoned rather than writing over the file.
        EXPECT_EQ(home.readFile(c.file), written);
        EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            entries);
        const QString failure = QStringLiteral("failed to save settings: Error Domain=POSIX ") + c.reason.arg(file);
        // Each save tries the move again and fails in exactly the same way.
        EXPECT_EQ(LogCapture::shared().messages(), (QStringList{failure, failure}))
            << LogCapture::shared().messages().join(u'\n').toStdString();
    }
    makeWritable();
}

TEST_F(SettingsStoreTest, EveryAssignmentPublishesAndSavesEvenUnchanged)
{
    SettingsStore store(loginItems);
    QSignalSpy published(&store, &SettingsStore::settingsChanged);
    store.setSettings(store.settings());
    // setSettings publishes even when the value is unchanged.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(home.readFile(configFile), AppSettings::defaults().encode());
    const QString saved = QStringLiteral("saved settings to ") + home.filePath(configFile);
    // Exactly one message: creation without a file logs nothing, and the save logs once.
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{saved});

    AppSettings changed = store.settings();
    changed.restoreClipboard = false;
    store.setSettings(changed);
    EXPECT_EQ(published.count(), 2);
    // The signal carries the new settings as its first argument.
    EXPECT_TRUE(published.last().first().value<AppSettings>() == changed);
    EXPECT_TRUE(*AppSettings::decode(home.readFile(configFile)) == changed);
    EXPECT_EQ(LogCapture::shared().messages().size(), 2);
}

TEST_F(SettingsStoreTest, UnwritableFolderLogsAndKeepsTheValue)
{
    // A plain file named .config means the settings folder can never be made.
    home.writeFile(QStringLiteral(".config"), "a plain file where a folder should be");
    SettingsStore store(loginItems);
    AppSettings changed = store.settings();
    changed.autoPaste = false;
    store.setSettings(changed);
    store.setSettings(changed);
    // The in-memory value is kept although the save failed, and each call logs its own failure.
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
    // The full-disk message is matched only as a prefix because the temporary's name ends in a
    // varying suffix.
    const Case cases[] = {
        {"full disk", QStringLiteral("Error Domain=POSIX Code=27 \"Could not write %1/.config.json.")},
        {"rename refused", QStringLiteral("Error Domain=POSIX Code=21 \"Could not replace %1/config.json: Is a directory\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::shared().clear();
        QDir(folder).removeRecursively();
        // Only the full-disk case starts with a readable file, so its save has nothing to move
        // aside.
        const bool fullDisk = std::string(c.name) == "full disk";
        const QByteArray old = AppSettings::defaults().encode();
        if (fullDisk)
            home.writeFile(configFile, old);
        SettingsStore store(loginItems);
        if (!fullDisk) // made after the start, so no unread settings file that a save would keep aside
            QDir().mkpath(home.filePath(configFile + QStringLiteral("/in-the-way")));
        AppSettings changed = store.settings();
        changed.autoPaste = false;
        {
            // A 16-byte file size limit stops the temporary's write partway, while RLIM_INFINITY
            // leaves the other case unlimited; the block lifts the limit before the checks below.
            const FileSizeLimit limit(fullDisk ? 16 : RLIM_INFINITY);
            store.setSettings(changed);
        }
        const QStringList failures = LogCapture::shared().matching(QStringLiteral("failed to save settings: "));
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].startsWith(QStringLiteral("failed to save settings: ") + c.expected.arg(folder)))
            << failures[0].toStdString();
        EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("saved settings")).isEmpty());
        if (fullDisk) {
            // The failed write left the old file untouched.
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
    // The handle opened before the save still reads the old bytes, so the save put a new file in
    // place by rename; truncating and rewriting the same file would show the new bytes here.
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_TRUE(*AppSettings::decode(home.readFile(configFile)) == changed);
    EXPECT_EQ(QDir(home.filePath(QStringLiteral(".config/harlune"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("config.json")});
}

TEST_F(SettingsStoreTest, IsLoadingPublishesWithoutSaving)
{
    SettingsStore store(loginItems);
    // While loading, setSettings writes nothing to disk.
    store.setLoading(true);
    store.setSettings(store.settings());
    EXPECT_FALSE(QFile::exists(home.filePath(configFile)));
}

// One row of the launch-time sync: the service's status, what the file says, then the expected
// setting, notice and whether the file was rewritten.
struct StatusCase {
    LoginItems::Status status;
    bool fileSaysOn;
    bool expectedSetting;
    std::optional<QString> expectedNotice;
    bool expectSaved;
};

TEST_F(SettingsStoreTest, LaunchTimeSyncFollowsTheStatusTable)
{
    // The service's status wins over the file: notRegistered turns the setting off, enabled turns
    // it on, requiresApproval turns it off with the approval notice, notFound gives its own
    // notice. The file is rewritten only when the setting changes.
    const StatusCase table[] = {
        {LoginItems::Status::notRegistered, false, false, std::nullopt, false},
        {LoginItems::Status::notRegistered, true, false, std::nullopt, true},
        {LoginItems::Status::enabled, false, true, std::nullopt, true},
        {LoginItems::Status::enabled, true, true, std::nullopt, false},
        {LoginItems::Status::requiresApproval, true, false, approvalNotice, true},
        {LoginItems::Status::notFound, false, false, QStringLiteral("Login Items registration wasn't found for this build."), false},
    };
    for (const StatusCase& c : table) {
        // A fresh home per row, so each row reads only its own file.
        TempHome caseHome;
        caseHome.writeFile(configFile, c.fileSaysOn ? R"({"launchAtLogin": true})" : "{}");
        const QByteArray before = caseHome.readFile(configFile);
        loginItems.currentStatus = c.status;
        SettingsStore store(loginItems);
        store.refreshLaunchAtLoginStatus(false);
        // The row index, from the element's offset in the table, labels failures.
        const int row = static_cast<int>(&c - table);
        EXPECT_EQ(store.settings().launchAtLogin, c.expectedSetting) << row;
        EXPECT_EQ(store.launchAtLoginNotice(), c.expectedNotice) << row;
        EXPECT_EQ(caseHome.readFile(configFile) != before, c.expectSaved) << row;
    }
    // The launch-time sync never opens the login items settings, even when approval is needed.
    EXPECT_EQ(loginItems.openSettingsCalls, 0);
}

TEST_F(SettingsStoreTest, SwitchOnNeedingApprovalOpensLoginItems)
{
    // Registration succeeds but leaves the item awaiting approval.
    loginItems.statusAfterRegister = LoginItems::Status::requiresApproval;
    SettingsStore store(loginItems);
    store.setLaunchAtLogin(true);
    EXPECT_EQ(loginItems.registerCalls, 1);
    // The setting stays off until approval is given, and the login items settings are opened once
    // for the user.
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_EQ(store.launchAtLoginNotice(), approvalNotice);
    EXPECT_EQ(loginItems.openSettingsCalls, 1);
}

TEST_F(SettingsStoreTest, SwitchOnThenOff)
{
    SettingsStore store(loginItems);
    // With the fake's default statuses the switch takes effect at once.
    store.setLaunchAtLogin(true);
    EXPECT_TRUE(store.settings().launchAtLogin);
    store.setLaunchAtLogin(false);
    // Switching off unregisters once and clears any notice.
    EXPECT_EQ(loginItems.unregisterCalls, 1);
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_FALSE(store.launchAtLoginNotice());
}

TEST_F(SettingsStoreTest, FailingRegistrationShowsTheErrorNotice)
{
    loginItems.currentStatus = LoginItems::Status::requiresApproval;
    // Registration throws this error; its description is appended to the notice text.
    loginItems.failure = harlune::Error(QStringLiteral("Harlune.LoginItems"), 1, QStringLiteral("The folder is read-only."));
    SettingsStore store(loginItems);
    QSignalSpy notices(&store, &SettingsStore::launchAtLoginNoticeChanged);
    store.setLaunchAtLogin(true);
    EXPECT_EQ(store.launchAtLoginNotice(), QStringLiteral("Couldn't update Login Items: The folder is read-only."));
    EXPECT_EQ(notices.count(), 2); // the sync's notice, then the error's
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral(
        "launch at login update failed: Error Domain=Harlune.LoginItems Code=1 \"The folder is read-only.\"")));
    // The failure is logged with the full error and leaves the setting off.
    EXPECT_FALSE(store.settings().launchAtLogin);
}

} // namespace
