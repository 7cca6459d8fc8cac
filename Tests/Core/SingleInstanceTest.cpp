#include "SingleInstance.h"

#include "EventLoop.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const SingleInstance::PeerCheck anyPeer = [](qintptr) { return true; };
const SingleInstance::PeerCheck noPeer = [](qintptr) { return false; };

class SingleInstanceTest : public ::testing::Test {
protected:
    // Runs a second launch's claim on a thread of its own while this thread's loop serves the
    // running one; returns what it said.
    SingleInstance::Claim secondClaim(SingleInstance::PeerCheck check = anyPeer, int timeoutMs = 3000)
    {
        std::atomic<int> claimed{-1};
        std::unique_ptr<QThread> second(
            QThread::create([&] { claimed = int(SingleInstance(name, check).claim(timeoutMs)); }));
        second->start();
        EXPECT_TRUE(waitUntil([&] { return second->isFinished(); }, timeoutMs + 3000));
        second->wait();
        return SingleInstance::Claim(claimed.load());
    }

    // One launch runs and listens at the name, and a later one hands over to it.
    void aLaterLaunchHandsOver()
    {
        SingleInstance running(name, anyPeer);
        ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(running.listen());
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
        EXPECT_EQ(reopens, 1) << "the answer comes after the reopen was handled";
        spinFor(100); // and no second one later
        EXPECT_EQ(reopens, 1);
    }

    // The private folder goes below this home.
    TempHome home;
    ScopedEnvironment cacheHome{"XDG_CACHE_HOME", std::nullopt};
    QTemporaryDir runtime;
    QString name = runtime.filePath(QStringLiteral("harlune-test"));
};

// Where the launches meet: a socket's path with its lock file, an abstract name, or a path whose
// lock file cannot be opened (a folder stands in its place).
enum class Place { path, abstractName, withoutLockFile };

const char* placeName(Place place)
{
    switch (place) {
    case Place::path:
        return "Path";
    case Place::abstractName:
        return "AbstractName";
    case Place::withoutLockFile:
        return "WithoutLockFile";
    }
    return "";
}

void PrintTo(Place place, std::ostream* os)
{
    *os << placeName(place);
}

class SingleInstancePlaceTest : public SingleInstanceTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        if (GetParam() == Place::abstractName)
            name = SingleInstance::abstractName();
        if (GetParam() == Place::withoutLockFile) {
            ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Places, SingleInstancePlaceTest,
    ::testing::Values(Place::path, Place::abstractName, Place::withoutLockFile),
    [](const auto& info) { return std::string(placeName(info.param)); });

// Two launches of this user that claim at the same moment; the claims in the order they ended.
std::vector<SingleInstance::Claim> claimTogether(const QString& name, int timeoutMs)
{
    std::atomic<int> ready{0};
    std::atomic<int> claimed{0};
    std::vector<SingleInstance::Claim> claims;
    std::mutex mutex;
    std::vector<std::unique_ptr<QThread>> launches;
    for (int i = 0; i < 2; ++i) {
        launches.emplace_back(QThread::create([&] {
            SingleInstance launch(name, anyPeer);
            for (++ready; ready < 2;) {}
            const SingleInstance::Claim claim = launch.claim(timeoutMs);
            {
                const std::lock_guard lock(mutex);
                claims.push_back(claim);
            }
            // The one that runs keeps its lock while the other decides.
            for (++claimed; claimed < 2;)
                QThread::msleep(1);
        }));
        launches.back()->start();
    }
    for (const auto& launch : launches)
        launch->wait();
    return claims;
}

int count(const std::vector<SingleInstance::Claim>& claims, SingleInstance::Claim claim)
{
    return int(std::count(claims.begin(), claims.end(), claim));
}

TEST_P(SingleInstancePlaceTest, FirstLaunchFindsNobodyAndListens)
{
    SingleInstance first(name, anyPeer);
    EXPECT_EQ(first.claim(200), SingleInstance::Claim::first);
    EXPECT_TRUE(first.listen());
}

TEST_P(SingleInstancePlaceTest, SecondLaunchHandsAReopenToTheRunningOne)
{
    aLaterLaunchHandsOver();
}

