#pragma once

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
};
