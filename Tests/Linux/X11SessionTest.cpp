#include "Platform/Linux/X11Session.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// In a Wayland session Qt is sent to X11 unless the user picked a platform; elsewhere nothing changes.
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
        {nullptr, nullptr, nullptr, {}, false, false},
        {"x11", nullptr, nullptr, {}, false, false},
        {"tty", "", nullptr, {}, false, false},
        {"wayland", nullptr, nullptr, {}, true, true},
        {nullptr, "wayland-0", nullptr, {}, true, true},
        {"x11", "wayland-1", nullptr, {}, true, true},
        {"wayland", "wayland-0", "wayland", {}, true, false},
        {"wayland", "wayland-0", "xcb", {}, true, false},
        {"wayland", "wayland-0", "", {}, true, true},
        {"wayland", nullptr, nullptr, {"-platform", "wayland"}, true, false},
        {"wayland", nullptr, nullptr, {"--platform", "offscreen"}, true, false},
        {nullptr, "wayland-0", nullptr, {"-style", "fusion"}, true, true},
        {nullptr, "wayland-0", nullptr, {"-platform"}, true, true}, // no value: Qt ignores it
        {nullptr, nullptr, nullptr, {"-platform", "xcb"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"harlune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string trace = std::string("XDG_SESSION_TYPE=") + (c.sessionType ? c.sessionType : "(unset)")
            + " WAYLAND_DISPLAY=" + (c.waylandDisplay ? c.waylandDisplay : "(unset)")
            + " QT_QPA_PLATFORM=" + (c.qpaPlatform ? c.qpaPlatform : "(unset)") + " args:";
        for (const char* argument : c.arguments)
            trace += std::string(" ") + argument;
        SCOPED_TRACE(trace);
        const auto value = [](const char* text) { return text ? std::optional(QByteArray(text)) : std::nullopt; };
        ScopedEnvironment sessionType("XDG_SESSION_TYPE", value(c.sessionType));
        ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", value(c.waylandDisplay));
        ScopedEnvironment qpaPlatform("QT_QPA_PLATFORM", value(c.qpaPlatform));
        EXPECT_EQ(X11Session::isWayland(), c.wayland);
        EXPECT_EQ(X11Session::needsX11Platform(int(argv.size()), argv.data()), c.toX11);

        X11Session::chooseX11Platform(int(argv.size()), argv.data());
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), c.toX11 ? QByteArray("xcb") : QByteArray(c.qpaPlatform));
    }
}

} // namespace
