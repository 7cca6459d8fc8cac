#include "Files.h"

#include "ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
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

} // namespace
