#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "input/KeyCodes.h"

namespace talvo {

// Where Talvo cannot see keys, the desktop hands it shortcuts instead: a compositor's bindings,
// a portal's global shortcuts. Each firing stands for one of these.
struct BoundKeyEvent {
    enum class Kind {
        chordDown = 1,
        // The chord went down with Shift already held.
        chordDownShifted,
        chordUp,
        shiftDown,
        shiftUp,
        letterDown,
        letterUp,
        escape,
        // Any shortcut not Talvo's: like another key on X11, it makes the chord another shortcut.
        foreign,
    };
    Kind kind = Kind::foreign;
    // The letter or digit, for the letter kinds.
    KeyCode keyCode = kKeyCodeUnknown;

    bool operator==(const BoundKeyEvent&) const = default;
};

// One global shortcut Talvo asks the desktop's portal for: press and release of its trigger are
// told as its activation and deactivation.
struct PortalShortcut {
    std::string id;
    // What the desktop's settings call it.
    std::string description;
    // The trigger Talvo suggests, in the portal's notation ("CTRL+ALT+D"); the user may change it.
    std::string trigger;

    friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};

// The dictation, the assistant's dictation, cancelling, and each of the given letters and digits
// (those bound to commands). A portal binds no modifiers alone, so the chord is Control+Alt with
// Space, which leaves every letter to the shortcuts; cancelling is Control+Alt with a full stop,
// as Control+Alt+Escape is often the desktop's own.
std::vector<PortalShortcut> portalShortcuts(const std::set<KeyCode>& letters);

// What the activation (or, with `activated` false, the deactivation) of shortcut `id` stands
// for; an id not Talvo's is foreign; none where it stands for nothing (cancel let go).
std::optional<BoundKeyEvent> portalShortcutEvent(std::string_view id, bool activated);

}  // namespace talvo
