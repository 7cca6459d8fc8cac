#include "Files.h"

#include "ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What is at a path, without following a link: a short word, or "nothing".
std::string whatIsAt(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return "nothing";
    if (S_ISLNK(status.st_mode))
        return "link";
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? "file:" + file.readAll().toStdString() : "unreadable";
}

void make(const QString& path, const std::string& what)
{
    const QByteArray name = QFile::encodeName(path);
    if (what == "folder")
        ASSERT_TRUE(QDir().mkdir(path));
    else if (what == "fifo")
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    else if (what == "link")
        ASSERT_EQ(::symlink("nowhere", name.constData()), 0);
    else if (what.starts_with("file:")) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(what.substr(5)));
    }
}

struct RenameCase {
    const char* name;
    std::string from, to; // what is at either name before: "file:TEXT", "folder", "fifo", "link", "nothing"
    int error;            // 0 when the rename is done
};

// The file system the rename meets, played by the system calls it is given.
struct RenamePath {
    const char* name;
    RenameCalls calls;
};

void PrintTo(const RenameCase& c, std::ostream* os)
{
    *os << c.name;
}
void PrintTo(const RenamePath& path, std::ostream* os)
{
    *os << path.name;
}

int failing(int error)
{
    errno = error;
    return -1;
}

const RenamePath renamePaths[]{
    {"Renameat2", RenameCalls::system},
    // A file system without RENAME_NOREPLACE: link, then unlink.
    {"LinkAndUnlink", {[](const char*, const char*) { return failing(EINVAL); }, RenameCalls::system.link}},
    // An older kernel, and a file system without hard links: a check, then a plain rename.
    {"CheckThenRename",
        {[](const char*, const char*) { return failing(ENOSYS); },
            [](const char*, const char*) { return failing(EPERM); }}},
};

class FilesTest : public ::testing::Test {};
class FilesRenameTest : public FilesTest, public ::testing::WithParamInterface<std::tuple<RenameCase, RenamePath>> {};

