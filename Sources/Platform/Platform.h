#pragma once

// The layer that stands where the desktop's frameworks would be called: one interface per
// concern. main builds the Linux implementations once and hands this bundle down; tests hand
// in fakes.
#include "Platform/AudioInput.h"
#include "Platform/KeyEvents.h"
#include "Platform/LoginItems.h"
#include "Platform/Pasteboard.h"
#include "Platform/Permissions.h"
#include "Platform/SpeechRecognition.h"
#include "Platform/SystemLog.h"
#include "Platform/WindowFocus.h"
#include "Platform/Workspace.h"

struct Platform {
    SystemLog& systemLog;
    LoginItems& loginItems;
    Permissions& permissions;
    KeyEvents& keyEvents;
    Pasteboard& pasteboard;
    AudioInput& audioInput;
    SpeechRecognition& speechRecognition;
    Workspace& workspace;
    WindowFocus& windowFocus;
};