// Of two launches at the same moment exactly one runs; the other, as nobody answers yet, gives up.
TEST_P(SingleInstancePlaceTest, OfTwoLaunchesAtOnceOneRuns)
{
    const std::vector<SingleInstance::Claim> claims = claimTogether(name, 500);
    EXPECT_EQ(count(claims, SingleInstance::Claim::first), 1);
    EXPECT_EQ(count(claims, SingleInstance::Claim::noAnswer), 1);
}

// A Harlune that quits stops listening first: a launch meanwhile is not answered by it, waits for
// its lock and, once it has ended, runs.
TEST_P(SingleInstancePlaceTest, LaunchDuringAQuitWaitsForTheLockAndRuns)
{
    auto ending = std::make_unique<SingleInstance>(name, anyPeer);
    ASSERT_EQ(ending->claim(200), SingleInstance::Claim::first);
    ASSERT_TRUE(ending->listen());
    int reopens = 0;
    ending->onReopen = [&] { ++reopens; };
    ending->stopListening();
    if (GetParam() == Place::path) {
        EXPECT_FALSE(QFileInfo::exists(name)) << "the socket's name goes";
    }
    LogCapture::shared().clear();
    EXPECT_EQ(SingleInstance(name, anyPeer).claim(200), SingleInstance::Claim::noAnswer)
        << "not while it holds the lock";
    const QStringList said = LogCapture::shared().matching(QStringLiteral("single instance:"));
    ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
    const QString lock = GetParam() == Place::path ? name : SingleInstance::abstractName();
    EXPECT_TRUE(said[0].endsWith(
        QStringLiteral("a Harlune holds the lock but does not answer at %1, so this one exits").arg(lock)))
        << said[0].toStdString();

    std::atomic<int> claimed{-1};
    std::unique_ptr<QThread> launch(
        QThread::create([&] { claimed = int(SingleInstance(name, anyPeer).claim(10000)); }));
    launch->start();
    spinFor(300); // the ending one's loop runs, and turns the launch away
    EXPECT_FALSE(launch->isFinished()) << "it waits for the lock";
    ending.reset();
    EXPECT_TRUE(waitUntil([&] { return launch->isFinished(); }, 10000));
    launch->wait();
    EXPECT_EQ(SingleInstance::Claim(claimed.load()), SingleInstance::Claim::first);
    EXPECT_EQ(reopens, 0);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver)
{
    {
        // A server that goes away without answering leaves nothing that answers.
        SingleInstance dead(name, anyPeer);
        ASSERT_EQ(dead.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(dead.listen());
    }
    SingleInstance next(name, anyPeer);
    EXPECT_EQ(next.claim(200), SingleInstance::Claim::first);
    EXPECT_TRUE(next.listen());
}

// The lock's holder listens at the name but does not handle the reopen: no hand-over.
TEST_F(SingleInstanceTest, NoAnswerMeansNoHandOver)
{
    struct Case {
        const char* name;
        std::function<void(QLocalSocket*)> onRequest;
    };
    const Case cases[] = {
        {"closes without answering", [](QLocalSocket* socket) { socket->disconnectFromServer(); }},
        {"stays silent", [](QLocalSocket*) {}},
        {"answers something else",
            [](QLocalSocket* socket) {
                socket->write("?");
                socket->disconnectFromServer();
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance holder(name, anyPeer);
        ASSERT_EQ(holder.claim(200), SingleInstance::Claim::first);
        QLocalServer dying;
        ASSERT_TRUE(dying.listen(name));
        QObject::connect(&dying, &QLocalServer::newConnection, &dying, [&] {
            QLocalSocket* socket = dying.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&c, socket] {
                socket->readAll();
                c.onRequest(socket);
            });
        });
        EXPECT_EQ(secondClaim(anyPeer, 500), SingleInstance::Claim::noAnswer);
        dying.close();
    }
}

TEST_P(SingleInstancePlaceTest, PeerOfAnotherUserIsRefusedOnBothSides)
{
    struct Case {
        const char* name;
        SingleInstance::PeerCheck running;
        SingleInstance::PeerCheck second;
        const char* said; // the end of the second launch's line, before where it asked
    };
    const Case cases[] = {
        {"running refuses", noPeer, anyPeer, "a Harlune holds the lock but does not answer at "},
        {"second refuses", anyPeer, noPeer, "a program of another user listens at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance running(name, c.running);
        ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(running.listen());
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        LogCapture::shared().clear();
        EXPECT_EQ(secondClaim(c.second, 500), SingleInstance::Claim::noAnswer);
        spinFor(100); // nor a late one
        EXPECT_EQ(reopens, 0);
        const QString answersAt = GetParam() == Place::path ? name : SingleInstance::abstractName();
        const QStringList said = LogCapture::shared().matching(QStringLiteral("single instance:"));
        ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
        EXPECT_TRUE(said[0].endsWith(QLatin1String(c.said) + answersAt + QStringLiteral(", so this one exits")))
            << said[0].toStdString();
    }
}

TEST_F(SingleInstanceTest, NameDependsOnTheHomeFolder)
{
    QTemporaryDir runtimeFolder;
    QFile::setPermissions(runtimeFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtimeFolder.path().toUtf8());
    QString first;
    {
        TempHome home;
        first = SingleInstance::defaultName();
        EXPECT_EQ(first, SingleInstance::defaultName());
    }
    const QString firstAbstract = SingleInstance::abstractName();
    TempHome other;
    EXPECT_NE(first, SingleInstance::defaultName());
    EXPECT_EQ(QFileInfo(first).path(), runtimeFolder.path()) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("harlune-")));
    EXPECT_NE(firstAbstract, SingleInstance::abstractName());
    EXPECT_TRUE(firstAbstract.startsWith(QStringLiteral("@harlune-%1-").arg(::getuid())))
        << firstAbstract.toStdString();
}

