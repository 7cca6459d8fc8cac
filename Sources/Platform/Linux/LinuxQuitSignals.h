#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C in a terminal) become a call of onQuit on
// the thread that made the object, through a pipe the handler writes one byte to. One object
// at a time; its end gives the signals back their default action.
class LinuxQuitSignals : public QObject {
    Q_OBJECT
public:
    explicit LinuxQuitSignals(QObject* parent = nullptr);
    ~LinuxQuitSignals() override;

    std::function<void()> onQuit = [] {};

private:
    void drain();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
