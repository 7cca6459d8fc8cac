#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

// One Harlune per user: a later launch finds the running one over a local socket, asks it to
// reopen and exits once it has answered.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Whether the process at the other end of a connected socket is this user's.
    using PeerCheck = std::function<bool(qintptr socketDescriptor)>;

    // name: the socket's path; by default one per home folder, in the user's private runtime
    // folder. An empty name (no private folder) neither hands over nor listens.
    explicit SingleInstance(QString name, PeerCheck isSameUser, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance of this user handled the reopen request and said so: this
    // process should end. False otherwise, also when the instance there does not answer.
    bool handOverToRunningInstance(int timeoutMs = 1000);
    // Takes the name for this process; later launches then reach onReopen on this thread.
    bool listen();

    std::function<void()> onReopen = [] {};

    // Empty when there is no runtime folder private to the user.
    static QString defaultName();

private:
    void accept();
    void answer(QLocalSocket* socket);

    QString name_;
    PeerCheck isSameUser_;
    QLocalServer* server_ = nullptr;
};