// Without XDG_RUNTIME_DIR the socket goes to a folder only this user can enter, never straight
// into the shared temporary folder.
TEST_F(SingleInstanceTest, WithoutRuntimeFolderUsesAPrivateOne)
{
    QTemporaryDir shared;
    ScopedEnvironment tmp("TMPDIR", shared.path().toUtf8());
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", std::nullopt);
    const QString path = SingleInstance::defaultName();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo folder(QFileInfo(path).path());
    EXPECT_NE(folder.absoluteFilePath(), QFileInfo(shared.path()).absoluteFilePath());
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther),
        QFile::Permissions());
    SingleInstance instance(path, anyPeer);
    EXPECT_TRUE(instance.listen());
}

QString userName()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString();
}

// No XDG_RUNTIME_DIR, and the folder Qt falls back to then, TMPDIR/runtime-<user>, made first
// by another user, so that Qt refuses it.
struct TakenRuntimeFolder {
    enum class Kind { anotherUsersFolder, link };
    explicit TakenRuntimeFolder(Kind kind)
    {
        const QByteArray path = QFile::encodeName(shared.filePath(QStringLiteral("runtime-") + userName()));
        if (kind == Kind::link) {
            QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            made = ::symlink(QFile::encodeName(elsewhere.path()).constData(), path.constData()) == 0;
        } else {
            // Owned by nobody, which takes root to arrange.
            made = ::mkdir(path.constData(), 0777) == 0 && ::chmod(path.constData(), 0777) == 0
                && ::chown(path.constData(), 65534, 65534) == 0;
        }
    }
    QTemporaryDir shared;
    QTemporaryDir elsewhere;
    ScopedEnvironment tmp{"TMPDIR", shared.path().toUtf8()};
    ScopedEnvironment xdg{"XDG_RUNTIME_DIR", std::nullopt};
    bool made = false;
};

