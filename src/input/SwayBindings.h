#pragma once

#include <set>
#include <string>
#include <string_view>

#include "input/DesktopShortcuts.h"

namespace talvo {

// On sway, and the compositors that share its IPC, Talvo cannot see keys: the compositor's own
// bindings run "nop talvo-…" commands, whose binding events Talvo reads. These are the bindings
// the user adds to their configuration, and what each event says.

// The binding mode Talvo switches to while a dictation it no longer hears the chord of runs
// (being transcribed), where Escape alone is its own.
inline constexpr std::string_view kSwayDictationMode = "talvo";

// Reads a binding event's command ("nop talvo-press", "nop talvo-key e", ...).
BoundKeyEvent swayBindingFromCommand(std::string_view command);

// The lines to add to sway's configuration for the chord, Shift, Escape and the given letters
// and digits (those bound to commands) with it, and Escape alone in the dictation mode. Ends in
// a newline.
std::string swayBindingsConfig(const std::set<KeyCode>& letters);

}  // namespace talvo
