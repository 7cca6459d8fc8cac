#pragma once

#include <QProcess>
#include <QStringList>

// Runs the harlune-test-textfield tool, or another test tool built next to the tests, as a
// separate X client and reads what it prints. The process is killed when the object goes.
class TextFieldProcess {
public:
    explicit TextFieldProcess(QString tool = QStringLiteral("harlune-test-textfield"))
        : tool_(std::move(tool))
    {
    }
    ~TextFieldProcess();
    TextFieldProcess(const TextFieldProcess&) = delete;
    TextFieldProcess& operator=(const TextFieldProcess&) = delete;

    // Starts the tool with the arguments and waits until it prints "ready".
    bool start(const QStringList& arguments = {}, int timeoutMs = 10000);
    // Waits, running the event loop, until the tool has printed the line.
    bool waitForLine(const QString& line, int timeoutMs = 5000);
    // The field's text as last reported ("text: ..."); empty before any change.
    QString text();
    QStringList lines();
    void write(const QByteArray& data) { process_.write(data); }
    qint64 processId() const { return process_.processId(); }

private:
    void readOutput();

    QString tool_;
    QProcess process_;
    QStringList lines_;
    QByteArray partial_;
};