// Without the runtime folder the launches meet in the private folder, or at the abstract name when
// that is refused: either way one of two at once runs, and a later launch reaches it.
TEST_F(SingleInstanceTest, RuntimeFolderTakenByAnotherUserFallsBackToThePrivateFolder)
{
    using Kind = TakenRuntimeFolder::Kind;
    for (const bool privateFolderRefused : {false, true})
        for (const auto& [what, kind] : {std::pair{"another user's folder", Kind::anotherUsersFolder},
                 std::pair{"a link to elsewhere", Kind::link}}) {
            SCOPED_TRACE(what);
            SCOPED_TRACE(privateFolderRefused ? "the private folder refused" : "the private folder");
            TempHome caseHome;
            TakenRuntimeFolder taken(kind);
            if (!taken.made && errno == EPERM && ::geteuid() != 0)
                continue; // another user's folder takes root
            ASSERT_TRUE(taken.made) << std::strerror(errno);
            const QString folder = caseHome.filePath(QStringLiteral(".cache/harlune/instance"));
            if (privateFolderRefused) {
                ASSERT_TRUE(QDir().mkpath(caseHome.filePath(QStringLiteral(".cache")))
                    && QFile::link(taken.elsewhere.path(), caseHome.filePath(QStringLiteral(".cache/harlune"))));
            }
            LogCapture::shared().clear();
            name = SingleInstance::defaultName();
            const QString said = privateFolderRefused
                ? QStringLiteral("single instance: no usable runtime folder, and %1/.cache/harlune is a symbolic link; "
                                 "using the abstract socket name %2")
                      .arg(caseHome.path(), SingleInstance::abstractName())
                : QStringLiteral("single instance: no usable runtime folder; using ") + folder;
            EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")), QStringList{said});
            if (privateFolderRefused) {
                EXPECT_EQ(name, SingleInstance::abstractName());
            } else {
                EXPECT_EQ(QFileInfo(name).path(), folder) << name.toStdString();
            }

            const std::vector<SingleInstance::Claim> claims = claimTogether(name, 500);
            EXPECT_EQ(count(claims, SingleInstance::Claim::first), 1);
            EXPECT_EQ(count(claims, SingleInstance::Claim::noAnswer), 1);
            aLaterLaunchHandsOver();
        }
}

// The private folder is used only when nobody but this user or root can change a folder on the
// way to it, and it and the folder above it are this user's: modes are mended, anything else is
// refused, and the launches then meet at the abstract name.
TEST_F(SingleInstanceTest, PrivateFolderIsThisUsersOwn)
{
    const auto folder = [](const QByteArray& path) {
        return (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST) && ::chmod(path.constData(), 0777) == 0;
    };
    const auto link = [](const QByteArray& path) { return ::symlink("/tmp", path.constData()) == 0; };
    const auto foreign = [&](const QByteArray& path) {
        return folder(path) && ::chown(path.constData(), 65534, 65534) == 0;
    };
    const auto foreignLink = [&](const QByteArray& path) {
        return link(path) && ::lchown(path.constData(), 65534, 65534) == 0;
    };
    const auto file = [](const QByteArray& path) { return QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly); };
    struct Case {
        const char* name;
        const char* where; // below the home folder
        std::function<bool(const QByteArray&)> make;
        const char* refused; // what the problem says, or nothing when the folder is used
    };
    const Case cases[] = {
        {"an open folder", ".cache/harlune/instance", folder, nullptr},
        {"an open folder above", ".cache/harlune", folder, nullptr},
        {"a link", ".cache/harlune/instance", link, "is a symbolic link"},
        {"a link above", ".cache/harlune", link, "is a symbolic link"},
        {"another user's folder", ".cache/harlune/instance", foreign, "belongs to uid 65534"},
        {"another user's folder above", ".cache/harlune", foreign, "belongs to uid 65534"},
        {"a file", ".cache/harlune/instance", file, "is not a folder"},
        {"a cache folder others can write to", ".cache", folder, "is writable by other users"},
        {"a cache folder that is another user's link", ".cache", foreignLink, "is a symbolic link"},
        {"a home folder others can write to", "", folder, "is writable by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        const QString where = QDir::cleanPath(caseHome.filePath(QLatin1String(c.where)));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(where).path()));
        if (!c.make(QFile::encodeName(where)) && errno == EPERM && ::geteuid() != 0)
            continue; // another user's folder takes root
        ASSERT_TRUE(QFileInfo(where).exists() || QFileInfo(where).isSymLink()) << std::strerror(errno);
        QString problem;
        const QString used = SingleInstance::privateFolder(&problem);
        if (c.refused) {
            EXPECT_EQ(used.toStdString(), "");
            EXPECT_EQ(problem.toStdString(), (where + u' ' + QLatin1String(c.refused)).toStdString());
            // Nor does a launch then use it.
            TakenRuntimeFolder taken(TakenRuntimeFolder::Kind::link);
            LogCapture::shared().clear();
            EXPECT_EQ(SingleInstance::defaultName(), SingleInstance::abstractName());
            EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
                QStringList{QStringLiteral("single instance: no usable runtime folder, and %1; using the abstract "
                                           "socket name %2")
                                .arg(problem, SingleInstance::abstractName())});
            continue;
        }
        EXPECT_EQ(used.toStdString(), caseHome.filePath(QStringLiteral(".cache/harlune/instance")).toStdString())
            << problem.toStdString();
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(used).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(used).path()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 022, 0u) << "nobody else may write above it";
    }
}

