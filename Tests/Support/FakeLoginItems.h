#pragma once

#include "Error.h"
#include "Platform/LoginItems.h"

#include <optional>

// A login item whose status and failures the test scripts; registering moves the status to
// statusAfterRegister unless a failure is set.
class FakeLoginItems : public LoginItems {
public:
    Status currentStatus = Status::notRegistered;
    Status statusAfterRegister = Status::enabled;
    std::optional<harlune::Error> failure;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int openSettingsCalls = 0;

    Status status() override { return currentStatus; }
    void registerApp() override
    {
        ++registerCalls;
        if (failure)
            throw *failure;
        currentStatus = statusAfterRegister;
    }
    void unregisterApp() override
    {
        ++unregisterCalls;
        if (failure)
            throw *failure;
        currentStatus = Status::notRegistered;
    }
    void openSystemSettingsLoginItems() override { ++openSettingsCalls; }
};
