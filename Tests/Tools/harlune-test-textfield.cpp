// A separate X client for the tests: a window with one text field, or a clipboard owner.
//
//   harlune-test-textfield [--output FILE] [--stamps FILE]
//       Shows a window whose only text field has the keyboard focus. Prints "ready" once the
//       field has the focus, then "text: <field text>" after every change, one line each,
//       flushed. With --output, also writes the field's text to FILE after every change; with
//       --stamps, appends "<nanoseconds since the epoch> <field text>" to FILE (the benchmark).
//   harlune-test-textfield --copy TEXT
//       Prints "ready"; for every line read on stdin puts TEXT on the clipboard and prints
//       "copied". Stays alive, serving the clipboard, until killed or stdin closes.
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int runCopier(QApplication& app, const QString& text)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            app.quit();
            return;
        }
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
        say(QStringLiteral("copied"));
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

void appendStamp(const QString& path, const QString& text)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QByteArray::number(qint64(std::chrono::nanoseconds(now).count())) + ' ' + text.toUtf8() + '\n');
}

int runTextField(QApplication& app, const QString& outputPath, const QString& stampsPath)
{
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("harlune-test-textfield"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged, &field, [&](const QString& text) {
        if (!stampsPath.isEmpty())
            appendStamp(stampsPath, text);
        say(QStringLiteral("text: ") + text);
        if (outputPath.isEmpty())
            return;
        QFile file(outputPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer focusCheck;
    QObject::connect(&focusCheck, &QTimer::timeout, &field, [&] {
        if (field.isActiveWindow() && field.hasFocus()) {
            focusCheck.stop();
            say(QStringLiteral("ready"));
        } else {
            field.activateWindow();
        }
    });
    focusCheck.start(50);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("output"), QStringLiteral("File that receives the text."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("stamps"), QStringLiteral("File that receives each change's time."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("copy"), QStringLiteral("Text to put on the clipboard."), QStringLiteral("text")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("copy")))
        return runCopier(app, parser.value(QStringLiteral("copy")));
    return runTextField(app, parser.value(QStringLiteral("output")), parser.value(QStringLiteral("stamps")));
}
