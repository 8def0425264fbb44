#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "input/Hotkey.h"
#include "input/HotkeyPorts.h"
#include "runtime/Clock.h"
#include "runtime/MainQueue.h"
#include "runtime/Observable.h"
#include "runtime/PlatformWords.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Turns system-wide modifier activity into the dictation gesture: Fn alone or Control+Option,
// held for the hold threshold, with Shift marking tool use while engaged. The chord is a chord
// only while nothing else is pressed: any other key (but a bound command letter, Space or
// Escape) or a pointer button pressed with it makes it part of another shortcut, which abandons
// it below the threshold and interrupts it above. Space tapped with the chord of a dictation
// locks the recording: the chord may then be let go, and the next press and release of a chord
// (not part of another shortcut) finishes it. It also owns the key tap that reports
// custom-command letters, Space and Escape, and watches the Accessibility trust they depend on.
// Chord logic runs on the main thread; `handleKeyEvent` may run on any thread.
class GlobalHotkey final : public Hotkey {
  public:
    static constexpr double kHoldThresholdSeconds = 0.15;
    static constexpr double kAccessibilityPollSeconds = 1.0;

    // `commanded`: a hold asked for by a command, not keys (see `carryOut`).
    enum class BaseChord { fn = 1, ctrlOpt, commanded };

    struct Ports {
        ModifierMonitor& modifierMonitor;
        KeyEventTapFactory& keyTaps;
        AccessibilityTrust& accessibility;
        // The grants' and the key tap's names in the log.
        PlatformWords words{};
    };

    GlobalHotkey(MainQueue& queue, const Clock& wallClock, Ports ports);
    ~GlobalHotkey() override;
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

    void setCallbacks(HotkeyCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
    bool install() override;
    void tearDown();

    void setActiveLetters(std::set<KeyCode> keyCodes) override;
    std::set<KeyCode> activeLetters() const override;
    void setDictationActive(bool active) override;
    bool dictationActive() const override;

    // Carries out a hold asked for by a command, as a desktop shortcut runs `talvo --toggle`
    // where Talvo cannot see the keys. Such a hold is engaged at once, with no threshold (the
    // command is deliberate), and ends only by command or cancel: the keys the desktop's
    // shortcut uses neither end nor interrupt it. Returns false when there was nothing to do:
    // starting while a chord is engaged, ending or cancelling with no commanded hold or dictation.
    bool carryOut(HoldCommand command);

    // Becomes true the first time the chord goes down or a hold command arrives: on a desktop
    // where the user sets the keys up, they are in place.
    Observable<bool> chordHeard{false};
    // A key of the chord (Fn or its stand-in, Control, Option, Shift) is down, as the modifier
    // monitor last told: a paste waits for the user's hands to leave them.
    Observable<bool> chordKeysDown{false};

    // The key tap's callback.
    TapVerdict handleKeyEvent(KeyEventType type, std::uint64_t flags, KeyCode keyCode);

    // Observed state, for tests and diagnostics.
    std::optional<BaseChord> activeChord() const { return activeChord_; }
    std::optional<BaseChord> pendingChord() const { return pendingChord_; }
    bool isInstalled() const { return modifierMonitor_.has_value() || keyTap_ != nullptr; }
    bool locked() const { return lock_.has_value(); }

  private:
    void handleFlagsChanged(const ModifierEvent& event, double timestamp);
    void otherInputPressed(const ModifierEvent& event);
    void evaluateChords(double timestamp);
    void beginPendingChord(BaseChord chord);
    void holdElapsed(BaseChord chord);
    void releaseActiveChord(double timestamp);
    void shiftChanged(bool held);
    void lockKeyPressed();
    void followLockedChord(double timestamp);
    // The dictation of a locked hold ended without its chord (cancelled, capped, failed).
    void dropSpentLock();
    bool beginCommandedHold();
    void noteChordHeard();
    void dropSpentCommandedHold();
    void checkAccessibility();
    void accessibilityRevoked();
    void createKeyTap();
    void removeKeyTap();
    bool isHeld(BaseChord chord) const;
    // The chord held now, Fn first when both are.
    std::optional<BaseChord> heldChord() const;
    // Runs `action` on the main queue later, if this instance still exists then.
    template <class F>
    void postToMain(F action) {
        queue_.post(owner_.bind(std::move(action)));
    }

    MainQueue& queue_;
    const Clock& wallClock_;
    Ports ports_;

    HotkeyCallbacks callbacks_;
    std::optional<ModifierMonitor::Token> modifierMonitor_;
    std::unique_ptr<KeyEventTap> keyTap_;
    // Guards `keyTap_` against the tap's own thread, which re-enables it.
    mutable std::mutex keyTapLock_;
    std::optional<RepeatingTimer> accessibilityPollTimer_;
    std::optional<BaseChord> activeChord_;
    std::optional<BaseChord> pendingChord_;
    std::optional<WorkItem> holdTimer_;
    // A chord that another key or button interrupted: it starts nothing until it is let go.
    std::optional<BaseChord> interruptedChord_;
    bool pressFired_ = false;
    // A chord is pending or engaged by keys: only then is Space held back from applications.
    std::atomic<bool> chordByKeys_{false};
    void publishChordByKeys();
    // A locked hold: still held from the lock, let go, then a chord pressed again to finish; a
    // chord pressed again that became part of another shortcut finishes nothing once let go.
    enum class LockPhase { held = 1, letGo, pressedAgain, otherShortcut };
    std::optional<LockPhase> lock_;
    std::optional<BaseChord> finishingChord_;
    bool fnHeld_ = false;
    bool ctrlHeld_ = false;
    bool optHeld_ = false;
    bool shiftHeld_ = false;
    mutable std::mutex activeLettersLock_;
    std::set<KeyCode> activeLetters_;
    // What the tap claims: the bound letters and the lock key.
    std::set<KeyCode> claimedKeys() const;
    mutable std::mutex dictationActiveLock_;
    bool dictationActive_ = false;

    // Last, so that closures see it gone before anything else is.
    WeakOwner owner_;
};

}  // namespace talvo
