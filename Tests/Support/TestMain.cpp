// Shared main of every test executable: a Qt application object, the log pointed at a
// temporary file and captured, then GoogleTest.
#include "LogCapture.h"

#include "Log.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef HARLUNE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
#ifdef HARLUNE_TEST_GUI
    // Outside the test session (listing the tests, say) there is no display to open.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    QTemporaryDir logFolder;
    Log::setFilePath(logFolder.filePath(QStringLiteral("harlune.log")));
    Log::setSystemLog(&LogCapture::shared());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Log::waitForPendingWrites();
    return result;
}
