#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;

// One Harlune per user: the first launch takes a lock and keeps it for its life; a later launch
// finds the running one over a local socket, asks it to reopen and exits once it has answered.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Whether the process at the other end of a connected socket is this user's.
    using PeerCheck = std::function<bool(qintptr socketDescriptor)>;

    // name: where a later launch finds this one. A socket's path, whose lock file is beside it,
    // or '@' and an abstract socket name, which is its own lock (see defaultName()).
    explicit SingleInstance(QString name, PeerCheck isSameUser, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,      // this process is the one instance: listen()
        handedOver, // the running instance reopened: this process should end
        noAnswer,   // another process holds the lock but cannot be reached: this process should end
    };
    // Takes the lock, or else hands over to its holder, retrying while the holder is still
    // starting up or going away. Simultaneous launches: exactly one of them gets first. A launch
    // that cannot open the lock file takes abstractName() as its lock instead, and hands over to
    // whoever answers at the name; one that holds the lock file hands over to a Harlune that
    // answers at abstractName(). Anything but a plain first or hand-over is said in one line.
    Claim claim(int timeoutMs = 10000);

    // Takes the name for this process; later launches then reach onReopen on this thread. A
    // socket left at the name is replaced only by the lock's holder.
    bool listen();
    // Nobody reaches this process any more: the socket and its name go. The lock stays until the
    // process ends, so a launch meanwhile waits for it and then runs.
    void stopListening();

    std::function<void()> onReopen = [] {};

    // One name per home folder, in the first place that only this user can change: the runtime
    // folder, else privateFolder(), else abstractName(). Says on the log when it is not the first.
    static QString defaultName();
    // $XDG_CACHE_HOME/harlune/instance, made 0700; every folder from the root down to it is this
    // user's or root's and writable by nobody else (OwnFolder). Empty, with problem saying why,
    // when it is not.
    static QString privateFolder(QString* problem = nullptr);
    // '@' and an abstract socket name for this user and home folder. It needs no folder and goes
    // with its process; another user may take it, which its peer's user id tells.
    static QString abstractName();
    // The longest socket path, in bytes, that Qt listens on and connects to.
    static qsizetype longestSocketPath();

private:
    // nobody: no process listens at the name; none: one does, but did not reopen.
    // unreachable: the name is too long for a socket.
    enum class Answer { reopened, none, nobody, stranger, unreachable };
    enum class Lock { taken, held, failed };
    // Empty once this process holds the lock; else how the claim ends.
    std::optional<Claim> waitForTheLock(const QString& answersAt, const QDeadlineTimer& deadline);
    Claim askTheOtherPlace(const QString& other, const QDeadlineTimer& deadline);
    Answer ask(const QString& name, const QDeadlineTimer& deadline);
    // What each line of a claim starts with.
    QString prefix() const;
    // Says the line, if any, and returns the claim.
    static Claim say(const QString& line, Claim claim);
    // One line on the log and on standard error.
    static void tell(const QString& line);
    // Opens the lock file or, when it cannot be opened, chooses abstractName() as the lock.
    void openLock();
    Lock takeLock();
    QLocalServer* makeServer();
    void accept(QLocalServer* server);
    void answer(QLocalSocket* socket);

    QString name_;
    PeerCheck isSameUser_;
    // The socket at a path name, made by listen().
    QLocalServer* server_ = nullptr;
    // The abstract name, which is both a lock and a socket: the name itself, or the lock of a
    // launch that cannot open the lock file.
    QString lockName_;
    QLocalServer* lockServer_ = nullptr;
    int lockFile_ = -1;
    // Why the lock file could not be opened, and which lock is taken instead.
    QString lockNote_;
    bool answering_ = true;
};
