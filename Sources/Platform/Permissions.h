#pragma once

#include <functional>

// Microphone authorization and the process trust that global keys and synthesized paste need.
class Permissions {
public:
    // Microphone authorization status: 0 not determined, 1 restricted, 2 denied, 3 authorized.
    enum MicrophoneStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    virtual ~Permissions() = default;
    virtual int microphoneStatus() = 0;
    // The answer (granted or not) arrives later, on another thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> callback) = 0;
    virtual bool isProcessTrusted(bool prompt) = 0;
};
