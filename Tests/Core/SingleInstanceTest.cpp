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

TEST_F(SingleInstanceTest, FirstLaunchFindsNobodyAndListens)
{
    SingleInstance first(name, anyPeer);
    EXPECT_EQ(first.claim(200), SingleInstance::Claim::first);
    EXPECT_TRUE(first.listen());
}

TEST_F(SingleInstanceTest, SecondLaunchHandsAReopenToTheRunningOne)
{
    aLaterLaunchHandsOver();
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

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefusedOnBothSides)
{
    struct Case {
        const char* name;
        SingleInstance::PeerCheck running;
        SingleInstance::PeerCheck second;
    };
    for (const Case& c : {Case{"running refuses", noPeer, anyPeer}, Case{"second refuses", anyPeer, noPeer}}) {
        SCOPED_TRACE(c.name);
        SingleInstance running(name, c.running);
        ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(running.listen());
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        EXPECT_NE(secondClaim(c.second, 500), SingleInstance::Claim::handedOver);
        spinFor(100); // nor a late one
        EXPECT_EQ(reopens, 0);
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
    TempHome other;
    EXPECT_NE(first, SingleInstance::defaultName());
    EXPECT_EQ(QFileInfo(first).path(), runtimeFolder.path()) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("harlune-")));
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

TEST_F(SingleInstanceTest, RuntimeFolderTakenByAnotherUserFallsBackToThePrivateFolder)
{
    using Kind = TakenRuntimeFolder::Kind;
    for (const auto& [what, kind] :
        {std::pair{"another user's folder", Kind::anotherUsersFolder}, std::pair{"a link to elsewhere", Kind::link}}) {
        SCOPED_TRACE(what);
        TempHome caseHome;
        TakenRuntimeFolder taken(kind);
        ASSERT_TRUE(taken.made) << std::strerror(errno);
        LogCapture::shared().clear();
        name = SingleInstance::defaultName();
        const QString folder = caseHome.filePath(QStringLiteral(".cache/harlune/instance"));
        EXPECT_EQ(QFileInfo(name).path(), folder) << name.toStdString();
        EXPECT_TRUE(
            LogCapture::shared().contains(QStringLiteral("single instance: no usable runtime folder; using ") + folder))
            << LogCapture::shared().messages().join(u'\n').toStdString();

        // Two launches at once: one runs, and the other, as nobody listens yet, gives up.
        const std::vector<SingleInstance::Claim> claims = claimTogether(name, 500);
        EXPECT_EQ(count(claims, SingleInstance::Claim::first), 1);
        EXPECT_EQ(count(claims, SingleInstance::Claim::noAnswer), 1);

        aLaterLaunchHandsOver();
    }
}

