/*
 * Drives a GlobalHotkey through a fake modifier monitor, key tap, trust check and a hand-run main
 * queue, then compares the callbacks it makes, written as text with millisecond times, with the
 * expected list. Modifier changes go through the monitor and need the queue to run, while
 * keystrokes go to the tap, which answers with a verdict at once and leaves its callbacks on the
 * queue. Time moves only when a test advances the queue, so the listed times are exact. The tests
 * play the controller's part themselves by reporting when a dictation starts and ends, and most of
 * them need install() first, because it creates the tap they deliver to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "input/GlobalHotkey.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/InputFakes.h"
#include "support/StallingLogSink.h"

namespace talvo::testing {
namespace {

constexpr KeyCode kKeyJ = 38;
constexpr KeyCode kKeyK = 40;
constexpr KeyCode kKey5 = 23;
constexpr KeyCode kKeyMinus = 27;

// Records every callback as text, with times relative to the start of the test.
class GlobalHotkeyTest : public ::testing::Test {
  protected:
    // The chord-down and chord-abandoned callbacks are left unset here, so the event lists of most
    // tests hold just presses, releases and what follows from them.
    GlobalHotkeyTest() {
        callbacks = HotkeyCallbacks{
            .onPress = [this](double t) { record("press@" + ms(t)); },
            .onRelease = [this](double t) { record("release@" + ms(t)); },
            .onChordInterrupted = [this] { record("interrupted"); },
            .onToolUseActivated = [this] { record("shift+"); },
            .onToolUseDeactivated = [this] { record("shift-"); },
            .onCustomCommandActivated =
                [this](KeyCode code) { record("letter+" + std::to_string(code)); },
            .onCustomCommandDeactivated = [this] { record("letter-"); },
            .onCancelKey = [this] { record("cancel"); },
            .onLocked = [this] { record("locked"); },
            .onAccessibilityLost = [this] { record("lost"); },
        };
        hotkey.setCallbacks(callbacks);
    }

    // Counted apart from `events`, which tell the chord's press and release.

    void countChordEdges() {
        // Starts from a copy of the recording callbacks, because setCallbacks takes the whole set:
        // a fresh one with two members would leave `events` empty.
        HotkeyCallbacks counting = callbacks;
        counting.onChordDown = [this] { ++chordDowns; };
        counting.onChordAbandoned = [this] { ++abandons; };
        hotkey.setCallbacks(counting);
    }

    std::string ms(double t) const {
        // The cast truncates, so half a millisecond is added to round to the nearest one. Near
        // 1.8e9 seconds a double moves in steps of about 0.00024 ms, so a press at 0.15 s may come
        // out as 149.9999, which still becomes 150.
        return std::to_string(static_cast<long>((t - start) * 1000 + 0.5));
    }
    void record(std::string what) { events.push_back(std::move(what)); }

    // A modifier key going down or up, as one flags change.
    void key(KeyCode code, std::uint64_t bit, bool down) {
        // The whole modifier state is kept between calls, as an event carries the state of the
        // other modifiers too: Option pressed after Control is sent with both bits set.
        flags = down ? (flags | bit) : (flags & ~bit);
        monitor.send(code, flags);
        // Runs what the event left on the queue without moving the clock, so a chord stays pending
        // here until advance() carries it past the hold threshold.
        queue.runUntilIdle();
    }
    void fn(bool down) { key(kKeyCodeFn, kModifierFn, down); }
    void control(bool down) { key(kKeyCodeControlLeft, kModifierControl, down); }
    void option(bool down) { key(kKeyCodeOptionLeft, kModifierOption, down); }
    void shift(bool down) { key(kKeyCodeShiftLeft, kModifierShift, down); }
    void advance(double seconds) { queue.advance(seconds); }

    std::size_t logged(const std::string& message) { return logs->count("Hotkey", message); }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1.8e9};
    FakeModifierMonitor monitor;
    FakeKeyTapFactory taps;
    FakeTrust trust;
    // Declared after the queue, the clock and the fakes it is given, so it is built after them and
    // destroyed while they still exist.
    GlobalHotkey hotkey{queue, wallClock, {monitor, taps, trust}};
    std::uint64_t flags = 0;
    // Zero point for ms(). Tests that loop over cases set it again for each case, so that the same
    // expected times serve them all.
    double start = wallClock.now();
    std::vector<std::string> events;
    HotkeyCallbacks callbacks;
    int chordDowns = 0;
    int abandons = 0;
};

// --- Chord detection -----------------------------------------------------------------------------

TEST_F(GlobalHotkeyTest, ATapBelowTheThresholdIsIgnored) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.1);
    fn(false);
    // Runs well past the point where the threshold would have been reached, to show that letting
    // go also cancelled the wait and no late press follows.
    advance(1.0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(logged("chord released below hold threshold — ignored"), 1U);
}

// Follows three chords. The first lasts 100 ms and is abandoned; the second goes down at 100 ms,
// so it presses at 250 and is released at 600; the third is still pending when a second install()
// tears the listeners down, which counts as abandoned as well.
TEST_F(GlobalHotkeyTest, AChordGoingDownIsToldAndOneLetGoBeforeThePressIsAbandoned) {
    countChordEdges();
    ASSERT_TRUE(hotkey.install());
    fn(true);
    EXPECT_EQ(chordDowns, 1);
    advance(0.1);
    fn(false);
    EXPECT_EQ(abandons, 1);

    fn(true);
    advance(0.5);
    fn(false);
    EXPECT_EQ(chordDowns, 2);
    EXPECT_EQ(abandons, 1) << "a chord that pressed ends with its release";
    EXPECT_EQ(events, (std::vector<std::string>{"press@250", "release@600"}));

    control(true);
    option(true);
    ASSERT_TRUE(hotkey.install()) << "a listener torn down under a held chord";
    EXPECT_EQ(chordDowns, 3);
    EXPECT_EQ(abandons, 2);
}

TEST_F(GlobalHotkeyTest, TheChordIsHeardWhenItFirstGoesDownOrACommandComes) {
    ASSERT_TRUE(hotkey.install());
    EXPECT_FALSE(hotkey.chordHeard.get());
    control(true);
    EXPECT_FALSE(hotkey.chordHeard.get()) << "Control alone is not the chord";
    option(true);
    EXPECT_TRUE(hotkey.chordHeard.get()) << "a tap below the threshold shows the keys work too";
    option(false);
    control(false);

    // Never installed, so the command alone must set chordHeard, without any listener or key
    // event.
    GlobalHotkey commanded{queue, wallClock, {monitor, taps, trust}};
    commanded.carryOut(HoldCommand::cancel);
    EXPECT_TRUE(commanded.chordHeard.get()) << "even a command with nothing to do";
}

// The press carries the time the threshold was reached, 150 ms after the key went down, and not
// the time of the key itself.
TEST_F(GlobalHotkeyTest, HoldingFnPressesAtTheThresholdAndReleasesAtTheEvent) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.5);
    fn(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "release@500"}));
}

TEST_F(GlobalHotkeyTest, ControlOptionEndsWhenEitherKeyGoesUp) {
    for (bool releaseControl : {true, false}) {
        for (double held : {0.1, 0.3}) {
            events.clear();
            // Installing again on each pass replaces the listeners, so a pass does not depend on
            // what the one before left behind.
            ASSERT_TRUE(hotkey.install());
            start = wallClock.now();
            control(true);
            option(true);
            ASSERT_EQ(hotkey.pendingChord(), GlobalHotkey::BaseChord::ctrlOpt);
            advance(held);
            // The first key up ends the chord and the second must add nothing, in either order, so
            // the expected list has a single release.
            releaseControl ? control(false) : option(false);
            releaseControl ? option(false) : control(false);
            advance(0.5);
            if (held < 0.15) {
                EXPECT_TRUE(events.empty());
            } else {
                EXPECT_EQ(events, (std::vector<std::string>{"press@150", "release@300"}));
            }
        }
    }
}

// While one chord is engaged, the keys of the other are ignored. After Fn ends the hold, Control
// and Option are still down, which must not count as a new chord; pressing Fn again with them held
// must pick Fn.
TEST_F(GlobalHotkeyTest, OnlyTheEngagedChordCountsAndFnWinsOverHeldControlOption) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.2);
    control(true);
    option(true);
    control(false);
    control(true);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150"}));
    fn(false);
    EXPECT_EQ(events.back(), "release@200") << "Fn ends it though Control+Option are down";
    advance(1.0);
    EXPECT_EQ(events.size(), 2U) << "no new chord without a new Fn, Control or Option change";

    fn(true);
    EXPECT_EQ(hotkey.pendingChord(), GlobalHotkey::BaseChord::fn);
}

TEST_F(GlobalHotkeyTest, ShiftHeldAtEngagementMarksToolUseRightAfterThePress) {
    ASSERT_TRUE(hotkey.install());
    shift(true);
    fn(true);
    // Shift is already down here, yet nothing is told before the press: a callback for a chord
    // that may still turn out to be a tap would have no dictation to belong to.
    EXPECT_TRUE(events.empty());
    advance(0.2);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "shift+"}));
    EXPECT_EQ(logged("tool-use mode (Shift held when chord engaged)"), 1U);
}

// A Shift pressed and let go before the threshold leaves no trace. Once engaged, the Shift state
// is compared with the last one reported, so events that do not change it make no callback.
TEST_F(GlobalHotkeyTest, ShiftWhilePendingOnlyRecordsAndWhileEngagedReportsChanges) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    shift(true);
    shift(false);
    EXPECT_TRUE(events.empty());
    advance(0.2);
    shift(true);
    monitor.send(kKeyCodeShiftRight, flags);  // the other Shift key, same state
    queue.runUntilIdle();
    shift(false);
    // Sent with unchanged flags, this second release must not produce another "shift-".
    shift(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "shift+", "shift-"}));
    EXPECT_EQ(logged("tool-use mode (Shift pressed while chord held)"), 1U);
    EXPECT_EQ(logged("tool-use mode off (Shift released while chord held)"), 1U);
}

TEST_F(GlobalHotkeyTest, CapsLockAndOtherKeysAreIgnored) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.2);
    // These events carry no Fn bit, so reading their flags would end the chord. The key code has
    // to be checked first, and the chord stays engaged.
    monitor.send(kKeyCodeCapsLock, 0);
    monitor.send(/* command */ 55, 0);
    queue.runUntilIdle();
    EXPECT_EQ(hotkey.activeChord(), GlobalHotkey::BaseChord::fn);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150"}));
}

