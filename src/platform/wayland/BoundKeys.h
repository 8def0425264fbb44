#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "input/HotkeyPorts.h"

namespace talvo {

class BoundKeyTap;

// The chord, Shift, the letters and Escape where a desktop hands Talvo shortcuts (a compositor's
// bindings, a portal's shortcuts) instead of keys: reported to the hotkey as the modifier changes
// and key presses they stand for, as if Talvo saw the keys. Any thread: each report takes the
// lock and calls the handlers on the caller's thread.
class BoundKeys : public ModifierMonitor, public KeyEventTapFactory {
  public:
    BoundKeys() = default;
    ~BoundKeys() override = default;
    BoundKeys(const BoundKeys&) = delete;
    BoundKeys& operator=(const BoundKeys&) = delete;

    // Whether shortcuts can reach Talvo at all; nothing is added or created otherwise.
    virtual bool listening() const = 0;

    std::optional<Token> add(ModifierMonitor::Handler handler) override;
    void remove(Token token) override;
    std::unique_ptr<KeyEventTap> create(KeyEventTapFactory::Handler handler) override;

  protected:
    // The chord went down, with Shift when `shifted`.
    void chordDown(bool shifted);
    // The chord's keys, and Shift, let go.
    void chordUp();
    void shiftDown();
    void letterDown(KeyCode keyCode);
    void letterUp(KeyCode keyCode);
    // Escape pressed and let go.
    void escape();
    // Another shortcut fired: the chord is part of it.
    void foreign();
    bool chordHeld() const { return chordHeld_; }
    // Told whether a dictation runs, by the key tap.
    virtual void dictationActiveChanged(bool active) { (void)active; }

  private:
    friend class BoundKeyTap;
    void sendModifier(KeyCode keyCode, std::uint64_t flags, InputKind kind);
    void sendKey(KeyEventType type, KeyCode keyCode);

    std::mutex lock_;
    std::map<Token, ModifierMonitor::Handler> handlers_;
    Token nextToken_ = 1;
    KeyEventTapFactory::Handler tapHandler_;
    bool tapEnabled_ = false;
    // The modifiers the shortcuts say are down; guarded by `lock_`.
    std::uint64_t flags_ = 0;
    std::atomic<bool> chordHeld_ = false;
};

}  // namespace talvo