// A place whose socket's path would be too long is passed over for the next one.
TEST_F(SingleInstanceTest, DefaultNameFitsASocket)
{
    QString deep = runtime.path();
    while (QFile::encodeName(deep).size() <= SingleInstance::longestSocketPath())
        deep += QStringLiteral("/a-folder-of-a-deep-home");
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString file = QStringLiteral("/harlune-") + SingleInstance::abstractName().right(16);
    const QString cacheFolder = home.filePath(QStringLiteral(".cache/harlune/instance"));
    const QString tooLong = QStringLiteral("single instance: %1 is too long for a socket (at most 106 bytes)");
    struct Case {
        const char* name;
        bool deepRuntime, deepCache;
        QString used;
        QString said; // the log's line, if any
    };
    const Case cases[] = {
        {"both fit", false, false, runtime.path() + file, QString()},
        {"the runtime folder too deep", true, false, cacheFolder + file,
            tooLong.arg(deep + file) + QStringLiteral("; using ") + cacheFolder},
        {"both too deep", true, true, SingleInstance::abstractName(),
            tooLong.arg(deep + file)
                + QStringLiteral(", and %1 is too long for a socket (at most 106 bytes); using the abstract socket "
                                 "name %2")
                      .arg(deep + QStringLiteral("/harlune/instance") + file, SingleInstance::abstractName())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", QFile::encodeName(c.deepRuntime ? deep : runtime.path()));
        ScopedEnvironment cache("XDG_CACHE_HOME", c.deepCache ? std::optional(QFile::encodeName(deep)) : std::nullopt);
        LogCapture::shared().clear();
        EXPECT_EQ(SingleInstance::defaultName().toStdString(), c.used.toStdString());
        EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")).join(u'\n').toStdString(),
            c.said.toStdString());
    }
}

// Launches that cannot open the lock file (a folder stands in its place) all take the abstract
// name as their lock instead, and each says so in one line.
TEST_F(SingleInstanceTest, WithoutTheLockFileOnlyOneLaunchRuns)
{
    ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
    LogCapture::shared().clear();
    const std::vector<SingleInstance::Claim> claims = claimTogether(name, 500);
    EXPECT_EQ(count(claims, SingleInstance::Claim::first), 1);
    EXPECT_EQ(count(claims, SingleInstance::Claim::noAnswer), 1);
    const QString note = QStringLiteral(
        "single instance: cannot open %1.lock (Is a directory); the lock is %2 instead; ")
                             .arg(name, SingleInstance::abstractName());
    QStringList said = LogCapture::shared().matching(QStringLiteral("single instance:"));
    said.sort();
    EXPECT_EQ(said,
        (QStringList{note
                + QStringLiteral("a Harlune holds the lock but does not answer at %1, so this one exits")
                      .arg(SingleInstance::abstractName()),
            note + QStringLiteral("no Harlune of this user answers at %1, so this one runs").arg(name)}));
}

