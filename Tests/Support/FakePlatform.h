/*
 * Gathers one instance of each fake platform service and a Platform built over them, so a test can
 * script the fakes and hand the Platform to the code under test.
 */
#pragma once

#include "FakeAudioInput.h"
#include "FakeKeyEvents.h"
#include "FakeLoginItems.h"
#include "FakePasteboard.h"
#include "FakePermissions.h"
#include "FakeSpeechRecognition.h"
#include "FakeWindowFocus.h"
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "Platform/Platform.h"

// Every Platform interface as a fake, and the bundle that hands them down.
struct FakePlatform {
    FakeLoginItems loginItems;
    FakePermissions permissions;
    FakeKeyEvents keyEvents;
    FakePasteboard pasteboard;
    FakeAudioInput audioInput;
    FakeSpeechRecognition speechRecognition;
    FakeWorkspace workspace;
    FakeWindowFocus windowFocus;

    // Declared after the fakes, so it is constructed after them and destroyed before them while it
    // holds them.
    Platform platform{LogCapture::shared(), loginItems, permissions, keyEvents, pasteboard, audioInput,
        speechRecognition, workspace, windowFocus};
};
