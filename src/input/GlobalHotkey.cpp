/*
 * Turns modifier changes, other presses and outside hold commands into callbacks that start,
 * release, lock, interrupt or cancel a dictation. Modifier events are handled on the main queue,
 * where a chord is first pending, then active once the hold threshold passes, and may then be
 * locked. The key tap must answer each keystroke at once, so it reads only lock-guarded state and
 * the chordByKeys_ flag, and posts what follows to the main queue. The owner reports through
 * setDictationActive whether a dictation runs; locking, Escape and commanded holds all depend on
 * it.
 */
#include "input/GlobalHotkey.h"

#include <utility>

#include "runtime/Log.h"
#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

constexpr Logger kLog("Hotkey");
// The key tap sits in the path of every keystroke: its lines never wait on the log's output.
constexpr Logger kTapLog("Hotkey", LogDelivery::handOff);

bool isAlphanumeric(KeyCode keyCode) {
    return characterForKeyCode(keyCode).has_value();
}

}  // namespace

GlobalHotkey::GlobalHotkey(MainQueue& queue, const Clock& wallClock, Ports ports)
    : queue_(queue), wallClock_(wallClock), ports_(ports) {}

// A chord still pending at this point reports onChordAbandoned through tearDown, so the callbacks
// must still be callable when the object goes.
GlobalHotkey::~GlobalHotkey() {
    tearDown();
}

// Starting with tearDown makes a repeated call replace the listeners instead of doubling them, and
// leaves none when the grant is absent. The result reflects the modifier monitor alone: without a
// key tap this still returns true, but Space, Escape and command letters are then not caught here.
bool GlobalHotkey::install() {
    tearDown();

    const bool trusted = ports_.accessibility.isProcessTrusted();
    kLog.info("%{public}s=%{bool}d", ports_.words.pasteGrantQuery, trusted);
    if (!trusted) {
        kLog.error("not trusted for %{public}s — hotkey disabled", ports_.words.pasteGrant);
        return false;
    }

    // The handler may run on any thread: it only stamps the event and hands it to the main queue.
    modifierMonitor_ = ports_.modifierMonitor.add(
        [&queue = queue_, &clock = wallClock_,
         handle = owner_.bind([this](const ModifierEvent& event, double timestamp) {
             handleFlagsChanged(event, timestamp);
         })](const ModifierEvent& event) mutable {
            // Stamped before queueing, so the time given to onRelease is when the keys moved, not
            // when the main queue got round to it.
            const double timestamp = clock.now();
            queue.post([handle, event, timestamp]() mutable { handle(event, timestamp); });
        });

    createKeyTap();

    accessibilityPollTimer_ = queue_.scheduleRepeating(
        kAccessibilityPollSeconds, owner_.bind([this] { checkAccessibility(); }));

    kLog.info("hotkey listeners installed (Fn + Ctrl+Opt dual mode)");
    return modifierMonitor_.has_value();
}