// The private folder is used only when it is this user's and nobody else can write to it or to
// the folder above it: modes are mended, anything else is refused.
TEST_F(SingleInstanceTest, PrivateFolderIsThisUsersOwn)
{
    const auto folder = [](const QByteArray& path) {
        return ::mkdir(path.constData(), 0777) == 0 && ::chmod(path.constData(), 0777) == 0;
    };
    const auto link = [](const QByteArray& path) { return ::symlink("/tmp", path.constData()) == 0; };
    const auto foreign = [&](const QByteArray& path) {
        return folder(path) && ::chown(path.constData(), 65534, 65534) == 0;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        const QString where = caseHome.filePath(QLatin1String(c.where));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(where).path()));
        ASSERT_TRUE(c.make(QFile::encodeName(where))) << std::strerror(errno);
        QString problem;
        const QString used = SingleInstance::privateFolder(&problem);
        if (c.refused) {
            EXPECT_EQ(used.toStdString(), "");
            EXPECT_EQ(problem.toStdString(), (where + u' ' + QLatin1String(c.refused)).toStdString());
            // Nor does a launch then use it.
            TakenRuntimeFolder taken(TakenRuntimeFolder::Kind::link);
            LogCapture::shared().clear();
            EXPECT_EQ(SingleInstance::defaultName(), QString());
            EXPECT_TRUE(LogCapture::shared().contains(
                QStringLiteral("single instance: no usable runtime folder, and ") + problem))
                << LogCapture::shared().messages().join(u'\n').toStdString();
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

// Launches that cannot open the lock file (a folder stands in its place) all take one in the
// private folder instead: of two at the same moment exactly one runs, and a later one reaches it.
TEST_F(SingleInstanceTest, WithoutTheLockFileOnlyOneLaunchRuns)
{
    ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
    const QString folder = SingleInstance::privateFolder();
    ASSERT_FALSE(folder.isEmpty());
    LogCapture::shared().clear();
    const std::vector<SingleInstance::Claim> claims = claimTogether(name, 500);
    EXPECT_EQ(count(claims, SingleInstance::Claim::first), 1);
    EXPECT_EQ(count(claims, SingleInstance::Claim::noAnswer), 1);
    const QStringList said = LogCapture::shared().matching(QStringLiteral("single instance: cannot open"));
    ASSERT_EQ(said.size(), 2) << said.join(u'\n').toStdString();
    for (const QString& line : said)
        EXPECT_TRUE(line.contains(QStringLiteral("; the lock is %1/harlune-").arg(folder))) << line.toStdString();

    aLaterLaunchHandsOver();
}

// A folder so deep that the socket's path does not fit: the lock still lets only one run, and
// a second launch says why it cannot hand over instead of waiting out its time.
TEST_F(SingleInstanceTest, NameTooLongForASocketStillLetsOnlyOneRun)
{
    QString deep = runtime.path();
    while (QFile::encodeName(deep).size() < 110)
        deep += QStringLiteral("/a-folder-of-a-deep-home");
    ASSERT_TRUE(QDir().mkpath(deep));
    name = deep + QStringLiteral("/harlune-test");
    SingleInstance running(name, anyPeer);
    ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
    LogCapture::shared().clear();
    EXPECT_FALSE(running.listen());
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("single instance: %1 is too long for a socket (at most "
                                                             "107 bytes); a second start will not reach this one")
                                                  .arg(name)));
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(SingleInstance(name, anyPeer).claim(60000), SingleInstance::Claim::noAnswer);
    EXPECT_LT(waited.elapsed(), 30000) << "not after the time-out";
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral(
        "single instance: a Harlune holds the lock, and %1 is too long for a socket to reach it, so this one exits")
                                                  .arg(name)));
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
// name from a process that listens there, and says on the log what it does instead: with the
// private folder's lock or, when there is none, with no lock at all.
TEST_F(SingleInstanceTest, StartWithoutTheLockNeverTakesTheSocket)
{
    enum class AtName { runningHarlune, silentListener, staleSocket, nothing };
    struct Case {
        const char* name;
        AtName atName;
        SingleInstance::Claim claim;
        bool listens; // whether the lockless start then takes the name
        const char* said;
    };
    const Case cases[] = {
        {"a running Harlune", AtName::runningHarlune, SingleInstance::Claim::handedOver, false,
            "handed over to the running Harlune"},
        {"a listener that does not answer", AtName::silentListener, SingleInstance::Claim::noAnswer, false,
            "does not answer, so this one exits"},
        {"a stale socket", AtName::staleSocket, SingleInstance::Claim::first, false, "runs and listens only if"},
        {"nothing", AtName::nothing, SingleInstance::Claim::first, true, "runs and listens only if"},
    };
    for (const bool withPrivateFolder : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(withPrivateFolder ? "with the private folder's lock" : "without a private folder");
            // A file where the cache folder should be leaves no private folder.
            home.writeFile(QStringLiteral("not-a-folder"), "");
            ScopedEnvironment cache("XDG_CACHE_HOME",
                withPrivateFolder ? std::nullopt
                                  : std::optional(QFile::encodeName(home.filePath(QStringLiteral("not-a-folder")))));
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
            const QStringList said = LogCapture::shared().matching(QStringLiteral("single instance: cannot open"));
            ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
            EXPECT_TRUE(said[0].contains(QLatin1String(c.said))) << said[0].toStdString();
            EXPECT_TRUE(said[0].contains(
                withPrivateFolder ? QStringLiteral("; the lock is ") : QStringLiteral(".lock (Is a directory), and ")))
                << said[0].toStdString();
            if (c.claim == SingleInstance::Claim::first) {
                EXPECT_EQ(lockless.listen(), c.listens);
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

TEST_F(SingleInstanceTest, EmptyNameNeitherHandsOverNorListens)
{
    SingleInstance nowhere(QString(), anyPeer);
    EXPECT_EQ(nowhere.claim(200), SingleInstance::Claim::first);
    EXPECT_FALSE(nowhere.listen());
}

} // namespace
