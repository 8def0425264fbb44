#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "input/KeyCodes.h"

namespace talvo {

// Modifier flag bits of keyboard events, as the platform reports them.
inline constexpr std::uint64_t kModifierShift = 0x20000;
inline constexpr std::uint64_t kModifierControl = 0x40000;
inline constexpr std::uint64_t kModifierOption = 0x80000;
inline constexpr std::uint64_t kModifierFn = 0x800000;

// Key codes of the modifier keys themselves.
inline constexpr KeyCode kKeyCodeShiftLeft = 56;
inline constexpr KeyCode kKeyCodeShiftRight = 60;
inline constexpr KeyCode kKeyCodeCapsLock = 57;
inline constexpr KeyCode kKeyCodeOptionLeft = 58;
inline constexpr KeyCode kKeyCodeOptionRight = 61;
inline constexpr KeyCode kKeyCodeControlLeft = 59;
inline constexpr KeyCode kKeyCodeControlRight = 62;
inline constexpr KeyCode kKeyCodeFn = 63;

// What a monitor reports: a modifier key changed, or any other key or a pointer button went down.
enum class InputKind { modifier = 1, keyPress, buttonPress };

// One event of the monitor. For a modifier change: the key that changed and the flags after the
// change. For another key: its key code when it is in the key table (letters, digits), Escape or
// Space, `kKeyCodeUnknown` otherwise. For a button: no key code.
struct ModifierEvent {
    KeyCode keyCode = 0;
    std::uint64_t flags = 0;
    InputKind kind = InputKind::modifier;
};

// The system-wide monitor of modifier-flags changes, which also reports every other key press and
// pointer button press: the chord is a chord only while nothing else is pressed with it.
class ModifierMonitor {
  public:
    using Handler = std::function<void(const ModifierEvent&)>;
    using Token = std::uint64_t;

    virtual ~ModifierMonitor() = default;
    // Calls `handler` once per flags change, on any thread, until removed. Returns none when the
    // platform refuses the monitor.
    virtual std::optional<Token> add(Handler handler) = 0;
    // After this returns the handler is never called again.
    virtual void remove(Token token) = 0;
};

// Event types the key tap sees.
enum class KeyEventType : std::uint32_t {
    keyDown = 10,
    keyUp = 11,
    // The system switched the tap off because a callback took too long, or on user input.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

enum class TapVerdict { letThrough = 1, swallow };

// A keyboard event tap that sees key events of the whole session before applications do and may
// swallow them.
class KeyEventTap {
  public:
    virtual ~KeyEventTap() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    // After this returns the handler is never called again.
    virtual void remove() = 0;
    // Whether a dictation is running, the only time Escape is the tap's business. A tap that sees
    // every key anyway has nothing to do; one that must claim the keys it wants claims Escape
    // only while this is true.
    virtual void setDictationActive(bool active) { (void)active; }
    // The keys the tap acts on under the chord: the letters and digits bound to commands, and
    // Space, which locks a recording. A tap that must claim the keys it wants claims these and
    // leaves every other key to applications.
    virtual void setClaimedKeys(const std::set<KeyCode>& keyCodes) { (void)keyCodes; }
    // Whether Fn, or the key standing in for it, is down. A tap that cannot tell that key from
    // the event's own modifiers (Right Ctrl reads as Control) claims the letters under it only
    // while it is down, so that the letters are commands then and shortcuts otherwise.
    virtual void setFnHeld(bool held) { (void)held; }
};

class KeyEventTapFactory {
  public:
    // Called for every key event, possibly on another thread; must return quickly.
    using Handler =
        std::function<TapVerdict(KeyEventType type, std::uint64_t flags, KeyCode keyCode)>;

    virtual ~KeyEventTapFactory() = default;
    // A disabled tap, or none when the platform cannot create one.
    virtual std::unique_ptr<KeyEventTap> create(Handler handler) = 0;
};

// Whether the process is trusted for Accessibility.
class AccessibilityTrust {
  public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isProcessTrusted() = 0;
};

}  // namespace talvo