// Another key or a pointer button pressed with the chord makes it part of another shortcut.
TEST_F(GlobalHotkeyTest, AnotherKeyOrButtonWithTheChordAbandonsOrInterruptsIt) {
    struct Case {
        const char* what;
        double heldBefore;  // seconds the chord is held before the other input
        InputKind kind;
        KeyCode keyCode;
        std::vector<std::string> expected;  // callbacks, the release 0.5 s later included
        int abandons;
    };
    // The result depends on how far the chord has come: before the threshold it is abandoned
    // without a callback in `events`, after it the press is followed by "interrupted" and no
    // release. For the inputs that belong to the chord the release comes 500 ms after them, so 50
    // ms held before gives 550 and 300 ms gives 800.
    const Case cases[] = {
        {"Right arrow while pending", 0.05, InputKind::keyPress, kKeyCodeUnknown, {}, 1},
        {"Right arrow while engaged",
         0.3,
         InputKind::keyPress,
         kKeyCodeUnknown,
         {"press@150", "interrupted"},
         0},
        {"unbound K while engaged",
         0.3,
         InputKind::keyPress,
         kKeyK,
         {"press@150", "interrupted"},
         0},
        {"a click while pending", 0.05, InputKind::buttonPress, 0, {}, 1},
        {"a click while engaged", 0.3, InputKind::buttonPress, 0, {"press@150", "interrupted"}, 0},
        // A bound letter picks a command and Escape cancels: both belong to the chord.
        {"bound J while engaged", 0.3, InputKind::keyPress, kKeyJ, {"press@150", "release@800"}, 0},
        {"bound J while pending",
         0.05,
         InputKind::keyPress,
         kKeyJ,
         {"press@150", "release@550"},
         0},
        {"Escape while engaged",
         0.3,
         InputKind::keyPress,
         kKeyCodeEscape,
         {"press@150", "release@800"},
         0},
    };
    countChordEdges();
    ASSERT_TRUE(hotkey.install());
    // J is bound and K is not, which is what sets the two letters apart in the cases above.
    hotkey.setActiveLetters({kKeyJ});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        abandons = 0;
        start = wallClock.now();
        control(true);
        option(true);
        advance(c.heldBefore);
        monitor.send(c.keyCode, flags, c.kind);
        queue.runUntilIdle();
        advance(0.5);
        option(false);
        control(false);
        advance(0.5);
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(abandons, c.abandons);
        // Nothing may be left over, or the next case would start in the middle of a chord.
        EXPECT_FALSE(hotkey.activeChord() || hotkey.pendingChord());
    }
    // The log tells keys from buttons, so one line matches here although two cases abandon the
    // chord, and one below although three interrupt it.
    EXPECT_EQ(logged("chord used with another key below hold threshold — ignored"), 1U);
    EXPECT_EQ(logged("chord used with a pointer button — dictation dropped"), 1U);
}

