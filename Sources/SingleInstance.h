#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;

// One Harlune per user: the first launch takes a lock file beside the socket and keeps it for
// its life; a later launch finds the running one over the local socket, asks it to reopen and
// exits once it has answered.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Whether the process at the other end of a connected socket is this user's.
    using PeerCheck = std::function<bool(qintptr socketDescriptor)>;

    // name: the socket's path; by default one per home folder, in the user's private runtime
    // folder or else in privateFolder(). An empty name (no private folder) neither hands over
    // nor listens.
    explicit SingleInstance(QString name, PeerCheck isSameUser, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,      // this process is the one instance, or no running one answers: listen()
        handedOver, // the running instance reopened: this process should end
        noAnswer,   // another process holds the lock but did not answer in time
    };
    // Takes the lock, or else hands over to its holder, retrying while the holder is still
    // starting up or going away. Simultaneous launches: exactly one of them gets first. When
    // the lock file cannot be opened, the launches take one in privateFolder() instead, and the
    // one that gets it hands over to whoever answers at the name; each says so.
    Claim claim(int timeoutMs = 10000);

    // Takes the name for this process; later launches then reach onReopen on this thread. A
    // socket left at the name is replaced only by the lock's holder.
    bool listen();

    std::function<void()> onReopen = [] {};

    // Empty when there is no folder private to the user. Says on the log when it is not the
    // runtime folder.
    static QString defaultName();
    // $XDG_CACHE_HOME/harlune/instance, made 0700; empty, with problem saying why, when it is
    // a link, not a folder, another user's, or cannot be made private.
    static QString privateFolder(QString* problem = nullptr);

private:
    // nobody: no process listens at the name; none: one does, but did not reopen.
    // unreachable: the name is too long for a socket.
    enum class Answer { reopened, none, nobody, stranger, unreachable };
    Answer ask(int timeoutMs);
    Claim claimWithoutLock(const QDeadlineTimer& deadline);
    // One line on the log and on standard error.
    static void tell(const QString& line);
    // Opens the lock file on first use; true when this process holds the lock.
    bool takeLock();
    void accept();
    void answer(QLocalSocket* socket);

    QString name_;
    PeerCheck isSameUser_;
    QLocalServer* server_ = nullptr;
    int lockFile_ = -1;
    // Why the lock file could not be opened, and which lock is taken instead if any.
    QString lockNote_;
    bool otherLock_ = false;
    bool withoutLock_ = false;
};
