/*
 * Tests which desktop settings program LinuxWorkspace starts for sound and for accessibility.
 * FakePrograms makes a temporary folder the entire PATH and installs shell scripts in it that
 * record their name and arguments, so each test sees what ran. With nothing installed, both
 * openers fail and log the candidates they looked for. When several candidates are installed, the
 * one earlier in the search order wins.
 */
#include "Platform/Linux/LinuxWorkspace.h"

#include "EventLoop.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A folder to serve as the whole PATH, with fake settings programs that append their name and
// arguments to a record file.
class FakePrograms {
public:
    // dir_ is declared before path_, so it exists when its path replaces PATH. Destruction runs in
    // reverse, so PATH is restored before the folder is removed.
    FakePrograms() : path_("PATH", dir_.path().toUtf8()) {}

    void install(const QString& name) const
    {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each run appends one line, the script's name and then its arguments. For example,
        // pavucontrol started with --tab=4 writes "pavucontrol --tab=4".
        file.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(name, record()).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString record() const { return dir_.filePath(QStringLiteral("record")); }
    // The first line a started program wrote, once there is one.
    QString started() const
    {
        QFile file(record());
        // The record may not exist yet when the opener returns, so this polls until it has
        // content. If the wait gives up, the open fails and an empty string makes the comparison
        // fail.
        waitUntil([&] { return file.size() > 0; });
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readLine()).trimmed() : QString();
    }

private:
    QTemporaryDir dir_;
    ScopedEnvironment path_;
};

using Opener = bool (LinuxWorkspace::*)();

TEST(LinuxWorkspaceTest, NoSettingsProgramFailsAndIsLogged)
{
    const FakePrograms none;
    LogCapture::shared().clear();
    LinuxWorkspace workspace;
    EXPECT_FALSE(workspace.openMicrophoneSettings());
    EXPECT_FALSE(workspace.openAccessibilitySettings());
    // Both failures are logged, sound first, each listing every candidate in the order searched.
    EXPECT_EQ(LogCapture::shared().matching(QStringLiteral("No ")),
        (QStringList { QStringLiteral("No sound settings program could be started (looked for gnome-control-center "
                                      "systemsettings systemsettings5 pavucontrol-qt pavucontrol)"),
            QStringLiteral("No accessibility settings program could be started (looked for gnome-control-center "
                           "systemsettings systemsettings5 xfce4-accessibility-settings lxqt-config-input "
                           "lxinput)") }));
    EXPECT_FALSE(QFile::exists(none.record()));
}

TEST(LinuxWorkspaceTest, TheFirstSettingsProgramFoundIsStarted)
{
    struct Case {
        QStringList installed;
        Opener opener;
        const char* started;
    };
    // Rows with two programs show that search order, not install order, decides. For example,
    // pavucontrol together with systemsettings5 starts "systemsettings5 kcm_pulseaudio".
    const Case table[] = {
        { { "pavucontrol" }, &LinuxWorkspace::openMicrophoneSettings, "pavucontrol --tab=4" },
        { { "pavucontrol-qt", "pavucontrol" }, &LinuxWorkspace::openMicrophoneSettings, "pavucontrol-qt --tab=4" },
        { { "pavucontrol", "systemsettings5" }, &LinuxWorkspace::openMicrophoneSettings,
            "systemsettings5 kcm_pulseaudio" },
        { { "pavucontrol", "gnome-control-center" }, &LinuxWorkspace::openMicrophoneSettings,
            "gnome-control-center sound" },
        { { "gnome-control-center" }, &LinuxWorkspace::openAccessibilitySettings,
            "gnome-control-center universal-access" },
        { { "systemsettings" }, &LinuxWorkspace::openAccessibilitySettings, "systemsettings kcmaccess" },
        { { "lxinput", "xfce4-accessibility-settings" }, &LinuxWorkspace::openAccessibilitySettings,
            "xfce4-accessibility-settings" },
        { { "lxinput" }, &LinuxWorkspace::openAccessibilitySettings, "lxinput" },
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.started);
        // A new FakePrograms per row gives an empty folder and a fresh record, so no earlier row's
        // scripts are on PATH.
        const FakePrograms programs;
        for (const QString& name : c.installed)
            programs.install(name);
        LogCapture::shared().clear();
        LinuxWorkspace workspace;
        EXPECT_TRUE((workspace.*c.opener)());
        EXPECT_EQ(programs.started().toStdString(), c.started);
        EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("No ")).isEmpty());
    }
}

TEST(LinuxWorkspaceTest, ASoundProgramDoesNotOpenAccessibility)
{
    const FakePrograms programs;
    programs.install(QStringLiteral("pavucontrol"));
    // pavucontrol is only a sound candidate, so accessibility still fails with it alone.
    EXPECT_FALSE(LinuxWorkspace().openAccessibilitySettings());
}

} // namespace
