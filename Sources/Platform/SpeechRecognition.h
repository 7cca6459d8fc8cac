#pragma once

class SpeechRecognition {
public:
    virtual ~SpeechRecognition() = default;
};
