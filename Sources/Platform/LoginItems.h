#pragma once

// The app's own login item: whether Harlune starts when the user logs in.
class LoginItems {
public:
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~LoginItems() = default;
    virtual Status status() = 0;
    // Both throw harlune::Error when the registration cannot be changed.
    virtual void registerApp() = 0;
    virtual void unregisterApp() = 0;
    virtual void openSystemSettingsLoginItems() = 0;
};
