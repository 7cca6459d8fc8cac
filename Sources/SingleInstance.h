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
    // folder. An empty name (no private folder) neither hands over nor listens.
    explicit SingleInstance(QString name, PeerCheck isSameUser, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,      // this process is the one instance, or no running one answers: listen()
        handedOver, // the running instance reopened: this process should end
        noAnswer,   // another process holds the lock but did not answer in time
    };
    // Takes the lock, or else hands over to its holder, retrying while the holder is still
    // starting up or going away. Simultaneous launches: exactly one of them gets first. When
    // the lock file cannot be opened, hands over to whoever answers at the name and says so.
    Claim claim(int timeoutMs = 10000);

    // Takes the name for this process; later launches then reach onReopen on this thread. A
    // socket left at the name is replaced only by the lock's holder.
    bool listen();

    std::function<void()> onReopen = [] {};

    // Empty when there is no runtime folder private to the user.
    static QString defaultName();

private:
    // nobody: no process listens at the name; none: one does, but did not reopen.
    enum class Answer { reopened, none, nobody, stranger };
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
    QString lockError_; // why the lock file could not be opened
    bool withoutLock_ = false;
};
