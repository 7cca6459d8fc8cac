#pragma once

class AudioInput {
public:
    virtual ~AudioInput() = default;
};
