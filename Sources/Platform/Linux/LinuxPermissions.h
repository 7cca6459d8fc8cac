#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Permissions.h"

#include <functional>

// There is no per-app microphone grant on the Linux desktop: the microphone is authorized when
// the sound server offers an input device. Process trust comes from the check handed in.
class LinuxPermissions : public Permissions {
public:
    using TrustCheck = std::function<bool(bool prompt)>;

    explicit LinuxPermissions(TrustCheck trustCheck = {});

    // authorized with an input device; denied without one (nothing to grant, the user has to
    // fix the sound settings), never notDetermined or restricted.
    int microphoneStatus() override;
    // Answers whether an input device is there, on a thread of its own.
    void requestMicrophoneAccess(std::function<void(bool granted)> callback) override;
    // False when no check was handed in.
    bool isProcessTrusted(bool prompt) override;

private:
    TrustCheck trustCheck_;
};
