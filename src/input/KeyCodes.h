#pragma once

#include <cstdint>
#include <optional>

namespace talvo {

// A platform virtual key code: a physical key of the US ANSI layout.
using KeyCode = std::uint16_t;

// The one table of the 26 letters and 10 digits that commands can be bound to, shared by the key
// tap and the command store. `character` is a lower-case letter or a digit.
std::optional<KeyCode> keyCodeForCharacter(char32_t character);
std::optional<char32_t> characterForKeyCode(KeyCode code);

// Keys the hotkey logic names besides the table.
inline constexpr KeyCode kKeyCodeEscape = 53;
inline constexpr KeyCode kKeyCodeV = 9;
// Tapped with the chord, locks the recording for hands-free dictation.
inline constexpr KeyCode kKeyCodeSpace = 49;
// Insert, where Apple keyboards have Help.
inline constexpr KeyCode kKeyCodeInsert = 114;
// A key outside the table that has no name here.
inline constexpr KeyCode kKeyCodeUnknown = 0xFFFF;

}  // namespace talvo
