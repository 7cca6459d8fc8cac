#pragma once

class KeyEvents {
public:
    virtual ~KeyEvents() = default;
};
