#include "Platform/Linux/X11Session.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// An environment value of a table, where null means unset.
std::optional<QByteArray> valueOf(const char* text)
{
    return text ? std::optional(QByteArray(text)) : std::nullopt;
}

std::string shown(const char* name, const char* value)
{
    return std::string(name) + "=" + (value ? value : "(unset)");
}

// XDG_SESSION_TYPE decides when it says x11 or wayland, so a stale WAYLAND_DISPLAY does not make an
// X11 session Wayland; otherwise WAYLAND_DISPLAY does. In a Wayland session Qt is sent to X11 unless
// the user picked a platform; elsewhere nothing changes.
TEST(X11SessionTest, WaylandSessionRunsQtOnX11UnlessAPlatformWasChosen)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        const char* qpaPlatform;
        std::vector<const char*> arguments;
        bool wayland;
        bool toX11;
    };
    const Case cases[] = {
        // No platform chosen: the session alone.
        {nullptr, nullptr, nullptr, {}, false, false},
        {nullptr, "wayland-0", nullptr, {}, true, true},
        {nullptr, "", nullptr, {}, false, false},
        {"", nullptr, nullptr, {}, false, false},
        {"", "wayland-0", nullptr, {}, true, true},
        {"x11", nullptr, nullptr, {}, false, false},
        {"x11", "wayland-1", nullptr, {}, false, false}, // left over from an earlier session
        {"wayland", nullptr, nullptr, {}, true, true},
        {"wayland", "wayland-0", nullptr, {}, true, true},
        // A desktop started by hand from a console: its own variables tell.
        {"tty", nullptr, nullptr, {}, false, false},
        {"tty", "", nullptr, {}, false, false},
        {"tty", "wayland-0", nullptr, {}, true, true},
        {"unspecified", "wayland-0", nullptr, {}, true, true},
        // The user chose a platform, in the environment or on the command line.
        {"wayland", "wayland-0", "wayland", {}, true, false},
        {"wayland", "wayland-0", "xcb", {}, true, false},
        {"wayland", "wayland-0", "", {}, true, true},
        {nullptr, "wayland-0", "wayland", {}, true, false},
        {"", "wayland-0", "wayland", {}, true, false},
        {"x11", "wayland-1", "wayland", {}, false, false},
        {"wayland", nullptr, nullptr, {"-platform", "wayland"}, true, false},
        {"wayland", nullptr, nullptr, {"--platform", "offscreen"}, true, false},
        {nullptr, "wayland-0", nullptr, {"-platform", "wayland"}, true, false},
        {"", "wayland-0", nullptr, {"--platform", "wayland"}, true, false},
        {"x11", "wayland-1", nullptr, {"-platform", "wayland"}, false, false},
        {nullptr, "wayland-0", nullptr, {"-style", "fusion"}, true, true},
        {nullptr, "wayland-0", nullptr, {"-platform"}, true, true}, // no value: Qt ignores it
        {nullptr, nullptr, nullptr, {"-platform", "xcb"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"harlune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace = shown("XDG_SESSION_TYPE", c.sessionType) + " " + shown("WAYLAND_DISPLAY", c.waylandDisplay)
            + " " + shown("QT_QPA_PLATFORM", c.qpaPlatform) + " args:";
        for (const char* argument : c.arguments)
            trace += std::string(" ") + argument;
        SCOPED_TRACE(trace);
        ScopedEnvironment sessionType("XDG_SESSION_TYPE", valueOf(c.sessionType));
        ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", valueOf(c.waylandDisplay));
        ScopedEnvironment qpaPlatform("QT_QPA_PLATFORM", valueOf(c.qpaPlatform));
        EXPECT_EQ(X11Session::isWayland(), c.wayland);
        EXPECT_EQ(X11Session::needsX11Platform(int(argv.size()), argv.data()), c.toX11);

        X11Session::chooseX11Platform(int(argv.size()), argv.data());
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.toX11 ? QByteArray("xcb") : QByteArray(c.qpaPlatform));
    }
}

// Without DISPLAY the line names Wayland only in what counts as a Wayland session.
TEST(X11SessionTest, MissingDisplayNamesWaylandOnlyInAWaylandSession)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        const char* reason;
    };
    const char* const noXwayland = "Wayland is not supported, and DISPLAY is not set (no Xwayland)";
    const Case cases[] = {
        {nullptr, nullptr, "DISPLAY is not set"},
        {nullptr, "wayland-0", noXwayland},
        {"x11", "wayland-1", "DISPLAY is not set"},
        {"wayland", nullptr, noXwayland},
        {"tty", "wayland-0", noXwayland},
    };
    ScopedEnvironment display("DISPLAY", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(shown("XDG_SESSION_TYPE", c.sessionType) + " " + shown("WAYLAND_DISPLAY", c.waylandDisplay));
        ScopedEnvironment sessionType("XDG_SESSION_TYPE", valueOf(c.sessionType));
        ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", valueOf(c.waylandDisplay));
        EXPECT_EQ(X11Session::problem().value_or(QString()).toStdString(),
            std::string("Harlune needs an X11 desktop session: ") + c.reason);
    }
}

} // namespace
