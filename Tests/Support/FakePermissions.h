#pragma once

#include "Platform/Permissions.h"

#include <thread>
#include <vector>

// Scripted permissions. A microphone request answers requestAnswer on a thread of its own;
// when the status was not determined it becomes authorized or denied, as the system does.
class FakePermissions : public Permissions {
public:
    int microphone = authorized;
    bool trusted = false;
    bool requestAnswer = true;
    int microphoneRequests = 0;
    int trustChecks = 0;
    int trustPrompts = 0; // checks made with prompt

    ~FakePermissions() override { joinAnswers(); }

    int microphoneStatus() override { return microphone; }

    void requestMicrophoneAccess(std::function<void(bool granted)> callback) override
    {
        ++microphoneRequests;
        if (microphone == notDetermined)
            microphone = requestAnswer ? authorized : denied;
        answers_.emplace_back([callback = std::move(callback), granted = requestAnswer] {
            if (callback)
                callback(granted);
        });
    }

    bool isProcessTrusted(bool prompt) override
    {
        ++trustChecks;
        if (prompt)
            ++trustPrompts;
        return trusted;
    }

    // Waits until every answer has been delivered.
    void joinAnswers()
    {
        for (std::thread& answer : answers_)
            answer.join();
        answers_.clear();
    }

private:
    std::vector<std::thread> answers_;
};
