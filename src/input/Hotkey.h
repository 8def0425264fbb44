#pragma once

#include <functional>
#include <set>

#include "input/KeyCodes.h"

namespace talvo {

// What a command asks of the hold, for desktops where Talvo cannot see the chord's keys: the
// desktop's own shortcuts run `talvo --hold-start` on press and `--hold-end` on release, or
// `--toggle` where they run on press only.
enum class HoldCommand { start = 1, end, toggle, cancel };

// The listener's callbacks, each invoked on the main thread; an empty one is skipped.
struct HotkeyCallbacks {
    // A chord went down: the press follows at the hold threshold unless it is let go first.
    std::function<void()> onChordDown;
    // A chord that went down was let go, or torn down, before the hold threshold.
    std::function<void()> onChordAbandoned;
    // The chord became engaged; the time at which the hold threshold elapsed (wall clock).
    std::function<void(double timestamp)> onPress;
    // An engaged chord was let go; the time of the modifier event that ended it.
    std::function<void(double timestamp)> onRelease;
    // Another key or a pointer button went down with an engaged chord: the chord was part of
    // another shortcut, and no release follows for it.
    std::function<void()> onChordInterrupted;
    std::function<void()> onToolUseActivated;
    std::function<void()> onToolUseDeactivated;
    std::function<void(KeyCode keyCode)> onCustomCommandActivated;
    std::function<void()> onCustomCommandDeactivated;
    std::function<void()> onCancelKey;
    // Space was tapped with the engaged chord: the recording goes on after the chord is let go,
    // until the chord is pressed and released again.
    std::function<void()> onLocked;
    // Accessibility trust was withdrawn and the listeners were torn down.
    std::function<void()> onAccessibilityLost;
};

// The global chord listener and key tap, as the controller drives it.
class Hotkey {
  public:
    virtual ~Hotkey() = default;

    virtual void setCallbacks(HotkeyCallbacks callbacks) = 0;
    // Safe to repeat: tears down first. Returns whether the modifier monitor is in place.
    virtual bool install() = 0;

    // Shared with the key tap's context under a lock.
    virtual void setActiveLetters(std::set<KeyCode> keyCodes) = 0;
    virtual std::set<KeyCode> activeLetters() const = 0;
    virtual void setDictationActive(bool active) = 0;
    virtual bool dictationActive() const = 0;
};

}  // namespace talvo