// An interrupted chord has to be let go completely before anything can start again. The hold is
// interrupted at 200 ms and kept for another second, so the next Fn goes down at 1200 and gives a
// press at 1350 and a release at 1700.
TEST_F(GlobalHotkeyTest, AnInterruptedChordStartsNothingUntilItIsLetGo) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.2);
    monitor.send(kKeyCodeUnknown, flags, InputKind::keyPress);
    queue.runUntilIdle();
    // Still held, Shift and Control+Option changes included: no new chord, no callback.
    shift(true);
    shift(false);
    control(true);
    option(true);
    advance(1.0);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "interrupted"}));
    EXPECT_FALSE(hotkey.pendingChord());
    // A key pressed with no chord down concerns nobody.
    fn(false);
    option(false);
    control(false);
    monitor.send(kKeyCodeUnknown, flags, InputKind::keyPress);
    queue.runUntilIdle();
    fn(true);
    advance(0.5);
    fn(false);
    EXPECT_EQ(events,
              (std::vector<std::string>{"press@150", "interrupted", "press@1350", "release@1700"}));
}

TEST_F(GlobalHotkeyTest, TheTapHearsWhenFnGoesDownAndUpButNotOfRepeats) {
    ASSERT_TRUE(hotkey.install());
    fn(true);
    monitor.send(kKeyCodeFn, flags);  // the same state again
    queue.runUntilIdle();
    advance(0.3);
    fn(false);
    control(true);
    control(false);
    // Two entries for three Fn events: the repeated state is filtered out before it reaches the
    // tap, and Control is not reported there.
    EXPECT_EQ(taps.current->fnHeld, (std::vector<bool>{true, false}));
}