// A name of the longest length a socket takes is reached; one a byte longer is not, and then the
// lock still lets only one run, and a second launch says why at once instead of waiting out its
// time.
TEST_F(SingleInstanceTest, SocketNameLimitIsExact)
{
    const QString stem = runtime.filePath(QStringLiteral("harlune-"));
    // Qt's limit on Linux: the socket address less two bytes.
    const qsizetype longest = 106;
    for (const qsizetype bytes : {longest - 1, longest, longest + 1, longest + 2}) {
        SCOPED_TRACE(bytes);
        name = stem + QString(bytes - QFile::encodeName(stem).size(), u'x');
        SingleInstance running(name, anyPeer);
        ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        LogCapture::shared().clear();
        const bool fits = bytes <= longest;
        EXPECT_EQ(running.listen(), fits);
        if (fits) {
            EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
            EXPECT_EQ(reopens, 1);
            EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")), QStringList());
            continue;
        }
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(SingleInstance(name, anyPeer).claim(60000), SingleInstance::Claim::noAnswer);
        EXPECT_LT(waited.elapsed(), 30000) << "not after the time-out";
        EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
            (QStringList{QStringLiteral("single instance: %1 is too long for a socket (at most 106 bytes); a second "
                                        "start will not reach this one")
                             .arg(name),
                QStringLiteral("single instance: a Harlune holds the lock, and %1 is too long for a socket to reach "
                               "it, so this one exits")
                    .arg(name)}));
    }
}

// Without the lock file and with a name too long for a socket, a launch cannot ask a Harlune at
// the name: it runs, found at the abstract name, and a later such launch hands over to it.
TEST_F(SingleInstanceTest, WithoutTheLockFileANameTooLongForASocketStillLetsOneRun)
{
    name = runtime.filePath(QStringLiteral("harlune-")) + QString(120, u'x');
    ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
    const QString note = QStringLiteral(
        "single instance: cannot open %1.lock (Is a directory); the lock is %2 instead; ")
                             .arg(name, SingleInstance::abstractName());
    LogCapture::shared().clear();
    SingleInstance running(name, anyPeer);
    ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
        QStringList{
            note + QStringLiteral("%1 is too long for a socket to ask a Harlune there, so this one runs").arg(name)});
    EXPECT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };
    LogCapture::shared().clear();
    EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
        QStringList{note + QStringLiteral("handed over to the running Harlune")});
}

// A launch that holds the lock file still finds a Harlune that runs without it, at the abstract
// name, and hands over to it.
TEST_F(SingleInstanceTest, LockHolderHandsOverToAHarluneWithoutTheLockFile)
{
    ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
    SingleInstance lockless(name, anyPeer);
    ASSERT_EQ(lockless.claim(200), SingleInstance::Claim::first);
    ASSERT_TRUE(lockless.listen());
    int reopens = 0;
    lockless.onReopen = [&] { ++reopens; };
    ASSERT_TRUE(QDir().rmdir(name + QStringLiteral(".lock")));
    LogCapture::shared().clear();
    EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
        QStringList{
            QStringLiteral("single instance: handed over to the Harlune at %1, which runs without the lock file")
                .arg(SingleInstance::abstractName())});
}

// The lock decides before anybody listens: a launch that finds it taken waits for its holder
// instead of starting too.
TEST_F(SingleInstanceTest, OnlyOneClaimIsFirst)
{
    SingleInstance running(name, anyPeer);
    EXPECT_EQ(running.claim(200), SingleInstance::Claim::first);
    SingleInstance early(name, anyPeer);
    EXPECT_EQ(early.claim(200), SingleInstance::Claim::noAnswer) << "the holder does not listen yet";

    ASSERT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };
    EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, LockGoesWithItsHolder)
{
    {
        SingleInstance gone(name, anyPeer);
        ASSERT_EQ(gone.claim(200), SingleInstance::Claim::first);
    }
    SingleInstance next(name, anyPeer);
    EXPECT_EQ(next.claim(200), SingleInstance::Claim::first);
}

