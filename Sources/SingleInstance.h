#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

// One Harlune per user: a later launch finds the running one over a local socket, asks it to
// reopen and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the socket's name; by default one per home folder.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance took the reopen request: this process should end.
    bool handOverToRunningInstance(int timeoutMs = 1000);
    // Takes the name for this process; later launches then reach onReopen on this thread.
    bool listen();

    std::function<void()> onReopen = [] {};

    static QString defaultName();

private:
    void accept();

    QString name_;
    QLocalServer* server_ = nullptr;
};