TEST_F(GlobalHotkeyTest, TheTapIsToldWhichLettersToClaimIncludingThoseBoundBeforeItExisted) {
    hotkey.setActiveLetters({kKeyJ});
    ASSERT_TRUE(hotkey.install());
    // The letters were bound before there was a tap, so install() has to hand them to the new one.
    EXPECT_EQ(taps.current->claimed, (std::set<KeyCode>{kKeyJ, kKeyCodeSpace}));
    // Replaces the set and does not add to it: J is no longer claimed afterwards.
    hotkey.setActiveLetters({kKeyK, kKey5});
    EXPECT_EQ(taps.current->claimed, (std::set<KeyCode>{kKeyK, kKey5, kKeyCodeSpace}))
        << "Space, which locks, is claimed with the letters";
}

// --- Hands-free lock -----------------------------------------------------------------------------

class GlobalHotkeyLockTest : public GlobalHotkeyTest {
  protected:
    // Space tapped with the chord's modifiers: the tap holds it back and tells the main queue;
    // the monitor sees it too, as another key.
    void space() {
        // Fits just the cases where a chord is held, since it expects Space to be swallowed both
        // down and up. The monitor's report of the same key must not interrupt the chord, though
        // an unbound key would.
        EXPECT_EQ(taps.deliver(KeyEventType::keyDown, flags, kKeyCodeSpace), TapVerdict::swallow);
        monitor.send(kKeyCodeSpace, flags, InputKind::keyPress);
        EXPECT_EQ(taps.deliver(KeyEventType::keyUp, flags, kKeyCodeSpace), TapVerdict::swallow);
        queue.runUntilIdle();
    }
    // Control goes first in both directions, so on the way up the chord ends with Control and the
    // Option event after it must change nothing.
    void ctrlOpt(bool down) {
        control(down);
        option(down);
    }
    // What the controller does as the recording starts and ends.
    void followDictation() {
        // Reports the dictation from inside the press and release callbacks, so GlobalHotkey must
        // accept setDictationActive while it is calling out. Cancel is only recorded, so a test
        // that cancels has to end the dictation itself.
        HotkeyCallbacks following = callbacks;
        following.onPress = [this](double t) {
            record("press@" + ms(t));
            hotkey.setDictationActive(true);
        };
        following.onRelease = [this](double t) {
            record("release@" + ms(t));
            hotkey.setDictationActive(false);
        };
        hotkey.setCallbacks(following);
    }
};

TEST_F(GlobalHotkeyLockTest, SpaceLocksAndTheNextPressAndReleaseOfAChordFinishes) {
    followDictation();
    ASSERT_TRUE(hotkey.install());
    ctrlOpt(true);
    advance(0.3);
    space();
    EXPECT_TRUE(hotkey.locked());
    // Letting go of the locking chord must give no release, and the five seconds after it pass
    // with no key held and the lock in place.
    ctrlOpt(false);
    advance(5.0);
    // Typing and Shift while locked and let go are the user's, not the chord's.
    monitor.send(kKeyJ, flags, InputKind::keyPress);
    shift(true);
    shift(false);
    queue.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "locked"}));

    // The finishing chord may be the other one; its press alone ends nothing.
    fn(true);
    // The finishing Fn goes down at 5300 ms and is held past the threshold, so a second press
    // would show here. The release comes when it goes up, at 5800.
    advance(0.5);
    EXPECT_EQ(events.size(), 2U);
    fn(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "locked", "release@5800"}));
    EXPECT_FALSE(hotkey.locked());
    EXPECT_FALSE(hotkey.activeChord());

    // After the lock, chords work as ever.
    events.clear();
    ctrlOpt(true);
    advance(0.3);
    ctrlOpt(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@5950", "release@6100"}));
}

// Space does not wait for the threshold: the press is told at 50 ms, ahead of "locked". The second
// that passes afterwards shows that the threshold itself, due at 150, adds no second press.
TEST_F(GlobalHotkeyLockTest, SpaceBeforeTheThresholdEngagesAtOnceAndLocks) {
    followDictation();
    ASSERT_TRUE(hotkey.install());
    fn(true);
    advance(0.05);
    space();
    fn(false);
    advance(1.0);
    EXPECT_EQ(events, (std::vector<std::string>{"press@50", "locked"}));
    EXPECT_TRUE(hotkey.locked());
}

TEST_F(GlobalHotkeyLockTest, ALockEndsWithItsDictationAndAChordStillDownStartsNothing) {
    followDictation();
    ASSERT_TRUE(hotkey.install());
    ctrlOpt(true);
    advance(0.3);
    space();
    ctrlOpt(false);
    // Escape while locked: the cancel goes to the controller, which ends the dictation.
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, 0, kKeyCodeEscape), TapVerdict::swallow);
    queue.runUntilIdle();
    // The cancel callback here just records, so the test ends the dictation as the controller
    // would; that is what releases the lock.
    hotkey.setDictationActive(false);
    EXPECT_FALSE(hotkey.locked());
    EXPECT_FALSE(hotkey.activeChord());

    // Locked again; the recording ends by itself (its limit) while the user holds the chord
    // to finish: that hold is spent and its release is nothing.
    events.clear();
    ctrlOpt(true);
    advance(0.3);
    space();
    ctrlOpt(false);
    ctrlOpt(true);
    hotkey.setDictationActive(false);
    // Long enough to cross the threshold, so a press would appear if the chord still down had been
    // taken for a new one.
    advance(1.0);
    ctrlOpt(false);
    // The clock stood at 300 ms when this part began, hence the press at 450.
    EXPECT_EQ(events, (std::vector<std::string>{"press@450", "locked"}));
    EXPECT_FALSE(hotkey.pendingChord());
}

