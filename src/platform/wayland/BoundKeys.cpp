/*
 * Replays desktop shortcuts as the key events they stand for, to two audiences: the monitors in
 * `handlers_` and the single key tap. `flags_` accumulates the modifiers across calls, so each
 * event carries what is down at that moment. Handlers run with `lock_` held, and the mutex is not
 * recursive: a handler must not call add(), remove(), create() or the tap's enable(), disable() or
 * remove().
 */
#include "platform/wayland/BoundKeys.h"

namespace talvo {

// The tap's life only gates delivery: the shortcuts themselves live in the desktop.
class BoundKeyTap final : public KeyEventTap {
  public:
    explicit BoundKeyTap(BoundKeys& keys) : keys_(keys) {}
    // Clears the handler in `keys_`, so the BoundKeys must outlive its tap. There is one handler
    // slot, shared by whichever taps exist.
    ~BoundKeyTap() override { remove(); }
    void enable() override { setEnabled(true); }
    void disable() override { setEnabled(false); }
    // Waits for a delivery under way on another thread, so the handler is not running once this
    // returns.
    void remove() override {
        std::lock_guard lock(keys_.lock_);
        keys_.tapEnabled_ = false;
        keys_.tapHandler_ = nullptr;
    }
    void setDictationActive(bool active) override { keys_.dictationActiveChanged(active); }

  private:
    void setEnabled(bool enabled) {
        std::lock_guard lock(keys_.lock_);
        keys_.tapEnabled_ = enabled;
    }
    BoundKeys& keys_;
};

// Tokens count up from 1 and are not reused after a remove().
std::optional<ModifierMonitor::Token> BoundKeys::add(ModifierMonitor::Handler handler) {
    if (!listening()) {
        return std::nullopt;
    }
    std::lock_guard lock(lock_);
    const Token token = nextToken_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void BoundKeys::remove(Token token) {
    std::lock_guard lock(lock_);
    handlers_.erase(token);
}

std::unique_ptr<KeyEventTap> BoundKeys::create(KeyEventTapFactory::Handler handler) {
    if (!listening()) {
        return nullptr;
    }
    std::lock_guard lock(lock_);
    // Storing the handler doesn't switch delivery on; that takes the tap's enable().
    tapHandler_ = std::move(handler);
    return std::make_unique<BoundKeyTap>(*this);
}

void BoundKeys::chordDown(bool shifted) {
    std::lock_guard lock(lock_);
    // Shift leads, so the flags already hold it when the chord completes: Shift, then
    // Shift+Control, then Shift+Control+Option.
    if (shifted) {
        flags_ |= kModifierShift;
        sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
    }
    // Before the hotkey hears of it, so that the dictation it begins finds it held.
    chordHeld_ = true;
    flags_ |= kModifierControl;
    sendModifier(kKeyCodeControlLeft, flags_, InputKind::modifier);
    flags_ |= kModifierOption;
    sendModifier(kKeyCodeOptionLeft, flags_, InputKind::modifier);
}

// Undoes chordDown() in reverse. With Shift held the flags sent are Shift+Control, Shift, then
// none of the three.
void BoundKeys::chordUp() {
    std::lock_guard lock(lock_);
    // Shift goes last, so that a hold with it ends as the assistant's.
    flags_ &= ~kModifierOption;
    sendModifier(kKeyCodeOptionLeft, flags_, InputKind::modifier);
    flags_ &= ~kModifierControl;
    sendModifier(kKeyCodeControlLeft, flags_, InputKind::modifier);
    // Shift may have come from chordDown() or from a later shiftDown(); both are released here.
    if ((flags_ & kModifierShift) != 0) {
        flags_ &= ~kModifierShift;
        sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
    }
    chordHeld_ = false;
}

// The flag stays set until chordUp().
void BoundKeys::shiftDown() {
    std::lock_guard lock(lock_);
    flags_ |= kModifierShift;
    sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
}

// Monitors hear the press before the tap does; the release in letterUp() goes to the tap alone.
void BoundKeys::letterDown(KeyCode keyCode) {
    std::lock_guard lock(lock_);
    sendModifier(keyCode, flags_, InputKind::keyPress);
    sendKey(KeyEventType::keyDown, keyCode);
}

void BoundKeys::letterUp(KeyCode keyCode) {
    std::lock_guard lock(lock_);
    sendKey(KeyEventType::keyUp, keyCode);
}

// One report stands for the whole stroke, so the tap gets the press and the release together.
void BoundKeys::escape() {
    std::lock_guard lock(lock_);
    sendModifier(kKeyCodeEscape, flags_, InputKind::keyPress);
    sendKey(KeyEventType::keyDown, kKeyCodeEscape);
    sendKey(KeyEventType::keyUp, kKeyCodeEscape);
}

void BoundKeys::foreign() {
    std::lock_guard lock(lock_);
    sendModifier(kKeyCodeUnknown, flags_, InputKind::keyPress);
}

// The caller holds `lock_`. Handlers run in token order, which is the order they were added.
void BoundKeys::sendModifier(KeyCode keyCode, std::uint64_t flags, InputKind kind) {
    for (const auto& [token, handler] : handlers_) {
        handler(ModifierEvent{keyCode, flags, kind});
    }
}

// Also needs `lock_` held; keys that come while the tap is disabled or removed are dropped, not
// queued.
void BoundKeys::sendKey(KeyEventType type, KeyCode keyCode) {
    if (tapEnabled_ && tapHandler_) {
        tapHandler_(type, flags_, keyCode);
    }
}

}  // namespace talvo
