// Harlune's entry point: checks for a display, builds the Linux platform once, hands a second
// launch over to the running instance, and runs the application delegate until quit.
#include "AppDelegate.h"
#include "Config.h"
#include "Log.h"
#include "Paste/Paster.h"
#include "Platform/Linux/LinuxAudioInput.h"
#include "Platform/Linux/LinuxKeyEvents.h"
#include "Platform/Linux/LinuxLoginItems.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/LinuxPeerCredentials.h"
#include "Platform/Linux/LinuxPermissions.h"
#include "Platform/Linux/LinuxQuitSignals.h"
#include "Platform/Linux/LinuxSpeechRecognition.h"
#include "Platform/Linux/LinuxSystemLog.h"
#include "Platform/Linux/LinuxWhisperKit.h"
#include "Platform/Linux/LinuxWindowFocus.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Platform/Linux/ProcessExit.h"
#include "Platform/Linux/X11Session.h"
#include "SingleInstance.h"
#include "ViewKit.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

// What the quit may take once the event loop has ended: the engines' stops, the clipboard's
// handover to a clipboard manager, the log.
constexpr std::chrono::milliseconds teardownLimit{1000};
// From the moment the quit begins: a paste's restore may still wait for its target first.
constexpr std::chrono::milliseconds quitLimit = std::chrono::milliseconds(Paster::defaultDelays.capMs) + teardownLimit;

int run(int argc, char** argv)
{
    // Without a display Qt would abort with a core dump.
    if (const std::optional<QString> problem = X11Session::problem()) {
        std::fprintf(stderr, "%s\n", qPrintable(*problem));
        return 1;
    }
    // Under Wayland the window and the clipboard go through Xwayland with the keys and the paste.
    X11Session::chooseX11Platform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harlune"));
    QApplication::setOrganizationDomain(QStringLiteral("harlune.app"));
    QApplication::setDesktopFileName(QStringLiteral("harlune"));
    QApplication::setWindowIcon(ViewKit::applicationIcon());
    QApplication::setApplicationVersion(QStringLiteral(HARLUNE_VERSION));
    // Closing the main window leaves Harlune running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultName(), LinuxPeerCredentials::isSameUser);
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::noAnswer: // the claim said why
        return 1;
    }

    // Never destroyed: the log may be written until the process ends.
    static LinuxSystemLog systemLog;
    Log::setSystemLog(&systemLog);

    LinuxLoginItems loginItems;
    LinuxPermissions permissions([](bool) { return LinuxKeyEvents::isTrusted(); });
    LinuxKeyEvents keyEvents;
    LinuxPasteboard pasteboard;
    LinuxAudioInput audioInput;
    LinuxSpeechRecognition speechRecognition;
    LinuxWorkspace workspace;
    LinuxWindowFocus windowFocus;
    LinuxWhisperKitFactory whisperKitFactory;
    const Platform platform{systemLog, loginItems, permissions, keyEvents, pasteboard, audioInput, speechRecognition,
        workspace, windowFocus};
    EngineServices services{speechRecognition, whisperKitFactory};

    AppDelegate delegate(platform, [&services](const Config& config) { return config.makeASREngine(services); });
    instance.onReopen = [&delegate] { delegate.applicationShouldHandleReopen(false); };
    instance.listen();
    // From the quit on, a new start waits for the lock and becomes the running Harlune.
    delegate.onQuitBegins = [&instance] {
        instance.stopListening();
        ProcessExit::endWithin(quitLimit);
    };
    // Logout, kill and Ctrl+C end Harlune as its Quit does.
    LinuxQuitSignals quitSignals;
    quitSignals.onQuit = [&delegate] { delegate.quit(); };
    ProcessExit::guard();

    // Launching finishes on the event loop's first pass.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    if (X11Session::isWayland())
        QTimer::singleShot(0, &delegate, &AppDelegate::tellKeysReachOnlyX11Windows);
    const int status = QApplication::exec();
    ProcessExit::endWithin(teardownLimit);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's name lookups and whisper.cpp's threads may still run: nothing waits for them.
    ProcessExit::end(run(argc, argv));
}