TEST_F(GlobalHotkeyLockTest,
       AShortcutOfTheChordWhileLockedFinishesNothingAndNothingLocksWithoutADictation) {
    followDictation();
    ASSERT_TRUE(hotkey.install());
    ctrlOpt(true);
    advance(0.3);
    space();
    ctrlOpt(false);
    // Control+Alt+T while locked: a terminal opens, the recording goes on.
    ctrlOpt(true);
    monitor.send(kKeyCodeUnknown, flags, InputKind::keyPress);
    queue.runUntilIdle();
    ctrlOpt(false);
    EXPECT_TRUE(hotkey.locked());
    // No time has passed since the lock, so this clean press and release finishes at 300 ms, even
    // though the chord before it, used for a shortcut, finished nothing.
    ctrlOpt(true);
    ctrlOpt(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "locked", "release@300"}));

    // A chord whose dictation was cancelled while it is held has nothing to lock: let go, the
    // next chord starts afresh.
    events.clear();
    ctrlOpt(true);
    advance(0.3);
    hotkey.setDictationActive(false);
    // space() still expects the key to be swallowed: the held chord is enough for the tap to claim
    // it, while locking also needs an active dictation.
    space();
    EXPECT_FALSE(hotkey.locked());
    ctrlOpt(false);
    ctrlOpt(true);
    advance(0.3);
    ctrlOpt(false);
    EXPECT_EQ(events,
              (std::vector<std::string>{"press@450", "release@600", "press@750", "release@900"}));
}

TEST_F(GlobalHotkeyLockTest, SpaceIsLetThroughWithoutTheChordAndLocksNothingOfACommandedHold) {
    ASSERT_TRUE(hotkey.install());
    // For Space the modifier flags of the keystroke are not enough; the tap claims it while a
    // chord is known to be held. Bound letters, by contrast, are judged by the flags they arrive
    // with.
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, 0, kKeyCodeSpace), TapVerdict::letThrough);
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, kModifierControl, kKeyCodeSpace),
              TapVerdict::letThrough);
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, kModifierShift, kKeyCodeSpace),
              TapVerdict::letThrough);
    // The chord's keys down without a chord of them (the monitor has not told of them, or they
    // are a desktop shortcut's): Control+Alt+Space is the applications'.
    EXPECT_EQ(
        taps.deliver(KeyEventType::keyDown, kModifierControl | kModifierOption, kKeyCodeSpace),
        TapVerdict::letThrough);
    queue.runUntilIdle();
    EXPECT_FALSE(hotkey.locked());

    // A commanded hold is hands-free already: the keys held with it are no chord, and their
    // Space is the applications'.
    ASSERT_TRUE(hotkey.carryOut(HoldCommand::start));
    hotkey.setDictationActive(true);
    ctrlOpt(true);
    EXPECT_EQ(taps.deliver(KeyEventType::keyDown, flags, kKeyCodeSpace), TapVerdict::letThrough);
    queue.runUntilIdle();
    EXPECT_FALSE(hotkey.locked());
    EXPECT_EQ(events, (std::vector<std::string>{"press@0"}));
}

// --- Holds asked for by command -----------------------------------------------------------------

TEST_F(GlobalHotkeyTest, CommandedHoldsPressAtOnceAndEndOnlyByCommand) {
    countChordEdges();
    ASSERT_TRUE(hotkey.install());
    advance(1.0);
    // Start and end, as a desktop shortcut run on press and on release: keys meanwhile, even the
    // chord's own and a click, neither end nor interrupt it.
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::start));
    // Without this the hold would count as spent and the second start would be accepted, as
    // happens further down.
    hotkey.setDictationActive(true);  // as the controller does when the recording starts
    EXPECT_FALSE(hotkey.carryOut(HoldCommand::start)) << "already held";
    control(true);
    option(true);
    advance(0.5);
    monitor.send(kKeyCodeUnknown, flags, InputKind::keyPress);
    monitor.send(0, flags, InputKind::buttonPress);
    queue.runUntilIdle();
    control(false);
    option(false);
    EXPECT_EQ(hotkey.activeChord(), GlobalHotkey::BaseChord::commanded);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::end));
    hotkey.setDictationActive(false);
    EXPECT_FALSE(hotkey.carryOut(HoldCommand::end)) << "nothing left to end";
    // The Control and Option pressed during the commanded hold do not add a chord of their own.
    EXPECT_EQ(chordDowns, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"press@1000", "release@1500"}));

    // A commanded hold whose dictation never began (or ended by itself) is spent: the keys work
    // again and so does the next command.
    events.clear();
    // No dictation is reported this time, so the hold does not block the keys: Fn goes down at
    // 1500 ms, presses at 1650 and is released at 1700, where the next commanded start presses at
    // once.
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::start));
    fn(true);
    advance(0.2);
    fn(false);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::start));
    EXPECT_EQ(events,
              (std::vector<std::string>{"press@1500", "press@1650", "release@1700", "press@1700"}));
    // Drops the hold just started, so that the keyboard chord below is the only thing under way.
    hotkey.carryOut(HoldCommand::cancel);

    // A keyboard chord under way refuses a commanded start, and is not ended by a commanded end.
    events.clear();
    fn(true);
    advance(0.2);
    // Both refusals must leave the keyboard chord untouched: it went down at 1700 ms, so it still
    // presses at 1850 and releases at 1900.
    EXPECT_FALSE(hotkey.carryOut(HoldCommand::start));
    EXPECT_FALSE(hotkey.carryOut(HoldCommand::end));
    fn(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@1850", "release@1900"}));
}

