// Harlune's entry point: builds the Linux platform once, hands a second launch over to the
// running instance, and runs the application delegate until quit.
#include "AppDelegate.h"
#include "Config.h"
#include "Log.h"
#include "SingleInstance.h"
#include "ViewKit.h"
#include "Platform/Linux/LinuxAudioInput.h"
#include "Platform/Linux/LinuxKeyEvents.h"
#include "Platform/Linux/LinuxLoginItems.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/LinuxPeerCredentials.h"
#include "Platform/Linux/LinuxPermissions.h"
#include "Platform/Linux/LinuxSpeechRecognition.h"
#include "Platform/Linux/LinuxSystemLog.h"
#include "Platform/Linux/LinuxWhisperKit.h"
#include "Platform/Linux/LinuxWindowFocus.h"
#include "Platform/Linux/LinuxWorkspace.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harlune"));
    QApplication::setOrganizationDomain(QStringLiteral("harlune.app"));
    QApplication::setDesktopFileName(QStringLiteral("harlune"));
    QApplication::setWindowIcon(ViewKit::applicationIcon());
    QApplication::setApplicationVersion(QStringLiteral(HARLUNE_VERSION));
    // Closing the main window leaves Harlune running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultName(), LinuxPeerCredentials::isSameUser);
    if (instance.handOverToRunningInstance())
        return 0;

    LinuxSystemLog systemLog;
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
    const Platform platform { systemLog, loginItems, permissions, keyEvents, pasteboard, audioInput,
        speechRecognition, workspace, windowFocus };
    EngineServices services { speechRecognition, whisperKitFactory };

    AppDelegate delegate(platform, [&services](const Config& config) { return config.makeASREngine(services); });
    instance.onReopen = [&delegate] { delegate.applicationShouldHandleReopen(false); };
    instance.listen();

    // Launching finishes on the event loop's first pass.
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    const int status = QApplication::exec();
    Log::waitForPendingWrites();
    return status;
}
