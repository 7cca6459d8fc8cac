/*
 * Holds what the windows display and the actions they can trigger. Fields are read through getters
 * and written only through setters that go through publish. Each field has its own signal, and
 * changed reports that any field was assigned, so a view can follow one field or all of them. The
 * action members start as empty lambdas until the owner assigns real ones. The settings store,
 * pasteboard and workspace are held by reference, so they must outlive this object.
 */
#pragma once

#include "AppSettings.h"
#include "Pipeline.h"

#include <QObject>
#include <functional>
#include <optional>

// These are used only by reference here, so forward declarations suffice.
class SettingsStore;
class Pasteboard;
class Permissions;
class Workspace;

// The observable state the windows show. Every assignment of a published field is announced,
// also one that changes nothing, since views re-render on each.
class AppState : public QObject {
    Q_OBJECT
public:
    // Settings store, pasteboard and workspace are kept as references; the caller keeps ownership
    // of all four services.
    AppState(SettingsStore& settingsStore, Permissions& permissions, Pasteboard& pasteboard,
        Workspace& workspace, QObject* parent = nullptr);

    Pipeline::State pipelineState() const { return pipelineState_; }
    bool isModelReady() const { return isModelReady_; }
    const std::optional<QString>& modelError() const { return modelError_; }
    bool pasteBlockedByAccessibility() const { return pasteBlockedByAccessibility_; }
    const PermissionSnapshot& permissions() const { return permissions_; }
    bool testRecordingActive() const { return testRecordingActive_; }

    // Each setter is paired with the signal of the same name below and emits even when the value
    // is unchanged.
    void setPipelineState(Pipeline::State state);
    void setModelReady(bool ready);
    void setModelError(const std::optional<QString>& error);
    void setPasteBlockedByAccessibility(bool blocked);
    void setPermissions(const PermissionSnapshot& permissions);
    void setTestRecordingActive(bool active);

    SettingsStore& settingsStore() const { return settingsStore_; }
    // Where the views open addresses and folders.
    Workspace& workspace() const { return workspace_; }

    // These are no-ops until the owner assigns them, so a view may call them at any time. Views
    // read the member when it is called, so later assignments take effect.
    std::function<void()> openAccessibilitySettings = [] {};
    std::function<void()> openMicrophoneSettings = [] {};
    std::function<void()> startDictation = [] {};
    std::function<void()> stopDictation = [] {};
    std::function<void()> refreshHealth = [] {};
    std::function<void()> retryModelLoad = [] {};

    QString statusText() const;
    QString statusSymbol() const;

    void toggleTestDictation();
    QString diagnosticsText() const;
    void copyDiagnostics();
    void openLogFile();

signals:
    // Even the bool signals take const references, so that every signal fits the single announce
    // parameter type of publish, void (AppState::*)(const T&).
    void pipelineStateChanged(const Pipeline::State& state);
    void modelReadyChanged(const bool& ready);
    void modelErrorChanged(const std::optional<QString>& error);
    void pasteBlockedByAccessibilityChanged(const bool& blocked);
    void permissionsChanged(const PermissionSnapshot& permissions);
    void testRecordingActiveChanged(const bool& active);
    // Any published field was assigned.
    void changed();

private:
    // Assigns the field and announces it, changed or not.
    template<typename T>
    void publish(T& field, const T& value, void (AppState::*announce)(const T&));

    SettingsStore& settingsStore_;
    Pasteboard& pasteboard_;
    Workspace& workspace_;
    // Before any setter runs, the state reads idle, with no model ready, no model error and no
    // test recording.
    Pipeline::State pipelineState_ = Pipeline::State::idle;
    bool isModelReady_ = false;
    std::optional<QString> modelError_;
    bool pasteBlockedByAccessibility_ = false;
    PermissionSnapshot permissions_;
    bool testRecordingActive_ = false;
};
