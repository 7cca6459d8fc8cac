#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <cstdint>
#include <optional>
#include <set>

// The translation between X key symbols and the virtual key codes and modifier flags that
// the rest of Harlune uses.
namespace LinuxKeyMap {

// Letters, digits, punctuation, the common keys and the modifiers of both sides.
std::optional<uint16_t> virtualKeyForKeysym(unsigned long keysym);
// The key symbol that posts a virtual key.
std::optional<unsigned long> keysymForVirtualKey(uint16_t virtualKey);
// The flag a modifier key sets while down (Caps Lock is not one of them).
std::optional<uint64_t> modifierFlagOf(uint16_t virtualKey);

} // namespace LinuxKeyMap

// Which modifier keys are down, and the flags they add up to.
class ModifierState {
public:
    void set(uint16_t virtualKey, bool down);
    uint64_t flags() const;
    void clear() { held_.clear(); }

private:
    std::set<uint16_t> held_;
};