// A program started by the holder outlives it; the lock must not pass to that program.
TEST_F(SingleInstanceTest, LockDoesNotPassToAProgramItsHolderStarted)
{
    pid_t child = -1;
    {
        SingleInstance holder(name, anyPeer);
        ASSERT_EQ(holder.claim(200), SingleInstance::Claim::first);
        const char* argv[] = {"sleep", "30", nullptr};
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    SingleInstance next(name, anyPeer);
    const SingleInstance::Claim claimed = next.claim(200);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(claimed, SingleInstance::Claim::first);
}

// A socket file nobody listens on, as a process that was killed leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A start whose lock file cannot be opened (here a folder stands in its place) never takes the
// name from a process that listens there: it takes the abstract name as its lock, hands over to a
// Harlune that answers at the name, and says on the log what it does.
TEST_F(SingleInstanceTest, StartWithoutTheLockNeverTakesTheSocket)
{
    enum class AtName { runningHarlune, silentListener, staleSocket, nothing };
    struct Case {
        const char* name;
        AtName atName;
        SingleInstance::Claim claim;
        const char* said;
    };
    const Case cases[] = {
        {"a running Harlune", AtName::runningHarlune, SingleInstance::Claim::handedOver,
            "handed over to the running Harlune"},
        {"a listener that does not answer", AtName::silentListener, SingleInstance::Claim::noAnswer,
            "a Harlune listens at %1 but does not answer, so this one exits"},
        {"a stale socket", AtName::staleSocket, SingleInstance::Claim::first,
            "no Harlune of this user answers at %1, so this one runs"},
        {"nothing", AtName::nothing, SingleInstance::Claim::first,
            "no Harlune of this user answers at %1, so this one runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        name = folder.filePath(QStringLiteral("harlune-test"));
        auto running = std::make_unique<SingleInstance>(name, anyPeer);
        ASSERT_EQ(running->claim(200), SingleInstance::Claim::first);
        int reopens = 0;
        running->onReopen = [&] { ++reopens; };
        QLocalServer silent;
        if (c.atName == AtName::runningHarlune)
            ASSERT_TRUE(running->listen());
        else if (c.atName == AtName::silentListener)
            ASSERT_TRUE(silent.listen(name));
        else if (c.atName == AtName::staleSocket)
            leaveStaleSocket(name);
        if (c.atName != AtName::runningHarlune)
            running.reset();
        ASSERT_TRUE(QDir().rename(name + QStringLiteral(".lock"), name + QStringLiteral(".old-lock")));
        ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
        LogCapture::shared().clear();

        SingleInstance lockless(name, anyPeer);
        EXPECT_EQ(c.atName == AtName::runningHarlune ? secondClaim(anyPeer, 3000) : lockless.claim(300), c.claim);
        EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
            QStringList{
                QStringLiteral("single instance: cannot open %1.lock (Is a directory); the lock is %2 instead; ")
                    .arg(name, SingleInstance::abstractName())
                + QString::fromLatin1(c.said).replace(QStringLiteral("%1"), name)});
        if (c.claim == SingleInstance::Claim::first) {
            EXPECT_TRUE(lockless.listen()) << "at the abstract name";
        }
        if (c.atName == AtName::runningHarlune) {
            EXPECT_EQ(reopens, 1);
            EXPECT_EQ(secondClaim(anyPeer, 3000), SingleInstance::Claim::handedOver) << "still reached";
            EXPECT_EQ(reopens, 2);
        }
        if (c.atName == AtName::silentListener) {
            QLocalSocket probe;
            probe.connectToServer(name);
            EXPECT_TRUE(probe.waitForConnected(1000)) << "the listener still has its socket";
        }
        if (c.atName == AtName::staleSocket) {
            EXPECT_TRUE(QFileInfo::exists(name)) << "not removed without the lock";
        }
    }
}

// Without a name nothing can keep a second Harlune out: the launch does not run.
TEST_F(SingleInstanceTest, EmptyNameIsRefused)
{
    SingleInstance nowhere(QString(), anyPeer);
    LogCapture::shared().clear();
    EXPECT_EQ(nowhere.claim(200), SingleInstance::Claim::noAnswer);
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("single instance:")),
        QStringList{QStringLiteral("single instance: no name to find a running Harlune by, so this one exits")});
    EXPECT_FALSE(nowhere.listen());
}

} // namespace