// Returns every chord state to idle and treats all modifiers as let go. Only a pending chord is
// reported, as abandoned; an engaged one is dropped without onRelease. The active letters and the
// dictation flag are kept, so a later install starts from them.
void GlobalHotkey::tearDown() {
    if (modifierMonitor_) {
        ports_.modifierMonitor.remove(*modifierMonitor_);
        modifierMonitor_.reset();
    }
    removeKeyTap();
    accessibilityPollTimer_.reset();
    if (holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    activeChord_.reset();
    interruptedChord_.reset();
    lock_.reset();
    finishingChord_.reset();
    // The exchange empties pendingChord_ before the callback runs, so the callback already finds
    // no chord pending.
    if (std::exchange(pendingChord_, std::nullopt) && callbacks_.onChordAbandoned) {
        callbacks_.onChordAbandoned();
    }
    pressFired_ = false;
    fnHeld_ = false;
    ctrlHeld_ = false;
    optHeld_ = false;
    shiftHeld_ = false;
    publishChordByKeys();
}

// Held states are read from the event's flags, not from which key moved, so left and right keys
// count as one modifier: it stays held for as long as its flag is set.
void GlobalHotkey::handleFlagsChanged(const ModifierEvent& event, double timestamp) {
    if (event.kind != InputKind::modifier) {
        otherInputPressed(event);
        publishChordByKeys();
        return;
    }
    switch (event.keyCode) {
        case kKeyCodeShiftLeft:
        case kKeyCodeShiftRight:
            // Shift is not part of either chord, so it changes the route of a running hold but
            // does not go through evaluateChords.
            shiftChanged((event.flags & kModifierShift) != 0);
            break;
        case kKeyCodeOptionLeft:
        case kKeyCodeOptionRight:
            optHeld_ = (event.flags & kModifierOption) != 0;
            evaluateChords(timestamp);
            break;
        case kKeyCodeControlLeft:
        case kKeyCodeControlRight:
            ctrlHeld_ = (event.flags & kModifierControl) != 0;
            evaluateChords(timestamp);
            break;
        case kKeyCodeFn: {
            const bool held = (event.flags & kModifierFn) != 0;
            if (held != fnHeld_) {
                // The lock keeps the tap from being taken out by removeKeyTap during the call.
                std::lock_guard lock(keyTapLock_);
                if (keyTap_) {
                    keyTap_->setFnHeld(held);
                }
            }
            fnHeld_ = held;
            evaluateChords(timestamp);
            break;
        }
        default:
            break;
    }
    publishChordByKeys();
    // The event's flags are every modifier's state at once.
    const bool down =
        (event.flags & (kModifierFn | kModifierControl | kModifierOption | kModifierShift)) != 0;
    // True for any one of the four modifiers, Shift alone included, so it does not mean that a
    // chord is complete. It is written only when the value differs.
    if (chordKeysDown.get() != down) {
        chordKeysDown = down;
    }
}

// Decides whether another key or a pointer button makes the held chord part of some other
// shortcut. With Control+Option+T and T unbound, T pressed below the threshold ends in
// onChordAbandoned, and after it in onChordInterrupted.
void GlobalHotkey::otherInputPressed(const ModifierEvent& event) {
    if (event.kind == InputKind::keyPress) {
        // Escape cancels, Space locks and a bound letter picks a command: they belong to the
        // chord.
        if (event.keyCode == kKeyCodeEscape || event.keyCode == kKeyCodeSpace) {
            return;
        }
        std::lock_guard lock(activeLettersLock_);
        if (activeLetters_.count(event.keyCode) > 0) {
            return;
        }
    }
    // A locked hold goes on while the user types; the chord pressed again to finish it is part
    // of another shortcut if another key comes with it (Control+Alt+T), and finishes nothing.
    if (lock_) {
        if (lock_ == LockPhase::pressedAgain) {
            kLog.info(
                "the chord pressed to finish a locked recording was part of another shortcut");
            lock_ = LockPhase::otherShortcut;
        }
        return;
    }
    // A commanded hold is the desktop shortcut's doing, whose keys are pressed with it.
    if ((!pendingChord_ && !activeChord_) || activeChord_ == BaseChord::commanded) {
        return;
    }
    const char* what = event.kind == InputKind::buttonPress ? "a pointer button" : "another key";
    if (holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    // Remembered because the keys are still down: without it the next modifier change would find a
    // chord held and start a new one.
    interruptedChord_ = pendingChord_ ? pendingChord_ : activeChord_;
    pendingChord_.reset();
    activeChord_.reset();
    // Engaged: the recording it started goes; still pending: nothing started.
    if (std::exchange(pressFired_, false)) {
        kLog.info("chord used with %{public}s — dictation dropped", what);
        if (callbacks_.onChordInterrupted) {
            callbacks_.onChordInterrupted();
        }
    } else {
        kLog.info("chord used with %{public}s below hold threshold — ignored", what);
        if (callbacks_.onChordAbandoned) {
            callbacks_.onChordAbandoned();
        }
    }
}

// Any chord but fn is judged by Control and Option, so a commanded hold has to be sorted out
// before asking, as evaluateChords does.
bool GlobalHotkey::isHeld(BaseChord chord) const {
    return chord == BaseChord::fn ? fnHeld_ : (ctrlHeld_ && optHeld_);
}

std::optional<GlobalHotkey::BaseChord> GlobalHotkey::heldChord() const {
    // Fn wins when everything is down: a chord begun as Fn with Control and Option also held does
    // not end when Control is let go.
    if (fnHeld_) {
        return BaseChord::fn;
    }
    if (isHeld(BaseChord::ctrlOpt)) {
        return BaseChord::ctrlOpt;
    }
    return std::nullopt;
}

// Moves the chord on after a modifier change. The order of the checks is their priority: commanded
// hold, lock, interrupted chord, active chord, pending chord, then idle. The first that applies
// handles the change alone, except that a spent commanded hold is dropped and the rest still
// looked at.
void GlobalHotkey::evaluateChords(double timestamp) {
    // Keys neither end a commanded hold nor start a chord beside it, while its dictation runs.
    if (activeChord_ == BaseChord::commanded) {
        if (dictationActive()) {
            return;
        }
        dropSpentCommandedHold();
    }
    if (lock_) {
        followLockedChord(timestamp);
        return;
    }
    if (interruptedChord_) {
        // The shortcut it was part of ends when the chord is let go; a new chord starts only
        // with the next modifier change after that.
        if (!isHeld(*interruptedChord_)) {
            interruptedChord_.reset();
        }
        return;
    }
    if (activeChord_) {
        // Control+Option needs both keys, so letting go of either one ends the hold.
        if (!isHeld(*activeChord_)) {
            releaseActiveChord(timestamp);
        }
        return;
    }
    if (!pendingChord_) {
        if (const std::optional<BaseChord> held = heldChord()) {
            beginPendingChord(*held);
        }
        return;
    }
    if (isHeld(*pendingChord_)) {
        return;
    }
    if (holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    pendingChord_.reset();
    kLog.info("chord released below hold threshold — ignored");
    if (callbacks_.onChordAbandoned) {
        callbacks_.onChordAbandoned();
    }
}

// onChordDown goes out at once, before it is known whether the chord will last. Once the chord
// settles, either onPress or onChordAbandoned follows.
void GlobalHotkey::beginPendingChord(BaseChord chord) {
    pendingChord_ = chord;
    pressFired_ = false;
    noteChordHeard();
    if (callbacks_.onChordDown) {
        callbacks_.onChordDown();
    }
    if (holdTimer_) {
        holdTimer_->cancel();
    }
    holdTimer_ = queue_.postAfter(kHoldThresholdSeconds, owner_.bind([this, chord] {
        postToMain([this, chord] { holdElapsed(chord); });
    }));
}

void GlobalHotkey::holdElapsed(BaseChord chord) {
    // The timer's call arrives through the queue, so the chord may have been dropped meanwhile, or
    // already engaged by Space; then there is nothing left to do.
    if (pendingChord_ != chord || activeChord_) {
        return;
    }
    if (!isHeld(chord)) {
        pendingChord_.reset();
        if (callbacks_.onChordAbandoned) {
            callbacks_.onChordAbandoned();
        }
        return;
    }
    // The state is complete before onPress runs, so a callback that calls back into this class
    // finds the chord engaged.
    activeChord_ = chord;
    pendingChord_.reset();
    pressFired_ = true;
    if (callbacks_.onPress) {
        callbacks_.onPress(wallClock_.now());
    }
    // shiftChanged reports nothing while no chord is active, so a Shift pressed before or during
    // the wait is caught up here, after onPress.
    if (shiftHeld_) {
        kLog.info("tool-use mode (Shift held when chord engaged)");
        if (callbacks_.onToolUseActivated) {
            callbacks_.onToolUseActivated();
        }
    }
}

// The common end of a hold by keys, a locked recording and a commanded hold. pressFired_ ensures
// that onRelease follows only an onPress not yet released.
void GlobalHotkey::releaseActiveChord(double timestamp) {
    activeChord_.reset();
    if (holdTimer_) {
        holdTimer_->cancel();
        holdTimer_.reset();
    }
    if (pressFired_) {
        pressFired_ = false;
        if (callbacks_.onRelease) {
            callbacks_.onRelease(timestamp);
        }
    }
}

void GlobalHotkey::shiftChanged(bool held) {
    const bool previous = shiftHeld_;
    shiftHeld_ = held;
    // Once locked, the route stands: Shift afterwards is the user's typing or the finishing chord.
    if (!activeChord_ || (lock_ && lock_ != LockPhase::held)) {
        return;
    }
    if (held && !previous) {
        kLog.info("tool-use mode (Shift pressed while chord held)");
        if (callbacks_.onToolUseActivated) {
            callbacks_.onToolUseActivated();
        }
    } else if (!held && previous) {
        kLog.info("tool-use mode off (Shift released while chord held)");
        if (callbacks_.onToolUseDeactivated) {
            callbacks_.onToolUseDeactivated();
        }
    }
}

// Copies for the key tap what it may not read directly, the main queue's chord state. A locked
// recording still counts, since activeChord_ stays set, while a commanded hold does not. Going
// from pending to active leaves the value as it was.
void GlobalHotkey::publishChordByKeys() {
    const bool byKeys = pendingChord_.has_value() ||
                        (activeChord_.has_value() && activeChord_ != BaseChord::commanded);
    chordByKeys_.store(byKeys);
}

void GlobalHotkey::lockKeyPressed() {
    // Space repeating while held down ends here once the first press has locked the recording.
    if (lock_ || activeChord_ == BaseChord::commanded) {
        return;
    }
    // A chord held on after its dictation ended (cancelled, refused, failed) has none to lock.
    if (activeChord_ && !dictationActive()) {
        return;
    }
    if (pendingChord_) {
        // Space right after the chord went down is deliberate: the threshold is not waited for.
        if (holdTimer_) {
            holdTimer_->cancel();
            holdTimer_.reset();
        }
        holdElapsed(*pendingChord_);
    }
    // holdElapsed may have abandoned a chord let go in the meantime. The lock also needs the
    // dictation to be running already, so setDictationActive(true) must have been called by the
    // time onPress returns.
    if (!activeChord_ || !pressFired_ || !dictationActive()) {
        return;
    }
    kLog.info("recording locked (Space tapped with the chord)");
    lock_ = LockPhase::held;
    if (callbacks_.onLocked) {
        callbacks_.onLocked();
    }
}

// Follows a locked recording until the chord is pressed and let go once more. For example,
// Control+Option held with Space is held, letting go gives letGo, pressing Fn gives pressedAgain,
// and releasing Fn finishes: the finishing chord need not be the one that started. activeChord_ is
// set for as long as lock_ is, which the dereference below relies on.
void GlobalHotkey::followLockedChord(double timestamp) {
    switch (*lock_) {
        case LockPhase::held:
            if (!isHeld(*activeChord_)) {
                lock_ = LockPhase::letGo;
            }
            break;
        case LockPhase::letGo:
            finishingChord_ = heldChord();
            if (!finishingChord_) {
                break;
            }
            lock_ = LockPhase::pressedAgain;
            noteChordHeard();
            break;
        case LockPhase::pressedAgain:
            // Finishing waits for the release, since until then another key can still turn this
            // press into another shortcut.
            if (!isHeld(*finishingChord_)) {
                kLog.info("locked recording finished by the chord");
                // Cleared before the release goes out, so a callback that calls
                // setDictationActive(false) finds no lock left to drop.
                lock_.reset();
                finishingChord_.reset();
                releaseActiveChord(timestamp);
            }
            break;
        case LockPhase::otherShortcut:
            if (!isHeld(*finishingChord_)) {
                // Back to letGo: the recording goes on, and the next press of a chord can finish
                // it.
                lock_ = LockPhase::letGo;
                finishingChord_.reset();
            }
            break;
    }
}

// Clears a lock whose dictation has ended by other means. No onRelease is sent, as there is no
// recording left to finish.
void GlobalHotkey::dropSpentLock() {
    if (!lock_) {
        return;
    }
    lock_.reset();
    finishingChord_.reset();
    activeChord_.reset();
    pressFired_ = false;
    // A chord still down is not a new one: nothing starts until it is let go.
    if (const std::optional<BaseChord> held = heldChord()) {
        interruptedChord_ = held;
    }
    publishChordByKeys();
}

void GlobalHotkey::noteChordHeard() {
    if (!chordHeard.get()) {
        chordHeard = true;
    }
}

// Carries out a hold command that comes from outside the keys, and returns whether it had an
// effect. Cancel applies to any running dictation, also one begun by the keys.
bool GlobalHotkey::carryOut(HoldCommand command) {
    noteChordHeard();
    const bool commandedHeld = activeChord_ == BaseChord::commanded;
    switch (command) {
        case HoldCommand::start:
            return beginCommandedHold();
        case HoldCommand::end:
            if (!commandedHeld) {
                kLog.info("hold-end command with no commanded hold — ignored");
                return false;
            }
            kLog.info("commanded hold ended");
            releaseActiveChord(wallClock_.now());
            return true;
        case HoldCommand::toggle:
            // Only a hold whose dictation still runs is toggled off; after a dictation that failed
            // or was cancelled, the toggle starts a new one instead of ending a spent hold.
            if (commandedHeld && dictationActive()) {
                kLog.info("commanded hold toggled off");
                releaseActiveChord(wallClock_.now());
                return true;
            }
            return beginCommandedHold();
        case HoldCommand::cancel: {
            if (commandedHeld) {
                // Dropped without releaseActiveChord, so a cancelled hold sends no onRelease, only
                // onCancelKey if a dictation runs.
                activeChord_.reset();
                pressFired_ = false;
            }
            if (!dictationActive()) {
                kLog.info("cancel command with no dictation under way");
                return commandedHeld;
            }
            kLog.info("cancel command — cancelling active dictation");
            if (callbacks_.onCancelKey) {
                callbacks_.onCancelKey();
            }
            return true;
        }
    }
    return false;
}

void GlobalHotkey::dropSpentCommandedHold() {
    // Its dictation ended without it (cancelled, failed, or never began): nothing to release.
    if (activeChord_ == BaseChord::commanded && !dictationActive()) {
        activeChord_.reset();
        pressFired_ = false;
    }
}

// A command is deliberate, so there is no pending phase: onChordDown and onPress follow each other
// directly. It is refused while keys hold a chord or an earlier commanded hold still has its
// dictation.
bool GlobalHotkey::beginCommandedHold() {
    dropSpentCommandedHold();
    if (activeChord_ || pendingChord_) {
        kLog.info("hold command while the chord is held — ignored");
        return false;
    }
    kLog.info("commanded hold began");
    activeChord_ = BaseChord::commanded;
    pressFired_ = true;
    if (callbacks_.onChordDown) {
        callbacks_.onChordDown();
    }
    if (callbacks_.onPress) {
        callbacks_.onPress(wallClock_.now());
    }
    return true;
}

void GlobalHotkey::checkAccessibility() {
    if (ports_.accessibility.isProcessTrusted()) {
        return;
    }
    // tearDown resets the very timer this runs from, so the work is posted instead of done inside
    // the timer's own callback.
    postToMain([this] { accessibilityRevoked(); });
}

void GlobalHotkey::accessibilityRevoked() {
    // Several polls may have posted this before the first one ran; those after it find nothing
    // installed and stop here, so the loss is reported once.
    if (!isInstalled()) {
        return;
    }
    kLog.error("%{public}s revoked — tearing down hotkey listeners", ports_.words.pasteGrant);
    // Torn down before the callback, so nothing is left listening when the owner hears of the
    // loss.
    tearDown();
    if (callbacks_.onAccessibilityLost) {
        callbacks_.onAccessibilityLost();
    }
}

void GlobalHotkey::createKeyTap() {
    std::unique_ptr<KeyEventTap> tap =
        ports_.keyTaps.create([this](KeyEventType type, std::uint64_t flags, KeyCode keyCode) {
            return handleKeyEvent(type, flags, keyCode);
        });
    if (!tap) {
        kLog.error("%{public}s — custom-command letters won't be suppressed",
                   ports_.words.keyTapFailed);
        return;
    }
    // The setters reach only a tap already stored in keyTap_, so a new one is given the current
    // keys and dictation state here, before it is stored.
    tap->setClaimedKeys(claimedKeys());
    tap->enable();
    tap->setDictationActive(dictationActive());
    {
        std::lock_guard lock(keyTapLock_);
        keyTap_ = std::move(tap);
    }
    kLog.info("%{public}s installed", ports_.words.keyTap);
}

void GlobalHotkey::removeKeyTap() {
    std::unique_ptr<KeyEventTap> tap;
    {
        std::lock_guard lock(keyTapLock_);
        // Moved out under the lock, so anyone who takes the lock afterwards finds no tap and
        // leaves it alone.
        tap = std::move(keyTap_);
    }
    // Outside the lock: removal waits for a callback in flight, which may want the lock.
    if (tap) {
        tap->disable();
        tap->remove();
    }
}

// Decides whether a keystroke reaches the focused application. The verdict is returned
// immediately, while callbacks are posted to the main queue, so a slow callback does not hold up
// typing.
TapVerdict GlobalHotkey::handleKeyEvent(KeyEventType type, std::uint64_t flags, KeyCode keyCode) {
    // These report that the system switched the tap off and are not keystrokes; unless it is
    // enabled again here, it would stay deaf to the keys that follow.
    if (type == KeyEventType::tapDisabledByTimeout ||
        type == KeyEventType::tapDisabledByUserInput) {
        std::lock_guard lock(keyTapLock_);
        if (keyTap_) {
            keyTap_->enable();
        }
        return TapVerdict::letThrough;
    }
    if (type != KeyEventType::keyDown && type != KeyEventType::keyUp) {
        return TapVerdict::letThrough;
    }
    const bool down = type == KeyEventType::keyDown;

    // Taken only while a dictation runs, whether a chord is held or not; otherwise Escape belongs
    // to the focused application.
    if (down && keyCode == kKeyCodeEscape) {
        if (!dictationActive()) {
            return TapVerdict::letThrough;
        }
        kTapLog.info("Escape intercepted — cancelling active dictation");
        postToMain([this] {
            if (callbacks_.onCancelKey) {
                callbacks_.onCancelKey();
            }
        });
        return TapVerdict::swallow;
    }

    // The event's own flags decide, so letters are held back from the moment the modifiers go
    // down, threshold or not.
    const bool chordHeld = (flags & kModifierControl) != 0
                               ? (flags & (kModifierOption | kModifierFn)) != 0
                               : (flags & kModifierFn) != 0;
    // The modifier flags are not enough for Space: after an interrupted chord, or during a
    // commanded hold, the same keys may be down with no chord to lock, and chordByKeys_ is then
    // false.
    if (chordHeld && keyCode == kKeyCodeSpace && chordByKeys_.load()) {
        // Held back while the chord is down; whether it locks anything is the chord's business.
        if (down) {
            kTapLog.info("Space pressed with the chord");
            postToMain([this] { lockKeyPressed(); });
        }
        return TapVerdict::swallow;
    }
    // chordHeld covers Fn, with or without Control, and Control with Option. With Control alone or
    // Option alone, letters go through.
    if (!chordHeld || !isAlphanumeric(keyCode)) {
        return TapVerdict::letThrough;
    }
    bool bound = false;
    {
        std::lock_guard lock(activeLettersLock_);
        bound = activeLetters_.count(keyCode) > 0;
    }
    if (!bound) {
        // The chord is held with Control+Alt, where desktops and editors keep shortcuts of their
        // own: a letter no command claims is theirs.
        return TapVerdict::letThrough;
    }
    if (down) {
        kTapLog.info("custom command letter pressed keyCode=%hu viaFn=%{bool}d", keyCode,
                     (flags & kModifierFn) != 0);
        postToMain([this, keyCode] {
            if (callbacks_.onCustomCommandActivated) {
                callbacks_.onCustomCommandActivated(keyCode);
            }
        });
    } else {
        kTapLog.info("custom command letter released keyCode=%hu", keyCode);
        postToMain([this] {
            if (callbacks_.onCustomCommandDeactivated) {
                callbacks_.onCustomCommandDeactivated();
            }
        });
    }
    // Both press and release of a bound letter are held back while the chord is down, so the
    // application sees neither half.
    return TapVerdict::swallow;
}

// The first lock must be released before claimedKeys, which takes it again. There it is nested
// inside keyTapLock_; taking the two in the opposite order elsewhere could deadlock.
void GlobalHotkey::setActiveLetters(std::set<KeyCode> keyCodes) {
    {
        std::lock_guard lock(activeLettersLock_);
        activeLetters_ = keyCodes;
    }
    std::lock_guard lock(keyTapLock_);
    if (keyTap_) {
        keyTap_->setClaimedKeys(claimedKeys());
    }
}

// Space is included even with no letters bound, because it locks a recording: letters B and D give
// a set of three keys.
std::set<KeyCode> GlobalHotkey::claimedKeys() const {
    std::set<KeyCode> keys = activeLetters();
    keys.insert(kKeyCodeSpace);
    return keys;
}

std::set<KeyCode> GlobalHotkey::activeLetters() const {
    std::lock_guard lock(activeLettersLock_);
    return activeLetters_;
}

// Belongs on the main queue, since dropSpentLock changes the chord state. The flag is stored
// first, so what follows sees the new value. An unlocked chord held by keys is not cleared here:
// it stays active until let go, which keeps it from starting again. A spent commanded hold is
// dropped at the next start or toggle command or modifier change.
void GlobalHotkey::setDictationActive(bool active) {
    {
        std::lock_guard lock(dictationActiveLock_);
        dictationActive_ = active;
    }
    if (!active) {
        dropSpentLock();
    }
    std::lock_guard lock(keyTapLock_);
    if (keyTap_) {
        keyTap_->setDictationActive(active);
    }
}

// Asked from the key tap as well as the main queue, hence a lock of its own.
bool GlobalHotkey::dictationActive() const {
    std::lock_guard lock(dictationActiveLock_);
    return dictationActive_;
}

}  // namespace talvo
