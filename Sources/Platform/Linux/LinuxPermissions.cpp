/*
 * Answers microphone questions from the list of audio input devices, and process trust from the
 * check passed in.
 */
#include "LinuxPermissions.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <thread>

LinuxPermissions::LinuxPermissions(TrustCheck trustCheck) : trustCheck_(std::move(trustCheck)) {}

int LinuxPermissions::microphoneStatus()
{
    return QMediaDevices::audioInputs().isEmpty() ? denied : authorized;
}

void LinuxPermissions::requestMicrophoneAccess(std::function<void(bool granted)> callback)
{
    // The device list belongs to this thread; only the answer travels.
    const bool granted = microphoneStatus() == authorized;
    // The callback runs on a detached thread, never the caller's; a null callback is skipped.
    std::thread([callback = std::move(callback), granted] {
        if (callback)
            callback(granted);
    }).detach();
}

bool LinuxPermissions::isProcessTrusted(bool prompt)
{
    return trustCheck_ ? trustCheck_(prompt) : false;
}