// Whether toggle starts or finishes depends on the dictation as well as on the hold: with a hold
// and an active dictation it releases, while a hold whose dictation is over is replaced by a new
// press.
TEST_F(GlobalHotkeyTest, ToggleStartsAndFinishesAndCancelEndsTheDictation) {
    ASSERT_TRUE(hotkey.install());
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    hotkey.setDictationActive(true);  // as the controller does when the recording starts
    advance(2.0);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    hotkey.setDictationActive(false);
    EXPECT_EQ(events, (std::vector<std::string>{"press@0", "release@2000"}));

    // Cancelled while toggled on: the hold is spent, so the next toggle starts a new one.
    events.clear();
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    hotkey.setDictationActive(true);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::cancel));
    hotkey.setDictationActive(false);
    EXPECT_FALSE(hotkey.activeChord());
    // The clock has not moved since the cancel, so this press has the same 2000 ms as the one
    // before it.
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    EXPECT_EQ(events, (std::vector<std::string>{"press@2000", "cancel", "press@2000"}));

    // A dictation that ended without the hold (it failed): the toggle starts anew, not a release.
    events.clear();
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    EXPECT_EQ(events, (std::vector<std::string>{"press@2000"}));

    // Cancel with nothing under way does nothing; a keyboard dictation it cancels.
    events.clear();
    // Clears the hold left by the last toggle; its result is not checked. The second cancel then
    // really has nothing to do and returns false.
    hotkey.carryOut(HoldCommand::cancel);
    EXPECT_FALSE(hotkey.carryOut(HoldCommand::cancel));
    fn(true);
    advance(0.3);
    hotkey.setDictationActive(true);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::cancel));
    EXPECT_EQ(events, (std::vector<std::string>{"press@2150", "cancel"}));
}

// --- Installation and trust ----------------------------------------------------------------------

TEST_F(GlobalHotkeyTest, InstallingTwiceLeavesOneMonitorOneTapAndOnePoll) {
    ASSERT_TRUE(hotkey.install());
    ASSERT_TRUE(hotkey.install());
    EXPECT_EQ(monitor.activeCount(), 1U);
    EXPECT_EQ(taps.live, 1);
    EXPECT_TRUE(taps.current->enabled);
    EXPECT_EQ(queue.pendingCount(), 1U) << "one poll timer";
    // Two lines with one live tap: the second install() tears down the first tap and creates
    // another, it does not keep the old one.
    EXPECT_EQ(logged("CGEventTap (keyDown) installed"), 2U);
}

TEST_F(GlobalHotkeyTest, WithoutTrustNothingIsInstalled) {
    trust.trusted = false;
    EXPECT_FALSE(hotkey.install());
    EXPECT_EQ(monitor.activeCount(), 0U);
    EXPECT_EQ(taps.created, 0);
    // The trust poll is not started either, so a refused install() leaves no work behind on the
    // queue.
    EXPECT_EQ(queue.pendingCount(), 0U);
    EXPECT_TRUE(logs->contains("Hotkey", LogLevel::error,
                               "not trusted for Accessibility — hotkey disabled"));
    EXPECT_EQ(logged("AXIsProcessTrusted=false"), 1U);
}

TEST_F(GlobalHotkeyTest, ARefusedMonitorOrAMissingTapDegradeAsDescribed) {
    monitor.refuse = true;
    EXPECT_FALSE(hotkey.install()) << "no monitor: false, though the rest is installed";
    EXPECT_EQ(taps.live, 1);
    EXPECT_EQ(logged("hotkey listeners installed (Fn + Ctrl+Opt dual mode)"), 1U);

    monitor.refuse = false;
    taps.fail = true;
    // The result follows the monitor alone, because that is what detects chords; a missing tap
    // costs the suppression of letters and is logged as an error.
    EXPECT_TRUE(hotkey.install()) << "no tap: the chord still works";
    EXPECT_TRUE(logs->contains(
        "Hotkey", LogLevel::error,
        "CGEvent.tapCreate returned nil — custom-command letters won't be suppressed"));
}

