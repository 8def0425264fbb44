#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "input/KeyCodes.h"

namespace talvo {

// A key of the paste keystroke as X keysyms, for desktops that take keys that way (GNOME's
// remote desktop, the portal's), so the user's layout never changes which key arrives.
struct KeysymPress {
    std::uint32_t keysym = 0;
    bool pressed = false;

    friend bool operator==(const KeysymPress&, const KeysymPress&) = default;
};

// Shift, which also wakes a keyboard that drops its first keys.
inline constexpr std::uint32_t kKeysymShift = 0xffe1;

// The presses and releases of `keyCode` (V or Insert) with the modifiers in `flags` (the core's
// Command flag is Control here), modifiers first down and last up; none for any other key.
std::optional<std::vector<KeysymPress>> pasteKeysyms(KeyCode keyCode, std::uint64_t flags);

}  // namespace talvo