// A rename that may not replace: whatever is at the new name stays, even an empty folder or a
// dangling link, which a plain rename would replace. The same on every path it can take.
TEST_P(FilesRenameTest, RenameWithoutReplacingNeverReplaces)
{
    const auto& [c, renamePath] = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString from = folder.filePath(QStringLiteral("from")), to = folder.filePath(QStringLiteral("to"));
    make(from, c.from);
    make(to, c.to);
    errno = 0;
    const bool renamed = renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to), renamePath.calls);
    EXPECT_EQ(renamed, c.error == 0);
    if (c.error) {
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(whatIsAt(from), c.from);
        EXPECT_EQ(whatIsAt(to), c.to);
    } else {
        EXPECT_EQ(whatIsAt(from), "nothing");
        EXPECT_EQ(whatIsAt(to), c.from);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesRenameTest,
    ::testing::Combine(::testing::Values(RenameCase{"FileToAFreeName", "file:kept", "nothing", 0},
                           RenameCase{"FolderToAFreeName", "folder", "nothing", 0},
                           RenameCase{"FifoToAFreeName", "fifo", "nothing", 0},
                           RenameCase{"FileOverAFile", "file:new", "file:old", EEXIST},
                           RenameCase{"FolderOverAnEmptyFolder", "folder", "folder", EEXIST},
                           RenameCase{"FileOverADanglingLink", "file:new", "link", EEXIST},
                           RenameCase{"NothingToRename", "nothing", "nothing", ENOENT}),
        ::testing::ValuesIn(renamePaths)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Only an absolute value counts; the XDG rules say to ignore any other.
TEST_F(FilesTest, XdgFolderIsAnAbsoluteValueOrTheDefaultBelowHome)
{
    const QString fallback = QDir::homePath() + QStringLiteral("/.cache");
    const std::vector<std::pair<std::optional<QByteArray>, QString>> cases{
        {QByteArray("/somewhere/cache"), QStringLiteral("/somewhere/cache")}, {QByteArray("relative/cache"), fallback},
        {QByteArray(""), fallback}, {std::nullopt, fallback}};
    for (const auto& [value, expected] : cases) {
        ScopedEnvironment environment("XDG_CACHE_HOME", value);
        EXPECT_EQ(xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")), expected)
            << value.value_or("(unset)").constData();
    }
}

// What a folder on the way is made into before the walk: its mode, owner, or another kind of entry.
struct OwnFolderCase {
    const char* name;
    const char* where; // below the test's folder; base is "base", below it "harlune/instance"
    std::function<bool(const QByteArray&)> make;
    const char* refused;           // the end of the problem, or nothing when the folder is used
    const char* usedBase = "base"; // where the base really is, below the test's folder
};

bool folderWithMode(const QByteArray& path, mode_t mode)
{
    return ::mkdir(path.constData(), 0700) == 0 && ::chmod(path.constData(), mode) == 0;
}

bool othersFolder(const QByteArray& path)
{
    // Owned by nobody, which takes root to arrange.
    return folderWithMode(path, 0755) && ::chown(path.constData(), 65534, 65534) == 0;
}

// A link at path to a private folder "elsewhere" beside it.
bool linkElsewhere(const QByteArray& path)
{
    const QByteArray elsewhere = QFile::encodeName(
        QFileInfo(QFile::decodeName(path)).dir().filePath(QStringLiteral("elsewhere")));
    return folderWithMode(elsewhere, 0700) && ::symlink("elsewhere", path.constData()) == 0;
}

bool othersLinkElsewhere(const QByteArray& path)
{
    return linkElsewhere(path) && ::lchown(path.constData(), 65534, 65534) == 0;
}

// Every folder from the root down to the base can be changed by nobody but this user or root,
// and those below it are this user's own: anything else is refused, with the reason. A link on
// the way to the base that this user or root made is walked through, as a /home that is a link.
TEST_F(FilesTest, OwnFolderIsRefusedWhereAnotherUserCouldChangeIt)
{
    const auto mode = [](mode_t m) { return [m](const QByteArray& path) { return folderWithMode(path, m); }; };
    const auto link = [](const QByteArray& path) { return ::symlink("/tmp", path.constData()) == 0; };
    const auto file = [](const QByteArray& path) { return QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly); };
    const OwnFolderCase cases[] = {
        {"nothing made yet", nullptr, nullptr, nullptr},
        {"a private base", "base", mode(0700), nullptr},
        {"a sticky shared base, as /tmp", "base", mode(01777), nullptr},
        {"a base others can write to", "base", mode(0777), "/base is writable by other users"},
        {"a base its group can write to", "base", mode(0770), "/base is writable by other users"},
        {"an open folder above the base", "above", mode(0777), "/above is writable by other users"},
        {"a base that is a link of ours", "base", linkElsewhere, nullptr, "elsewhere"},
        {"a base that is another user's link", "base", othersLinkElsewhere, "/base is a symbolic link"},
        {"another user's base", "base", othersFolder, "/base belongs to uid 65534"},
        {"an open folder of ours below the base", "base/harlune", mode(0777), nullptr},
        {"a link below the base", "base/harlune", link, "/base/harlune is a symbolic link"},
        {"a file below the base", "base/harlune", file, "/base/harlune is not a folder"},
        {"another user's folder below the base", "base/harlune", othersFolder, "/base/harlune belongs to uid 65534"},
        {"the last one another user's", "base/harlune/instance", othersFolder,
            "/base/harlune/instance belongs to uid 65534"},
    };
    for (const OwnFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const bool wayAbove = c.where && QByteArray(c.where) == "above";
        const QString base = root.filePath(wayAbove ? QStringLiteral("above/base") : QStringLiteral("base"));
        if (c.where) {
            const QString where = root.filePath(QLatin1String(c.where));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(where).path()));
            if (!c.make(QFile::encodeName(where)) && errno == EPERM && ::geteuid() != 0)
                continue; // another user's folder takes root
            ASSERT_TRUE(QFileInfo(where).exists() || QFileInfo(where).isSymLink()) << std::strerror(errno);
        }
        const OwnFolder folder = OwnFolder::open(base, QStringLiteral("harlune/instance"), 077);
        if (c.refused) {
            EXPECT_FALSE(folder.isValid());
            EXPECT_EQ(folder.problem().toStdString(), (root.path() + QLatin1String(c.refused)).toStdString());
            continue;
        }
        ASSERT_TRUE(folder.isValid()) << folder.problem().toStdString();
        const QString usedBase = wayAbove ? base : root.filePath(QLatin1String(c.usedBase));
        EXPECT_EQ(folder.path(), usedBase + QStringLiteral("/harlune/instance")) << "the path without links";
        struct stat status {};
        ASSERT_EQ(::fstat(folder.fd(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(QFile::encodeName(usedBase + QStringLiteral("/harlune")).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 022, 0u) << "nobody else may write above it";
        EXPECT_TRUE(S_ISDIR(status.st_mode));
    }
}

// The descriptor is the folder at the path, also after a move of the object that holds it.
TEST_F(FilesTest, OwnFolderHoldsTheFolderItNames)
{
    QTemporaryDir root;
    OwnFolder folder = OwnFolder::open(root.path(), QStringLiteral("a/b"));
    ASSERT_TRUE(folder.isValid()) << folder.problem().toStdString();
    OwnFolder moved = std::move(folder);
    EXPECT_FALSE(folder.isValid());
    struct stat opened {
    }, named{};
    ASSERT_EQ(::fstat(moved.fd(), &opened), 0);
    ASSERT_EQ(::stat(QFile::encodeName(root.filePath(QStringLiteral("a/b"))).constData(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_FALSE(OwnFolder::open(QStringLiteral("relative"), QStringLiteral("a")).isValid());
    EXPECT_FALSE(OwnFolder::open(root.path(), QStringLiteral("../a")).isValid());
}

// A file made in an own folder: never through a link nor over anything there, and only a file
// counts as held.
TEST_F(FilesTest, OwnFolderMakesAFileOnlyWhereNothingIs)
{
    struct Case {
        const char* name;
        std::string before; // what is at the file's name: "file:TEXT", "folder", "fifo", "link", "nothing"
        bool made;
        bool heldAfter;
    };
    const Case cases[] = {
        {"nothing there", "nothing", true, true},
        {"a file", "file:kept", false, true},
        {"a link that points nowhere", "link", false, false},
        {"a link to a file", "link to a file", false, false},
        {"a folder", "folder", false, false},
        {"a fifo", "fifo", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const OwnFolder folder = OwnFolder::open(root.path(), QStringLiteral("own"));
        ASSERT_TRUE(folder.isValid()) << folder.problem().toStdString();
        const QString path = folder.path() + QStringLiteral("/marker");
        if (c.before == "link to a file") {
            make(folder.path() + QStringLiteral("/nowhere"), "file:kept");
            make(path, "link");
        } else {
            make(path, c.before);
        }
        const qsizetype openFiles = QDir(QStringLiteral("/proc/self/fd")).count();
        const QString problem = folder.makeFile(QStringLiteral("marker"));
        EXPECT_EQ(QDir(QStringLiteral("/proc/self/fd")).count(), openFiles) << "the new file is not left open";
        if (c.made) {
            EXPECT_EQ(problem.toStdString(), "");
            EXPECT_EQ(whatIsAt(path), "file:");
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u);
        } else {
            EXPECT_EQ(problem.toStdString(), ("cannot make " + path + " (File exists)").toStdString());
            EXPECT_EQ(whatIsAt(path), c.before == "link to a file" ? "link" : c.before);
        }
        EXPECT_EQ(whatIsAt(folder.path() + QStringLiteral("/nowhere")),
            c.before == "link to a file" ? "file:kept" : "nothing")
            << "nothing made or changed where a link points";
        EXPECT_EQ(folder.holdsFile(QStringLiteral("marker")), c.heldAfter);
    }
    // A folder that could not be opened makes nothing, and says why.
    QTemporaryDir root;
    ASSERT_EQ(::symlink("/tmp", QFile::encodeName(root.filePath(QStringLiteral("link"))).constData()), 0);
    const OwnFolder refused = OwnFolder::open(root.path(), QStringLiteral("link"));
    EXPECT_EQ(refused.makeFile(QStringLiteral("marker")), refused.problem());
    EXPECT_FALSE(refused.problem().isEmpty());
    EXPECT_FALSE(refused.holdsFile(QStringLiteral("marker")));
}

// The folder an XDG variable names, or its default below the home folder: the missing folders on
// the way are made, not only the last one.
TEST_F(FilesTest, OwnFolderOfAnXdgVariableMakesTheFoldersOnTheWay)
{
    QTemporaryDir home;
    ScopedEnvironment homeVariable("HOME", QFile::encodeName(home.path()));
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "set" : "unset");
        const QString base = set ? home.filePath(QStringLiteral("a/b/state"))
                                 : home.filePath(QStringLiteral(".local/state"));
        ScopedEnvironment variable("XDG_STATE_HOME", set ? std::optional(QFile::encodeName(base)) : std::nullopt);
        const OwnFolder folder = OwnFolder::openXdg("XDG_STATE_HOME", QStringLiteral(".local/state"),
            QStringLiteral("harlune"));
        ASSERT_TRUE(folder.isValid()) << folder.problem().toStdString();
        EXPECT_EQ(folder.path(), base + QStringLiteral("/harlune"));
        EXPECT_TRUE(QFileInfo(base).isDir());
        // Nothing above the base is made by open.
        const OwnFolder plain = OwnFolder::open(home.filePath(QStringLiteral("c/d")), QStringLiteral("harlune"));
        EXPECT_EQ(plain.problem().toStdString(),
            (home.filePath(QStringLiteral("c")) + QStringLiteral(" cannot be opened (No such file or directory)"))
                .toStdString());
    }
}

} // namespace