TEST_F(GlobalHotkeyTest, LosingTrustTearsDownWithinASecondWithoutARelease) {
    ASSERT_TRUE(hotkey.install());
    hotkey.setDictationActive(true);
    hotkey.setActiveLetters({kKeyJ});
    fn(true);
    advance(0.2);
    trust.trusted = false;
    advance(1.0);
    // "lost" takes the place of the release. Whoever handles these callbacks must end a running
    // dictation there, as no release will follow for the chord that was engaged.
    EXPECT_EQ(events, (std::vector<std::string>{"press@150", "lost"}));
    EXPECT_EQ(monitor.activeCount(), 0U);
    EXPECT_EQ(taps.live, 0);
    EXPECT_FALSE(hotkey.activeChord());
    EXPECT_EQ(logged("Accessibility revoked — tearing down hotkey listeners"), 1U);
    EXPECT_TRUE(hotkey.dictationActive()) << "the shared values are left as they are";
    EXPECT_EQ(hotkey.activeLetters(), std::set<KeyCode>{kKeyJ});

    advance(5.0);
    EXPECT_EQ(events.size(), 2U) << "the poll went with the listeners";
}

TEST_F(GlobalHotkeyTest, NothingFiresOnceTheListenerIsGone) {
    // Declared outside the block because the callback holds a reference to it and the check comes
    // after the listener is destroyed.
    std::vector<std::string> late;
    {
        GlobalHotkey shortLived(queue, wallClock, {monitor, taps, trust});
        shortLived.setCallbacks({.onPress = [&](double) { late.push_back("press"); }});
        ASSERT_TRUE(shortLived.install());
        // The queue is not run before the block ends, so whatever this event left there is still
        // waiting when its owner is destroyed, and must then do nothing.
        monitor.send(kKeyCodeFn, kModifierFn);
    }
    advance(2.0);
    EXPECT_TRUE(late.empty());
    EXPECT_EQ(monitor.activeCount(), 0U);
}

// --- Key tap -------------------------------------------------------------------------------------

struct TapCase {
    const char* what;
    KeyEventType type;
    std::uint64_t flags;
    KeyCode keyCode;
    bool dictationActive;
    // Returned at once by the tap, unlike `callbacks`, which are made when the main queue runs.
    TapVerdict verdict;
    std::vector<std::string> callbacks;
};

// The monitor is told of no modifier here, so the verdicts rest on the flags of the keystroke, the
// bound letters and whether a dictation is active.
TEST_F(GlobalHotkeyTest, KeyTapVerdictsAndReports) {
    const auto down = KeyEventType::keyDown;
    const auto up = KeyEventType::keyUp;
    const auto pass = TapVerdict::letThrough;
    const auto swallow = TapVerdict::swallow;
    const std::uint64_t ctrlOpt = kModifierControl | kModifierOption;
    // A bound letter needs Fn, or Control and Option together; one of the two is not enough.
    // Escape needs an active dictation and no modifier, and just its key-down is swallowed. A
    // letter's key-up is swallowed like its key-down, so applications see neither half.
    const std::vector<TapCase> cases = {
        {"Fn+J bound down", down, kModifierFn, kKeyJ, false, swallow, {"letter+38"}},
        {"Fn+J bound up", up, kModifierFn, kKeyJ, false, swallow, {"letter-"}},
        // Unbound letters are the applications' Control+Alt shortcuts.
        {"Fn+K unbound down", down, kModifierFn, kKeyK, false, pass, {}},
        {"Fn+K unbound up", up, kModifierFn, kKeyK, false, pass, {}},
        {"Ctrl+Opt+Shift+K unbound", down, ctrlOpt | kModifierShift, kKeyK, true, pass, {}},
        {"Ctrl+Opt+5 bound", down, ctrlOpt, kKey5, false, swallow, {"letter+23"}},
        {"Ctrl+Fn+J counts",
         down,
         kModifierControl | kModifierFn,
         kKeyJ,
         false,
         swallow,
         {"letter+38"}},
        {"Fn+minus", down, kModifierFn, kKeyMinus, false, pass, {}},
        {"Fn+arrow", down, kModifierFn, 123, false, pass, {}},
        {"J alone while recording", down, 0, kKeyJ, true, pass, {}},
        {"Ctrl+Shift+J", down, kModifierControl | kModifierShift, kKeyJ, false, pass, {}},
        {"Opt+J", down, kModifierOption, kKeyJ, false, pass, {}},
        {"Escape idle", down, 0, kKeyCodeEscape, false, pass, {}},
        {"Escape recording", down, kModifierFn, kKeyCodeEscape, true, swallow, {"cancel"}},
        {"Escape up recording", up, kModifierFn, kKeyCodeEscape, true, pass, {}},
        {"other event type", static_cast<KeyEventType>(12), kModifierFn, kKeyJ, true, pass, {}},
    };
    ASSERT_TRUE(hotkey.install());
    hotkey.setActiveLetters({kKeyJ, kKey5});
    for (const TapCase& c : cases) {
        events.clear();
        hotkey.setDictationActive(c.dictationActive);
        EXPECT_EQ(taps.deliver(c.type, c.flags, c.keyCode), c.verdict) << c.what;
        EXPECT_TRUE(events.empty()) << c.what << ": callbacks wait for the main queue";
        queue.runUntilIdle();
        EXPECT_EQ(events, c.callbacks) << c.what;
    }
    // Two cases match, Fn+J and Control+Fn+J: viaFn is true when Fn is among the modifiers,
    // whatever else is held.
    EXPECT_EQ(logged("custom command letter pressed keyCode=38 viaFn=true"), 2U);
    EXPECT_EQ(logged("custom command letter pressed keyCode=23 viaFn=false"), 1U);
    EXPECT_EQ(logged("custom command letter released keyCode=38"), 1U);
    EXPECT_EQ(logged("Escape intercepted — cancelling active dictation"), 1U);
}

TEST_F(GlobalHotkeyTest, NewlyBoundLettersCountFromTheNextKeystrokeAndRepeatsReportAgain) {
    ASSERT_TRUE(hotkey.install());
    // K is not bound yet, and it stays unreported although the queue runs after the binding: the
    // letters are looked up when the key arrives, not when the callback is made.
    taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyK);
    hotkey.setActiveLetters({kKeyK});
    taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyK);
    taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyK);
    taps.deliver(KeyEventType::keyUp, kModifierFn, kKeyK);
    queue.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"letter+40", "letter+40", "letter-"}));
}

TEST_F(GlobalHotkeyTest, TheTapHearsWhenADictationStartsAndEndsIncludingOneRunningAtItsCreation) {
    hotkey.setDictationActive(true);
    ASSERT_TRUE(hotkey.install());
    EXPECT_TRUE(taps.current->dictationActive);
    hotkey.setDictationActive(false);
    EXPECT_FALSE(taps.current->dictationActive);
}

TEST_F(GlobalHotkeyTest, TheTapReEnablesItselfWhenTheSystemSwitchesItOff) {
    ASSERT_TRUE(hotkey.install());
    for (auto notification :
         {KeyEventType::tapDisabledByTimeout, KeyEventType::tapDisabledByUserInput}) {
        taps.current->enabled = false;
        // The handler is called directly and the queue is not run before the next check, so the
        // tap must be switched on again inside the call itself.
        EXPECT_EQ(taps.current->handler()(notification, 0, 0), TapVerdict::letThrough);
        EXPECT_TRUE(taps.current->enabled);
    }
}

TEST_F(GlobalHotkeyTest, TheTapMayRunOnAnotherThreadWhileTheControllerWritesTheSharedValues) {
    ASSERT_TRUE(hotkey.install());
    KeyEventTapFactory::Handler& handler = taps.current->handler();
    // A plain counter is enough: the tap thread alone writes it, and it is read after join().
    std::size_t lettersSwallowed = 0;
    std::thread tapThread([&] {
        for (int i = 0; i < 2000; ++i) {
            // Alternates between the two shared values: J reads the bound letters, Escape the
            // dictation flag, while the loop below keeps changing both.
            const KeyCode code = i % 2 == 0 ? kKeyJ : kKeyCodeEscape;
            if (handler(KeyEventType::keyDown, kModifierFn, code) == TapVerdict::swallow &&
                code == kKeyJ) {
                ++lettersSwallowed;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        hotkey.setActiveLetters(i % 2 == 0 ? std::set<KeyCode>{kKeyJ} : std::set<KeyCode>{});
        hotkey.setDictationActive(i % 3 == 0);
    }
    tapThread.join();
    // Must come after join(), so that the reports of the last keystrokes are on the queue. How
    // many letters are swallowed varies from run to run; that the two counts agree does not.
    queue.runUntilIdle();
    // A letter is swallowed exactly when it was bound at that moment, and then reported.
    EXPECT_EQ(logs->count("Hotkey", "custom command letter pressed keyCode=38 viaFn=true"),
              lettersSwallowed);
}

TEST_F(GlobalHotkeyTest, TheKeyTapNeverWaitsOnAStalledLog) {
    hotkey.install();
    hotkey.setActiveLetters({kKeyJ});
    hotkey.setDictationActive(true);
    auto stalled = std::make_shared<StallingSink>(LogLevel::debug);
    // Kept so that the sink can be put back at the end and the stalled one does not stay in place
    // for later tests.
    auto previous = setLogSink(stalled);
    // Every line of these reaches the log, which does not take it: a terminal on pause.
    auto typing = std::async(std::launch::async, [&] {
        // Three kinds of keystroke, 900 in all: a bound letter, an unbound one, and Escape during
        // a dictation.
        for (int i = 0; i < 300; ++i) {
            taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyJ);
            taps.deliver(KeyEventType::keyDown, kModifierFn, kKeyK);
            taps.deliver(KeyEventType::keyDown, 0, kKeyCodeEscape);
        }
    });
    EXPECT_EQ(typing.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the tap waited for the log";
    // Opened even when the wait timed out, and before get(): a tap stuck on the log could not
    // finish otherwise, and get() would block forever.
    stalled->open();
    typing.get();
    // Lines handed off but not yet written must reach the stalled sink before the old one returns,
    // or the count below could miss them.
    flushHandedOffLog();
    setLogSink(previous);
    // Proves that lines did go to the stalled sink; without any, the test would pass without
    // showing anything.
    EXPECT_GT(stalled->records().size(), 0U);
}

}  // namespace
}  // namespace talvo::testing
